#include "platform/mapped_file.h"

#include <sys/mman.h>

#include <cerrno>

namespace vx::platform {

std::expected<MappedFile, int> MappedFile::map(int fd, size_t size) {
  MappedFile out;
  if (size == 0) return out;
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return std::unexpected(errno);
  out.data_ = p;
  out.size_ = size;
  return out;
}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  if (this != &o) {
    if (data_) ::munmap(data_, size_);
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

}  // namespace vx::platform
