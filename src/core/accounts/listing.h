// The rows of the account lists and model pickers: what the command layer
// builds and the interface shows, so both sides name the same records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vx::core {

struct AccountRow {
  std::string address;                // provider[/alias]
  std::string detail;                 // origin and state shown beside the address
  std::string api;                    // "anthropic"/"openai" of a stored key account, else empty
  std::optional<std::string> base;    // stored key accounts only (possibly empty)
  std::optional<std::string> key_id;  // Alibaba access key id, masked
  bool current = false;
  bool outside_home = false;  // the environment or an outside program's own home
  bool subscription = false;
  bool signed_out = false;
  bool oauth = false;  // a stored sign-in rather than a key
};

struct ModelRow {
  std::string name;
  std::string tag;       // may be empty
  std::string context;   // may be empty
  std::string price;     // may be empty
  uint64_t efforts = 0;  // effort-set bits, 0 when unknown
  uint8_t default_mark = 0;
};

// Build, context, access, capability and price lines, in this order.
using ModelInfoCard = std::array<std::string, 5>;

struct AccountModelListing {
  bool catalog_age_known = false;
  uint64_t catalog_age_days = 0;
  std::vector<ModelRow> rows;
  std::string status;
  std::vector<std::pair<std::string, ModelInfoCard>> cards;  // when asked for
  // The models are the subscription's own (an outside program lists them), not a catalogue's.
  bool subscription = false;
  // The outside program's list is still being read: the models are not all known yet.
  bool loading = false;
};

}  // namespace vx::core
