// The two ends of a tool call around its run: the events and results of the
// step's permission decisions, and the recording of a call's output as its
// tool result with what the harness adds to it.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "core/agent_session.h"
#include "core/peer/tools.h"
#include "core/permit/decide.h"
#include "core/permit/remember.h"
#include "core/permit/settle.h"
#include "core/permit/shell.h"
#include "core/turn/queue.h"
#include "core/turn/step_calls.h"
#include "json/jsonw.h"
#include "platform/files.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxPrints = 32;
constexpr size_t kInstructionBytes = 32768;

// The bytes at the start of the output that the tool printed as it made
// them (whole lines), or 0.
size_t printed_bytes(const ToolOutput& out) {
  const bool made =
      out.printed > 0 && out.printed <= out.text.size() && out.text[out.printed - 1] == '\n';
  return made ? out.printed : 0;
}

// The print of the output as it stands: what the tool printed as it made
// the text, and the lines added after that.
LinePrint output_print(const ToolOutput& out) {
  const size_t made = printed_bytes(out);
  LinePrint p = made > 0 ? out.print : LinePrint{};
  p.add_text(std::string_view(out.text).substr(made));
  return p;
}

// Counts one more sighting of `print`; the new count, or 1 when it was new.
uint8_t count_print(std::vector<CallPrint>& list, uint64_t print, bool evict_when_full) {
  for (CallPrint& p : list) {
    if (p.print != print) continue;
    if (p.count < 255) ++p.count;
    return p.count;
  }
  if (list.size() >= kMaxPrints) {
    if (!evict_when_full) return 1;
    list.erase(list.begin());
  }
  list.push_back({print, 1});
  return 1;
}

std::string_view trim_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return platform::trim_unicode_space(line);
}

// The first line that is not blank.
std::string first_reason_line(std::string_view text) {
  for (;;) {
    const size_t nl = text.find('\n');
    std::string_view line = trim_line(text.substr(0, nl));
    if (!line.empty() || nl == std::string_view::npos) return std::string(line);
    text.remove_prefix(nl + 1);
  }
}

// A printed start's lines are counted by its print: each ends with a line feed.
uint32_t count_lines(const ToolOutput& out) {
  const size_t made = printed_bytes(out);
  const std::string_view text = std::string_view(out.text).substr(made);
  uint64_t n = made > 0 ? out.print.lines : 0;
  n += static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && !text.ends_with('\n')) ++n;
  n += out.lines_left_out;
  return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
}

std::string preview_of(std::string_view text) {
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    at = text.find('\n', at);
    if (at == std::string_view::npos) break;
    if (i == 2) return std::string(text.substr(0, at));
    ++at;
  }
  while (text.ends_with('\n')) text.remove_suffix(1);
  return std::string(text);
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// At most `most` bytes of a regular file: only the head of an instruction file
// is given, so a huge one is not read whole, and a pipe put in its place is
// never opened.
std::optional<std::string> instruction_file_head(const fs::path& p, size_t most) {
  auto fd = platform::open_regular_file(p);
  if (!fd) return std::nullopt;
  auto head = platform::read_fd_head(fd->get(), most);
  if (!head) return std::nullopt;
  return std::move(*head);
}

