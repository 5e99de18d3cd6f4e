// One turn on the screen: events, failures, end.
#include "tui/transcript/turn.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "ai/provider_failure.h"
#include "core/lang/lang.h"
#include "core/limits/limit_table.h"
#include "core/providers/extra.h"
#include "core/session/signature.h"
#include "core/worker/road.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tools/labels.h"
#include "tui/accounts/sign_in_queue.h"
#include "tui/agents/advisor.h"
#include "tui/app/screen.h"
#include "tui/commands/goal_command.h"
#include "tui/commands/session_commands.h"
#include "tui/git/link.h"
#include "tui/input/steering.h"
#include "tui/input/submit.h"
#include "tui/main/status.h"
#include "tui/main/status_facts.h"
#include "tui/prompts/consent.h"
#include "tui/render/diff.h"
#include "tui/render/preview.h"
#include "tui/schedule/schedule.h"
#include "tui/ship/ship.h"
#include "tui/term/fold.h"
#include "tui/todo/view.h"
#include "tui/transcript/row_builders.h"
#include "tui/transcript/rows.h"
#include "tui/transcript/tool_entry.h"
#include "tui/transcript/turn_lines.h"
#include "tui/ultra/auto.h"
#include "tui/ultra/step.h"

namespace vx::tui {

namespace {

using TranscriptTurnKind = core::TurnEventKind;

// How the engine's row of a turn stopped at the limit on steps begins.
constexpr std::string_view kStepLimitRow = "the limit on steps (";

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// The thinking of the turn so far: its last rows and "∗ thought" in the
// transcript, the whole text in the log.
void close_thinking(App& app, platform::MonoTime now) {
  app.turn.thinking_now = false;
  if (platform::trim_unicode_space(app.turn.thinking).empty()) {
    app.turn.thinking.clear();
    app.turn.thinking_since.reset();
    return;
  }
  const std::size_t width = std::max<std::size_t>(app.screen.content_width, 1);
  const TailStart tail = wrap_rows(app.turn.thinking, width);
  tail_rows(std::string_view(app.turn.thinking).substr(tail.line_start), tail.skip, width,
            app.screen.theme.style(StyleSlot::dim), app.screen.theme.reset,
            [&](std::string_view row) { app.transcript.pending_rows.emplace_back(row); });
  log_whole(app, kLogThinking, app.turn.thinking);
  app.turn.thinking.clear();
  std::string row = app.screen.theme.style(StyleSlot::dim);
  if (app.screen.theme.colours()) row += "\x1b[3m";
  row += "∗ thought";
  if (app.turn.thinking_since && now - *app.turn.thinking_since >= std::chrono::milliseconds(100)) {
    row += " for ";
    push_duration_short(now - *app.turn.thinking_since, row);
  }
  row += " · Ctrl+O";
  row += app.screen.theme.reset;
  app.transcript.pending_rows.push_back(std::move(row));
  app.turn.thinking_since.reset();
  app.transcript.answer_last = false;
  app.transcript.separate_next = true;
}

// The answer so far goes into the transcript before other rows.
void close_answer(App& app) {
  std::string rest;
  release_markers(app.turn.answer_hold, rest);
  if (!rest.empty()) answer_push(app, rest);
  answer_finish(app);
  flush_pending_rows(app);
}

// A stream cut in the middle of an answer is asked for again from its start: the words that
// came are closed off and marked as cut, so that the answer sent again does not run on from
// them.
void cut_answer_off(App& app) {
  if (app.turn.answer.empty() || app.turn.answer_logged >= app.turn.answer.view().size()) return;
  close_answer(app);
  log_answer_so_far(app);
  const std::string_view mark = core::translate("✂ the answer was cut here; it is asked for again");
  push_styled_row(app, mark, StyleSlot::dim);
  // The transcript window keeps the mark too, or the two answers would read as one.
  log_whole(app, kWholeWarning, mark);
}

void tool_started(App& app, const core::TurnEvent& e, platform::MonoTime now) {
  close_thinking(app, now);
  close_answer(app);
  ToolRow row;
  row.id = e.id;
  row.name = e.name;
  row.args = e.text;
  tool_call_summary(e.name, tools::tool_call_label(e.name, e.text), row.summary);
  begin_tool_entry(app, row);
  row.started = now;
  if (e.name != "todo") app.turn.working_summary = row.summary;
  // What the model wrote before the call stands before it in the whole-text log too.
  log_answer_so_far(app);
  log_whole(app, kLogToolCall, row.summary);
  app.turn.tools.push_back(std::move(row));
}

// The call's result names the line an edit began at; the rows keep to the transcript's
// columns, beside the sidebar when it is shown.
void diff_rows(App& app, const ToolRow& call, std::string_view result) {
  auto texts = edit_texts_from_args(call.name, call.args);
  if (!texts) return;
  const DiffRegion region = diff_changed_region(texts->first, texts->second);
  DiffStyle style{app.screen.theme};
  const auto start = edit_start_line(call.name, result);
  style.line_numbers = start.has_value();
  style.start_line = start.value_or(1);
  style.gutter = "    ";
  style.tail_hint = " · Ctrl+O";
  const std::size_t columns = app.screen.content_width;
  style.width = std::max<std::size_t>(columns > 2 ? columns - 2u : 1u, 1);
  const std::uint64_t largest =
      style.start_line + std::max(region.old_lines.size(), region.new_lines.size());
  style.number_width = style.line_numbers ? decimal_width(largest) : 1;
  for (auto& r : render_diff(region, style)) app.transcript.pending_rows.push_back(std::move(r));
}

void tool_done(App& app, const core::TurnEvent& e, platform::MonoTime now) {
  close_answer(app);
  auto it = std::find_if(app.turn.tools.begin(), app.turn.tools.end(),
                         [&](const ToolRow& r) { return r.id == e.id; });
  ToolRow call;
  if (it != app.turn.tools.end()) {
    call = std::move(*it);
    app.turn.tools.erase(it);
  } else {
    call.name = e.name;
    call.summary = e.name;
    call.started = now;
  }
  // The verdict's chip stands in place of the row's mark.
  std::string_view chip = call.chip;
  if (chip.starts_with(' ')) chip.remove_prefix(1);
  std::string took;
  if (!e.failed && e.wait_ms >= 1000)
    push_duration_short(std::chrono::milliseconds(e.wait_ms), took);
  push_finished_call_rows(app, FinishedCall{call.name, chip, call.summary, e.failed, e.text,
                                            e.detail, took, e.lines_left_out});
  if (!call.verdict_line.empty()) push_styled_row(app, call.verdict_line, StyleSlot::dim);
  if (!e.failed) {
    diff_rows(app, call, e.detail.empty() ? e.preview : e.detail);
    if (call.name == "write" || call.name == "edit")
      if (auto path = tools::string_arg_pair(call.args, "path", "path").first) {
        note_session_change(app, *path);
        std::vector<std::string>& changed = app.turn.spend.changed_files;
        if (std::find(changed.begin(), changed.end(), *path) == changed.end())
          changed.emplace_back(*path);
      }
    for (std::string& r : tool_call_rows(call.name, e.preview, e.lines, app.screen.theme,
                                         std::max<std::size_t>(app.screen.content_width, 1)))
      app.transcript.pending_rows.push_back(std::move(r));
  }
  log_whole(app, e.failed ? kLogToolFailure : kLogToolOutput, e.detail.empty() ? e.text : e.detail);
  app.transcript.answer_last = false;
  app.transcript.separate_next = true;
  if (app.turn.tools.empty()) app.turn.working_summary.clear();
}

}  // namespace

bool is_claude_provider(std::string_view provider) {
  const std::string_view head = provider.substr(0, provider.find('/'));
  return head == "anthropic" || head == "claude-code";
}

bool is_auth_refusal(std::string_view text, std::string_view account) {
  const bool claude_code =
      account == "claude-code" || (account.starts_with("claude-code/") && account.size() > 12);
  if (claude_code && contains(text, "the account needs a sign-in")) return true;
  const std::optional<ai::ProviderFailureKind> worded = ai::worded_failure_kind(text);
  if (claude_code && (worded == ai::ProviderFailureKind::Unauthorized ||
                      worded == ai::ProviderFailureKind::NoResign))
    return true;
  return contains(text, "the key was not accepted") || contains(text, "key not accepted — `") ||
         contains(text, "the provider answered 401") || contains(text, "the provider answered 403");
}

void apply_turn_event(App& app, const core::TurnEvent& e, platform::MonoTime now) {
  app.turn.last_turn_event = now;
  follow_turn_facts(app, e, now);
  switch (e.kind) {
    case TranscriptTurnKind::Text:
      note_writing(app, now);
      if (app.turn.thinking_now) close_thinking(app, now);
      app.turn.state_line.reset();
      // The whole answer is kept for what reads its marker lines; the screen gets it without them.
      app.turn.answer.append(e.text);
      app.turn.answer_shown.clear();
      app.turn.answer_hold.under_goal =
          app.ultra.auto_turns.goal &&
          app.ultra.auto_turns.goal->state == core::session::GoalRunState::Running;
      app.turn.answer_hold.paced_loop =
          app.schedules.view.run.id.has_value() && app.schedules.view.run.paced;
      hold_markers(app.turn.answer_hold, e.text, app.turn.answer_shown);
      if (!app.turn.answer_shown.empty()) answer_push(app, app.turn.answer_shown);
      flush_pending_rows(app);
      break;
    case TranscriptTurnKind::Thinking:
      note_writing(app, now);
      if (!app.turn.thinking_since) app.turn.thinking_since = now;
      app.turn.thinking_now = true;
      app.turn.thinking += e.text;
      break;
    case TranscriptTurnKind::ToolStart:
      tool_started(app, e, now);
      break;
    case TranscriptTurnKind::ToolDone:
      tool_done(app, e, now);
      ask_git_refresh(app);  // a tool may have changed the checkout
      break;
    case TranscriptTurnKind::Permission:
      note_permission_verdict(app, e);
      break;
    case TranscriptTurnKind::StepEnd:
      app.turn.turn_tokens_in = ai::sat_add(app.turn.turn_tokens_in, e.usage.input);
      app.turn.turn_tokens_out = ai::sat_add(app.turn.turn_tokens_out, e.usage.output);
      app.turn.state_line.reset();
      note_step_usage(app, e.usage);
      note_step_spend(app, e.usage, now);
      break;
    case TranscriptTurnKind::Todo:
      if (app.todo.list) lay_out_todo_locked(app.todo.view, *app.todo.list);
      break;
    case TranscriptTurnKind::Retry: {
      std::string line(core::translate("retrying"));
      if (e.of > 0) {
        line += " (";
        push_decimal(e.attempt, line);
        line += '/';
        push_decimal(e.of, line);
        line += ')';
      }
      if (!e.text.empty()) {
        // The reason is a composed provider error: translated head by head.
        std::string reason;
        tools::push_first_line(e.text, reason);
        line += " — ";
        line += core::translate_message(std::move(reason));
      }
      app.turn.state_line = std::move(line);
      app.turn.state_since = now;
      break;
    }
    case TranscriptTurnKind::Wait:
      cut_answer_off(app);
      show_turn_wait(app, e, now);
      break;
    case TranscriptTurnKind::Harness:
    case TranscriptTurnKind::Steered:
      if (e.kind == TranscriptTurnKind::Steered) steering_words_taken(app, e.text);
      // The wrap-up after the last step comes as a harness note: Enter may carry the work on.
      if (e.kind == TranscriptTurnKind::Harness && e.text.starts_with(kStepLimitRow))
        app.turn.step_limit = true;
      // Between two steps: the note stands before the model's answer to it.
      close_answer(app);
      push_notice_at_break(app, e.text, StyleSlot::dim);
      break;
    case TranscriptTurnKind::FoldStart:
    case TranscriptTurnKind::FoldProgress:
    case TranscriptTurnKind::FoldUsage:
    case TranscriptTurnKind::FoldRecord:
      break;  // the fold's own row follows them (on_fold_progress)
    case TranscriptTurnKind::Budget:
      note_rate_limits(app, e.budget);
      break;
    default:
      if (e.kind == TranscriptTurnKind::Budget || e.kind == TranscriptTurnKind::Meta) break;
      if (e.text.starts_with(kStepLimitRow)) app.turn.step_limit = true;
      break;
  }
}

std::uint8_t failure_class(std::string_view text, bool usage_limit) {
  const std::string low = ascii_lower(text);
  static constexpr std::string_view kNever[] = {"issue with the selected model",
                                                "not have access to it",
                                                "does not exist",
                                                "model_not_found",
                                                "model not found",
                                                "no such model",
                                                "the account needs a sign-in",
                                                "the account is refused and re-signing",
                                                "the credential cannot be used",
                                                "not logged in",
                                                "invalid api key",
                                                "answered 400",
                                                "answered 401",
                                                "answered 403",
                                                "answered 404",
                                                "http 400",
                                                "http 401",
                                                "http 403",
                                                "http 404",
                                                "api error: 400",
                                                "api error: 401",
                                                "api error: 403",
                                                "api error: 404"};
  for (auto p : kNever) {
    if (contains(low, p)) return 2;
  }
  if (usage_limit) return 1;
  if (contains(low, "answered 429") || contains(low, "rate limit") ||
      contains(low, "usage limit")) {
    return 1;
  }
  if ((text.size() > 26 && text.starts_with("the provider is unreachable")) ||
      (text.size() > 8 && text.starts_with("network: ")) ||
      text.starts_with(core::kDroppedMidAnswer)) {
    return 0;
  }
  return 2;
}

namespace {

std::optional<std::uint64_t> number_after_key(std::string_view text, std::string_view key) {
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + key.size();
  while (i < text.size() && (text[i] == ' ' || text[i] == ':' || text[i] == '\t')) ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  std::uint64_t n = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
    ++i;
  }
  return n;
}

}  // namespace

