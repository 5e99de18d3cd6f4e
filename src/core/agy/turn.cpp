// One model request through `agy`: its output lines become Anthropic stream events on the
// turn's own thread; no `agy` outlives the request that started it.
#include "core/agy/turn.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/agy/lines.h"
#include "core/agy/logs.h"
#include "core/agy/outside_child.h"
#include "core/child_env.h"
#include "core/lang/lang.h"
#include "json/json.h"
#include "platform/check.h"
#include "platform/process.h"
#include "platform/text/utf8.h"

namespace vx::core::agy {

namespace {

constexpr std::string_view kAgyMessageStart =
    R"({"type":"message_start","message":{"id":"agy","type":"message","role":"assistant","model":"agy","content":[],"usage":{"input_tokens":0,"output_tokens":0}}})";
constexpr std::string_view kAgyTextStart =
    R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})";
constexpr std::string_view kTextStop = R"({"type":"content_block_stop","index":0})";
constexpr std::string_view kMessageStop = R"({"type":"message_stop"})";

using Clock = std::chrono::steady_clock;
// Thinking is held back this long behind a text line that has not ended, and the
// subagents' logs are read this often.
constexpr auto kSlice = std::chrono::milliseconds(20);

// The state of one session over agy's output.
struct Session {
  ai::PayloadSink sink;
  std::string& events;
  LogTailer& tailer;
  HeldThinking& held;
  std::optional<std::string> conversation_id;
  bool answered = false;
  bool done = false;       // a completion or failure record ended it
  bool line_open = false;  // the latest text did not end its line
  bool finishing = false;  // the last pass over the logs: nothing is held back
  Clock::time_point last_text = Clock::now();
  Clock::time_point last_poll = Clock::now();

  void flush() {
    for (size_t i = 0; i < held.count; ++i) sink(held.events[i]);
    held.count = 0;
  }
  // A subagent's note waits while a text line is half written, so that it does not split
  // the line; when every held slot is taken the note is lost.
  void notice(std::string_view event) {
    if (!finishing && line_open && Clock::now() - last_text < kSlice) {
      if (held.count < held.events.size()) held.events[held.count++].assign(event);
      return;
    }
    flush();
    sink(event);
  }
  bool poll_logs() {
    last_poll = Clock::now();
    if (tailer.logs.empty()) return false;
    return poll_watched_logs(tailer, [this](std::string_view e) { notice(e); });
  }
  // Every slice: the logs once 20 ms have passed, and what was held back once the text
  // line has rested as long; the next slice ends when what is held is due.
  OutsideTick tick() {
    OutsideTick t;
    t.life = Clock::now() - last_poll >= kSlice && poll_logs();
    const auto rested = Clock::now() - last_text;
    if (held.count > 0 && rested >= kSlice) flush();
    if (held.count > 0)
      t.next_ms =
          static_cast<int>(
              std::chrono::duration_cast<std::chrono::milliseconds>(kSlice - rested).count()) +
          1;
    return t;
  }
  // Before the end of the turn is acted on: what the logs still hold comes first.
  void finish_logs() {
    flush();
    finishing = true;
    (void)poll_logs();
    tailer.logs.clear();
  }
};

// The text ends with an escaped line feed: a final n after an odd number of backslashes.
bool ends_line(std::string_view text) {
  if (text.size() < 2 || text.back() != 'n') return false;
  size_t slashes = 0;
  for (size_t i = text.size() - 1; i > 0 && text[i - 1] == '\\'; --i) ++slashes;
  return slashes % 2 == 1;
}

void follow_log(Session& s, const AgyRecord& record) {
  std::string address;
  if (!record.has_escapes || !json::json_decode_string(record.text, address))
    address.assign(record.text);
  std::string path = agy_log_path(address);
  if (path.empty()) return;
  if (watch_agy_log(s.tailer.logs, std::move(path), record.name)) (void)s.poll_logs();
}

