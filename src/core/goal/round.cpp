// One goal round: evidence, note lines, the check command and the judge.
#include "core/goal/round.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "core/env.h"
#include "core/goal/check.h"
#include "core/goal/note.h"
#include "core/lang/lang.h"
#include "core/permit/checker/checker.h"
#include "core/permit/checker/checker_backend.h"
#include "core/permit/decide.h"
#include "core/permit/rules.h"
#include "core/permit/settle.h"
#include "core/permit/state.h"
#include "core/toolset/services.h"
#include "json/jsonw.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"
#include "platform/text/utf8.h"

namespace vx::core {
namespace {

using session::GoalDecider;
using session::GoalMarker;
using session::GoalVerdict;

constexpr size_t kFinalTail = 4096;
constexpr size_t kEvidenceLimit = 16384;
constexpr size_t kResultLine = 200;
constexpr size_t kNoteValue = 200;

std::string_view strip_marks(std::string_view s) {
  constexpr std::string_view kMarks = "*_`";
  while (!s.empty() && kMarks.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && kMarks.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// Blanks, ",", "-", ":", en and em dashes before a note's value.
std::string_view skip_separators(std::string_view rest) {
  while (!rest.empty()) {
    if (platform::is_space(rest.front()) || rest.front() == ',' || rest.front() == '-' ||
        rest.front() == ':') {
      rest.remove_prefix(1);
    } else if (rest.starts_with("\xE2\x80\x93") || rest.starts_with("\xE2\x80\x94")) {
      rest.remove_prefix(3);
    } else {
      break;
    }
  }
  return rest;
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_text_piece(const ai::ContentItem& it) {
  return it.kind == ai::ItemKind::Text;
}

struct CallSeen {
  const ai::ContentItem* use = nullptr;
  const ai::ContentItem* result = nullptr;
};

// The result's shown lines: the first 3 non-blank ones, and for `bash` up to
// 3 more from the end, each cut to 200 bytes.
void write_result_lines(std::string& out, const CallSeen& call) {
  std::vector<std::string_view> lines;
  std::string_view rest = call.result->text;
  while (!rest.empty()) {
    std::string_view line = platform::take_line(rest);
    while (!line.empty() && platform::is_space(line.back())) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(platform::cut_at_char_boundary(line, kResultLine));
  }
  const std::string_view arrow = call.result->is_error() ? "  × " : "  → ";
  const size_t head = std::min<size_t>(3, lines.size());
  for (size_t i = 0; i < head; ++i) out += fmt::format("{}{}\n", arrow, lines[i]);
  if (call.use->name != "bash" || lines.size() <= head) return;
  const size_t from = std::max(head, lines.size() >= 3 ? lines.size() - 3 : 0);
  if (from > head) out += fmt::format("{}…\n", arrow);
  for (size_t i = from; i < lines.size(); ++i) out += fmt::format("{}{}\n", arrow, lines[i]);
}

// A `CHECK:` line the model wrote runs only when the permission engine lets
// it run as a `bash` call would: the person's rules, the checker in auto
// mode, the person asked where a rule says so; with nobody to ask it does not
// run. Returns the refusal, or none when it may run.
std::optional<std::string> model_check_refusal(AgentSession& s, ai::ModelBackend& backend,
                                               const std::string& command) {
  std::shared_ptr<permit::PermitState> state = std::exchange(s.services.permit, nullptr);
  if (!state) return std::nullopt;
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  json::jsonw_string_lossy(json::jsonw_key(w, "command"), command);
  json::jsonw_end_object(w);
  const std::string args = std::move(w.buf);
  const permit::ToolCallView view{"goal-check", "bash", args, nullptr};
  (void)permit::load_permission_files(*state);
  std::vector<permit::PermitVerdict> verdicts{permit::decide_tool_call(*state, view)};
  std::optional<permit::CheckerSpend> spend;
  if (std::holds_alternative<permit::VerdictCheck>(verdicts[0])) {
    permit::BackendCheckerLink own(backend);
    permit::CheckerLink& link = s.services.checker_link ? *s.services.checker_link : own;
    permit::CheckerContext ctx{s.choice.model, s.choice.account, s.conversation.history};
    spend = permit::checker_criteria(*state, std::span(&view, 1), verdicts, ctx, link);
  }
  permit::SettleResult settled = permit::settle_tool_call(*state, std::span(&view, 1), verdicts,
                                                          spend, [&s] { return s.cancelled(); });
  for (std::string& n : state->notices) s.conversation.notices.push_back(std::move(n));
  state->notices.clear();
  s.services.permit = std::move(state);
  if (!settled.decisions.empty() && settled.decisions[0].allowed) return std::nullopt;
  if (settled.decisions.empty()) return std::string("call not permitted");
  return settled.decisions[0].message.empty() ? settled.decisions[0].reason
                                              : settled.decisions[0].message;
}

CheckRun run_check(AgentSession& s, ai::ModelBackend& backend, const GoalRoundInput& input) {
  if (input.check_by_model)
    if (auto refusal = model_check_refusal(s, backend, *input.check)) {
      CheckRun run;
      run.cancelled = s.cancelled();
      run.outcome.refused = true;
      run.outcome.tail = fmt::format("the check did not run: {}", *refusal);
      return run;
    }
  if (!s.services.goal_check) {
    CheckRun run;
    run.outcome.tail = "the check did not start: this session has no shell to run it";
    run.outcome.not_started = true;
    return run;
  }
  GoalCheckRequest req;
  req.command = *input.check;
  req.cwd = s.tooling.working_dir.empty() ? std::string(".") : s.tooling.working_dir;
  req.limit = s.tooling.goal_check_timeout;
  req.cancelled = [cancel = s.services.cancel] { return cancel && cancel->is_set(); };
  req.status_dir = goal_status_dir(process_env());
  return s.services.goal_check->run(req);
}

}  // namespace

std::string_view clean_note_line(std::string_view line) {
  line = platform::trim_spaces(line);
  while (line.starts_with("- ")) line.remove_prefix(2);
  return platform::trim_spaces(strip_marks(line));
}

std::optional<std::string> strip_note_label(std::string_view text, std::string_view label) {
  if (text.size() < label.size() ||
      !platform::eq_ignore_ascii_case(text.substr(0, label.size()), label))
    return std::nullopt;
  if (text.size() > label.size() && is_ascii_alnum(text[label.size()])) return std::nullopt;
  std::string_view v = skip_separators(text.substr(label.size()));
  v = platform::trim_spaces(strip_marks(platform::trim_spaces(v)));
  return std::string(v);
}

GoalLineMarker read_goal_marker(std::string_view message) {
  GoalLineMarker m;
  std::string_view last;
  while (!message.empty()) {
    const size_t lf = message.rfind('\n');
    std::string_view line = lf == std::string_view::npos ? message : message.substr(lf + 1);
    message = lf == std::string_view::npos ? std::string_view() : message.substr(0, lf);
    if (!platform::trim_spaces(line).empty()) {
      last = line;
      break;
    }
  }
  last = platform::trim_spaces(strip_marks(platform::trim_spaces(last)));
  if (!last.starts_with("GOAL:")) return m;
  std::string_view rest = platform::trim_spaces(last.substr(5));
  if (platform::eq_ignore_ascii_case(rest, "done") ||
      platform::eq_ignore_ascii_case(rest, "done.")) {
    m.marker = GoalMarker::Done;
  } else if (rest.size() >= 7 && platform::eq_ignore_ascii_case(rest.substr(0, 7), "blocked")) {
    rest = platform::trim_spaces(skip_separators(rest.substr(7)));
    m.marker = GoalMarker::Blocked;
    m.reason = rest.empty() ? std::string("no reason given") : std::string(rest);
  }
  return m;
}

TurnEvidence collect_turn_evidence(const std::vector<ai::Message>& history, size_t start) {
  TurnEvidence ev;
  std::vector<CallSeen> calls;
  // Results by position: a call's result follows it in the history.
  for (size_t i = std::min(start, history.size()); i < history.size(); ++i) {
    const ai::Message& m = history[i];
    std::string text;
    for (const ai::ContentItem& it : m.items) {
      if (m.role == ai::Role::Assistant && is_text_piece(it) && !it.text.empty()) {
        if (!text.empty() && !text.ends_with('\n')) text += '\n';
        text += it.text;
      } else if (it.kind == ai::ItemKind::ToolUse) {
        calls.push_back(CallSeen{&it, nullptr});
      } else if (it.kind == ai::ItemKind::ToolResult) {
        for (CallSeen& c : calls)
          if (c.result == nullptr && c.use->id == it.id) {
            c.result = &it;
            if (!it.is_error() && (c.use->name == "write" || c.use->name == "edit"))
              ev.edited = true;
            break;
          }
      }
    }
    if (m.role == ai::Role::Assistant && !text.empty()) ev.final_message = std::move(text);
  }
  ev.calls = static_cast<uint32_t>(std::min<size_t>(calls.size(), UINT32_MAX));
  ev.text = "The agent's final message:\n";
  ev.text += take_text_tail(ev.final_message, -1, kFinalTail);
  ev.text += "\n\nIts calls this turn, newest first:\n";
  if (calls.empty()) {
    ev.text += "(none)\n";
    return ev;
  }
  for (size_t k = calls.size(); k-- > 0;) {
    const CallSeen& c = calls[k];
    std::string block =
        fmt::format("- {} {}\n", c.use->name, permit::describe_call(c.use->name, c.use->arguments));
    if (c.result) write_result_lines(block, c);
    if (ev.text.size() + block.size() > kEvidenceLimit) {
      ev.text += "[… older calls omitted]\n";
      break;
    }
    ev.text += block;
  }
  return ev;
}

session::GoalRound run_goal_round(AgentSession& s, ai::ModelBackend& backend,
                                  const GoalRoundInput& input, size_t start,
                                  uint32_t todo_counter) {
  TurnEvidence ev = collect_turn_evidence(s.conversation.history, start);
  session::GoalRound r;
  r.turn = input.turn;
  r.proven = input.proven;
  r.calls = ev.calls;
  r.edited = ev.edited;
  const uint32_t counter = s.services.todo_list ? s.services.todo_list->change_count() : 0;
  r.progress = ev.edited || counter != todo_counter;

  const GoalLineMarker marker = read_goal_marker(ev.final_message);
  r.marker = marker.marker;
  r.marker_reason = marker.reason;
  {
    std::string_view rest = ev.final_message;
    while (!rest.empty() && !r.hypothesis) {
      const std::string_view line = clean_note_line(platform::take_line(rest));
      r.hypothesis = strip_note_label(line, "HYPOTHESIS");
      if (!r.hypothesis && line.starts_with("GOAL:"))
        r.hypothesis = strip_note_label(platform::trim_spaces(line.substr(5)), "approach");
    }
    rest = ev.final_message;
    while (!rest.empty() && !r.result) {
      const size_t lf = rest.rfind('\n');
      const std::string_view line = lf == std::string_view::npos ? rest : rest.substr(lf + 1);
      rest = lf == std::string_view::npos ? std::string_view() : rest.substr(0, lf);
      r.result = strip_note_label(clean_note_line(line), "RESULT");
    }
    if (r.hypothesis && r.hypothesis->size() > kNoteValue)
      r.hypothesis = clip_with_ellipsis(*r.hypothesis, kNoteValue);
    if (r.result && r.result->size() > kNoteValue)
      r.result = clip_with_ellipsis(*r.result, kNoteValue);
  }

  if (marker.marker == GoalMarker::Blocked) {
    r.verdict = GoalVerdict::Impossible;
    r.reason = marker.reason;
  } else if (input.left_to_pr) {
    r.by = GoalDecider::Checks;
  } else if (!input.check) {
    judge_goal(s, backend, input, ev.text, r);
  } else {
    CheckRun run = run_check(s, backend, input);
    if (run.cancelled) {
      r.cancelled = true;
      return r;
    }
    r.check = std::move(run.outcome);
    r.by = GoalDecider::Command;
    if (r.check->exit == 0) {
      r.verdict = GoalVerdict::Met;
      r.reason = fmt::format("`{}` exited 0", *input.check);
      if (input.may_veto) judge_goal(s, backend, input, ev.text, r);
    } else {
      KeepEnglish english;
      r.verdict = GoalVerdict::NotYet;
      r.reason = fmt::format("`{}`: {}", *input.check, describe_check_exit(*r.check));
    }
  }
  if (s.cancelled()) r.cancelled = true;
  return r;
}

}  // namespace vx::core
