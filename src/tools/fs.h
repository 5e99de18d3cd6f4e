// The file tools' common ground: the checked open (the file opened is the
// regular file just examined), the one error type of read, write and edit with
// the sentences the model sees, the read registry that remembers what the
// model last saw of each file, and safe writing that never leaves a
// half-written target and keeps links, owner, mode and extended attributes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace vx::tools {

enum class FsErrorKind {
  NotFound,
  IsDirectory,
  Binary,
  OldNotFound,
  ReplacementCharMismatch,
  NotRegularFile,
  OldAmbiguous,
  OldEqualsNew,
  ChangedSinceRead,
  Io,
};

struct FsError {
  FsError() = default;
  explicit FsError(FsErrorKind k) : kind(k) {}
  FsErrorKind kind = FsErrorKind::Io;
  std::string text;                      // Io: the sentence
  uint64_t count = 0;                    // OldAmbiguous
  std::string near;                      // OldAmbiguous of a near match: how it was matched
  std::optional<uint64_t> nearest_line;  // OldNotFound with nearest lines
  std::string nearest;                   // the block of nearest lines
};

FsError fs_error_from_io(int err);
FsError fs_io(std::string text);
// The model's text: the path argument as written, a colon and the sentence.
std::string fs_error_text(const FsError& e, std::string_view path_arg);

// XXH64 with seed 0 over a whole content.
uint64_t fingerprint_bytes(std::string_view bytes);

// Normalised path to the fingerprint of what the model last read, wrote or
// edited. Thread-safe; each call holds the mutex for one operation.
class ReadRegistry {
 public:
  void record(const std::string& path, uint64_t fingerprint);
  void forget(const std::string& path);
  std::optional<uint64_t> lookup(const std::string& path) const;
  // The read tool's own mark, apart from what a write records: a subagent is told which files
  // its parent has read, the latest first.
  void mark_read(const std::string& path);
  [[nodiscard]] std::vector<std::string> latest_reads(size_t most) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, uint64_t> entries_;  // guarded by mu_
  std::map<std::string, uint64_t> reads_;    // guarded by mu_: path and its read mark
  uint64_t read_mark_ = 0;                   // guarded by mu_
};
inline std::optional<uint64_t> lookup_file_read(const ReadRegistry& r, const std::string& path) {
  return r.lookup(path);
}

// An open read-only descriptor of the regular file at `path`; none when the
// file was swapped between the status check and the open.
[[nodiscard]] std::expected<std::optional<platform::UniqueFd>, FsError> open_checked_file(
    const std::string& path);
// open_checked_file retried once after a swap.
[[nodiscard]] std::expected<platform::UniqueFd, FsError> open_checked_file_retry(
    const std::string& path);

struct ReadResult {
  std::string text;
  uint64_t total_lines = 0;
  uint64_t fingerprint = 0;
  bool clipped = false;
};
// The lines [offset, offset+limit) (limit 0: to the end), cut at `cap` bytes;
// the fingerprint and line total cover the whole file.
[[nodiscard]] std::expected<ReadResult, FsError> read_file_checked(const std::string& path,
                                                                   uint64_t offset, uint64_t limit,
                                                                   uint64_t cap);

struct WriteOutcome {
  uint64_t bytes = 0;
  uint64_t fingerprint = 0;
  bool created = false;
};
// Refuses with ChangedSinceRead when the file's content no longer has the
// expected fingerprint; then safe_write_file.
[[nodiscard]] std::expected<WriteOutcome, FsError> write_file_checked(
    const std::string& path, std::string_view content, std::optional<uint64_t> expected);
// Writes through a temporary file beside the target, replaced by a rename or
// copied in place where a rename would lose links, attributes or the owner.
// Creates missing directories for a new file. Does not flush to disk.
[[nodiscard]] std::expected<WriteOutcome, FsError> safe_write_file(const std::string& path,
                                                                   std::string_view content);
// Follows the final component's links under the kernel's rule for shared
// directories; at most 40 links.
[[nodiscard]] std::expected<std::string, FsError> resolve_link_chain(const std::string& path);

// The temporary name beside a target: ".<name>.vexmoor-<pid>-<n>.tmp", the
// embedded name shortened so that the whole stays a legal file name.
std::string temp_file_name(std::string_view target_name, pid_t pid, uint32_t n);

// Plain substring test on bytes; an empty needle is always contained.
bool contains_bytes(std::string_view needle, std::string_view haystack);
// Equality by components: repeated separators, "." after the first component
// and a trailing separator do not matter.
bool paths_equal(std::string_view a, std::string_view b);

}  // namespace vx::tools