bool ascii_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// One output line; an error text ends the session.
std::expected<void, std::string> take_line(Session& s, std::string_view line) {
  while (!line.empty() && ascii_blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && ascii_blank(line.back())) line.remove_suffix(1);
  if (line.empty() || line.front() != '{') return {};
  json::JsonCursor c(line);
  auto fail = [&](const json::JsonError& e) { return std::unexpected(not_json_text("agy", e)); };
  if (auto r = json::json_begin_object(c); !r) return fail(r.error());
  json::JsonStr event, conversation;
  std::optional<std::string_view> step, result;
  while (true) {
    auto k = json::json_next_key(c);
    if (!k) return fail(k.error());
    if (!*k) break;
    const std::string_view key = (*k)->text;
    if (key == "event") {
      auto v = json::json_read_string(c);
      if (!v) return fail(v.error());
      event = *v;
    } else if (key == "step_update" || key == "result") {
      auto v = json::json_raw_value(c);
      if (!v) return fail(v.error());
      (key == "result" ? result : step) = *v;
    } else if (key == "conversation_id" && c.pos < line.size() &&
               line.substr(c.pos).find_first_not_of(" \t\r\n") != std::string_view::npos &&
               line[line.find_first_not_of(" \t\r\n", c.pos)] == '"') {
      auto v = json::json_read_string(c);
      if (!v) return fail(v.error());
      conversation = *v;
    } else if (auto skipped = json::json_skip_value(c); !skipped) {
      return fail(skipped.error());
    }
  }
  AgyRecord record;
  if (event.text == "step_update" && step) {
    record = VX_TRY(parse_agy_step_update(*step));
  } else if (event.text == "result" && result) {
    if (conversation.text.empty())
      conversation = VX_TRY(json_member_string("agy", *result, "conversation_id"));
    record = VX_TRY(parse_agy_result(*result));
  }
  if (!s.conversation_id && !conversation.text.empty())
    s.conversation_id = platform::utf8_lossy(conversation.text);

  switch (record.kind) {
    case AgyRecordKind::Text: {
      if (record.text.empty()) break;
      s.events.assign(
          R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")");
      s.events += record.text;
      s.events += "\"}}";
      s.sink(s.events);
      s.last_text = Clock::now();
      s.line_open = !ends_line(record.text);
      if (!s.line_open) s.flush();
      break;
    }
    case AgyRecordKind::ToolStep:
      if (record.detail.empty())
        agy_thinking_event(s.events, {"[agy: ", record.name, "]\\n"});
      else
        agy_thinking_event(s.events, {"[agy: ", record.name, " ", record.detail, "]\\n"});
      s.sink(s.events);
      break;
    case AgyRecordKind::Completed:
      s.finish_logs();
      s.answered = s.done = true;
      s.sink(kTextStop);
      s.events = fmt::format(
          R"({{"type":"message_delta","delta":{{"stop_reason":"end_turn"}},"usage":{{"input_tokens":{},"output_tokens":{},"cache_read_input_tokens":{},"thinking_tokens":{}}}}})",
          record.input, record.output, record.cache_read, record.thinking);
      s.sink(s.events);
      s.sink(kMessageStop);
      break;
    case AgyRecordKind::Failed: {
      s.finish_logs();
      s.answered = s.done = true;
      std::string text;
      if (!record.has_escapes || !json::json_decode_string(record.text, text))
        text.assign(record.text);
      text = platform::utf8_lossy(text);
      size_t b = text.find_first_not_of(" \t\r\n\f\v");
      size_t e = text.find_last_not_of(" \t\r\n\f\v");
      text = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
      return std::unexpected(text.empty() ? std::string("agy: the turn failed") : "agy: " + text);
    }
    case AgyRecordKind::SubagentLog:
      follow_log(s, record);
      break;
    case AgyRecordKind::Nothing:
      break;
  }
  return {};
}

}  // namespace

std::string agy_silence_text(ai::Duration limit) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(limit);
  // The sentence reaches the person as the turn's failure, so it speaks the interface language.
  const bool russian = interface_is_russian();
  if (limit - whole < std::chrono::milliseconds(1))
    return russian ? fmt::format("agy молчал {} с; ход остановлен", whole.count())
                   : fmt::format("agy said nothing for {} s; turn stopped", whole.count());
  const double seconds = static_cast<double>(ms) / 1000.0;
  return russian ? fmt::format("agy молчал {:.1f} с; ход остановлен", seconds)
                 : fmt::format("agy said nothing for {:.1f} s; turn stopped", seconds);
}

std::expected<void, std::string> AgyBridge::turn(std::string_view body,
                                                 std::optional<ai::Duration> limit,
                                                 ai::PayloadSink sink) {
  auto request = translate_agy_request(body, state_);
  if (!request) return std::unexpected(std::move(request.error()));

  platform::SpawnSpec spec;
  spec.program = launch_.program;
  spec.args = launch_.extra_args;
  spec.args.insert(spec.args.end(), request->args.begin(), request->args.end());
  spec.env = platform::Environment::of_process();
  scrub_provider_env(spec.env);
  for (const auto& [name, value] : launch_.extra_env) spec.env.set(name, value);
  spec.in = spec.out = spec.err = platform::Stdio::Pipe;
  auto agy = OutsideChild::start(std::move(spec));
  if (!agy) {
    if (agy.error() == ENOENT)
      return std::unexpected(
          std::string("`agy` is not found: put it on PATH or name it in VEXMOOR_AGY"));
    return std::unexpected(fmt::format("`{}` did not start ({}); VEXMOOR_AGY names the program",
                                       launch_.program, std::strerror(agy.error())));
  }
  // From here on every end but an answer forgets the conversation.
  state_.conversation_id.reset();
  if (!(*agy)->has_pipes()) return std::unexpected(std::string("agy: no pipes"));

  const OutsideWatch watch{cancel_.value_or(platform::CancelFlag{}), limit, true};
  held_.count = 0;
  Session s{sink, events_, tailer_, held_, std::nullopt};
  sink(kAgyMessageStart);
  sink(kAgyTextStart);
  OutsideOutcome outcome = (*agy)->run_lines(
      "agy", request->stdin_line, watch,
      [&](std::string_view line) -> std::expected<bool, std::string> {
        VX_TRY_VOID(take_line(s, line));
        return s.done;
      },
      [&] { return s.tick(); });
  // At the end of its output what was held back still counts; a cancel or a time-out
  // drops it. The logs stay followed into the next turn unless the answer came.
  if (outcome.end == OutsideEnd::OutputEnded) s.flush();
  held_.count = 0;
  if (outcome.end == OutsideEnd::OutputEnded) outcome = (*agy)->no_answer("agy", watch);
  switch (outcome.end) {
    case OutsideEnd::Cancelled:
      return {};
    case OutsideEnd::Silent:
      return std::unexpected(agy_silence_text(*limit));
    case OutsideEnd::Failed:
    case OutsideEnd::OutputEnded:
      return std::unexpected(std::move(outcome.error));
    case OutsideEnd::Answered:
      break;
  }
  state_.conversation_id = std::move(s.conversation_id);
  state_.message_count = request->message_count + 1;
  return {};
}

}  // namespace vx::core::agy
