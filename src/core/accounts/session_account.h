// Between a model choice and a running session: the effort level a session starts with or
// moves to, the traits of a choice, and applying a new choice to a live session.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/capability.h"
#include "ai/effort.h"
#include "core/accounts/account.h"
#include "core/accounts/model_switch.h"
#include "core/settings/record.h"

namespace vx::core {

struct AgentSession;

// `max` for a model whose base name starts with "saffrine-1", else `high`.
ai::EffortLevel default_effort_level(std::string_view model);

// The level to use for a choice (a model name, or NAME@account), given the model's effort
// bits (0: work them out from the choice): the wanted level ([efforts], the choice's suffix,
// the general level, then `fallback`) clamped to what the model accepts.
ai::EffortLevel session_effort_level(const Settings& settings, std::string_view choice,
                                     ai::EffortLevel fallback, uint64_t bits);

// The traits of a choice; `account` overrides the choice's own account when given.
ai::ModelTraits choice_traits(const std::vector<LevelsEntry>& levels,
                              std::optional<std::string_view> account, std::string_view choice);

// The traits of a model on an account as a session resolves them: the settings' [levels]
// ladder, the catalogue's efforts and refusals, and for an Antigravity account the efforts its
// program reports (read from `config_dir`). The model may carry an Antigravity effort suffix.
ai::ModelTraits account_model_traits(const Settings& settings, const ModelCatalog& catalog,
                                     const std::optional<std::filesystem::path>& config_dir,
                                     std::string_view account, std::string_view model);

// What a model choice runs with: its traits (the [levels] ladder, the catalogue's levels and
// learned refusals) and its effort level fitted to them. `wanted` is a level the person asked
// for (a flag, a continued session's level, a name's suffix); without one the settings decide
// as `session_effort_level` does. Every place that applies a model choice, at a run's start and
// at a switch alike, fits the level here, so the status line and the request agree.
struct FittedChoice {
  ai::ModelTraits traits;
  ai::EffortLevel effort = ai::EffortLevel::Off;
  // The level asked for: `wanted`, else the settings' ([efforts], the name's suffix, `effort`);
  // None when only the model's default applied.
  ai::EffortLevel asked = ai::EffortLevel::None;
};
FittedChoice fit_model_choice(const Settings& settings, const ModelCatalog& catalog,
                              const std::optional<std::filesystem::path>& config_dir,
                              std::string_view account, std::string_view model,
                              std::optional<ai::EffortLevel> wanted);

// "effort max is not taken by MODEL — xhigh from now on": what the session says when a level
// asked for is not the one its requests carry, at a refusal and at a run's start alike.
std::string effort_not_taken_text(ai::EffortLevel asked, std::string_view model,
                                  ai::EffortLevel sent);
// That text for a fitted choice whose level differs from the one asked for; none otherwise.
std::optional<std::string> effort_fit_notice(const FittedChoice& fitted, std::string_view model);

// Applies the selection (model, account, carried values and mark) to the session: names,
// reset per-model state, traits and effort. Returns the selection with its effort level.
SwitchReport apply_model_choice(AgentSession& session, SwitchReport selection,
                                const std::optional<std::filesystem::path>& config_dir);

}  // namespace vx::core
