// Finding a program on PATH.
#include "platform/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vx::platform {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> find_in_path(std::string_view name,
                                        std::optional<std::string_view> path_value) {
  const bool plain =
      !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
  if (!plain) {
    std::string p(name);
    if (!p.empty() && is_executable_file(p)) return p;
    return std::nullopt;
  }
  if (!path_value) return std::nullopt;
  std::string_view rest = *path_value;
  for (;;) {
    const size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry[0] == '/') {
      std::string joined(entry);
      if (joined.back() != '/') joined += '/';
      joined += name;
      if (is_executable_file(joined)) return joined;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace vx::platform
