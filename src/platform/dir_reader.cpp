// Directory reading with the entries' own types.
#include "platform/dir_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace vx::platform {

DirReader::DirReader(const std::filesystem::path& dir) : dir_(::opendir(dir.c_str())) {}

DirReader::~DirReader() {
  if (dir_) ::closedir(static_cast<DIR*>(dir_));
}

std::optional<DirEntry> DirReader::next() {
  if (!dir_) return std::nullopt;
  while (const dirent* e = ::readdir(static_cast<DIR*>(dir_))) {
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
  return std::nullopt;
}

bool DirReader::is_directory(std::string_view name) const {
  if (!dir_) return false;
  struct stat st {};
  const std::string n(name);
  if (::fstatat(::dirfd(static_cast<DIR*>(dir_)), n.c_str(), &st, 0) != 0) return false;
  return S_ISDIR(st.st_mode);
}

}  // namespace vx::platform
