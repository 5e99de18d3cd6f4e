// The worker resolves the same traits when it switches (core/session_account):
// the App works them out from the settings in force, with the edits the
// session has not written yet, so that a ladder changed there reaches the
// worker as a note instead of waiting for the next switch.
#include "tui/accounts/current_model.h"

#include <algorithm>
#include <string>

#include "ai/traits.h"
#include "core/catalog.h"
#include "core/choice.h"
#include "core/session_account.h"
#include "core/worker/types.h"
#include "tui/accounts/roles.h"
#include "tui/app/state.h"

namespace vx::tui {
namespace {

bool on_antigravity(const App& app) {
  return core::account_provider_part(app.account) == "antigravity";
}

std::string current_choice(const App& app) {
  return app.account.empty() ? app.model : app.model + "@" + app.account;
}

ai::EffortSet current_set(const App& app, std::uint64_t flags) {
  const std::string choice = current_choice(app);
  return ai::model_efforts(core::split_choice_model(choice).model, flags);
}

}  // namespace

void set_app_effort(App& app, ai::EffortLevel level) {
  app.effort = level;
  app.status_facts.effort = level;
}

std::optional<ai::EffortLevel> preferred_model_effort(const App& app, std::string_view choice) {
  const core::ChoiceModel split = core::split_choice_model(choice);
  const std::string_view name = ai::split_effort_suffix(split.model).first;
  for (const auto& [model, level] : app.model_state.remembered_efforts)
    if (model == name) return level;
  for (const core::EffortEntry& e : app.session_settings.efforts)
    if (e.model == split.model) return e.level;
  if (split.level != ai::EffortLevel::None) return split.level;
  return app.session_settings.effort;
}

ai::EffortLevel fit_current_effort(const App& app, ai::EffortLevel level) {
  return ai::clamp_effort(level, current_set(app, app.model_state.traits.flags));
}

void current_model_info(App& app) {
  const core::ModelCatalog catalog = core::read_model_catalog(app.config_dir);
  app.model_state.traits = core::account_model_traits(app.session_settings, catalog, app.config_dir,
                                                      app.account, app.model);
  if (app.model.empty()) return;
  const ai::EffortSet set = current_set(app, app.model_state.traits.flags);
  if (set.count() == 1 && set.at(0) != ai::EffortLevel::Off) {
    set_app_effort(app, set.at(0));
    return;
  }
  // Elsewhere the worker fitted the effort when it switched; an Antigravity
  // model's level travels with its name and may be one the model lacks.
  if (!on_antigravity(app) || set.contains(app.effort)) return;
  const ai::EffortLevel wanted =
      preferred_model_effort(app, current_choice(app)).value_or(app.effort);
  set_app_effort(app, ai::clamp_effort(wanted, set));
}

void refit_model_effort(App& app, std::uint64_t previous_flags) {
  ModelState& m = app.model_state;
  if (previous_flags == m.traits.flags || app.model.empty()) return;
  const ai::EffortSet old_set = current_set(app, previous_flags);
  const ai::EffortSet new_set = current_set(app, m.traits.flags);
  ai::EffortLevel candidate = app.effort;
  // The preferred level comes back only when the person had not moved away from it.
  if (const auto preferred = preferred_model_effort(app, current_choice(app));
      preferred && app.effort == ai::clamp_effort(*preferred, old_set))
    candidate = *preferred;
  set_app_effort(app, ai::clamp_effort(candidate, new_set));
  m.pending_effort_note = EffortNote{app.model, m.traits.flags, app.effort};
  refresh_model_marks(app);
}

void apply_catalog_update(App& app) {
  const std::uint64_t before = app.model_state.traits.flags;
  current_model_info(app);
  refit_model_effort(app, before);
  hand_effort_note(app);
}

void hand_effort_note(App& app) {
  std::optional<EffortNote> note = std::exchange(app.model_state.pending_effort_note, std::nullopt);
  if (!note) return;
  app.worker_outbox.push_back(
      core::WorkerCommand::of(core::WorkerCommandKind::ModelFacts,
                              core::ModelFacts{note->model, note->flags, note->effort}));
}

}  // namespace vx::tui
