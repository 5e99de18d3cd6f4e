// Checking a log's index against the log and rebuilding what disagrees: the
// light parse of a line's envelope, the trusted prefix, the scan of the tail.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session/error.h"
#include "core/session/index.h"

namespace vx::core::session {

// What the index needs of a line: its id, its parent and its kind code.
struct LineEnvelope {
  uint32_t id = 0;
  std::optional<uint32_t> parent;
  uint8_t kind = kKindUnknown;
};

// The code of a kind word; kKindUnknown for a word this version does not know.
// A message's code depends on its role and blocks, so "message" gives 2 here.
uint8_t kind_word_code(std::string_view word);

// Reads id, parent, kind, role, blocks and crit of one line (no line feed);
// none when the line fails. Never decodes strings it does not need.
std::optional<LineEnvelope> read_line_envelope(std::string_view line);

struct IndexRepair {
  std::vector<LogIndexEntry> entries;  // trusted, then scanned
  size_t kept = 0;                     // entries taken from the index file
  bool must_cut = false;               // the file holds bytes beyond `kept` entries
};

// The error of a log in which a stretch longer than any line (kLongestLogLine)
// holds no line feed: the log is damaged.
[[nodiscard]] SessionError overlong_line_error();

// Repairs the index bytes against the log of length `log_length` read through
// `log_fd` (positioned reads only).
[[nodiscard]] std::expected<IndexRepair, SessionError> repair_index_prefix(
    int log_fd, uint64_t log_length, std::string_view index_bytes);

// The end of the index, read back from its last entry to the start of the
// branch that entry ends (a meta, summary or compact record, or a record
// without parent), `window` entries first and more as the branch needs them,
// with the index's first entries beside it. None when the index cannot be
// taken as it stands: a torn or missing entry, entries that do not follow
// the log line by line, an end that is not the log's, an untrusted tag or a
// critical record of an unknown kind anywhere in it (tags before the last
// entry marked checked are not looked at again); the caller then reads and
// repairs it whole. The index is not written.
inline constexpr size_t kIndexTailWindow = 4096;
struct IndexTail {
  std::vector<LogIndexEntry> entries;
  IndexHead start;
};
[[nodiscard]] std::expected<std::optional<IndexTail>, SessionError> read_index_tail(
    int log_fd, uint64_t log_length, int index_fd, size_t window = kIndexTailWindow);

// Whether the repaired entries differ from what the index file holds.
inline bool repair_needs_rewrite(const IndexRepair& r) {
  return r.must_cut || r.entries.size() > r.kept;
}

// Cuts the index file to `kept` entries when it must, then appends the rest.
[[nodiscard]] std::expected<void, SessionError> rewrite_index_tail(
    int index_fd, const std::vector<LogIndexEntry>& entries, size_t kept, bool must_cut);

// Entries of code 14 or 15 are read again, so that a kind written by a newer
// version and known here is recognised (in memory only).
[[nodiscard]] std::expected<void, SessionError> resolve_unknown_kinds(
    const std::string& log_path, std::vector<LogIndexEntry>& entries);

}  // namespace vx::core::session
