// The session's journal of files the tools wrote, so that rewinding to an
// earlier message of the person can put them back: before a tool first
// touches a file in a turn its content (or its absence) is kept, and after
// the write the fingerprint of what the tool left. In memory only, bounded
// to 4 MiB a file and 64 MiB in all. Thread-safe: every operation holds the
// journal's mutex for its whole length.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/toolset/services.h"

namespace vx::core {

inline constexpr uint64_t kSnapshotFileLimit = 4194304;
inline constexpr uint64_t kSnapshotBudget = 67108864;

enum class SnapshotBefore : uint8_t { Absent, Kept, NotKept };

struct FileSnapshot {
  std::optional<uint64_t> written;  // XXH64 of what the tool left
  std::string path;                 // as the tool gave it
  SnapshotBefore before = SnapshotBefore::NotKept;
  std::string bytes;  // Kept only
  uint64_t mark = 0;
};

// What a rewind did with the files written since its point.
struct RewindFilesReport {
  std::vector<std::string> restored;
  std::vector<std::string> removed;
  std::vector<std::string> changed_since;  // someone else changed it: left alone
  std::vector<std::string> not_kept;       // its content was not kept
  std::vector<std::string> failed;         // "PATH: why"
};

// The files a rewind to a mark would put back, and those it could not: the
// content they had before the first write since the mark was too large to
// keep. A path the model never finished writing, or one changed since by
// someone else (the rewind leaves it alone), counts in neither.
struct WrittenSince {
  size_t back = 0;
  std::vector<std::string> not_kept;  // as the tool gave them, in order of first write
};

// Puts back the files of entries taken from the journal (in their order) as
// they were before the first write, where what the tool left is still there.
// Touches the files without any lock held.
RewindFilesReport restore_snapshots(const std::vector<FileSnapshot>& taken);

class SnapshotJournal final : public RewindJournal {
 public:
  explicit SnapshotJournal(uint64_t file_limit = kSnapshotFileLimit,
                           uint64_t budget = kSnapshotBudget)
      : file_limit_(file_limit), budget_(budget) {}

  void snapshot_before_write(const std::string& path) override;
  void note_snapshot_after(const std::string& path, uint64_t fingerprint) override;

  // The ordinal of the person's current message; set by the opening of a turn.
  void set_mark(uint64_t mark);
  // Distinct paths written at or after the mark.
  size_t count_written_files(uint64_t mark) const;
  // What a rewind to the mark would do with them, as `restore_snapshots` judges
  // the content before: the earliest record of a path since the mark holds it.
  WrittenSince written_since(uint64_t mark) const;
  std::vector<FileSnapshot> entries() const;

  // Takes out the entries at or after the mark (in their order) and makes
  // the mark the current one; the kept bytes are counted again.
  std::vector<FileSnapshot> take_since(uint64_t mark);
  // take_since, then restore_snapshots of what it took.
  RewindFilesReport rewind_files(uint64_t mark);

 private:
  const uint64_t file_limit_;
  const uint64_t budget_;
  mutable std::mutex mu_;
  std::vector<FileSnapshot> entries_;  // guarded by mu_, oldest first
  uint64_t mark_ = 0;                  // guarded by mu_
  uint64_t kept_ = 0;                  // guarded by mu_
};

}  // namespace vx::core
