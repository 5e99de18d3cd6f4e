// The roles settings.toml gives models (start, ring, advisor, checker,
// suggester, compactor): which a model entry holds, the marks the window
// shows for them, the chords that give and take them, and the summary the
// save reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai/effort.h"
#include "core/accounts/choice.h"
#include "tui/accounts/window.h"
#include "tui/term/input.h"
#include "tui/accounts/calls.h"

namespace vx::core {
struct Settings;
}

namespace vx::tui {

struct App;

// Equal as texts, or the same model and account once an Antigravity
// account's effort suffix is split off the model.
[[nodiscard]] bool model_choices_equal(std::string_view a, std::string_view b);
[[nodiscard]] std::uint8_t role_bits_of(const core::Settings& s, std::string_view choice);
// The 1-based place of the first equal ring member; 0 when not in the ring,
// 255 from place 255 on.
[[nodiscard]] std::uint8_t ring_place_of(const core::Settings& s, std::string_view choice);
// "◆↺3◇*": the marks of the bits, the ring place after "↺".
[[nodiscard]] std::string role_marks_text(std::uint8_t roles, std::uint8_t ring_place);
// "◆ a ↺ b, c √ d", or "no roles".
[[nodiscard]] std::string roles_summary(const core::Settings& s);

// Gives the choice the role, or takes it off when it holds it; the start
// role (crown) and the ring are one list entry each.
void toggle_role(core::Settings& s, std::string_view choice, std::uint8_t bit);

// "◆ start", "↺ ring", ...; "a role" for anything else.
[[nodiscard]] std::string_view role_name(std::uint8_t bit);
// The text a RoleRow shows after its name: the holder's choice, or what an
// empty slot means; `held` says which.
[[nodiscard]] std::string role_row_holder(const AccountsWindow& w, std::uint32_t index, bool& held);
// Keys of the Roles section and of Models while a role is being given;
// NotHandled for keys they leave to the rows.
[[nodiscard]] AccountsOutcome role_section_key(AccountsWindow& w, KeyEvent key);

// What one model entry shows of its roles and its thinking level.
struct EntryMarks {
  std::uint8_t roles = 0;  // RoleBits, 8: roles, ring place or level not yet saved
  std::uint8_t ring_place = 0;
  ai::EffortLevel effort = ai::EffortLevel::None;  // None: none shown
};
// The marks of `choice` in `session` against `file`, its level fitted to `set`
// (the levels its model takes); the session runs `current_model` (a name
// without account or effort suffix) at `current_effort`.
[[nodiscard]] EntryMarks model_entry_marks(const core::Settings& session,
                                           const core::Settings& file, std::string_view choice,
                                           std::string_view current_model,
                                           ai::EffortLevel current_effort, ai::EffortSet set);
// The model name of the session's current choice (its effort suffix split off).
[[nodiscard]] std::string current_model_name(const App& app);

// A role's own level one step along the model's levels `set`: past either end
// unset, and from an unset level (or one the set lacks) the first (forward) or
// the last. `unset_is_off`: an unset level counts as off (the suggester's).
[[nodiscard]] std::optional<ai::EffortLevel> step_role_effort(std::optional<ai::EffortLevel> level,
                                                              ai::EffortSet set, bool forward,
                                                              bool unset_is_off);

// A model's own level as the settings keep it: its [efforts] entry, the
// level its choice carries, the `effort` key.
[[nodiscard]] std::optional<ai::EffortLevel> kept_effort(const core::Settings& s,
                                                         const core::ChoiceModel& m);

// Recomputes every entry's marks, the window's unsaved flag and its copies
// of the settings from the App's two settings records.
void refresh_model_marks(App& app);

// Opens Models to choose the model the role goes to.
[[nodiscard]] AccountsOutcome pick_model_for_role(AccountsWindow& w, std::uint8_t bit);

// The chords of the model rows (Ctrl+O crown, Ctrl+R ring, Ctrl+K advisor,
// Ctrl+A checker, Ctrl+E suggester) and Ctrl+S; NotHandled for other keys.
[[nodiscard]] AccountsOutcome role_chord(AccountsWindow& w, KeyEvent key);

}  // namespace vx::tui
