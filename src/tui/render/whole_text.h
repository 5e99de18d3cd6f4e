// The whole-text log: the full text of every transcript block as it was produced, behind the
// folded and shortened rows on screen, for the transcript window. Kept in memory only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/text/shared_text.h"

namespace vx::tui {

// Source bytes one entry keeps at most, and the bytes the whole log holds at most.
inline constexpr std::size_t kWholeTextEntryCap = 65'536;
inline constexpr std::uint64_t kWholeTextLogCap = 8'388'608;

// Kinds of blocks, chosen by the callers.
enum WholeTextKind : std::uint8_t {
  kWholeUserMessage = 0,  // the person's message, or a `!` shell line they typed
  kWholeThinking = 1,
  kWholeAnswer = 2,
  kWholeToolCall = 3,
  kWholeToolOutput = 4,
  kWholeToolFailure = 5,
  kWholeAnswers = 6,  // the person's answers to the model's questions
  kWholeWarning = 7,
  kWholeLetter = 8,  // a letter from another session
  kWholeSendMessage = 9,
  // Where another conversation took the screen's place (a new or resumed one): nothing is
  // drawn for it, and what a background request learns of the talk stops here.
  kWholeConversationBreak = 10,
  // The line a marker of an answer became in the transcript ("◇ ultra · done"): the marker
  // itself is held from the answer's entry, as from the answer on screen.
  kWholeMarkerLine = 11,
};

struct WholeTextEntry {
  std::uint8_t kind = 0;
  // The entry's text (terminal-safe, lines joined by line feeds) is the first `size` bytes of
  // `source`: its own string, or the conversation's copy of an answer that only adds
  // trailing white space, so that the answer is kept once.
  platform::SharedText source;
  std::size_t size = 0;

  std::string_view text() const { return std::string_view(source).substr(0, size); }
};

// Plain data, owned by the App and used on the interface thread only.
struct WholeTextLog {
  std::deque<WholeTextEntry> entries;  // oldest first
  std::uint64_t total_bytes = 0;       // sum of the entries' text lengths; ≤ kWholeTextLogCap
  std::uint64_t entries_logged = 0;    // every entry ever added; only grows
};

// Adds one entry: the text without trailing white space, cut at `kWholeTextEntryCap` bytes
// (with a note saying so), each line without its trailing carriage returns and made
// terminal-safe. Text of only white space adds nothing. Drops the oldest entries while the
// log holds more than `kWholeTextLogCap` bytes.
void log_whole_text(WholeTextLog& log, std::uint8_t kind, std::string_view text);

// Lets the newest entry of `kind` that was logged from `logged` (the text as it was shown,
// which may leave lines of `text` out), and that `text` begins with, hold `text` in place of
// its own copy. Returns whether one did.
bool share_whole_text(WholeTextLog& log, std::uint8_t kind, const platform::SharedText& text,
                      std::string_view logged);

// `log_whole_text` of a text the conversation holds: where the entry's text is the text's own
// bytes (no character had to be made safe), the entry holds the text instead of a copy.
void log_whole_shared(WholeTextLog& log, std::uint8_t kind, const platform::SharedText& text);

}  // namespace vx::tui
