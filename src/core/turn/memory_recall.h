// Memory recall for a turn: the remembered facts whose words match the
// person's message, and what the person changed by hand among the facts told
// earlier in the session, as one <memory> text for the model. Each fact is
// told once per session.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::core {

struct AgentSession;

// One remembered fact as recall reads it. Scope 0 is the project, 1 global.
struct MemoryFact {
  uint8_t scope = 0;
  std::string key;
  std::string text;
  int64_t at = 0;
  bool deleted = false;
  std::vector<std::string> key_words;
  std::vector<std::string> text_words;
};

// A hand change of a fact: as it was, and where it is now (none: deleted).
struct MemoryChange {
  uint8_t scope = 0;
  std::string key;
  std::optional<std::pair<uint8_t, std::string>> now;
};

// The project and global stores behind one mutex, as the memory module keeps
// them. facts, reload_if_changed and format_fact_line are called with
// stores_mutex() held; query_words and notify_listener without it.
class MemoryStores {
 public:
  virtual ~MemoryStores() = default;
  virtual std::mutex& stores_mutex() = 0;
  // Re-reads the scope's file when its modification time changed.
  virtual bool reload_if_changed(uint8_t scope) = 0;
  virtual const std::vector<MemoryFact>& facts(uint8_t scope) = 0;
  // The fact's line for the model, ending with a line feed.
  virtual std::string format_fact_line(const MemoryFact& fact) = 0;
  // Lower-case words without stop words.
  virtual std::vector<std::string> query_words(std::string_view text) = 0;
  virtual void notify_listener() = 0;
};

// The session's memory handle.
struct MemoryHandle {
  std::shared_ptr<MemoryStores> stores;
  std::mutex changes_mu;
  std::vector<MemoryChange> changes;  // guarded by changes_mu
  uint64_t most_facts = 0;            // 0: no recall
  uint64_t most_bytes = 0;            // 0: no recall
};

// The recall text for a prompt that is not blank, or nothing. Updates the
// session's list of told facts.
std::optional<std::string> recall_memory_for_turn(AgentSession& s, std::string_view prompt);

}  // namespace vx::core
