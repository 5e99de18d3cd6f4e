// The index beside every session log: one fixed 20-byte entry per log line, so
// a record is found by id and a branch walked by parent links without parsing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vx::core::session {

// Index kind codes. 0 marks an entry that cannot be trusted; 14 and 15 stand
// for lines whose kind word this version does not know (15: marked critical).
enum LogKindCode : uint8_t {
  kKindNone = 0,
  kKindMeta = 1,
  kKindUserMessage = 2,
  kKindToolResults = 3,
  kKindAssistant = 4,
  kKindSummary = 5,
  kKindModel = 6,
  kKindTodo = 7,
  kKindGoal = 8,
  kKindSchedule = 9,
  kKindCommit = 10,
  kKindHead = 11,
  kKindSigned = 12,
  kKindUltra = 13,
  kKindUnknown = 14,
  kKindUnknownCritical = 15,
  kKindCompact = 16,
};

inline constexpr size_t kIndexEntrySize = 20;

// The longest line a log can hold: no record is longer than the most a session
// file is read whole for (1 GiB). A stretch longer than this without a line
// feed is damage, neither a record nor a torn write of one, and reading on
// through it would not end soon.
inline constexpr uint64_t kLongestLogLine = uint64_t{1} << 30;

// One index entry, unpacked. On disk (little-endian): u32 id, u32 parent,
// u64 (offset in the low 56 bits, kind tag in the top 8), u32 length.
struct LogIndexEntry {
  uint64_t offset = 0;  // first byte of the line in the log
  uint32_t id = 0;
  uint32_t parent = 0;  // 0 when the record has none
  uint32_t length = 0;  // bytes of the line without its line feed
  uint8_t kind = 0;     // LogKindCode

  // Offset one past the line's line feed.
  uint64_t line_end() const { return offset + length + 1; }
  bool operator==(const LogIndexEntry&) const = default;
};

// When only the end of a log's index is held in memory (a writer resuming a
// long log reads no more): the index's first entries, which name the log's
// first record and its title, and how many entries lie before those held.
inline constexpr size_t kIndexHeadEntries = 12;
struct IndexHead {
  std::vector<LogIndexEntry> first;  // empty when the entries held start the index
  uint64_t before = 0;               // entries not held, before the ones held
  bool operator==(const IndexHead&) const = default;
};

// What the summary of a log needs of a long record, kept by the writer so
// that the summary at exit need not read the record back.
struct LongRecordNote {
  uint32_t id = 0;
  uint64_t time = 0;
  // A message's preview (one_line_excerpt of its text); none when the text is
  // blank or the record is no message.
  std::optional<std::string> excerpt;
};

uint8_t kind_tag_of_code(uint8_t code);
uint8_t kind_code_of_tag(uint8_t tag);

// A writer that opened its log with every entry of the index checked (no tag
// that cannot be trusted, no critical record of an unknown kind) marks the
// first entry it appends, so that a later opening checks the tags from the
// last mark on rather than the whole index. The mark is the kind's tag moved
// up by 0x40 (0x41 to 0x50), inside the range of kinds a reader does not
// know and not critical: a reader without the mark reads that line's kind
// again from the log, as it does for any kind it does not know.
inline constexpr uint8_t kCheckedMark = 0x40;
bool tag_marks_checked(uint8_t tag);

// Appends the 20 bytes of an entry to the buffer, its tag marked when `checked`.
void pack_index_entry(const LogIndexEntry& e, std::string& out, bool checked = false);
// Whole entries only; a trailing partial entry is ignored.
std::vector<LogIndexEntry> unpack_index_entries(std::string_view bytes);

// The log path with ".idx" appended.
std::string session_index_path(std::string_view log_path);

// Position of the entry holding `id`: found at once while ids run dense from
// the first entry's, by binary search otherwise. Returns entries.size() when no entry holds it.
size_t find_entry(std::span<const LogIndexEntry> entries, uint32_t id);

// Position of the entry with the greatest id below `id`, or entries.size().
size_t find_entry_below(std::span<const LogIndexEntry> entries, uint32_t id);

// Whether a branch walked from a newer record ends at this one: a meta,
// summary or compact record, or one without a parent older than itself.
bool starts_branch(const LogIndexEntry& e);

// The branch ending at `id`, newest first, stopping after a record that
// starts it; a lost parent is stepped over to the nearest older entry. It
// ends early when that entry is not among `entries`.
std::vector<LogIndexEntry> branch_entries_to(const std::vector<LogIndexEntry>& entries,
                                             uint32_t id);

}  // namespace vx::core::session
