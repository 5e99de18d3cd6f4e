// The one-shot runners' services. Side lines go to standard error in text mode so that
// standard output carries the answer alone; in JSONL mode they are note lines.
#include "cli/run/output.h"

#include <fmt/format.h>

#include "cli/std_writes.h"
#include "core/accounts/auth.h"
#include "core/event_json.h"
#include "core/lang/lang.h"
#include "core/providers/extra.h"
#include "core/session/log.h"
#include "platform/text/text.h"
#include "rpc/serve/goal_verdict.h"
#include "tools/labels.h"

namespace vx::cli {

namespace session = core::session;
using core::TurnEvent;
using core::TurnEventKind;

void RunOutput::default_error_line(std::string_view text) {
  print_error(platform::terminal_safe_text(text).view());
}

std::optional<std::string> credential_web_call(const TurnEvent& e) {
  const TurnEvent* start = &e;
  if (e.kind == TurnEventKind::Nested && e.inner) start = e.inner.get();
  if (start->kind != TurnEventKind::ToolStart) return std::nullopt;
  if (start->name != "web_fetch" && start->name != "web_search") return std::nullopt;
  if (!tools::scan_web_call_for_secrets(start->name, start->text)) return std::nullopt;
  return start->name;
}

namespace {

void call_note(RunOutput& out, const TurnEvent& start, std::string_view indent) {
  std::string note(indent);
  note += start.name;
  note += ' ';
  tools::describe_tool_call(start.name, start.text, note);
  out.printer.print_note(note);
}

void side_line(RunOutput& out, std::string_view text) {
  if (out.printer.json())
    out.printer.print_note(text);
  else
    out.error_line(text);
}

}  // namespace

void print_turn_event(RunOutput& out, const TurnEvent& e) {
  if (auto tool = credential_web_call(e)) {
    if (!out.printer.json())
      out.printer.print_note(fmt::format("{}: credential-containing arguments redacted", *tool));
    return;
  }
  if (out.printer.json()) {
    out.printer.print_event(e);
    return;
  }
  switch (e.kind) {
    case TurnEventKind::Text:
      out.printer.print_event(e);
      return;
    case TurnEventKind::StepEnd:
      out.printer.end_answer();
      return;
    case TurnEventKind::Harness:
      // The program's own notes on the run (a new `claude` release, an answer asked for
      // again) are side notes: standard output keeps the answer alone.
      out.error_line(e.text);
      return;
    case TurnEventKind::ToolStart:
      if (out.verbose) call_note(out, e, "");
      return;
    case TurnEventKind::Nested:
      if (out.verbose && e.inner && e.inner->kind == TurnEventKind::ToolStart)
        call_note(out, *e.inner, "  ");
      return;
    case TurnEventKind::ToolDone:
      if (!e.failed) return;
      if (out.verbose)
        out.printer.print_note(fmt::format("{}: {}", e.name, e.text));
      else if (e.text.starts_with("not allowed: "))
        out.error_line(fmt::format("{}: {}", e.name, e.text));
      return;
    case TurnEventKind::Permission:
      if (!out.verbose || (!e.checker && e.decided_by != "judge")) return;
      out.printer.print_note(fmt::format(
          "{} {} [{}] {}: {}", e.decided_by == "cache" ? "cached" : "auto",
          e.failed ? "deny" : "approve", e.checker.value_or("unknown model"), e.name, e.reason));
      return;
    default:
      return;
  }
}

std::string sign_in_hint(std::string_view account) {
  if (account.find('/') != std::string_view::npos) return fmt::format("vexmoor login {}", account);
  return "run `claude`, then /login";
}

RunError run_error_of(std::string message) {
  // The turn's failure reaches this layer as text: the sign-in class is read back from the
  // phrase the provider failures are worded with.
  const bool sign_in = message.find("the account needs a sign-in") != std::string::npos;
  return RunError{sign_in ? RunError::Kind::SignIn : RunError::Kind::Failed, std::move(message)};
}

void report_run_error(RunOutput& out, std::string_view account, const RunError& error) {
  const std::string_view message = error.message;
  if (error.kind != RunError::Kind::SignIn) {
    out.printer.print_error(message);
    return;
  }
  const std::string hint = sign_in_hint(account);
  if (out.printer.json()) {
    out.printer.print_json_line([&](json::JsonWriter& w) {
      json::jsonw_begin_object(w);
      json::jsonw_string(json::jsonw_key(w, "type"), "error");
      json::jsonw_string_lossy(json::jsonw_key(w, "message"),
                               core::readable_provider_error(message));
      json::jsonw_string(json::jsonw_key(w, "cause"), "sign_in");
      json::jsonw_string_lossy(json::jsonw_key(w, "account"), account);
      json::jsonw_string_lossy(json::jsonw_key(w, "how"), hint);
      json::jsonw_end_object(w);
    });
    return;
  }
  out.printer.print_error(message);
  if (message.find(hint) == std::string_view::npos)
    out.printer.print_text(fmt::format("{}{}\n", core::translate_message("sign in: "), hint));
}

void goal_status(RunOutput& out, const core::session::GoalRound& check) {
  out.printer.finish();
  out.printer.print_goal([&](json::JsonWriter& w) { rpc::write_goal_verdict_fields(check, w); },
                         core::format_goal_status_line(check));
}

void limit_notice(RunOutput& out, std::string_view text) {
  side_line(out, text);
}

bool usage_limit(RunOutput& out, core::LimitSwitch* limit_switch, core::LimitSession& session,
                 const core::LimitFailure& failure, session::SessionRecorder* recorder,
                 const ai::EffortLevel& effort) {
  if (limit_switch == nullptr) return false;
  out.printer.finish();
  const bool moved = core::handle_usage_limit(
      *limit_switch, session, failure, [&](std::string_view text) { limit_notice(out, text); },
      core::now_millis() / 1000);
  if (moved && recorder != nullptr) {
    const std::string account = session.account();
    session::note_session_model(
        *recorder, account.empty() ? session.model() : session.model() + "@" + account, effort);
  }
  return moved;
}

void run_sink(RunOutput& out, session::PricedUsage& tally, session::SessionRecorder* recorder,
              const TurnEvent& e) {
  tally_turn_event(tally, e);
  record_turn_event(recorder, e);
  print_turn_event(out, e);
}

void fold_done(RunOutput& out, session::PricedUsage& tally, const TurnEvent& e) {
  if (e.kind != TurnEventKind::FoldRecord || !e.signature) return;
  add_usage(tally, fold_usage(*e.signature));
  if (out.printer.json()) out.printer.print_signature(*e.signature);
}

bool compact_for_print(RunOutput& out, core::AgentSession& session, core::FoldWriter& writer,
                       core::FoldRecorder* recorder, std::optional<uint64_t> percent,
                       session::PricedUsage& tally, const core::CompactorConnection* compactor) {
  auto folded = core::compact_history(
      session, writer, core::kDefaultFoldInstruction, recorder,
      [&](const TurnEvent& e) { fold_done(out, tally, e); }, compactor);
  if (!folded) session.request.context_window.compact_at = 0;
  out.printer.finish();
  side_line(out, core::describe_compaction(percent, folded));
  return folded.has_value();
}

}  // namespace vx::cli
