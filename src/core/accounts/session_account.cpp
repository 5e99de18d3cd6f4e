// Effort, traits and account of a session's model choice.
#include "core/accounts/session_account.h"

#include <fmt/format.h>

#include <algorithm>

#include "ai/traits.h"
#include "core/accounts/choice.h"
#include "core/agent_session.h"
#include "core/catalog/catalog.h"
#include "core/claude_code/models.h"
#include "core/settings/check.h"

namespace vx::core {

using ai::EffortLevel;

namespace {

const LevelsEntry* find_levels(const std::vector<LevelsEntry>& levels, std::string_view model) {
  for (const LevelsEntry& e : levels)
    if (e.model == model) return &e;
  return nullptr;
}

}  // namespace

EffortLevel default_effort_level(std::string_view model) {
  return ai::model_base_name(model).starts_with("saffrine-1") ? EffortLevel::Max
                                                              : EffortLevel::High;
}

ai::ModelTraits choice_traits(const std::vector<LevelsEntry>& levels,
                              std::optional<std::string_view> account, std::string_view choice) {
  size_t at = choice.rfind('@');
  std::string_view model = at == std::string_view::npos ? choice : choice.substr(0, at);
  std::string_view acc =
      account ? *account
              : (at == std::string_view::npos ? std::string_view{} : choice.substr(at + 1));
  if (account_provider_part(acc) == "antigravity") model = ai::split_effort_suffix(model).first;
  ai::TraitsHints hints;
  if (const LevelsEntry* e = find_levels(levels, model)) {
    hints.ladder_found = true;
    hints.ladder = e->mask;
  }
  return ai::resolve_model_traits(acc, model, hints);
}

ai::ModelTraits account_model_traits(const Settings& settings, const ModelCatalog& catalog,
                                     const std::optional<std::filesystem::path>& config_dir,
                                     std::string_view account, std::string_view model) {
  const bool antigravity = account_provider_part(account) == "antigravity";
  if (antigravity) model = ai::split_effort_suffix(model).first;
  const EffortLookup found =
      lookup_model_effort(settings.efforts, catalog, model, "@" + std::string(account));
  ai::TraitsHints hints;
  if (const LevelsEntry* e = find_levels(settings.levels, model)) {
    hints.ladder_found = true;
    hints.ladder = e->mask;
  }
  hints.efforts = found.catalog.efforts;
  // Antigravity's program reports the efforts of its models; the catalogue may not know them.
  if (antigravity && hints.efforts == 0 && config_dir)
    if (const AgyHomeModels known = agy_models_for_home(*config_dir); known.models)
      for (const AgyModel& m : *known.models)
        if (m.id == model) hints.efforts = m.efforts;
  hints.refused = found.catalog.refused;
  hints.refused_on = found.catalog.refused_on;
  return ai::resolve_model_traits(account, model, hints);
}

namespace {

// The level the settings ask for a choice: its [efforts] entry, the name's suffix, then the
// general `effort`; None when they name none.
EffortLevel settings_effort_level(const Settings& settings, const ChoiceModel& split) {
  auto named = std::find_if(settings.efforts.begin(), settings.efforts.end(),
                            [&](const EffortEntry& e) { return e.model == split.model; });
  if (named != settings.efforts.end()) return named->level;
  if (split.level != EffortLevel::None) return split.level;
  return settings.effort.value_or(EffortLevel::None);
}

}  // namespace

EffortLevel session_effort_level(const Settings& settings, std::string_view choice,
                                 EffortLevel fallback, uint64_t bits) {
  if (bits == 0) bits = choice_traits(settings.levels, std::nullopt, choice).flags;
  const ChoiceModel split = split_choice_model(choice);
  const ai::EffortSet set = ai::model_efforts(split.model, bits);
  EffortLevel wanted = settings_effort_level(settings, split);
  if (wanted == EffortLevel::None) wanted = fallback;
  if (set.empty()) return EffortLevel::Off;
  if (set.contains(wanted)) return wanted;
  if (wanted == EffortLevel::High && set.contains(EffortLevel::XHigh)) return EffortLevel::XHigh;
  std::optional<EffortLevel> below;
  for (unsigned i = 0; i < set.count(); ++i)
    if (set.at(i) < wanted) below = set.at(i);
  return below.value_or(set.at(0));
}

FittedChoice fit_model_choice(const Settings& settings, const ModelCatalog& catalog,
                              const std::optional<std::filesystem::path>& config_dir,
                              std::string_view account, std::string_view model,
                              std::optional<EffortLevel> wanted) {
  const bool antigravity = account_provider_part(account) == "antigravity";
  const std::string bare =
      antigravity ? std::string(ai::split_effort_suffix(model).first) : std::string(model);
  FittedChoice fitted;
  fitted.traits = account_model_traits(settings, catalog, config_dir, account, bare);
  if (wanted && *wanted != EffortLevel::None) {
    fitted.asked = *wanted;
    fitted.effort = ai::clamp_effort(*wanted, ai::model_efforts(bare, fitted.traits.flags));
  } else {
    const std::string choice = antigravity ? std::string(model) + "@" + std::string(account) : bare;
    fitted.asked = settings_effort_level(settings, split_choice_model(choice));
    fitted.effort =
        session_effort_level(settings, choice, default_effort_level(bare), fitted.traits.flags);
  }
  return fitted;
}

std::string effort_not_taken_text(EffortLevel asked, std::string_view model, EffortLevel sent) {
  return fmt::format("effort {} is not taken by {} — {} from now on", ai::effort_word(asked), model,
                     ai::effort_word(sent));
}

std::optional<std::string> effort_fit_notice(const FittedChoice& fitted, std::string_view model) {
  if (fitted.asked == EffortLevel::None || fitted.asked == fitted.effort) return std::nullopt;
  return effort_not_taken_text(fitted.asked, model, fitted.effort);
}

SwitchReport apply_model_choice(AgentSession& session, SwitchReport selection,
                                const std::optional<std::filesystem::path>& config_dir) {
  const bool antigravity = account_provider_part(selection.account) == "antigravity";
  const std::string given_model = selection.model;
  if (antigravity) selection.model = std::string(ai::split_effort_suffix(selection.model).first);

  session.choice.account = selection.account;
  session.choice.model = selection.model;
  // What belonged to the previous model goes; history, tools and permissions stay.
  session.choice.traits_flags = 0;
  session.conversation.effort_changes.clear();
  session.choice.base_effort.reset();
  session.choice.catalog_read = false;
  session.request.learned_output_cap = 0;
  session.request.fast_tier_at_limit = false;
  session.request.speed_tier.clear();

  const Settings settings = load_settings(config_dir);
  const ModelCatalog catalog = read_model_catalog(config_dir);
  const FittedChoice fitted =
      fit_model_choice(settings, catalog, config_dir, selection.account, given_model, std::nullopt);
  session.choice.traits_flags = fitted.traits.flags;
  selection.effort = fitted.effort;
  session.choice.effort = selection.effort;
  return selection;
}

}  // namespace vx::core
