// The shapes of a tool call as the turn loop and the tools see them: the ToolSpec
// offered to the model, the output of one call, and the interface of a group
// of tools that live outside the built-in dispatcher (MCP hub, task tool).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/message.h"
#include "core/toolset/output_print.h"
#include "platform/landlock.h"

namespace vx::core {

struct TurnEvent;  // the turn's events; defined with the turn loop

// One tool as the model is told about it.
struct ToolSpec {
  std::string name;
  std::string description;
  std::string input_schema;  // a JSON Schema object as text
  friend bool operator==(const ToolSpec&, const ToolSpec&) = default;
};

// The result of one built-in tool call.
struct ToolOutput {
  std::optional<uint64_t> cost;     // what paid web services reported
  std::string text;                 // for the model
  std::optional<std::string> path;  // normalised path a successful read/write/edit touched
  std::optional<ai::ContentItem> attachment;  // image or document that read loaded
  bool is_error = false;
  bool cost_partial = false;
  // The print of the first `printed` bytes of `text` (whole lines), made by a
  // tool as it made them: a large output need not be read again to be printed.
  LinePrint print;
  size_t printed = 0;
  // The size of those bytes escaped into a JSON string, where the tool
  // worked it out as it checked them (0: it did not), so that the request
  // that carries them sizes them without reading them again.
  size_t escaped = 0;
  // Lines of the output that `text` leaves out (the middle of a command's output cut to its
  // head and tail): the output's line count is of the whole.
  uint64_t lines_left_out = 0;

  static ToolOutput error(std::string text) {
    ToolOutput o;
    o.text = std::move(text);
    o.is_error = true;
    return o;
  }
  static ToolOutput ok(std::string text) {
    ToolOutput o;
    o.text = std::move(text);
    return o;
  }
};

// A provider call and its result.
struct ToolCall {
  std::string name;
  std::string arguments;
};
struct ToolCallResult {
  bool is_error = false;
  std::string text;
  friend bool operator==(const ToolCallResult&, const ToolCallResult&) = default;
};

// Asked with a call's index before it runs: true means do not run it.
using StopCheck = std::function<bool(size_t index)>;
// Progress events of the work a provider runs, tagged with the call's index.
using ProgressSink = std::function<void(size_t index, const TurnEvent& event)>;

// A group of tools that live outside the dispatcher. Implementations say
// their own thread-safety; the ToolSet calls them from the turn's thread.
class ToolProvider {
 public:
  virtual ~ToolProvider() = default;
  virtual std::vector<ToolSpec> tool_specs() const = 0;
  virtual ToolCallResult call(std::string_view name, std::string_view arguments) = 0;
  virtual std::vector<ToolCallResult> call_batch(const std::vector<ToolCall>& calls,
                                                 const StopCheck& stop,
                                                 const ProgressSink& progress) = 0;
  virtual std::vector<ToolCallResult> call_batch_with_ids(const std::vector<std::string>& ids,
                                                          const std::vector<ToolCall>& calls,
                                                          const StopCheck& stop,
                                                          const ProgressSink& progress) = 0;
  // The account's name (empty when none) and the model's name.
  virtual void broadcast(std::string_view account, std::string_view model) = 0;
  virtual void set_output_cap(uint64_t bytes) = 0;
};

// How the engine reaches the built-in tools, which live in a higher layer.
// `read` is the reading of `arguments` the permission engine judged; the tools
// take their values from it, the text only where a tool keeps it whole.
class BuiltinTools {
 public:
  virtual ~BuiltinTools() = default;
  virtual ToolOutput dispatch(std::string_view name, std::string_view arguments,
                              const ai::ToolCallArgs& read) = 0;
  // A call the permission engine let run unasked because it only reads: a
  // shell command that may start git then runs with the repository's own
  // configuration (hooks, fsmonitor, external diff, implicit bare
  // repositories) neutralised, so a planted configuration runs nothing, and
  // under `confine` when given, so a misjudged line fails instead of writing.
  // The default, for a set of tools that starts no process, is dispatch.
  virtual ToolOutput dispatch_read_only(std::string_view name, std::string_view arguments,
                                        const ai::ToolCallArgs& read,
                                        const std::optional<platform::Confinement>& confine) {
    (void)confine;
    return dispatch(name, arguments, read);
  }
  // Before a provider tool runs: it may change files the code index cannot
  // see being changed, so the index is marked stale (nothing without one).
  virtual void mark_index_stale() {}
  // The shell's time limit and the output cap that the session's settings
  // give now, in force from the next call on; called between turns. The
  // default, for a set of tools that keeps neither, does nothing.
  virtual void set_run_limits(std::optional<std::chrono::nanoseconds> shell_time_limit,
                              uint64_t output_bytes) {
    (void)shell_time_limit;
    (void)output_bytes;
  }
};

}  // namespace vx::core
