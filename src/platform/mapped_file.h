// A file's bytes mapped read-only: read from the page cache where they lie.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <utility>

namespace vx::platform {

// Reading a table this way neither zeroes fresh memory nor copies the bytes,
// which on a virtual machine cost more than the reading itself. The view is
// valid while the owner lives. Map files that are replaced by a rename, never
// rewritten in place: a file another program cuts shorter meanwhile does not
// end the process (its bus error is caught), but the bytes past its new end
// read as zeros from then on and `cut()` says so, for the owner to treat what
// it read as damaged. Not thread-safe to move; the bytes may be read from any
// thread.
class MappedFile {
 public:
  MappedFile() = default;
  // Maps the first `size` bytes of the open file; the errno of the refusal
  // when the system gives no mapping. An empty file maps to an empty view.
  [[nodiscard]] static std::expected<MappedFile, int> map(int fd, size_t size);
  MappedFile(MappedFile&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        slot_(std::exchange(o.slot_, -1)) {}
  MappedFile& operator=(MappedFile&& o) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }
  // A read went past the end of the file, cut shorter since it was mapped.
  bool cut() const;

 private:
  void unmap();
  void* data_ = nullptr;
  size_t size_ = 0;
  int slot_ = -1;  // its place among the guarded mappings; -1 unguarded
};

}  // namespace vx::platform
