// The worker resolves the same traits when it switches (core/session_account):
// the App works them out from the settings in force, with the edits the
// session has not written yet, so that a ladder changed there reaches the
// worker as a note instead of waiting for the next switch.
#include "tui/accounts/current_model.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "ai/traits.h"
#include "core/catalog/catalog.h"
#include "core/accounts/choice.h"
#include "core/catalog/context_window.h"
#include "core/lang/lang.h"
#include "core/accounts/session_account.h"
#include "core/worker/types.h"
#include "tui/accounts/roles.h"
#include "tui/transcript/rows.h"
#include "tui/main/status_facts.h"
#include "tui/app/state.h"
#include "tui/transcript/calls.h"

namespace vx::tui {
namespace {

std::string current_choice(const App& app) {
  return app.session.account.empty() ? app.session.model : app.session.model + "@" + app.session.account;
}

ai::EffortSet current_set(const App& app, std::uint64_t flags) {
  const std::string choice = current_choice(app);
  return ai::model_efforts(core::split_choice_model(choice).model, flags);
}

}  // namespace

void set_app_effort(App& app, ai::EffortLevel level) {
  app.session.effort = level;
  app.session.status_facts.effort = level;
  note_effort_saved(app);
}

void note_effort_saved(App& app) {
  // Nothing kept for the model: no level to differ from, no mark.
  const std::string_view model = core::split_choice_model(app.session.model).model;
  bool unsaved = false;
  for (const core::EffortEntry& e : app.settings.session.efforts)
    if (e.model == model) unsaved = e.level != app.session.effort;
  app.session.status_facts.effort_unsaved = unsaved;
}

std::optional<ai::EffortLevel> preferred_model_effort(const App& app, std::string_view choice) {
  const core::ChoiceModel split = core::split_choice_model(choice);
  const std::string_view name = ai::split_effort_suffix(split.model).first;
  for (const auto& [model, level] : app.accounts.model.remembered_efforts)
    if (model == name) return level;
  return kept_effort(app.settings.session, split);
}

ai::EffortLevel fit_current_effort(const App& app, ai::EffortLevel level) {
  return ai::clamp_effort(level, current_set(app, app.accounts.model.traits.flags));
}

namespace {

// The window of the current (account, model): the account's facts (asked of
// it the first time), the [windows] and compaction settings in force, and the
// catalogue, whose "accepted" size is the floor a found window must reach.
void current_window(App& app, const core::ModelCatalog& catalog) {
  // A window named with `/context window` stands; the fold point still follows the settings.
  const bool window_given = app.furniture.key_services.window_tokens.has_value();
  if (app.session.model.empty()) {
    if (window_given) return;
    app.session.window_known = false;
    app.session.context_window = 0;
    app.session.window_learned = false;
    return;
  }
  ModelState& m = app.accounts.model;
  auto facts = m.window_facts.find(app.session.account);
  if (facts == m.window_facts.end() && m.read_window_facts)
    facts = m.window_facts.emplace(app.session.account, m.read_window_facts(app.session.account)).first;
  std::uint64_t floor = 0;
  if (const auto info = core::catalog_model_info(catalog, app.session.account, app.session.model))
    floor = info->accepted;
  const core::ContextWindowInfo w = core::effective_context_window(
      facts == m.window_facts.end() ? core::CodexWindowConfig{} : facts->second,
      app.settings.session, catalog, app.session.account, app.session.model, floor);
  app.session.fold_at = w.fold_at;
  if (window_given) return;
  app.session.window_known = w.found;
  app.session.context_window = w.window;
  app.session.window_learned = w.found && w.automatic;
}

}  // namespace

void record_window_facts(App& app, std::string account, const core::CodexWindowConfig& facts) {
  app.accounts.model.window_facts.insert_or_assign(std::move(account), facts);
  current_model_info(app);
}

void current_model_info(App& app) {
  const core::ModelCatalog catalog = core::read_model_catalog(app.session.config_dir);
  current_window(app, catalog);
  app.accounts.model.traits = core::account_model_traits(app.settings.session, catalog, app.session.config_dir,
                                                      app.session.account, app.session.model);
  if (app.session.model.empty()) return;
  const ai::EffortSet set = current_set(app, app.accounts.model.traits.flags);
  if (set.count() == 1 && set.at(0) != ai::EffortLevel::Off) {
    set_app_effort(app, set.at(0));
    return;
  }
  // Elsewhere the worker fitted the effort when it switched; an Antigravity
  // model's level travels with its name and may be one the model lacks.
  if (!core::is_antigravity_account(app.session.account) || set.contains(app.session.effort)) return;
  const ai::EffortLevel wanted =
      preferred_model_effort(app, current_choice(app)).value_or(app.session.effort);
  set_app_effort(app, ai::clamp_effort(wanted, set));
}

void refit_model_effort(App& app, std::uint64_t previous_flags) {
  ModelState& m = app.accounts.model;
  if (previous_flags == m.traits.flags || app.session.model.empty()) return;
  const ai::EffortSet old_set = current_set(app, previous_flags);
  const ai::EffortSet new_set = current_set(app, m.traits.flags);
  ai::EffortLevel candidate = app.session.effort;
  // The preferred level comes back only when the person had not moved away from it.
  if (const auto preferred = preferred_model_effort(app, current_choice(app));
      preferred && app.session.effort == ai::clamp_effort(*preferred, old_set))
    candidate = *preferred;
  set_app_effort(app, ai::clamp_effort(candidate, new_set));
  m.pending_effort_note = EffortNote{app.session.model, m.traits.flags, app.session.effort};
  refresh_model_marks(app);
}

void apply_catalog_update(App& app, platform::MonoTime now) {
  const std::uint64_t before = app.accounts.model.traits.flags;
  current_model_info(app);
  refit_model_effort(app, before);
  hand_effort_note(app);
  if (!std::exchange(app.accounts.model.tier_query_pending, false)) return;
  SpeedTierStep step = cycle_speed_tier(app, now);
  if (step.kind == SpeedTierStep::Kind::Chosen)
    app.accounts.model.pending_speed_tier = std::move(step.text);
}

SpeedTierStep ask_tier_catalog(App& app, platform::MonoTime now) {
  if (app.session.account.empty() || is_claude_provider(app.session.account)) return {};
  const core::ModelCatalog catalog = core::read_model_catalog(app.session.config_dir);
  constexpr std::uint64_t kBoth = 3;  // the "priority" and "ultrafast" bits
  if (const auto info = core::catalog_model_info(catalog, app.session.account, app.session.model);
      info && (info->tiers & kBoth) == kBoth)
    return {};
  std::string key = app.session.account + " " + app.session.model;
  if (key == app.accounts.model.tier_query_key) return {};
  app.accounts.model.tier_query_key = std::move(key);
  app.accounts.model.tier_query_pending = true;
  show_flash(app, core::translate("asking the catalog for this model's fast modes\u2026"), now);
  return {SpeedTierStep::Kind::AskCatalog, app.session.account};
}

SpeedTierStep cycle_speed_tier(App& app, platform::MonoTime now) {
  if (SpeedTierStep asked = ask_tier_catalog(app, now); asked.kind == SpeedTierStep::Kind::AskCatalog)
    return asked;
  const core::ModelCatalog catalog = core::read_model_catalog(app.session.config_dir);
  const auto allowed = [&](std::string_view tier) {
    return core::tier_allowed(catalog, app.session.account, app.session.model, tier);
  };
  const std::string setting = app.settings.session.service_tier.value_or("");
  const std::string current =
      allowed(setting) ? core::pick_service_tier(catalog, app.session.account, app.session.model, setting) : "";
  const bool priority = allowed("priority");
  const bool ultrafast = allowed("ultrafast");
  if (!priority && !ultrafast) {
    show_flash(app, core::translate("this model has no fast modes"), now);
    return {};
  }
  std::string next;
  if (current == "priority")
    next = ultrafast ? "ultrafast" : "";
  else if (current != "ultrafast")
    next = priority ? "priority" : "ultrafast";
  const auto kept = next.empty() ? std::nullopt : std::optional<std::string>(next);
  app.settings.session.service_tier = kept;
  app.settings.file.service_tier = kept;
  refresh_model_marks(app);
  note_speed_setting(app, kept);

  const bool quiet = app.accounts.window.open;
  if (is_claude_provider(app.session.account)) {
    if (!next.empty()) {
      const std::string_view text = core::translate(
          "fast mode on: billed above the standard rate \u2014 on a Claude plan as extra usage only");
      if (quiet || !app.screen.full_screen)
        push_notice(app, text, StyleSlot::text);
      else
        show_flash(app, text, now);
    } else if (!quiet) {
      show_flash(app, fmt::format(fmt::runtime(core::translate("speed: {}")), "standard"), now);
    }
  } else if (!quiet) {
    const std::string_view word = next == "priority"    ? "fast"
                                  : next == "ultrafast" ? "ultrafast"
                                                        : "standard";
    show_flash(app, fmt::format(fmt::runtime(core::translate("speed: {}")), word), now);
  }
  return {SpeedTierStep::Kind::Chosen, std::move(next)};
}

void hand_effort_note(App& app) {
  std::optional<EffortNote> note = std::exchange(app.accounts.model.pending_effort_note, std::nullopt);
  if (!note) return;
  app.turn.worker_outbox.push_back(
      core::WorkerCommand::of(core::WorkerCommandKind::ModelFacts,
                              core::ModelFacts{note->model, note->flags, note->effort}));
}

}  // namespace vx::tui
