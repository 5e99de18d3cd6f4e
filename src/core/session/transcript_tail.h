// What the interface gets of a conversation it shows again after a load, a
// switch or a rewind: the tail of the history the transcript shows (a bounded
// copy, however long the conversation), the commits and spend signatures the
// journal recorded within it, and the notes about the log that was read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/message.h"
#include "core/session/record.h"

namespace vx::core::session {

struct SessionRecorder;

inline constexpr size_t kTailMessages = 128;
inline constexpr size_t kTailBytes = 262143;

// A commit or a spend signature, at a position counted from the tail's
// first message (0: before it).
struct TranscriptNote {
  size_t position = 0;
  std::optional<CommitRecord> commit;
  std::optional<Signature> signature;  // set when `commit` is not
  bool operator==(const TranscriptNote&) const = default;
};

// Where the tail of `history` begins: at most 128 messages and about 256 KiB
// of counted text from the end, moved forward to a message that starts a
// turn; 0 when the whole history fits.
size_t transcript_tail_start(const std::vector<ai::Message>& history);

// The messages from `start` to the end (attachment bytes shared, not copied).
std::vector<ai::Message> clone_transcript_tail(const std::vector<ai::Message>& history,
                                               size_t start);

// The journal's commits and signatures for a tail beginning at `start`,
// ordered by position, a signature before a commit of the same position.
std::vector<TranscriptNote> transcript_notes(const SessionRecorder& r, size_t start);

// "session ID: 3 messages in the history, the last 2 shown".
std::string history_summary(std::string_view id, size_t count, size_t shown);

// Appends "; 3 damaged records passed over" and the read-only note of a log a
// newer build wrote into, where they apply.
void append_load_notes(std::string& report, const SessionRecorder& r);

// "1 WORDS" or "N WORDSs".
std::string count_phrase(size_t n, std::string_view words);

}  // namespace vx::core::session
