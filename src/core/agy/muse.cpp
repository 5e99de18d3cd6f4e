// One model request through `muse exec --json`.
#include "core/agy/muse.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/agy/outside_child.h"
#include "core/agy/request.h"
#include "core/child_env.h"
#include "json/json.h"
#include "platform/check.h"
#include "platform/process.h"
#include "platform/text/utf8.h"

namespace vx::core::agy {

namespace {

using json::JsonCursor;
using json::JsonStr;

constexpr std::string_view kMuse = "muse";
constexpr std::string_view kMessageStart =
    R"({"type":"message_start","message":{"id":"muse","type":"message","role":"assistant","model":"muse","content":[],"usage":{"input_tokens":0,"output_tokens":0}}})";
constexpr std::string_view kTextStart =
    R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})";
constexpr std::string_view kClosing[] = {
    R"({"type":"content_block_stop","index":0})",
    R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":0}})",
    R"({"type":"message_stop"})"};


std::atomic<uint64_t> g_prompt_counter{0};

// The prompt in a file of its own, readable by this user only, removed with the object.
class PromptFile {
 public:
  PromptFile() = default;
  PromptFile(const PromptFile&) = delete;
  PromptFile& operator=(const PromptFile&) = delete;
  ~PromptFile() {
    if (!path_.empty()) (void)::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

  std::expected<void, std::string> write(std::string_view prompt) {
    // TMPDIR first, then the per-user runtime directory (private to this user), and the
    // shared /tmp only when neither is there.
    std::filesystem::path dir = "/tmp";
    for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
      const char* value = std::getenv(name);
      if (value && *value) {
        dir = value;
        break;
      }
    }
    int fd = -1;
    while (true) {
      const std::string name = (dir / fmt::format("vexmoor-muse-prompt-{}-{}.txt", ::getpid(),
                                                  g_prompt_counter.fetch_add(1)))
                                   .string();
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        path_ = name;
        break;
      }
      if (errno != EEXIST) return std::unexpected(fmt::format("muse: {}", std::strerror(errno)));
    }
    platform::UniqueFd file(fd);
    while (!prompt.empty()) {
      ssize_t n = ::write(fd, prompt.data(), prompt.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected(fmt::format("muse: {}", std::strerror(n < 0 ? errno : EIO)));
      prompt.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

 private:
  std::string path_;
};

// The string field of an object as raw text; empty when absent or not a string.
std::expected<JsonStr, std::string> string_field(std::string_view object, std::string_view key) {
  return json_member_string(kMuse, object, key);
}

}  // namespace

std::expected<MuseLine, std::string> classify_muse_line(std::string_view line) {
  JsonCursor c(line);
  OUTSIDE_JSON(kMuse, json::json_begin_object(c));
  JsonStr type;
  std::string_view payload = "{}";
  MuseLine out;
  while (auto k = OUTSIDE_JSON(kMuse, json::json_next_key(c))) {
    const std::string_view key = k->text;
    if (key == "stream") {
      std::string_view raw = OUTSIDE_JSON(kMuse, json::json_raw_value(c));
      JsonStr kind = VX_TRY(string_field(raw, "kind"));
      if (kind.text == "session") out.session_id = VX_TRY(string_field(raw, "id")).text;
    } else if (key == "payload_type") {
      type = OUTSIDE_JSON(kMuse, json::json_read_string(c));
    } else if (key == "payload") {
      payload = OUTSIDE_JSON(kMuse, json::json_raw_value(c));
    } else {
      OUTSIDE_JSON(kMuse, json::json_skip_value(c));
    }
  }
  const std::string_view t = type.text;
  if (t == "run.output.delta") {
    JsonStr text = VX_TRY(string_field(payload, "text"));
    if (!text.text.empty()) {
      out.kind = MuseLineKind::Text;
      out.text = text.text;
    }
  } else if (t == "task.lifecycle.proposed") {
    size_t b = payload.find_first_not_of(" \t\r\n");
    if (b != std::string_view::npos && payload[b] == '{') {
      JsonCursor p(payload);
      OUTSIDE_JSON(kMuse, json::json_begin_object(p));
      while (auto k = OUTSIDE_JSON(kMuse, json::json_next_key(p))) {
        if (k->text != "event") {
          OUTSIDE_JSON(kMuse, json::json_skip_value(p));
          continue;
        }
        std::string_view event = OUTSIDE_JSON(kMuse, json::json_raw_value(p));
        JsonStr kind = VX_TRY(string_field(event, "task_kind"));
        if (kind.text.size() > 5 && kind.text.starts_with("tool.")) {
          out.kind = MuseLineKind::ToolStep;
          out.text = kind.text.substr(5);
        }
        break;
      }
    }
  } else if (t == "run.terminal.completed") {
    out.kind = MuseLineKind::Completed;
  } else if (t.starts_with("run.terminal.")) {
    out.kind = MuseLineKind::Ended;
    out.text = t.substr(13);
    out.reason = VX_TRY(string_field(payload, "reason"));
  }
  return out;
}

std::optional<std::string_view> muse_effort_word(JsonStr effort, uint64_t budget) {
  constexpr std::string_view kWords[] = {"none", "minimal", "low",   "medium",
                                         "high", "xhigh",   "max",   "ultra"};
  for (std::string_view w : kWords)
    if (effort.text == w) return w;
  switch (budget) {
    case 2048: return "low";
    case 8192: return "medium";
    case 24576: return "high";
    case 32768: return "xhigh";
    case 49152: return "max";
    default: return std::nullopt;
  }
}

std::expected<void, std::string> MuseBridge::turn(std::string_view body,
                                                  std::optional<ai::Duration> limit,
                                                  ai::PayloadSink sink) {
  OutsideRequest request = VX_TRY(read_outside_request(kMuse, body));
  const bool resume = session_id_ && request.messages.size() == session_messages_ + 1;
  const std::string prompt = VX_TRY(outside_prompt(kMuse, request, resume));
  // Always a file: on the command line the prompt would be readable by every user of the
  // machine in /proc/PID/cmdline.
  PromptFile file;
  VX_TRY_VOID(file.write(prompt));

  platform::SpawnSpec spec;
  spec.program = launch_.program;
  spec.args = launch_.extra_args;
  for (std::string_view w : {"exec", "--json", "--disable-reminders", "--model"})
    spec.args.emplace_back(w);
  std::string model = launch_.model;
  if (!request.model.text.empty()) {
    model.clear();
    if (!request.model.has_escapes || !json::json_decode_string(request.model.text, model))
      model.assign(request.model.text);
    model = platform::utf8_lossy(model);
  }
  spec.args.push_back(model);
  if (auto word = muse_effort_word(request.effort, request.budget)) {
    spec.args.emplace_back("--reasoning-effort");
    spec.args.emplace_back(*word);
  }
  if (resume) {
    spec.args.emplace_back("--session-id");
    spec.args.push_back(*session_id_);
  }
  spec.args.emplace_back("--prompt-file");
  spec.args.push_back(file.path());
  spec.env = platform::Environment::of_process();
  constexpr std::string_view kKept[] = {"MODEL_API_KEY"};
  scrub_provider_env(spec.env, kKept);
  for (const auto& [name, value] : launch_.extra_env) spec.env.set(name, value);
  spec.in = platform::Stdio::Null;
  spec.out = spec.err = platform::Stdio::Pipe;

  auto muse = OutsideChild::start(spec);
  if (!muse && muse.error() == ENOEXEC) {
    // A script without an interpreter line runs through bash.
    spec.args.insert(spec.args.begin(), spec.program);
    spec.program = "bash";
    muse = OutsideChild::start(spec);
  }
  if (!muse) {
    if (muse.error() == ENOENT)
      return std::unexpected(fmt::format(
          "`{}` was not found: Muse Code is to be installed and signed in \xE2\x80\x94 put "
          "`muse` on PATH or name it in VEXMOOR_MUSE",
          launch_.program));
    return std::unexpected(fmt::format("`{}` did not start ({}); VEXMOOR_MUSE names the program",
                                       launch_.program, std::strerror(muse.error())));
  }
  if (!(*muse)->has_pipes()) return std::unexpected(std::string("muse: no pipes"));

  // Only a cancel or the caller's time-out, counted from the start, ends a mute `muse`.
  const OutsideWatch watch{cancel_.value_or(platform::CancelFlag{}), limit, false};
  std::optional<std::string> captured;
  sink(kMessageStart);
  sink(kTextStart);
  OutsideOutcome outcome = (*muse)->run_lines(
      kMuse, {}, watch, [&](std::string_view line) -> std::expected<bool, std::string> {
        while (!line.empty() && std::strchr(" \t\n\f\r", line.front()) && line.front()) line.remove_prefix(1);
        while (!line.empty() && std::strchr(" \t\n\f\r", line.back()) && line.back()) line.remove_suffix(1);
        if (line.empty() || line.front() != '{') return false;
        MuseLine m = VX_TRY(classify_muse_line(line));
        if (!captured && !m.session_id.empty()) captured = platform::utf8_lossy(m.session_id);
        switch (m.kind) {
          case MuseLineKind::Text:
            events_.assign(
                R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")");
            events_ += m.text;
            events_ += "\"}}";
            sink(events_);
            return false;
          case MuseLineKind::ToolStep:
            events_.assign(
                R"({"type":"content_block_delta","index":1,"delta":{"type":"thinking_delta","thinking":"[muse: )");
            events_ += m.text;
            events_ += "]\\n\"}}";
            sink(events_);
            return false;
          case MuseLineKind::Completed:
            for (std::string_view e : kClosing) sink(e);
            return true;
          case MuseLineKind::Ended: {
            std::string reason;
            if (!m.reason.has_escapes || !json::json_decode_string(m.reason.text, reason))
              reason.assign(m.reason.text);
            const std::string status = platform::utf8_lossy(m.text);
            if (reason.empty()) return std::unexpected(fmt::format("muse: the run ended {}", status));
            return std::unexpected(fmt::format("muse: the run ended {}: {}", status,
                                               platform::utf8_lossy(reason)));
          }
          case MuseLineKind::Nothing:
            return false;
        }
        return false;
      });
  if (outcome.end == OutsideEnd::OutputEnded) outcome = (*muse)->no_answer(launch_.program, watch);
  switch (outcome.end) {
    case OutsideEnd::Cancelled:
      session_id_.reset();
      return {};
    case OutsideEnd::Silent:
      return std::unexpected(ai::said_nothing_text(*limit, "muse"));  // the session stays as it was
    case OutsideEnd::Failed:
    case OutsideEnd::OutputEnded:
      session_id_.reset();
      return std::unexpected(std::move(outcome.error));
    case OutsideEnd::Answered:
      break;
  }
  session_id_ = std::move(captured);
  session_messages_ = request.messages.size() + 1;
  return {};
}

}  // namespace vx::core::agy
