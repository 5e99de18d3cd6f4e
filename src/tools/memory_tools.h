// The memory tools: memory_search finds remembered facts by words or one by
// its key; memory_write adds, revises or deletes one fact in the project or
// the global scope. The stores, their files and the fact line belong to the
// memory module, reached through MemoryService; the tools choose the scope,
// order the work under the locks and word the results.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tool_types.h"

namespace vx::tools {

// The session's memory as the tools use it. The store operations are called
// with memory_mutex() held; lock_file, count and notify_listener without it.
class MemoryService {
 public:
  enum class Scope { Project, Global };
  struct Fact {
    std::string key;  // ASCII lower case
    uint64_t revision = 1;
    std::string text;
    std::string source;
    int64_t at = 0;
    bool deleted = false;
    Scope scope = Scope::Project;
    std::vector<std::string> key_words;
    std::vector<std::string> text_words;
  };
  // Held until released: the exclusive lock of a scope's memory file.
  class FileLock {
   public:
    virtual ~FileLock() = default;
  };

  virtual ~MemoryService() = default;
  virtual bool writable() const = 0;
  virtual std::mutex& memory_mutex() = 0;
  virtual bool reload_if_changed(Scope scope) = 0;
  // One record per key (its last line), deleted ones included, in file order.
  virtual const std::vector<Fact>& facts(Scope scope) = 0;
  virtual std::string format_fact_line(const Fact& fact) = 0;
  // Lower-case words without the English and Russian stop words.
  virtual std::vector<std::string> query_words(std::string_view query) = 0;
  // Whether key, text and source together look like a credential (a stored
  // account secret included).
  virtual bool looks_like_credential(std::string_view key, std::string_view text,
                                     std::string_view source) = 0;
  // "the <scope> memory is off", "could not make <dir>: <reason>" or the
  // lock's own failure.
  virtual std::expected<std::unique_ptr<FileLock>, std::string> lock_file(Scope scope) = 0;
  // Appends one record to the scope's file, stamping `at` now, and takes it
  // into the loaded store; the failure text "could not write <path>: <reason>".
  virtual std::expected<void, std::string> append_record(Scope scope, const Fact& record) = 0;
  virtual void count(bool added, bool changed, bool removed) = 0;
  virtual void notify_listener() = 0;
};

core::ToolOutput tool_memory_search(MemoryService& m, std::string_view query,
                                    const std::string* key);
core::ToolOutput tool_memory_write(MemoryService& m, std::string_view key, std::string_view text,
                                   std::string_view source, std::string_view scope, bool deleted);

// The key trimmed and lower-cased, or its refusal text.
std::expected<std::string, std::string> normalize_memory_key(std::string_view key);

}  // namespace vx::tools
