// The person's own changes to the facts (the `memory` subcommand, the interface): add,
// edit in place, rename, move between the stores and delete, each checked against the
// revision the person saw so that another writer's change is never overwritten unseen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/memory/store.h"

namespace vx::core::memory {

struct EditedFact {
  std::uint8_t scope = kProjectScope;
  std::string key;
  std::uint32_t revision = 0;
};

struct RememberRequest {
  std::string key;
  std::string text;
  std::string source;  // empty: "person"
  std::uint8_t scope = kProjectScope;
  std::optional<EditedFact> edited;
};

struct EditOutcome {
  bool done = false;
  bool changed = false;
  std::string message;
  bool key_taken = false;  // the new key holds a live fact already
};

[[nodiscard]] EditOutcome remember_fact(MemoryHub& hub, const RememberRequest& request);
// scope kEitherScope: the project's live fact first, then the global one.
[[nodiscard]] EditOutcome forget_fact(MemoryHub& hub, std::uint8_t scope, std::string_view key,
                                      std::optional<std::uint32_t> expected_revision);

// The live fact of a key (trimmed, ASCII lower case), project first under kEitherScope.
[[nodiscard]] std::optional<MemoryFact> find_live_fact(MemoryHub& hub, std::uint8_t scope,
                                                       std::string_view key);

}  // namespace vx::core::memory
