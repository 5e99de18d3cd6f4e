// The services a session hands to the dispatcher and its handlers. A tool
// whose service is absent does not exist for the model.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/toolset/services.h"
#include "platform/cancel.h"
#include "tools/fs.h"
#include "tools/search_records.h"
#include "tools/shell/jobs.h"
#include "tools/symbol_answer.h"

namespace vx::core::memory {
struct MemoryHub;
}

namespace vx::platform {
class Environment;
}

namespace vx::tools {

// The files find lists through the index, relative to the searched directory.
struct IndexFileList {
  std::vector<std::string> paths;
  uint64_t looked = 0;
  bool limit_hit = false;
};

// The code index as the dispatcher tells it about changes. Thread-safe.
class CodeIndexService {
 public:
  virtual ~CodeIndexService() = default;
  virtual std::string root() const = 0;
  // Asks for a check of the tree (after any shell command).
  virtual void start_check() = 0;
  // Adds one to the change counter, sets the stale flag and, when it was
  // clear and the state unknown, wakes the listener.
  virtual void mark_stale() = 0;
  // Under the service's lock: when the loaded index lists the relative path,
  // counts it among the changed files and returns true.
  virtual bool note_file_changed(std::string_view relative_path) = 0;
  // The symbol lookup (waiting up to `wait` for a build), or its error text.
  virtual std::expected<SymbolAnswer, std::string> symbol(std::string_view name, bool refs,
                                                          uint64_t limit,
                                                          std::chrono::milliseconds wait) = 0;
  // The outline of a file or directory within `budget` bytes (empty: no
  // definition found), or the failure text.
  virtual std::expected<std::string, std::string> outline_path(const std::string& path,
                                                               uint64_t budget) = 0;
  // grep through the index below the directory `dir`: none when the index
  // cannot answer and the walk must, with why in `why` (a phrase such as
  // "there is no code index here yet"), else the result or the pattern's error.
  virtual std::optional<std::expected<SearchResult, std::string>> index_grep(
      const std::string& /*dir*/, std::string_view /*pattern*/, const SearchOptions& /*options*/,
      std::string* /*why*/ = nullptr) {
    return std::nullopt;
  }
  // find through the index below `dir`; none when the walk must answer, with why.
  virtual std::optional<IndexFileList> index_find(const std::string& /*dir*/,
                                                  const std::string& /*glob*/, uint64_t /*limit*/,
                                                  std::string* /*why*/ = nullptr) {
    return std::nullopt;
  }
};

class ScheduleService;
class BookService;
class WebService;

// Lives in the session; shared with the handlers. Each service guards itself.
struct ToolContext {
  std::string root = ".";
  // The ceiling of one shell command (bash_timeout); none or zero: no ceiling.
  std::optional<std::chrono::nanoseconds> shell_time_limit = std::chrono::seconds(120);
  std::shared_ptr<ReadRegistry> read_registry = std::make_shared<ReadRegistry>();
  std::shared_ptr<core::TodoService> todo;
  std::shared_ptr<core::RewindJournal> rewind;
  uint64_t tool_output_bytes = 32768;
  std::optional<platform::CancelFlag> cancel;
  // The environment the run's shell commands start from instead of the process's: an
  // in-process subagent's, as its child process would have had it. None: the process's.
  std::shared_ptr<const platform::Environment> child_env;
  // Raised by the interface (Ctrl+B) to send the running command to the background.
  std::optional<platform::CancelFlag> background_request;
  JobTablePtr jobs;
  std::shared_ptr<CodeIndexService> code_index;
  std::shared_ptr<core::memory::MemoryHub> memory;
  std::shared_ptr<ScheduleService> schedules;
  std::shared_ptr<BookService> books;
  std::shared_ptr<WebService> web;
  // Whether the person's words or a peer's letter wait; each reads its own
  // queue under that queue's lock. Absent: never.
  std::function<bool()> person_wrote;
  std::function<bool()> letter_came;
};

inline bool cancel_probe(const ToolContext& ctx) {
  return ctx.cancel && ctx.cancel->is_set();
}
inline bool background_probe(const ToolContext& ctx) {
  return ctx.background_request && ctx.background_request->is_set();
}
// Ctrl+B raises the switch for the running command only: a press left from
// before is dropped when a command starts, and the one that sends a command
// away is taken, so the next command does not go at once.
inline void drop_background_request(const ToolContext& ctx) {
  if (ctx.background_request) ctx.background_request->clear();
}
inline bool take_background_request(const ToolContext& ctx) {
  if (!background_probe(ctx)) return false;
  ctx.background_request->clear();
  return true;
}

}  // namespace vx::tools
