// The file view loader: the body of the background job that shows a clicked file name, a
// window of at most 3,000 lines around the wanted line.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace vx::tui {

// Bytes read at most, and lines shown at most.
inline constexpr std::size_t kFileViewReadCap = 4'194'304;
inline constexpr std::uint64_t kFileViewLines = 3'000;

enum class FileViewErrorKind { Open, Read, Directory, NotText };

struct FileViewError {
  FileViewErrorKind kind = FileViewErrorKind::Open;
  std::string message;  // for the person: the path, a colon and what is wrong
};

// The number of the first line shown, then a line feed and each shown line without its
// ending (LF or CR LF). The first 4 MiB are read; a file holding a NUL byte there is refused
// as not text; invalid UTF-8 shows as U+FFFD. `line` 0 means none was named. A relative path
// resolves against the working directory. Safe on any thread; touches nothing else.
[[nodiscard]] std::expected<std::string, FileViewError> load_file_view(const std::string& path,
                                                                       std::uint64_t line);

}  // namespace vx::tui
