#include "tui/transcript/fold_entry.h"

#include <algorithm>

#include "core/lang/lang.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tui/app/state.h"
#include "tui/main/cost.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

using core::FoldReason;
using FoldEntryKind = core::TurnEventKind;

std::string_view fold_phrase(FoldReason reason) {
  switch (reason) {
    case FoldReason::BeforeMessage:
      return "folding the history before your message into a summary";
    case FoldReason::Overflow:
      return "folding the history mid-turn into a summary";
    case FoldReason::MidTurn:
      return "folding the history between steps into a summary";
    default:
      return "folding the history into a summary";
  }
}

// The failure's lines trimmed, the empty ones dropped, joined by spaces.
std::string one_line(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = platform::trim_unicode_space(text.substr(0, end));
    if (!line.empty()) {
      if (!out.empty()) out += ' ';
      out += line;
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

// From a minute on as the elapsed clock writes it (1h05m, 5m07s), below it
// the short form.
void push_fold_duration(std::chrono::nanoseconds took, std::string& out) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  if (ms >= 60'000) {
    format_elapsed_hms(static_cast<std::uint64_t>(ms), out);
  } else {
    push_duration_short(took, out);
  }
}

}  // namespace

std::uint64_t history_in_use(const App& app) {
  return app.session.last_request_in != 0
             ? ai::sat_add(app.session.last_request_in, app.session.last_request_out)
             : 0;
}

void open_fold_entry(App& app, FoldReason reason, std::uint64_t tokens_before,
                     platform::MonoTime now) {
  KeyServiceState& k = app.furniture.key_services;
  if (k.fold_running) return;
  k.fold_running = true;
  k.fold_started = now;
  k.fold_tokens_before = tokens_before;
  k.fold_text = core::translate(fold_phrase(reason));
}

bool start_compact(App& app, std::optional<std::string_view> focus, platform::MonoTime now) {
  if (app.furniture.key_services.fold_running) {
    show_flash(app, core::translate("one fold at a time: the last one still runs"), now);
    return false;
  }
  const std::uint64_t before = history_in_use(app);
  app.session.last_request_in = app.session.last_request_out = 0;
  open_fold_entry(app, FoldReason::Asked, before, now);
  if (focus) {
    app.furniture.key_services.fold_text += " \xC2\xB7 keeping ";
    platform::push_terminal_safe(*focus, app.furniture.key_services.fold_text);
  }
  return true;
}

void on_fold_progress(App& app, const TurnProgress& p, platform::MonoTime now) {
  const core::TurnEvent& e = p.event;
  app.turn.last_turn_event = now;
  KeyServiceState& k = app.furniture.key_services;
  switch (e.kind) {
    case FoldEntryKind::FoldStart:
      // A retry over a trimmed copy keeps the row and the count before.
      // A fold before the message comes after the figures were cleared for
      // it: the figure it started from was kept aside.
      if (e.attempt == 0 && !k.fold_running) {
        open_fold_entry(app, p.fold_reason,
                        p.fold_reason == FoldReason::BeforeMessage ? app.session.folded_from
                                                                   : history_in_use(app),
                        now);
      }
      break;
    case FoldEntryKind::FoldRecord:
      // The summary request is paid for like a turn's step: the session's
      // spend counts it, as a resumed session's journal does.
      if (e.signature) add_turn_cost(app.session.session_spend, *e.signature);
      break;
    default:
      break;
  }
}

void on_fold_result(App& app, const FoldEnded& done, platform::MonoTime now) {
  KeyServiceState& k = app.furniture.key_services;
  std::chrono::nanoseconds took{0};
  std::uint64_t before = 0;
  if (k.fold_running) {
    took = now > k.fold_started ? now - k.fold_started : std::chrono::nanoseconds{0};
    before = k.fold_tokens_before;
  }
  k.fold_running = false;
  k.fold_text.clear();
  const std::string notice = fold_done_notice(done, before, took);
  const bool failed = done.cancelled || !done.error.empty();
  push_notice(app, notice, failed ? StyleSlot::warn : StyleSlot::dim);
  if (!failed && done.reason == FoldReason::MidTurn) {
    app.session.last_request_in = app.session.last_request_out = 0;
  }
  // The turn around the fold waited for it: its clocks go on from here, and
  // a message that waited for the fold begins its turn now.
  if (done.reason != FoldReason::Asked && app.turn.turn_start) {
    app.turn.last_turn_event = now;
    if (done.reason == FoldReason::BeforeMessage) app.turn.turn_start = now;
  }
}

void push_fold_row(const App& app, FrameRows& rows) {
  const KeyServiceState& k = app.furniture.key_services;
  if (!k.fold_running || !app.screen.clock) return;
  std::string& row = next_frame_row(rows);
  row += app.screen.theme.style(StyleSlot::dim);
  row += "\xE2\x89\xA1 ";
  row += k.fold_text;
  row += " \xC2\xB7 ";
  const auto took = *app.screen.clock > k.fold_started ? *app.screen.clock - k.fold_started
                                                       : std::chrono::nanoseconds{0};
  format_elapsed_hms(static_cast<std::uint64_t>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                     row);
  row += app.screen.theme.reset;
}

std::string fold_done_notice(const FoldEnded& done, std::uint64_t tokens_before,
                             std::chrono::nanoseconds took) {
  if (done.cancelled) return "fold cancelled \xE2\x80\x94 the history is unchanged";
  if (!done.error.empty()) {
    std::string out =
        "fold failed: " + one_line(done.error) + " \xE2\x80\x94 the history is unchanged";
    switch (done.reason) {
      case FoldReason::BeforeMessage:
        out += ", and your message goes as it is";
        break;
      case FoldReason::Overflow:
        out += ", and the turn ends";
        break;
      case FoldReason::MidTurn:
        out += ", and the turn goes on as it is";
        break;
      default:
        break;
    }
    return out;
  }
  std::string out = "history folded: ";
  if (tokens_before != 0) {
    push_token_count(tokens_before, out);
    out += " \xE2\x86\x92 ";
  }
  out += "\xE2\x89\x88";
  push_token_count(done.tokens_after, out);
  out += " tokens \xC2\xB7 ";
  push_fold_duration(took, out);
  if (done.kept > 0) {
    out += " \xC2\xB7 the last ";
    push_decimal(done.kept, out);
    out += " messages stay word for word";
  }
  if (done.trimmed) out += " \xC2\xB7 summarised over a trimmed copy: the history did not fit";
  switch (done.reason) {
    case FoldReason::BeforeMessage:
      out += " \xC2\xB7 your message goes now";
      break;
    case FoldReason::Overflow:
      // Said before the request goes again: a second refusal for size may
      // still end the turn, so the notice promises no more than the retry.
      out += " \xC2\xB7 the window overflowed mid-turn, and the request goes again";
      break;
    case FoldReason::MidTurn:
      out += " \xC2\xB7 the context was ";
      push_decimal(done.figure, out);
      out += "% full mid-turn, and the turn goes on";
      break;
    default:
      break;
  }
  return out;
}

}  // namespace vx::tui
