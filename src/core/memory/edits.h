// The person's own changes to the facts (the `memory` subcommand, the interface): add,
// edit in place, rename, move between the stores and delete, each checked against the
// revision the person saw so that another writer's change is never overwritten unseen.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  // Saves over the live fact that holds the key when it still stands at this
  // revision (the person saw it and chose theirs).
  std::optional<std::uint32_t> overwrite = std::nullopt;
};

[[nodiscard]] EditOutcome remember_fact(MemoryHub& hub, const RememberRequest& request);
// scope kEitherScope: the project's live fact first, then the global one.
[[nodiscard]] EditOutcome forget_fact(MemoryHub& hub, std::uint8_t scope, std::string_view key,
                                      std::optional<std::uint32_t> expected_revision);

// The same on a thread of its own, for the interface: the outcome goes to the hub's
// last-outcome slot, then the listener is called. False when no thread could be started.
bool spawn_remember_fact(const std::shared_ptr<MemoryHub>& hub, RememberRequest request);
bool spawn_forget_fact(const std::shared_ptr<MemoryHub>& hub, std::uint8_t scope, std::string key,
                       std::optional<std::uint32_t> expected_revision = std::nullopt);
// Takes the outcome a spawned edit left, if any.
[[nodiscard]] std::optional<EditOutcome> take_edit_outcome(MemoryHub& hub);

// Copies of the live facts of a scope, or of both (project first), each
// store's newest first; every store is reread when its file changed.
[[nodiscard]] std::vector<MemoryFact> list_memory_facts(
    MemoryHub& hub, std::optional<std::uint8_t> scope = std::nullopt);

// The reader's sentence (it names the file) for the first store of `scope`, or of either,
// project first, whose file is there but did not read as of the last reread: a list or a
// look-up that found nothing must say why rather than show an empty memory.
[[nodiscard]] std::optional<std::string> unreadable_memory(
    MemoryHub& hub, std::optional<std::uint8_t> scope = std::nullopt);

// What the sidebar tells of the memory: the live facts of each scope, the
// newest write of either (seconds since 1970; deleting counts) and this
// session's counted writes. Every store is reread when its file changed.
struct MemoryCounts {
  std::uint32_t project = 0, global = 0;
  std::optional<std::int64_t> newest;
  std::uint32_t writes[6] = {};  // indexed by MemoryCounter
};
[[nodiscard]] MemoryCounts count_memory_facts(MemoryHub& hub);

// A key as the store compares it: trimmed, ASCII lower case.
[[nodiscard]] std::string lower_key(std::string_view key);

// The live fact of a key (trimmed, ASCII lower case), project first under kEitherScope.
[[nodiscard]] std::optional<MemoryFact> find_live_fact(MemoryHub& hub, std::uint8_t scope,
                                                       std::string_view key);

}  // namespace vx::core::memory