std::uint64_t limit_wait_seconds_of(std::string_view text, std::uint64_t now_epoch) {
  std::optional<std::uint64_t> reset = number_after_key(text, "\"resets_at\"");
  if (!reset) {
    if (auto in = number_after_key(text, "\"resets_in_seconds\""))
      reset = ai::sat_add(now_epoch, *in);
  }
  if (!reset) return 60;
  return (*reset > now_epoch ? *reset - now_epoch : 0) + 5;
}

namespace {

// The limit resets the account's plan has left, as its last usage reading named them.
std::optional<std::uint32_t> plan_resets_left(std::string_view account) {
  const std::optional<core::LimitEntry> e = core::limit_table().entry(account);
  return e ? e->resets : std::nullopt;
}

// A usage limit's failure says how many resets the plan has left, in place of
// the provider's "if the plan holds one".
void say_resets_left(std::string& text, std::uint32_t left) {
  std::string phrase;
  if (left == 1)
    phrase = "; 1 limit reset available: /usage reset uses it";
  else if (left > 1)
    phrase = fmt::format("; {} limit resets available: /usage reset uses one", left);
  constexpr std::string_view kMaybe = "; a limit reset, if the plan holds one: /usage reset";
  if (text.find(kMaybe) != std::string::npos) {
    for (std::size_t at = text.find(kMaybe); at != std::string::npos;
         at = text.find(kMaybe, at + phrase.size()))
      text.replace(at, kMaybe.size(), phrase);
  } else if (left >= 1) {
    text += '\n';
    text += std::string_view(phrase).substr(2);
  }
}

}  // namespace

