// The connection cache of a side model (the permission checker): the assigned
// model choice, the connection made for it, and what is built once per session.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ai/dialects/devin.h"
#include "core/permit/checker/checker_link.h"
#include "core/permit/state.h"
#include "json/jsonw.h"

namespace vx::core::permit {

struct SideModelConnection {
  std::string model;
  std::unique_ptr<CheckerLink> link;
  std::string account;  // may be empty
};

using SideModelConnector =
    std::function<std::expected<SideModelConnection, std::string>(const std::string& choice)>;

struct SideModelSlot {
  json::JsonWriter request_buffer;  // reused for every request body
  std::optional<std::string> choice;
  std::optional<SideModelConnection> connection;
  std::optional<std::string> project_block;
  std::optional<std::string> hosts_line;
  SideModelConnector connector;
  ai::DevinConversation devin_state;  // its ids are made by the first Devin request
  uint8_t effort = 6;                 // an EffortLevel, or 6 for unset
};

// The state's checker slot, made on first use.
SideModelSlot& checker_slot_of(PermitState& state);

// The state's checker slot with the assignment the interface left pending
// applied.
SideModelSlot& checker_slot_up_to_date(PermitState& state);

// Stores a new assignment; the connection is dropped when the choice differs.
void cache_rule_source(SideModelSlot& slot, std::optional<std::string> choice);

// Connects the assigned choice when not yet connected.
[[nodiscard]] std::expected<void, std::string> connect_side_model(SideModelSlot& slot);

}  // namespace vx::core::permit
