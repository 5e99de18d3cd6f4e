// Reading a directory's names one at a time, with each entry's kind taken
// from the directory entry itself (no stat per name) and a link's target
// looked at only when it is a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace vx::platform {

enum class DirEntryKind : std::uint8_t {
  Unknown = 0,
  File = 1,
  Directory = 2,
  Link = 3,
  Other = 4
};

struct DirEntry {
  std::string_view name;  // valid until the next call
  DirEntryKind kind = DirEntryKind::Unknown;
};

// The entries are read straight from the system a buffer at a time: opendir
// asks for the directory's status first, a call for each directory that a
// walk over a whole tree has no use for.
class DirReader {
 public:
  // A directory that cannot be opened reads as empty.
  explicit DirReader(const std::filesystem::path& dir);
  ~DirReader();
  DirReader(const DirReader&) = delete;
  DirReader& operator=(const DirReader&) = delete;

  // False when the directory could not be opened.
  [[nodiscard]] bool opened() const { return fd_ >= 0; }
  // The next entry but "." and ".."; none at the end or on a read error.
  [[nodiscard]] std::optional<DirEntry> next();
  // The entry, followed if it is a link, is a directory.
  [[nodiscard]] bool is_directory(std::string_view name) const;

 private:
  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::size_t at_ = 0, end_ = 0;  // the entries read and not yet given
};

}  // namespace vx::platform