void release_held_echo(App& app) {
  app.turn.held_skill.clear();
  for (std::string& row : app.turn.held_echo) app.transcript.pending_rows.push_back(std::move(row));
  app.turn.held_echo.clear();
}

AppAction on_turn_finished(App& app, std::optional<std::string> failure, platform::MonoTime now) {
  // A skill word the worker did not find either: no request was made, so
  // its echo goes and the words are the dispatcher's notice, not an error.
  const bool no_skill = failure && !app.turn.held_skill.empty() &&
                        *failure == core::missing_skill(app.turn.held_skill);
  if (no_skill) app.turn.held_echo.clear();
  release_held_echo(app);
  // Only the turn that ends right after a sign-in tells whether it took.
  const bool signin_tried = std::exchange(app.turn.signin_tried, false);
  if (failure) {
    std::string text = *failure;
    const std::string low = ascii_lower(text);
    if (contains(low, "usage limit") || contains(low, "hit your limit") ||
        contains(low, "hour limit reached") || contains(low, "weekly limit reached")) {
      app.turn.usage_limit = true;
      if (is_claude_provider(app.session.provider)) {
        text += '\n';
        text += core::translate(kClaudeResetsHint);
      } else if (const auto left = plan_resets_left(app.session.account)) {
        say_resets_left(text, *left);
      }
    }
    app.turn.failed_last = true;
    app.turn.context_overflow = core::is_context_overflow_error(text);
    if (auto shorter = core::format_provider_error(text)) text = std::move(*shorter);
    const bool refused = is_auth_refusal(text, app.session.account);
    if (refused && !signin_tried) {
      const std::size_t nl = text.find('\n');
      if (nl != std::string::npos) {
        const std::string_view rest = std::string_view(text).substr(nl + 1);
        if (rest.starts_with("key not accepted — `") && rest.size() >= 22) text.resize(nl);
      }
    }
    close_thinking(app, now);
    close_answer(app);
    scan_answer_for_check(app);
    const std::string shown = core::translate_message(text);
    std::size_t pos = 0;
    bool first = true;
    if (no_skill) {
      push_notice(app, shown, StyleSlot::text);
      pos = std::string::npos;
    }
    while (pos != std::string::npos) {
      const std::size_t nl = shown.find('\n', pos);
      const std::string_view line = std::string_view(shown).substr(
          pos, nl == std::string::npos ? std::string::npos : nl - pos);
      std::string row = app.screen.theme.style(StyleSlot::error);
      if (first) row += core::translate_message("error: ");
      platform::push_terminal_safe(line, row);
      row += app.screen.theme.reset;
      app.transcript.pending_rows.push_back(std::move(row));
      first = false;
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    app.transcript.answer_last = false;
    app.transcript.separate_next = true;
    if (refused) {
      // The start's offer gives way to the refused turn's own.
      drop_start_sign_in(app);
      if (signin_tried) {
        app.turn.signin_account.reset();
        push_notice(app, core::translate("sign-in did not take: the turn stays where it stopped"),
                    StyleSlot::dim);
      } else {
        app.turn.signin_account = app.session.account;
        std::string row(core::translate("Enter (or Ctrl+L) sign in to "));
        row += app.session.account;
        row += core::translate(" · F2 another model · the turn waits");
        push_notice(app, row, StyleSlot::warn);
      }
    }
  }
  CommandOutcome next = on_turn_end(app, failure, now);
  return to_app_action(std::move(next));
}

namespace {

// Everything the end of a turn settles, and the turn that follows it, if any.
CommandOutcome settle_turn_end(App& app, const std::optional<std::string>& failure,
                               platform::MonoTime now) {
  const bool interrupted = app.turn.run_state == RunState::Stopping;
  const bool was_running = app.turn.run_state != RunState::Idle;
  app.turn.state_line.reset();
  app.turn.working_summary.clear();
  end_turn_facts(app, now);
  // 4, 5: the thinking and the answer go into the transcript.
  close_thinking(app, now);
  close_answer(app);
  const bool ended_well = was_running && !interrupted && !failure;
  // A model answered: the sign-in the start offered is no longer what Enter means.
  if (ended_well) drop_start_sign_in(app);
  const bool person_waits = !app.turn.queue.empty() || !app.turn.steer.empty();
  close_schedule_run(app, app.turn.answer.view(), failure, interrupted, now);
  // The ultra cycle reads the answer after it is logged and taken from the turn: a long
  // answer is not copied for it.
  const StreamedText turn_answer = scan_answer_for_check(app);
  const UltraTurn ultra_turn{turn_answer.view(), ended_well, person_waits, interrupted};
  // 8: the turn that asked is over.
  drop_prompts(app);
  // Tools may have changed files: the next `@` listing reads afresh.
  app.line.menu.cache_stale = true;
  app.turn.tools.clear();
  // 9
  if (interrupted) push_styled_row(app, core::translate("⨯ interrupted"), StyleSlot::error);
  // 10, 11: what the turn spent, or how long a long one took.
  const bool long_turn = !interrupted && app.turn.turn_start &&
                         now - *app.turn.turn_start >= std::chrono::seconds(120);
  // The usage line takes the turn's spend with it; a long turn's line counts from it.
  const std::uint32_t steps = app.turn.spend.steps;
  const std::size_t files = app.turn.spend.changed_files.size();
  const bool wrote_usage =
      push_usage_line(app, now, !interrupted && !failure && !app.turn.failed_last);
  if (!wrote_usage && long_turn) {
    std::string line(core::translate("done"));
    line += " · ";
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(now - *app.turn.turn_start).count();
    if (s < 3600) {
      push_decimal(static_cast<std::uint64_t>(s / 60), line);
      line += 'm';
      push_decimal(static_cast<std::uint64_t>(s % 60), line);
      line += 's';
    } else {
      push_decimal(static_cast<std::uint64_t>(s / 3600), line);
      line += 'h';
      if (s % 3600 / 60 < 10) line += '0';
      push_decimal(static_cast<std::uint64_t>(s % 3600 / 60), line);
      line += 'm';
    }
    const bool russian = core::interface_is_russian();
    line += " · ";
    push_decimal(steps, line);
    line += ' ';
    line += core::count_noun(russian, steps, "step", "steps");
    if (files > 0) {
      line += " · ";
      push_decimal(files, line);
      line += ' ';
      line += core::count_noun(russian, files, "file", "files");
    }
    push_styled_row(app, line, StyleSlot::dim);
  }
  // 12: the advisor's answers that came during the turn.
  show_signed_blocks(app);
  app.turn.turn_tokens_in = 0;
  app.turn.turn_tokens_out = 0;
  app.turn.step_limit = false;
  // 14: the ultra cycle's step.
  ultra_turn_end(app, ultra_turn);
  // 18: a retry for a provider's limit or a lost network.
  if (!failure) {
    app.turn.retry.reset();
    app.turn.retry_count = 0;
  } else {
    const std::uint8_t cls = failure_class(*failure, app.turn.usage_limit);
    // `auto_continue = "off"`: the person starts the turn again, nothing waits to.
    if (cls == 2 || interrupted || !app.settings.session.auto_continue.value_or(true)) {
      app.turn.retry.reset();
      app.turn.retry_count = 0;
    } else if (app.turn.retry_count >= 7) {
      // Too many automatic turns in a row: the person decides.
      app.turn.retry.reset();
    } else {
      std::uint64_t wait = 0;
      std::string text;
      if (cls == 1) {
        const auto epoch =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
        wait = limit_wait_seconds_of(*failure, epoch);
        text = limit_wait_text(wait);
      } else {
        wait =
            std::min<std::uint64_t>(15ull << std::min<std::uint32_t>(app.turn.retry_count, 5), 300);
        text = network_wait_text();
      }
      ++app.turn.retry_count;
      push_notice(app, text, StyleSlot::warn);
      app.turn.retry = PendingRetry{now + std::chrono::seconds(wait), std::move(text), cls};
    }
  }
  if (!interrupted && !failure) app.turn.usage_limit = false;
  // 19
  app.turn.run_state = RunState::Idle;
  app.turn.turn_start.reset();
  (void)was_running;
  // 20: words meant to steer the turn that it never took go first.
  drop_taken_steering(app);
  if (!app.turn.steer.empty()) {
    std::string joined;
    for (const auto& s : app.turn.steer) {
      if (platform::trim_unicode_space(s).empty()) continue;
      if (!joined.empty()) joined += "\n\n";
      joined += s;
    }
    app.turn.steer.clear();
    std::vector<core::Attachment> images = take_steer_attachments(app);
    if (!joined.empty() || !images.empty())
      app.turn.queue.push_front({std::move(joined), std::move(images)});
  }
  // 21: the next queued message starts at once.
  if (!app.turn.queue.empty() && cycle_at_rest(app)) {
    QueuedMessage next = std::move(app.turn.queue.front());
    app.turn.queue.pop_front();
    return submit_framed_message(app, std::move(next.text), std::move(next.attachments), now);
  }
  note_auto_turn_end(app, interrupted, failure.has_value(), now);
  // A turn of the conversation being left ended: its cycle and goal stay with it.
  if (!conversation_awaited(app)) {
    if (std::optional<TurnRequest> cycle = send_pending_follow_up(app, now))
      return OutSubmit{std::move(*cycle)};
    if (KeyOutcome goal = next_goal_turn(app, interrupted, failure.has_value(), now))
      return std::move(*goal);
  }
  // A restart or a move asked for during the turn goes now; one given up here
  // starts no automatic turn after it.
  if (app.furniture.restart_asked || (app.git && app.git->pending_move)) {
    if (try_pending_worktree_move(app, now)) return OutQuit{};
    if (!app.furniture.restart_asked && !(app.git && app.git->pending_move)) return OutDone{};
  }
  if (std::optional<TurnRequest> automatic = auto_continue_todo(app, now)) {
    arm_schedule_timer(app);
    return OutSubmit{std::move(*automatic)};
  }
  std::optional<TurnRequest> scheduled = fire_due_schedules(app, now);
  arm_schedule_timer(app);
  if (scheduled) return OutSubmit{std::move(*scheduled)};
  return OutDone{};
}

}  // namespace

CommandOutcome on_turn_end(App& app, const std::optional<std::string>& failure,
                           platform::MonoTime now) {
  const bool interrupted = app.turn.run_state == RunState::Stopping;
  const bool long_turn = !interrupted && app.turn.turn_start &&
                         now - *app.turn.turn_start >= std::chrono::seconds(120);
  CommandOutcome next = settle_turn_end(app, failure, now);
  // 23: the person hears that the work stopped (a long turn on the desktop too), not when a
  // turn nobody typed (the ultra cycle's next step, a schedule, the todo's next step) goes on.
  if (!interrupted && std::holds_alternative<OutDone>(next) && app.turn.queue.empty()) {
    ask_attention_if_away(app, "turn finished", now);
    if (long_turn && app.settings.session.bell.value_or(false))
      ask_attention(app, "turn finished", true);
  }
  return next;
}

std::optional<TurnRequest> take_due_retry(App& app, platform::MonoTime now) {
  if (!app.turn.retry || app.turn.retry->due > now || app.turn.run_state != RunState::Idle)
    return std::nullopt;
  app.turn.retry.reset();
  push_notice(app, core::translate("↻ continuing where the turn was cut"), StyleSlot::dim);
  return begin_turn_state(app, {}, {}, now);
}

}  // namespace vx::tui
