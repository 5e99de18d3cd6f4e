// The rotation walk: the list is the settings' `rotation`, each entry
// "NAME@ACCOUNT"; the walk's place is kept apart from the model in force, so
// that a walk goes on where it stood after a change made elsewhere.
#include "tui/keys/rotation.h"

#include <fmt/format.h>

#include <chrono>

#include "ai/traits.h"
#include "core/accounts/account.h"
#include "core/lang/lang.h"
#include "tui/accounts/app_link.h"
#include "tui/app/state.h"
#include "tui/input/menu.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

using namespace std::chrono_literals;
constexpr auto kBurst = 500ms;

const std::vector<std::string>& rotation_list(const App& app) {
  return app.session.status_facts.rotation;
}

CommandOutcome change_to(App& app, std::string_view text, bool from_rotation) {
  auto choice = core::parse_model_choice(text);
  if (!choice) {
    std::string said = choice.error();
    if (from_rotation)
      said = fmt::format(
          fmt::runtime(core::translate("{}; the rotation is edited in `/model`, Ctrl+R")), said);
    push_notice(app, said, StyleSlot::text);
    return OutDone{};
  }
  app.furniture.rotation.awaited = choice->text();
  return request_model_change(app, *choice);
}

CommandOutcome step_rotation(App& app, bool forward, platform::MonoTime now) {
  const std::vector<std::string>& list = rotation_list(app);
  if (list.empty()) {
    show_flash(app, core::translate("the rotation is empty: `/model`, Ctrl+R on the rows"), now);
    return OutDone{};
  }
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < list.size() && !found; ++i)
    if (model_ids_match(list[i], app.session.model, app.session.account)) found = i;
  if (found && list.size() == 1) {
    show_flash(app, core::translate("there is one model in the rotation — and this is it"), now);
    return OutDone{};
  }
  RotationState& r = app.furniture.rotation;
  const std::optional<std::size_t> base = r.index && *r.index < list.size() ? r.index : found;
  const std::size_t next = !base     ? 0
                           : forward ? (*base + 1) % list.size()
                                     : (*base + list.size() - 1) % list.size();
  r.index = next;
  if (!r.record) {
    r.record = RotationRecord{app.session.model, app.session.account, std::nullopt, now + kBurst};
  } else {
    r.record->next_check = now + kBurst;
    r.record->pending.reset();
  }
  return change_to(app, list[next], true);
}

bool is_arrow(const KeyEvent& key) {
  return key.kind() == KeyKind::Left || key.kind() == KeyKind::Right;
}

std::string position_text(const App& app) {
  const std::vector<std::string>& list = rotation_list(app);
  for (std::size_t i = 0; i < list.size(); ++i)
    if (model_ids_match(list[i], app.session.model, app.session.account))
      return fmt::format(" · rotation {}/{}", i + 1, list.size());
  return {};
}

}  // namespace

namespace {

// Antigravity takes the effort apart from the model: "claude-x-high" runs as "claude-x".
bool is_antigravity(std::string_view account) {
  return account == "antigravity" || account.starts_with("antigravity/");
}

}  // namespace

std::pair<std::string_view, std::string_view> split_model_choice(std::string_view choice) {
  const std::size_t at = choice.find('@');
  if (at == std::string_view::npos) return {choice, {}};
  const std::string_view account = choice.substr(at + 1);
  std::string_view model = choice.substr(0, at);
  if (is_antigravity(account)) model = ai::split_effort_suffix(model).first;
  return {model, account};
}

bool model_ids_match(std::string_view choice, std::string_view model, std::string_view account) {
  if (account.empty()) return false;
  const auto [m, a] = split_model_choice(choice);
  if (is_antigravity(account)) model = ai::split_effort_suffix(model).first;
  return a == account && m == model;
}

