// The model part of a model choice.
#include "core/accounts/choice.h"

#include "ai/traits.h"
#include "platform/text/unicode_space.h"

namespace vx::core {

ChoiceModel split_choice_model(std::string_view choice) {
  size_t at = choice.rfind('@');
  if (at == std::string_view::npos) return {choice, ai::EffortLevel::None};
  std::string_view model = choice.substr(0, at);
  std::string_view account = choice.substr(at + 1);
  if (account.substr(0, account.find('/')) != "antigravity") return {model, ai::EffortLevel::None};
  auto [base, level] = ai::split_effort_suffix(model);
  return {base, level};
}

std::string_view choice_account(std::string_view choice) {
  const size_t at = choice.rfind('@');
  if (at == std::string_view::npos) return {};
  return platform::trim_unicode_space(choice.substr(at + 1));
}

}  // namespace vx::core
