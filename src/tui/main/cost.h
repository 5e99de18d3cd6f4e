// The session's running money total for the sidebar, added up from the spend
// record of every turn, with the usage of models whose price is not known yet
// kept per model and account.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session/signature.h"

namespace vx::tui {

// A model's list price per token, in the signatures' unit.
struct ModelPrice {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  bool operator==(const ModelPrice&) const = default;
};

// The session's model as the spend record knows it.
struct SpendModel {
  std::string model;
  std::string account;
  std::optional<ModelPrice> price;
  bool price_known = false;  // the catalogue answered, with a price or without one
  bool price_asked = false;
};

// Usage of one model and account met in the session's spend records.
struct ModelSpendRow {
  core::session::PricedUsage usage;  // waiting for a price
  std::string model;
  std::string account;
  std::optional<ModelPrice> price;
  bool current = false;
  bool unpriceable = false;
};

struct SessionSpend {
  std::uint64_t total = 0;          // saturating, in the signatures' unit
  bool priced = false;              // some money was added
  bool partial = false;             // some usage was left unpriced
  SpendModel current;
  std::vector<ModelSpendRow> rows;
};

// Adds one spend record: its cost; else its detailed usage, priced with the
// current model's price or kept in its model's row; else marks the total
// partial when tokens were used that nothing priced.
void add_turn_cost(SessionSpend& spend, const core::session::Signature& sig);

// The session now runs on this model; its price is unknown until told.
void set_spend_model(SessionSpend& spend, std::string_view model, std::string_view account);

// The catalogue's answer for the current model: "MODEL\tINPUT\tOUTPUT", or a
// line without prices when it lists none. Usage kept for the model meanwhile
// is priced now, or counted as unpriced. Ignored when the session has moved
// to another model or account since it was asked.
void set_spend_price(SessionSpend& spend, std::string_view model, std::string_view account,
                     std::string_view price_line);

}  // namespace vx::tui
