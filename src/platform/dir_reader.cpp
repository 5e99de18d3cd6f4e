// Directory reading with the entries' own types.
#include "platform/dir_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vx::platform {

namespace {

// As much as glibc's readdir asks for at once.
constexpr std::size_t kListBytes = 32768;

}  // namespace

DirReader::DirReader(const std::filesystem::path& dir)
    : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_ >= 0) buffer_ = std::make_unique_for_overwrite<char[]>(kListBytes);
}

DirReader::~DirReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<DirEntry> DirReader::next() {
  if (fd_ < 0) return std::nullopt;
  for (;;) {
    if (at_ >= end_) {
      ssize_t n = 0;
      do {
        n = ::getdents64(fd_, buffer_.get(), kListBytes);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return std::nullopt;
      at_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const auto* e = reinterpret_cast<const dirent64*>(buffer_.get() + at_);
    at_ += e->d_reclen;
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    DirEntryKind kind = DirEntryKind::Unknown;
    switch (e->d_type) {
      case DT_REG: kind = DirEntryKind::File; break;
      case DT_DIR: kind = DirEntryKind::Directory; break;
      case DT_LNK: kind = DirEntryKind::Link; break;
      case DT_UNKNOWN: kind = DirEntryKind::Unknown; break;
      default: kind = DirEntryKind::Other; break;
    }
    return DirEntry{name, kind};
  }
}

bool DirReader::is_directory(std::string_view name) const {
  if (fd_ < 0) return false;
  struct stat st {};
  const std::string n(name);
  if (::fstatat(fd_, n.c_str(), &st, 0) != 0) return false;
  return S_ISDIR(st.st_mode);
}

}  // namespace vx::platform
