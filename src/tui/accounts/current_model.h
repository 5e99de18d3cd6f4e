// The current model's facts in the App: its traits (from the settings'
// [levels] ladder and the catalogue, as the worker resolves them), the effort
// fitted to them, and the effort moved when the traits change under it.
// Interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai/effort.h"
#include "core/catalog/context_window.h"
#include "platform/clock.h"

namespace vx::tui {

struct App;

// Sets the effort the status line shows and the next request carries.
void set_app_effort(App& app, ai::EffortLevel level);
// Marks the status line's effort when it differs from the level the settings keep for the model.
void note_effort_saved(App& app);

// Works out the window and the traits of the current (account, model) again
// from the account's window facts, the session's settings and the catalogue;
// a model with one level other than `off` runs at it, and an Antigravity
// model's effort is kept within its levels (the one remembered or set for it
// first). A window the person gave with `/context window` stays theirs.
void current_model_info(App& app);

// What `account` said about its window replaces what it said before; the
// current model's facts are worked out again.
void record_window_facts(App& app, std::string account, const core::CodexWindowConfig& facts);

// The traits changed from `previous_flags`: the effort moves to a level the
// model has, the one preferred for it when the person had not moved away
// from it, and the worker is to hear of it (`hand_effort_note`). Nothing
// happens when the traits stayed or there is no model.
void refit_model_effort(App& app, std::uint64_t previous_flags);

// The effort the settings prefer for a model: the one remembered in this
// session, its [efforts] entry (or its Antigravity suffix), the `effort` key.
[[nodiscard]] std::optional<ai::EffortLevel> preferred_model_effort(const App& app,
                                                                    std::string_view choice);

// The level fitted to the current model's levels.
[[nodiscard]] ai::EffortLevel fit_current_effort(const App& app, ai::EffortLevel level);

// The catalogue was written anew: the traits are worked out again and the
// effort refitted when they changed; a speed key that waited for it runs
// now, and the tier it picks waits in `pending_speed_tier`.
void apply_catalog_update(App& app, platform::MonoTime now);

// What the speed key came to: nothing more to do, the catalogue asked first
// (`account` is the one to fetch it for), or the tier chosen (empty text:
// standard).
struct SpeedTierStep {
  enum class Kind : std::uint8_t { Done, AskCatalog, Chosen };
  Kind kind = Kind::Done;
  std::string text;
};

// The catalogue must first be asked for the current model's fast modes:
// its tier bits are not both known and this (account, model) was not asked
// yet. The question is marked as on its way.
[[nodiscard]] SpeedTierStep ask_tier_catalog(App& app, platform::MonoTime now);

// Ctrl+F: the next speed tier the current model takes, standard →
// "priority" → "ultrafast" → standard, skipping the tiers it does not take.
// The session's settings hold the choice at once; the caller writes it.
[[nodiscard]] SpeedTierStep cycle_speed_tier(App& app, platform::MonoTime now);

// A refit the worker has not heard of goes into this pass's worker commands.
void hand_effort_note(App& app);

}  // namespace vx::tui
