// The follow-ups block at the end of an answer is for the interface only: while
// the answer streams, a marker watch holds the block (and the start of each line
// after it, until it is known to be an ULTRA:/GOAL:/CHECK: line) back from the
// live display; everything else passes at once. Also the cut that decides where
// such a block ends an answer, and the removal of the follow-ups instruction
// from a session's system text.
//
// A watch belongs to one streamed block and the one thread reading the reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/reply/reply.h"

namespace vx::core {

struct AgentSession;

inline constexpr size_t kMarkerHoldLimit = 4096;

// The instruction appended to the system text while follow-ups are on
// (238 bytes), entered in the part table as "follow-ups".
extern const std::string_view kFollowUpsInstruction;

struct MarkerFilterState {
  std::string held;
  // Bytes of "\n<vexmoor-follow-ups>" matched; 21: inside the block. Starts at
  // 1 so the very start of an answer counts as a line start.
  uint8_t tag_pos = 1;
  size_t after_block = 0;  // 0, or held's length just after the closing tag
  // After the block: 0 blanks, 1 blanks holding a line feed, 2 at a line
  // start matching a marker, 3 passing a marker line.
  uint8_t after_state = 0;
  // "ULTRA:" matched at the current line start: 0-5 partial, 6 an ULTRA: line,
  // 255 an ordinary line.
  uint8_t line_state = 0;
  uint64_t passed_after = 0;
  bool pass_through = false;
  bool hold_all = false;

  MarkerFilterState() { held.reserve(kMarkerHoldLimit); }
};

using TextOut = ai::FnRef<void(std::string_view)>;

// Consumes one streamed piece of answer text, handing what may be shown to
// `out` in zero or more whole-UTF-8 pieces.
void filter_reply_markers(MarkerFilterState& f, std::string_view piece, TextOut out);

// Removes the follow-ups instruction and every "follow-ups" part; nothing
// when the part table holds no such part.
void follow_ups_rule(AgentSession& s);

// The marker watches of one reply: one per answer-text block, the live display
// following the block that last streamed text. Used by the thread reading the
// reply.
class AnswerWatch {
 public:
  // A piece appended to block `index`; what may be shown goes to `out`.
  void feed(uint32_t index, std::string_view piece, TextOut out);
  // A piece of the block could not be appended as it came: the block's watch
  // lets go of what it holds (told first) and passes everything from now on.
  void close(uint32_t index, TextOut out);
  // At the end of the reply: what the watches still hold, less the follow-ups
  // block that was cut out of the answer.
  void finish(std::string_view cut, TextOut out);

 private:
  MarkerFilterState* find(uint32_t index);
  void close_state(MarkerFilterState& w, TextOut out);
  std::vector<std::pair<uint32_t, MarkerFilterState>> watches_;
  std::optional<uint32_t> live_;
};

}  // namespace vx::core
