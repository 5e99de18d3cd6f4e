// The one-shot front end. Everything it writes goes through the printer on
// this thread; side notes go to standard error in text mode.
#include "cli/print_mode.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "cli/dispatch.h"
#include "cli/interrupt.h"
#include "cli/run_prepare.h"
#include "cli/session_setup.h"
#include "core/agent.h"
#include "core/env.h"
#include "core/session/store.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/text.h"

namespace vx::cli {
namespace {

constexpr std::string_view kSignIn = "the account needs a sign-in";

void side_note(EventPrinter& printer, std::string_view text) {
  if (printer.json()) {
    printer.print_note(text);
    return;
  }
  print_error(platform::terminal_safe_text(text).view());
}

std::string model_label(const core::AgentSession& s) {
  return s.account.empty() ? s.model : s.model + "@" + s.account;
}

void tally(core::session::PricedUsage& totals, const core::TurnEvent& e) {
  if (e.kind != core::TurnEventKind::StepEnd && e.kind != core::TurnEventKind::Check) return;
  totals.input = ai::sat_add(totals.input, e.usage.input);
  totals.output = ai::sat_add(totals.output, e.usage.output);
  totals.thinking = ai::sat_add(totals.thinking, e.usage.thinking);
  if (e.usage.cost) totals.cost = ai::sat_add(totals.cost.value_or(0), *e.usage.cost);
  totals.cost_partial = totals.cost_partial || e.usage.cost_partial;
}

}  // namespace

uint8_t run_print_mode(core::AgentSession& session, ai::ModelBackend& backend,
                       const CliOptions& options, PromptInput prompt, EventPrinter& printer,
                       core::session::SessionRecorder* recorder) {
  if (recorder != nullptr)
    core::session::note_session_model(*recorder, model_label(session), session.effort);
  for (const std::string& path : prompt.paths_left_as_text)
    side_note(printer, fmt::format("{} (not attached: the path went to the model as text)", path));

  const auto start = std::chrono::steady_clock::now();
  core::session::PricedUsage totals;
  const core::TurnEventSink sink = [&](const core::TurnEvent& e) {
    tally(totals, e);
    printer.print_event(e);
    if (options.json || e.kind != core::TurnEventKind::ToolDone || !e.failed) return;
    if (options.verbose)
      printer.print_note(fmt::format("{}: {}", e.name, e.detail));
    else if (e.detail.starts_with("not allowed: "))
      print_error(platform::terminal_safe_text(fmt::format("{}: {}", e.name, e.detail)).view());
  };
  core::TurnOutcome outcome = core::run_agent_turn(session, backend, std::move(prompt.prompt),
                                                   std::move(prompt.attachments), sink);
  printer.finish();
  for (const std::string& note : session.notices) side_note(printer, note);
  session.notices.clear();

  uint8_t status = 0;
  if (!outcome) {
    const std::string text = core::fmt_turn_failure(outcome.error());
    printer.print_error(text);
    status = text.find(kSignIn) != std::string::npos ? kExitSignIn : kExitFailed;
  }

  const auto took = std::chrono::steady_clock::now() - start;
  core::session::Signature sig = core::session::new_signature(model_label(session));
  if (!sig.by.empty()) sig.by.front().effort = session.effort;
  sig.ms = took.count() > 0
               ? static_cast<uint64_t>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(took).count())
               : 0;
  sig.input = totals.input;
  sig.output = totals.output;
  sig.thinking = totals.thinking;
  sig.cost = totals.cost;
  sig.cost_partial = totals.cost_partial;
  if (printer.json()) {
    printer.print_signature(sig);
  } else if (totals.input + totals.output > 0 && ::isatty(STDERR_FILENO) == 1) {
    print_error(core::session::format_signature_line(sig));
  }

  if (recorder != nullptr) {
    if (core::session::recorder_append(*recorder, session.history, session.history.size()) &&
        (totals.input + totals.output > 0 || totals.cost))
      (void)core::session::queue_journal_record(*recorder, sig);
  }
  return status;
}

int run_print_command(const CliOptions& options) {
  const platform::EnvLookup& env = core::process_env();
  AuthStoreCache cache(env);
  auto prepared = prepare_run(options, cache);
  if (!prepared) {
    print_error(prepared.error());
    return kExitUsage;
  }
  PreparedRun& run = *prepared;
  const std::string& cwd = run.cwd;
  std::error_code ec;
  auto prompt = collect_prompt_input(options, env, cwd);
  if (!prompt) {
    print_error(prompt.error());
    return kExitUsage;
  }

  std::optional<core::session::SessionRecorder> recorder;
  if (!options.no_session) {
    const auto data = platform::data_dir(env);
    if (!data) {
      print_error("there is no data directory for the session log: set HOME or XDG_DATA_HOME");
      return kExitUsage;
    }
    const std::string dir = platform::sessions_dir(*data, cwd).string();
    std::filesystem::create_directories(dir, ec);
    const auto now_ms =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
    recorder = core::session::new_session_recorder(core::session::new_log_name(dir, now_ms), cwd,
                                                   model_label(*run.setup.session));
  }

  arm_interrupts(run);
  core::AgentSession& session = *run.setup.session;
  EventPrinter printer(stdout_sink(), options.json, ::isatty(STDOUT_FILENO) == 1);
  int status = run_print_mode(session, *run.backend, options, std::move(*prompt), printer,
                              recorder ? &*recorder : nullptr);
  if (recorder) {
    auto finished = core::session::finish_session(*recorder);
    if (!finished) {
      print_error(fmt::format("the session could not be written: {}", finished.error().message));
      if (status == kExitOk) status = kExitFailed;
    }
    core::session::close_recorder(*recorder);
  }
  if (cancel_flag().is_set()) {
    print_error("interrupted: the turn was cancelled and its commands stopped");
    return kExitInterrupted;
  }
  return status;
}

}  // namespace vx::cli
