// Mirrors the output limit the request builder settles on before it sends.
#include "core/turn/request/token_ceiling.h"

#include <algorithm>
#include <limits>

#include "ai/capability.h"
#include "ai/traits.h"
#include "core/agent_session.h"
#include "core/catalog/catalog.h"
#include "core/providers/providers.h"

namespace vx::core {

std::uint32_t request_token_ceiling(std::string_view model, std::string_view account,
                                    ai::EffortLevel level, const ModelCatalogInfo* info) {
  const std::string_view provider = account.substr(0, account.find('/'));
  const ProviderRow* row = find_provider(provider);
  const ai::Wire wire = row ? row->wire : ai::Wire::ChatCompletions;
  const std::uint64_t flags = ai::resolve_model_traits(account, model, {}).flags;
  std::uint32_t budget = RequestState{}.output_budget;
  if (wire == ai::Wire::ChatCompletions &&
      (provider == "saffrine" || ai::model_base_name(model).starts_with("saffrine-1")))
    budget = std::min<std::uint32_t>(budget, 32768);
  std::uint32_t limit = budget;
  if (wire == ai::Wire::Gemini)
    limit = ai::output_token_budget(model, budget, level, flags);
  else if (wire == ai::Wire::Anthropic)
    limit = ai::anthropic_max_tokens(model, budget, level, flags);
  if (info == nullptr || info->room == 0) return limit;
  const bool argon_max =
      wire == ai::Wire::Gemini && ai::model_base_name(model).starts_with("gemini-4-argon") &&
      ai::clamp_effort(level, ai::model_efforts(model, flags)) == ai::EffortLevel::Max;
  const std::uint32_t room = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(info->room, std::numeric_limits<std::uint32_t>::max()));
  if (limit <= room || argon_max) return limit;
  // The builder lowers the budget towards the room, never below 1024; the
  // effort's allowance on top of that floor is held to the room.
  if (wire == ai::Wire::Anthropic) return room;
  return std::max<std::uint32_t>(room, std::min<std::uint32_t>(budget, 1024));
}

}  // namespace vx::core
