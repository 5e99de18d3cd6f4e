// The whole-text log: the full text of every transcript block as it was produced, behind the
// folded and shortened rows on screen, for the transcript window. Kept in memory only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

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
};

struct WholeTextEntry {
  std::uint8_t kind = 0;
  std::string text;  // terminal-safe, lines joined by line feeds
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

}  // namespace vx::tui