// The instruction blocks of the directories between the project root
// (excluded) and the touched file, outermost first, each file once a session.
std::string instruction_blocks(AgentSession& s, const fs::path& touched) {
  if (!s.tooling.project_root || !touched.has_parent_path()) return {};
  const fs::path root = s.tooling.project_root->lexically_normal();
  std::vector<fs::path> found;
  for (fs::path dir = touched.parent_path().lexically_normal();; dir = dir.parent_path()) {
    const fs::path rel = dir.lexically_relative(root);
    if (rel.empty() || rel == "." || *rel.begin() == "..") break;
    for (const char* name : {"AGENTS.md", "CLAUDE.md"}) {
      if (!is_regular(dir / name)) continue;
      found.push_back(dir / name);
      break;
    }
    if (!dir.has_parent_path() || dir.parent_path() == dir) break;
  }
  std::string out;
  for (auto f = found.rbegin(); f != found.rend(); ++f) {
    const std::string path = f->string();
    if (s.conversation.given_instructions.contains(path) || *f == touched.lexically_normal())
      continue;
    std::optional<std::string> content = instruction_file_head(*f, kInstructionBytes + 1);
    if (!content) continue;
    if (content->size() > kInstructionBytes) {
      size_t cut = kInstructionBytes;
      while (cut > 0 && (static_cast<uint8_t>((*content)[cut]) & 0xC0) == 0x80) --cut;
      content->resize(cut);
      *content += "\n\n\xE2\x80\xA6 file cut at the context limit \xE2\x80\xA6";
    }
    out += fmt::format("\n\n<instructions path=\"{}\">\n{}\n</instructions>", path, *content);
    s.conversation.given_instructions.insert(path);
  }
  return out;
}

// The attachment a successful output carries: kept for the step's message
// when the model takes it and the step's budget allows, else worded.
void take_attachment(AgentSession& s, ToolOutput& out, std::optional<ai::ContentItem> attachment) {
  if (!attachment || out.is_error) return;
  if (attachment->kind != ai::ItemKind::Image && attachment->kind != ai::ItemKind::Document) return;
  if (auto refusal = check_model_takes_media(s.choice.model, s.choice.takes_media,
                                             s.request.turn_wire, attachment->media())) {
    out.text += " \xE2\x80\x94 not shown: " + *refusal;
    out.is_error = true;
    return;
  }
  s.conversation.tool_items.push_back(std::move(*attachment));
  if (auto over = check_attachment_budget(s.conversation.tool_items, kAttachmentsPerMessage,
                                          kAttachmentBytesPerMessage)) {
    s.conversation.tool_items.pop_back();
    out.text += " \xE2\x80\x94 not shown: " + *over;
    out.is_error = true;
    return;
  }
  out.text += " \xE2\x80\x94 attached below";
}

}  // namespace

void send_tool_start(const TurnEventSink& sink, const ai::ContentItem& item,
                     std::optional<std::string_view> arguments) {
  TurnEvent start;
  start.kind = TurnEventKind::ToolStart;
  start.id = item.id;
  start.name = item.name;
  start.text = arguments ? std::string(*arguments) : item.arguments;
  sink(start);
}

void start_person_turn_lists(AgentSession& s) {
  s.conversation.repeated_calls.clear();
  s.conversation.failures.emplace();
}

std::vector<permit::ToolCallView> collect_call_views(const std::vector<ai::ContentItem>& items) {
  std::vector<permit::ToolCallView> views;
  for (const ai::ContentItem& it : items)
    if (is_pending_call(it)) views.push_back({it.id, it.name, it.arguments, it.args.read});
  return views;
}

