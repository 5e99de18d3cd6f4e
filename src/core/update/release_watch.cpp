// The command is read as the installer leaves it: a link into a version directory, whose binary
// carries the build's stamp and may have release notes beside it.
#include "core/update/release_watch.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>

#include "platform/files.h"
#include "platform/text/text.h"

namespace vx::core {
namespace {

namespace fs = std::filesystem;

// Release notes longer than this (in characters) are cut: they go to a one-line notice.
constexpr size_t kNoteMax = 200;
// The notes beside a binary are read for their first line only.
constexpr size_t kNotesFileBytes = size_t{1} << 20;

std::string stat_text(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "-";
  return fmt::format("{}.{}:{}:{}", st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size, st.st_ino);
}

}  // namespace

std::string install_fingerprint(const InstallPaths& paths) {
  std::error_code ec;
  const fs::path link = fs::read_symlink(paths.command, ec);
  return fmt::format("{}|{}|{}", stat_text(paths.data / "update" / "receipt"),
                     ec ? std::string("-") : link.string(), stat_text(paths.command));
}

std::optional<InstalledRelease> installed_release(const InstallPaths& paths,
                                                  const std::optional<BuildStamp>& running) {
  std::error_code ec;
  const fs::path binary = fs::canonical(paths.command, ec);
  if (ec) return std::nullopt;
  auto stamp = read_build_stamp_of_file(binary);
  if (!stamp || !*stamp) return std::nullopt;
  const BuildStamp& now = **stamp;
  if (running && same_build(now, *running)) return std::nullopt;
  InstalledRelease r;
  r.version = short_build_label(now);
  if (running) {
    r.running = short_build_label(*running);
    r.older = stamp_is_older(now, *running);
    r.reads_older_formats = now.abi < running->abi;
  }
  if (auto notes = platform::read_file_text(binary.parent_path() / "NOTES", kNotesFileBytes)) {
    // One line, control characters blanked: the notes come from a file anyone could write.
    std::string_view text = *notes;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    platform::single_line_prefix(r.note, text, kNoteMax);
  }
  auto digest = sha256_of_file(binary);
  if (!digest) return std::nullopt;
  r.binary = binary;
  r.sha256 = std::move(*digest);
  return r;
}

}  // namespace vx::core
