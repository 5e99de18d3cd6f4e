// The output-token ceiling a request of a model carries, worked out without
// building the request, for the screens that show it beside the effort.
#pragma once

#include <cstdint>
#include <string_view>

#include "ai/effort.h"

namespace vx::core {

struct ModelCatalogInfo;

// The max_tokens of the next request of `model` on `account` at `level`:
// the account's dialect decides how the effort adds to the session's output
// budget, and what the catalogue learned of the model's output room caps it.
// `info` may be null (nothing learned).
[[nodiscard]] std::uint32_t request_token_ceiling(std::string_view model, std::string_view account,
                                                  ai::EffortLevel level,
                                                  const ModelCatalogInfo* info);

}  // namespace vx::core
