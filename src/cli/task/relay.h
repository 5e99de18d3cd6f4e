// The permission relay between a subagent and the session that started it: the question line
// the child writes on its output, the answer line the parent writes back on the child's input,
// the one-line escaping they share, the child's asker that waits for its answer and the
// parent's passing of a question on to its own asker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/permit/state.h"
#include "platform/cancel.h"
#include "platform/channel.h"

namespace vx::cli {

// One line: a line feed becomes backslash "n", a carriage return backslash "r", a backslash
// two; a line feed ends it. A letter's backslash is thus always doubled, so no letter line
// begins like an answer line.
[[nodiscard]] std::string escape_line(std::string_view text);

// The reverse of the parent's one-line escaping: line ends at the end are
// removed, then backslash "n" is a line feed, backslash "r" a carriage return,
// a backslash before any other character is that character, and a lone
// backslash at the very end is dropped.
[[nodiscard]] std::string unescape_line(std::string_view line);

// The child's question line (without the person-facing offers, which a subagent never gets),
// line feed included. `number` counts the child's questions from 1.
[[nodiscard]] std::string question_line(uint64_t number, const core::permit::PermissionAsk& q);

// The parent's answer line for question `number`: "\a", the number, a tab, "allow",
// "remember" or "deny", a tab, the escaped reason (empty unless denied) and a line feed.
[[nodiscard]] std::string answer_line(uint64_t number, const core::permit::PermissionAnswer& a);

struct RelayedAnswer {
  uint64_t number = 0;
  core::permit::PermissionAnswer answer;
};
// An answer line read back; none when it is malformed (it is then a letter).
[[nodiscard]] std::optional<RelayedAnswer> read_answer_line(std::string_view line);

// A line of at least two bytes beginning with a backslash and "a".
[[nodiscard]] inline bool is_answer_line(std::string_view line) {
  return line.size() >= 2 && line[0] == '\\' && line[1] == 'a';
}

using AnswerChannel = platform::Channel<RelayedAnswer>;

// A subagent's asker: the question goes to the parent as a line of the child's output, the
// answer comes back through `answers` (fed by the task watch). Denies when the run is
// cancelled, the line cannot be written or the watch has ended.
class AskRelay final : public core::permit::PermissionAsker {
 public:
  // `write` puts one whole line out (false: it failed); by default standard output.
  AskRelay(std::shared_ptr<AnswerChannel> answers, platform::CancelFlag cancel,
           std::function<bool(std::string_view)> write = {});
  core::permit::PermissionAnswer ask(const core::permit::PermissionAsk& question) override;
  bool has_human() override { return true; }

 private:
  std::shared_ptr<AnswerChannel> answers_;
  platform::CancelFlag cancel_;
  std::function<bool(std::string_view)> write_;
  uint64_t counter_ = 0;  // the asking turn asks one question at a time
};

// Puts a subagent's question to the parent's asker: "a subagent asks: " goes before its
// `why`, nothing offers a change of mode, and an answer that would change the mode allows
// once, so a subagent never switches its parent's mode. Nobody to ask, or the question
// withdrawn (`withdrawn` answers true) before the answer: deny.
[[nodiscard]] core::permit::PermissionAnswer relay_ask_to_parent(
    core::permit::AskerSlot* slot, const core::permit::PermissionAsk& question,
    const std::function<bool()>& withdrawn);

}  // namespace vx::cli
