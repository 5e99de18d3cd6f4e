// The parent's reading of a subagent's JSON lines: each line becomes one event of the child
// or nothing. Lines that are not events (bad UTF-8, not an object, an unknown type, a
// missing key) are dropped without a word.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/permit/state.h"
#include "core/turn/event.h"

namespace vx::cli {

struct ChildEvent {
  // Question: the child asks its parent for consent; ReplyLine: the parent's relay has the
  // answer line for the child (never read from a child, only sent within the parent).
  enum class Kind : uint8_t { Turn, Text, Error, End, Question, ReplyLine };
  Kind kind = Kind::Turn;
  core::TurnEvent event;  // Turn
  std::string text;       // Text: a piece of the answer; Error: the message; ReplyLine
  uint64_t ask = 0;       // Question: its number
  std::optional<core::permit::PermissionAsk> question;
};

// Nesting deeper than this many `nested` wrappers gives nothing.
inline constexpr size_t kMaxChildNesting = 16;

// A question line's number and question; none when `ask` is not a whole number.
[[nodiscard]] std::optional<std::pair<uint64_t, core::permit::PermissionAsk>>
forward_permission_ask(std::string_view line);

[[nodiscard]] std::optional<ChildEvent> parse_subagent_event(std::string_view line,
                                                             size_t depth = 0);

// Reads a child's standard output to its end, handing `take` each line without its line feed
// (a last line without one too), then closes the descriptor. The view lasts for the call.
void read_child_lines(int fd, const std::function<void(std::string_view)>& take);

// What a child says on standard error: the start of it is kept (about 4 KB), the rest read
// and dropped so that the pipe never fills. `text` is guarded by `mu`.
struct ChildStderr {
  std::mutex mu;
  std::string text;
};
// Reads the descriptor to its end into `err`, then closes it.
void read_child_stderr(const std::shared_ptr<ChildStderr>& err, int fd);

}  // namespace vx::cli
