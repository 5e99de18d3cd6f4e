// The models offered for one account and what this build knows about each: the picker's
// rows (name, where it comes from, context, price, efforts), the account's status line and
// a card of five plain lines per model.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/accounts/listing.h"
#include "core/accounts/auth.h"
#include "core/catalog/catalog.h"

namespace vx::cli {

using core::AccountModelListing;
using core::ModelInfoCard;
using core::ModelRow;

// A model known from outside the catalogue (Claude Code's defaults, for one).
struct OutsideModel {
  std::string name;
  std::string plan_label;
  uint64_t window = 0;
  uint64_t efforts = 0;
};

struct ModelListRequest {
  std::string account;
  std::vector<OutsideModel> outside;
};

[[nodiscard]] AccountModelListing model_info_text(const core::Accounts& accounts,
                                                  const core::ModelCatalog& catalog,
                                                  const ModelListRequest& request, uint64_t now,
                                                  bool cards);

// 999, 200k, 1M, 1.5M.
[[nodiscard]] std::string compact_count(uint64_t n);
// A price in millionths of a dollar: $3, $0.25, $0.075.
[[nodiscard]] std::string format_price(uint64_t millionths);

}  // namespace vx::cli
