// Reading a session log without writing it: its index entries held in memory,
// repaired where needed, from which branches are walked and records fetched.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/session/error.h"
#include "core/session/index.h"
#include "core/session/record.h"

namespace vx::core::session {

// A log's path and its index entries in file order (increasing ids).
// The entries may be the end of the index only (`start` then says what comes
// before): the runs every branch walk of the writer needs, from the start of
// the branch it resumed.
struct SessionTree {
  std::string path;
  std::vector<LogIndexEntry> entries;
  IndexHead start;

  // Records in the log, held or not.
  uint64_t records() const { return start.before + entries.size(); }
  // The index's first entries in file order (at least the first 12 of them).
  const std::vector<LogIndexEntry>& first_entries() const {
    return start.before > 0 ? start.first : entries;
  }
};

// Opens a log's tree: the index as it stands when it agrees with the log,
// else repaired in memory, and on disk too when no writer holds the log.
[[nodiscard]] std::expected<SessionTree, SessionError> open_session_tree(const std::string& path);

// One branch as every reader walks it, root first: across lines lost from its
// middle, each such gap noted on the record after it. `to_root` goes on past
// summary and compact records to the log's first record (export, tokens);
// without it the walk ends where the branch's history begins (resume).
struct BranchStep {
  LogIndexEntry entry;
  bool gap_before = false;  // records are missing between this one and the one before
};
std::vector<BranchStep> walk_branch(const std::vector<LogIndexEntry>& entries, uint32_t id,
                                    bool to_root);

// Whether a message record continues the person's message before it on the
// branch: both are the person's, and no head record, gap or unreadable line
// lies between them (the writer sets a new message of the person apart with a
// head record). Fed the records root first.
enum class RecordPart : uint8_t {
  PersonMessage,
  ModelMessage,
  Beside,      // commit, signed and state records: they do not part a message
  Parting,     // head, summary, compact, meta, unknown kinds
  Unreadable,  // a line that did not parse
};
RecordPart record_part(const LogRecord& record);

class ContinuationTracker {
 public:
  // The next record of the walk; true when it is a person's message that
  // joins the message before.
  bool joins(RecordPart part, bool gap_before);

 private:
  bool open_user_ = false;
};

// Adds a continuation's blocks to the message it continues; a result for a
// call the message already answers replaces the earlier result.
void join_message_part(ai::Message& into, ai::Message part);

// The parsed record `id`; "there is no record N" (InvalidData) when the index
// lacks it.
[[nodiscard]] std::expected<ParsedLine, SessionError> read_session_record(const SessionTree& tree,
                                                                          uint32_t id);

// The record of the line at `offset` of an already open log, reusing `buffer`.
[[nodiscard]] std::expected<ParsedLine, SessionError> read_record_at(int fd, uint64_t offset,
                                                                     uint32_t length,
                                                                     std::string& buffer);

// Each record of the branch to `id`, root first, with its usage when its line
// carries one. Lines that cannot be read are left out.
// The walk goes to the root across gaps; a message recorded in parts comes
// back whole. `passed_over` counts the gaps and the lines that did not parse.
struct RecordWithUsage {
  ParsedLine line;
  std::optional<PricedUsage> usage;
};
struct BranchWithUsage {
  std::vector<RecordWithUsage> records;
  uint64_t passed_over = 0;
};
[[nodiscard]] std::expected<BranchWithUsage, SessionError> read_branch_with_usage(
    const SessionTree& tree, uint32_t id);

// The newest request, answer and model a branch names; each is set once.
struct SessionPreview {
  std::optional<std::string> asked;
  std::optional<std::string> answered;
  std::optional<std::string> model;
};
void note_record_preview(LogRecord record, SessionPreview& preview);
// The preview a message gives in lists; none when its text is blank.
std::optional<std::string> message_excerpt(const ai::Message& message);
// Sets the request or answer of the preview from an excerpt, when not set yet.
void note_message_excerpt(ai::Role role, std::optional<std::string> excerpt,
                          SessionPreview& preview);

// The text a person's message stands for in lists; the flag is set when the
// text is made of attachment labels only.
std::pair<std::string, bool> request_display_text(const std::vector<ai::ContentItem>& blocks);

// The same text when the person's own words or attachments make it; none for
// a message of the harness's frames alone (a nudge, a schedule's prompt).
std::optional<std::pair<std::string, bool>> persons_display_text(
    const std::vector<ai::ContentItem>& blocks);

// The first non-blank line, trimmed, cut to `n` characters with "…" appended.
std::string one_line_excerpt(std::string_view text, size_t n);

// An answer from its first line a person reads: the marker lines an ultra
// answer ends with (`ULTRA:`, `GOAL:` and the goal's lines, `CHECK:`) are the
// session's and are passed over, as the transcript leaves them out; empty when
// nothing else is left.
std::string_view past_marker_lines(std::string_view answer);

}  // namespace vx::core::session