void word_refusal(StepList& list, const std::vector<permit::PermitDecision>& decisions,
                  const std::optional<TurnEvent>& check_event, uint64_t took_ms,
                  const TurnEventSink& sink, permit::PermitState* state) {
  if (check_event) sink(*check_event);
  size_t at = 0;
  for (const permit::PermitDecision& d : decisions) {
    while (at < list.items.size() && !is_pending_call(list.items[at])) ++at;
    if (at == list.items.size()) return;
    ai::ContentItem& item = list.items[at++];
    const bool timed = d.by == permit::DecidedBy::Judge || d.by == permit::DecidedBy::Human;
    if (d.allowed && !d.checker_label && !timed) continue;
    TurnEvent ev;
    ev.kind = TurnEventKind::Permission;
    ev.id = item.id;
    ev.name = item.name;
    ev.text = permit::describe_call(item.name, item.arguments);
    ev.failed = !d.allowed;
    ev.decided_by = std::string(permit::decided_by_word(d.by));
    ev.wait_ms = timed ? took_ms : 0;
    ev.reason = d.reason;
    ev.checker = d.checker_label;
    ev.checker_reason = d.checker_reason;
    // The core's own bans and the deny rules stand whatever an allow rule
    // says: no rule to offer.
    const permit::ToolCallView view{item.id, item.name, item.arguments, item.args.read};
    if (!d.allowed && state && d.by != permit::DecidedBy::Hard &&
        !permit::deny_rule_covers(*state, view))
      ev.offered_rule = permit::suggest_rule(*state, view);
    sink(ev);
    if (d.allowed) continue;
    send_tool_start(sink, item);
    const std::string_view prefix = d.by == permit::DecidedBy::Hard    ? "core: "
                                    : d.by == permit::DecidedBy::Judge ? "checker: "
                                                                       : "";
    TurnEvent done;
    done.kind = TurnEventKind::ToolDone;
    done.id = item.id;
    done.name = item.name;
    done.failed = true;
    done.text = fmt::format("not allowed: {}{}", prefix, platform::trim_unicode_space(d.reason));
    sink(done);
    const std::string text = d.message.empty() ? done.text : d.message;
    item = ai::ContentItem::make_tool_result(item.id, text, true);
  }
}

void execute_tool_call(AgentSession& s, ai::ContentItem& item, ToolOutput out,
                       const TurnEventSink& sink, uint64_t took_ms) {
  if (!is_pending_call(item)) return;
  std::optional<ai::ContentItem> attachment = std::exchange(out.attachment, std::nullopt);
  take_attachment(s, out, std::move(attachment));

  TurnEvent done;
  done.kind = TurnEventKind::ToolDone;
  done.id = item.id;
  done.name = item.name;
  done.failed = out.is_error;
  done.cost = out.cost;
  done.cost_partial = out.cost_partial;
  done.wait_ms = took_ms;
  done.lines_left_out = out.lines_left_out;
  if (out.is_error) {
    done.text = first_reason_line(out.text);
  } else {
    done.lines = count_lines(out);
    done.preview = preview_of(out.text);
  }

  const LinePrint printed = output_print(out);
  const bool repeated = count_print(s.conversation.repeated_calls,
                                    call_print(item.name, item.arguments, printed), true) %
                            3 ==
                        0;

  // The front ends show the tool's own output, without what is added below.
  // It travels in the event and comes back after it, not copied: an output
  // can be megabytes.
  done.detail = std::move(out.text);
  std::string blocks;
  if (!out.is_error && out.path) blocks = instruction_blocks(s, fs::path(*out.path));
  // The harness's own notes go beside the output, never into it: the output
  // stays byte for byte what the tool gave, and nothing in it can pass for
  // the harness's words.
  std::string note;
  if (!out.is_error) note = repository_note(s, item.name, item.arguments, out.path);

  bool failed_again = false;
  if (out.is_error && s.tooling.offers_advisor && s.conversation.failures) {
    if (count_print(*s.conversation.failures, failure_print(item.name, printed), false) >= 3) {
      s.conversation.failures.reset();  // once until the next turn with new input
      failed_again = true;
    }
  }
  sink(done);
  out.text = std::move(done.detail);
  out.text += blocks;
  const std::string_view again = failed_again ? kRepeatedFailureNote
                                 : repeated   ? kRepeatedCallNote
                                              : std::string_view();
  append_note(note, again);
  const size_t made = out.escaped > 0 ? printed_bytes(out) : 0;
  const size_t escaped =
      made > 0
          ? out.escaped + json::json_lossy_escaped_size(std::string_view(out.text).substr(made))
          : 0;
  item = ai::ContentItem::make_tool_result(item.id, std::move(out.text), out.is_error);
  if (made > 0) item.text.keep_escaped_size(escaped);
  item.note = std::move(note);
}

}  // namespace vx::core
