// The `.git` entry nearest above the directory decides: a directory is the git
// directory; a file must say "gitdir: PATH", relative paths taken from the
// file's own directory.
#include "core/git/git_dir.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/account.h"
#include "platform/files.h"
#include "platform/unicode_space.h"

namespace vx::core::git {
namespace {

namespace fs = std::filesystem;

bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> resolve_git_dir(const std::string& dir) {
  std::error_code ec;
  fs::path cur = fs::absolute(dir, ec);
  if (ec) return std::optional<std::string>();
  cur = cur.lexically_normal();
  for (;;) {
    const fs::path dot = cur / ".git";
    struct stat st {};
    if (::lstat(dot.c_str(), &st) == 0) {
      if (is_dir(dot)) return std::optional<std::string>(dot.string());
      auto text = platform::read_file_text(dot.string());
      std::string_view t = text ? platform::trim_unicode_space_lenient(*text) : std::string_view();
      if (!t.starts_with("gitdir:"))
        return std::unexpected(fmt::format("{}: not a git directory reference", dot.string()));
      fs::path target = fs::path(std::string(platform::trim_unicode_space_lenient(t.substr(7))));
      if (target.is_relative()) target = cur / target;
      target = target.lexically_normal();
      if (!is_dir(target))
        return std::unexpected(
            fmt::format("{}: the git directory {} does not exist", dot.string(), target.string()));
      return std::optional<std::string>(target.string());
    }
    if (!cur.has_relative_path()) return std::optional<std::string>();
    cur = cur.parent_path();
  }
}

}  // namespace vx::core::git