KeyOutcome model_step_keys(App& app, KeyEvent key, platform::MonoTime now) {
  if (key.kind() == KeyKind::Function && key.number() == 2 && (key.mods & ~kShift) == 0) {
    if (!rotation_list(app).empty()) return step_rotation(app, key.mods == 0, now);
    if (!app.furniture.rotation.previous) {
      show_flash(app,
                 core::translate(
                     "no model to go back to yet: F2 goes round the rotation — `/model`, Ctrl+R"),
                 now);
      return OutDone{};
    }
    return change_to(app, *app.furniture.rotation.previous, false);
  }
  if (is_arrow(key) && (key.mods == kAlt || (key.mods == kCtrl && app.line.input.empty()))) {
    if (menu_shows_rows(app)) return OutUnchanged{};
    return step_rotation(app, key.kind() == KeyKind::Right, now);
  }
  return std::nullopt;
}

void note_rotation_switch(App& app, std::string_view old_model, std::string_view old_account) {
  RotationState& r = app.furniture.rotation;
  if (r.awaited) {
    // Switches asked in a quick row can be answered once, for the last.
    const auto [model, account] = split_model_choice(*r.awaited);
    if (model == app.session.model && (account.empty() || account == app.session.account))
      r.awaited.reset();
  }
  if ((old_model != app.session.model || old_account != app.session.account) &&
      !old_model.empty() && !old_account.empty())
    r.previous = fmt::format("{}@{}", old_model, old_account);
}

void note_rotation_refused(App& app, platform::MonoTime now) {
  app.furniture.rotation.awaited.reset();
  check_rotation(app, now, false);
}

// A long history costs its whole input again on a model that has no cache of it yet: said
// once for each size of the last request's input from 20,000 tokens on.
void add_first_turn_note(App& app, std::string& text) {
  const std::uint64_t tokens = app.session.last_request_in;
  if (tokens < 20000 || tokens == app.furniture.rotation.noted_history) return;
  app.furniture.rotation.noted_history = tokens;
  if (!text.empty()) text += '\n';
  text += fmt::format(fmt::runtime(core::translate(
                          "the history is ≈ {} thousand input tokens: the first turn on a new "
                          "model will run with no cache — /compact will shorten the input")),
                      (tokens + 500) / 1000);
}

void check_rotation(App& app, platform::MonoTime now, bool forced) {
  RotationState& r = app.furniture.rotation;
  if (!r.record) return;
  const bool in_flight = r.awaited.has_value();
  if (!forced && !r.record->pending &&
      (now < r.record->next_check || (in_flight && app.turn.run_state == RunState::Idle)))
    return;
  if (!in_flight) {
    const RotationRecord done = std::move(*r.record);
    r.record.reset();
    const bool moved = done.model != app.session.model || done.account != app.session.account;
    if (moved &&
        !(done.pending && model_ids_match(*done.pending, app.session.model, app.session.account))) {
      std::string text = fmt::format(fmt::runtime(core::translate("model {} @ {}")),
                                     app.session.model, app.session.account) +
                         position_text(app);
      add_first_turn_note(app, text);
      push_notice(app, text, StyleSlot::dim);
    }
    return;
  }
  if (r.record->pending) return;
  const std::vector<std::string>& list = rotation_list(app);
  if (!r.index || *r.index >= list.size()) return;
  r.record->pending = list[*r.index];
  if (model_ids_match(*r.record->pending, r.record->model, r.record->account)) return;
  const auto [model, account] = split_model_choice(*r.record->pending);
  const std::string next =
      account.empty()
          ? fmt::format(fmt::runtime(core::translate("next turn: {}")), *r.record->pending)
          : fmt::format(fmt::runtime(core::translate("next turn: model {} @ {}")), model, account);
  std::string text = next + fmt::format(" · rotation {}/{}", *r.index + 1, list.size());
  add_first_turn_note(app, text);
  push_notice(app, text, StyleSlot::dim);
}

std::optional<platform::MonoTime> rotation_wakeup(const App& app) {
  const RotationState& r = app.furniture.rotation;
  // A switch on its way wakes the loop by its answer; the deadline only
  // matters once none is.
  if (!r.record || r.record->pending || (r.awaited && app.turn.run_state == RunState::Idle))
    return std::nullopt;
  return r.record->next_check;
}

}  // namespace vx::tui
