// The model switch.
#include "core/accounts/model_switch.h"

#include "ai/traits.h"
#include "core/accounts/choice.h"
#include "core/claude_code/models.h"

namespace vx::core {

std::expected<SwitchReport, std::string> switch_session_model(
    ModelSwitchSession& session, const ModelChoice& choice,
    std::span<const std::pair<std::string, ai::EffortLevel>> remembered) {
  bool antigravity;
  if (choice.account) {
    antigravity = choice.account->provider == "antigravity";
  } else {
    std::string account = session.account_name();
    antigravity = account == "antigravity" || account.starts_with("antigravity/");
  }
  ModelChoice target = choice;
  std::optional<ai::EffortLevel> asked;
  if (antigravity && choice.model) {
    auto [name, level] = ai::split_effort_suffix(*choice.model);
    if (level != ai::EffortLevel::None) {
      asked = level;
      target.model = std::string(name);
    }
  }
  std::expected<SwitchReport, std::string> rebuilt = session.rebuild_backend(target);
  if (!rebuilt)
    return std::unexpected("the model was not changed to " + choice.text() + ": " +
                           rebuilt.error());
  SwitchReport report = std::move(*rebuilt);
  if (antigravity) report.model = std::string(ai::split_effort_suffix(report.model).first);

  uint64_t flags = session.traits_flags();
  if (flags == 0) flags = session.resolved_traits_flags();
  ai::EffortSet set = ai::model_efforts(session.model_name(), flags);
  if (asked) {
    report.effort = ai::clamp_effort(*asked, set);
    session.set_effort(report.effort);
    return report;
  }
  std::string_view part = split_choice_model(report.model).model;
  std::string_view part_base = ai::split_effort_suffix(part).first;
  for (const auto& [name, level] : remembered) {
    if (name == part || ai::split_effort_suffix(name).first == part_base) {
      report.effort = ai::clamp_effort(level, set);
      session.set_effort(report.effort);
      break;
    }
  }
  return report;
}

void model_card_thread(const std::filesystem::path& dir, const std::string& account,
                       const std::function<void()>& send_card) {
  SharedClaudeModels models;
  if (auto cached = read_claude_models_cache(dir, account))
    models = std::make_shared<const std::vector<ClaudeModel>>(std::move(*cached));
  (void)catalog_fill_from_cache(dir, account, std::move(models));
  if (send_card) send_card();
}

}  // namespace vx::core
