// The file view loader.
#include "tui/text/file_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/files.h"
#include "platform/text/utf8.h"
#include "tui/term/fold.h"

namespace vx::tui {
namespace {

FileViewError os_failure(FileViewErrorKind kind, const std::string& path, int err) {
  return {kind, path + ": " + std::generic_category().message(err)};
}


}  // namespace

std::expected<std::string, FileViewError> load_file_view(const std::string& path,
                                                         std::uint64_t line) {
  // A clicked name can be a named pipe or a device: it is never opened, so the
  // job does not wait for a writer that never comes.
  auto fd = platform::open_regular_file(path);
  if (!fd && fd.error() == EISDIR)
    return std::unexpected(
        FileViewError{FileViewErrorKind::Directory, path + ": a directory, not a file"});
  if (!fd && fd.error() == ENODEV)
    return std::unexpected(FileViewError{
        FileViewErrorKind::Open, path + ": not a regular file (a device, a pipe or a socket)"});
  if (!fd) return std::unexpected(os_failure(FileViewErrorKind::Open, path, fd.error()));
  auto bytes = platform::read_fd_head(fd->get(), kFileViewReadCap);
  if (!bytes) {
    if (bytes.error() == EISDIR)
      return std::unexpected(
          FileViewError{FileViewErrorKind::Directory, path + ": a directory, not a file"});
    return std::unexpected(os_failure(FileViewErrorKind::Read, path, bytes.error()));
  }
  if (std::memchr(bytes->data(), 0, bytes->size()) != nullptr)
    return std::unexpected(FileViewError{FileViewErrorKind::NotText, path + ": not text"});

  const std::string text = platform::utf8_lossy(*bytes);
  std::uint64_t lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++lines;
  // The wanted line sits in the middle of the window unless the window would pass the end.
  std::uint64_t first = 1;
  if (lines > kFileViewLines && line > kFileViewLines / 2)
    first = std::min(line - kFileViewLines / 2, lines - kFileViewLines + 1);

  std::string out;
  out.reserve(std::min<std::size_t>(text.size() + 8, 240'008));
  push_decimal(first, out);
  std::size_t pos = 0;
  for (std::uint64_t n = 1; n < first; ++n) pos = text.find('\n', pos) + 1;
  for (std::uint64_t shown = 0; shown < kFileViewLines && pos < text.size(); ++shown) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string::npos ? text.size() : nl;
    std::size_t line_end = end;
    if (nl != std::string::npos && line_end > pos && text[line_end - 1] == '\r') --line_end;
    out.push_back('\n');
    out.append(text, pos, line_end - pos);
    pos = end == text.size() ? text.size() : end + 1;
  }
  return out;
}

}  // namespace vx::tui
