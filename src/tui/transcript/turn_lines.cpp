// The usage line and the wait rows of a turn.
#include "tui/transcript/turn_lines.h"

#include <cmath>
#include <utility>

#include "core/lang/lang.h"
#include "core/limits/limit_table.h"
#include "core/turn/event.h"
#include "core/turn/event_record.h"
#include "core/zone.h"
#include "tools/labels.h"
#include "tui/app/state.h"
#include "tui/term/fold.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

void push_two_digits(std::int64_t v, std::string& out) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

// " · HH:MM DD.MM" of a local wall time.
void push_local_time(std::int64_t local, std::string& out) {
  const std::int64_t in_day = ((local % 86400) + 86400) % 86400;
  out += " · ";
  push_two_digits(in_day / 3600, out);
  out += ':';
  push_two_digits(in_day / 60 % 60, out);
  out += ' ';
  core::session::format_day_month(out, local, local);
}

std::uint64_t seconds_up(std::uint64_t ms) {
  return ms / 1000 + (ms % 1000 != 0 ? 1 : 0);
}

}  // namespace

std::string usage_line_text(const core::session::Signature& sig, std::optional<std::uint64_t> tps,
                            std::size_t width, std::optional<std::int64_t> local_seconds) {
  std::string line;
  core::session::format_signature_models(line, sig.by);
  if (sig.ms >= 1000) {
    if (!line.empty()) line += " · ";
    core::session::format_duration_ms(line, sig.ms);
  }
  if (!line.empty()) line += " · ";
  line += "input ";
  core::session::format_token_count(line, sig.input);
  line += " · answer ";
  core::session::format_token_count(line, sig.output);
  if (sig.thinking > 0) {
    line += " (thinking ";
    core::session::format_token_count(line, sig.thinking);
    line += ')';
  }
  if (tps) {
    line += " · ";
    push_decimal(*tps, line);
    line += " tps";
  }
  core::session::format_signature_cost(line, sig);
  if (styled_width(line) > width) line = core::session::format_signature_line(sig);
  if (local_seconds) push_local_time(*local_seconds, line);
  return line;
}

std::optional<std::uint64_t> speed_figure(std::uint64_t tokens, std::chrono::nanoseconds writing) {
  if (tokens == 0 || writing < std::chrono::milliseconds(100)) return std::nullopt;
  const double per_second =
      static_cast<double>(tokens) / std::chrono::duration<double>(writing).count();
  if (!(per_second < 1.8e19)) return UINT64_MAX;
  return static_cast<std::uint64_t>(std::llround(per_second));
}

void note_writing(App& app, platform::MonoTime now) {
  if (!app.turn.spend.writing_since) app.turn.spend.writing_since = now;
}

void note_step_spend(App& app, const ai::Usage& usage, platform::MonoTime now) {
  TurnSpend& s = app.turn.spend;
  s.thinking = ai::sat_add(s.thinking, usage.thinking);
  if (usage.cost) {
    s.cost = ai::sat_add(s.cost.value_or(0), *usage.cost);
  } else if (!usage.is_zero()) {
    core::add_usage(s.unpriced ? *s.unpriced : s.unpriced.emplace(), core::usage_of(usage));
  }
  s.cost_partial = s.cost_partial || usage.cost_partial;
  if (s.writing_since) {
    if (now > *s.writing_since) s.writing += now - *s.writing_since;
    s.writing_since.reset();
  }
}

void note_fallback_model(App& app, const std::string& model) {
  if (app.turn.run_state == RunState::Idle || model.empty()) return;
  auto& chain = app.turn.spend.models;
  if (chain.empty() && !app.session.model.empty())
    chain.push_back({app.session.model, false, false, app.session.effort});
  chain.push_back({model, true, false, app.session.effort});
}

bool push_usage_line(App& app, platform::MonoTime now, bool clean) {
  TurnSpend spend = std::move(app.turn.spend);
  app.turn.spend = TurnSpend{};
  const bool spent =
      app.turn.turn_tokens_in + app.turn.turn_tokens_out > 0 || spend.cost.value_or(0) > 0;
  if (!spent) return false;
  core::session::Signature sig;
  sig.by = std::move(spend.models);
  if (sig.by.empty() && !app.session.model.empty())
    sig.by.push_back({app.session.model, false, false, app.session.effort});
  if (app.turn.turn_start && now > *app.turn.turn_start)
    sig.ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *app.turn.turn_start).count());
  sig.input = app.turn.turn_tokens_in;
  sig.output = app.turn.turn_tokens_out;
  sig.thinking = spend.thinking;
  sig.cost = spend.cost;
  sig.cost_partial = spend.cost_partial;
  if (spend.unpriced) {
    // Steps without a cost of their own are priced with the model's list
    // price; the priced steps' sum rides along as the usage's cost.
    core::session::Signature detailed = sig;
    detailed.request = *spend.unpriced;
    detailed.request->cost = std::exchange(detailed.cost, std::nullopt);
    if (!detailed.by.empty() && detailed.by.front().model.find('@') == std::string::npos)
      detailed.by.front().model += "@" + app.session.account;
    add_turn_cost(app.session.session_spend, detailed);
  } else {
    add_turn_cost(app.session.session_spend, sig);
  }
  if (spend.writing_since && now > *spend.writing_since)
    spend.writing += now - *spend.writing_since;
  const std::optional<std::uint64_t> tps =
      clean ? speed_figure(sig.output, spend.writing) : std::nullopt;
  const std::int64_t utc =
      static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
  const std::string line =
      usage_line_text(sig, tps, app.screen.content_width, utc + core::local_utc_offset(utc));
  push_styled_row(app, line, StyleSlot::dim);
  return true;
}

std::string limit_wait_text(std::uint64_t seconds) {
  std::string text(core::translate("↻ limit resets in "));
  text += core::translate(core::wait_coarse(seconds));
  text += core::translate(" — continuing then (Esc cancels)");
  return text;
}

std::string network_wait_text() {
  return std::string(
      core::translate("↻ waiting for the network… — continuing when it is back (Esc cancels)"));
}

void show_turn_wait(App& app, const core::TurnEvent& e, platform::MonoTime now) {
  // The rows say why (the provider's own words for a limit, which only it
  // knows) and what happens next; the working line says what the turn waits
  // for, and for a limit how long is left.
  if (e.failed) {
    std::string why;
    tools::push_first_line(e.text, why);
    // The answer was closed off before the wait: these stand where the stream stopped.
    if (!why.empty()) push_notice_at_break(app, core::translate_message(why), StyleSlot::dim);
  }
  // A wait for the network is the working line's alone: it goes when the answer comes.
  if (e.failed) push_notice_at_break(app, limit_wait_text(seconds_up(e.wait_ms)), StyleSlot::warn);
  app.turn.state_line = std::string(e.failed ? kLimitWaitLabel : kOfflineWaitLabel);
  app.turn.state_since = now;
  app.turn.state_due.reset();
  if (e.failed) app.turn.state_due = now + std::chrono::milliseconds(e.wait_ms);
}

}  // namespace vx::tui
