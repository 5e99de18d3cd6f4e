// The log files of `agy`'s subagents, followed while a turn runs: every tool call that a
// subagent's planner announces becomes a one-line thinking note; a log whose planner has
// answered without a tool call is finished and dropped.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/reply/reply.h"
#include "platform/unique_fd.h"

namespace vx::core::agy {

// One followed log. The descriptor stays open across passes (and across turns that end
// without an answer), so each pass goes on where the last one stopped.
struct WatchedLog {
  std::string path;
  std::string role;    // raw JSON string text, possibly empty
  std::string buffer;  // bytes read but not yet ended by a line feed
  platform::UniqueFd fd;
  bool finished = false;
  bool skipping = false;  // inside a line that outgrew kLogLineLimit: dropped to its end
};

// A log line may grow to this much before it is dropped unread.
inline constexpr size_t kLogLineLimit = size_t{16} << 20;

// The path of a "file://" address (its escapes already decoded): the rest percent-decoded
// (a "%" without two hexadecimal digits stays) and made valid UTF-8; empty when the
// address is another kind or the path is not absolute.
[[nodiscard]] std::string agy_log_path(std::string_view address);

// Adds the log unless one with an equal path (component by component) is followed.
// True when it was added.
bool watch_agy_log(std::vector<WatchedLog>& logs, std::string path, std::string_view role);

// What the tailer keeps across passes and turns: the followed logs, and the scratch of one
// line's tool calls and the event being written, so that a pass allocates nothing.
struct LogTailer {
  std::vector<WatchedLog> logs;
  std::vector<std::pair<std::string_view, std::string_view>> calls;  // name, detail
  std::string event;
};

// One pass over the logs: reads what each gained and hands one complete thinking-delta
// event per announced tool call to `notice` (the view lives until the call returns), then
// drops the finished logs. True when any log grew: a subagent at work is a sign of life.
bool poll_watched_logs(LogTailer& tailer, ai::FnRef<void(std::string_view)> notice);

}  // namespace vx::core::agy
