// The `.git` entry nearest above the directory decides: a directory is the git
// directory; a file must say "gitdir: PATH", relative paths taken from the
// file's own directory.
#include "core/git/git_dir.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/accounts/account.h"
#include "platform/files.h"
#include "platform/text/unicode_space.h"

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

std::optional<GitDirs> git_common_dir(const std::string& dir) {
  fs::path cur(dir);
  for (;;) {
    struct stat st {};
    if (::stat((cur / ".git").c_str(), &st) == 0) break;
    if (!cur.has_relative_path() || cur.parent_path() == cur) return std::nullopt;
    cur = cur.parent_path();
  }
  const fs::path dot = cur / ".git";
  struct stat st {};
  if (::stat(dot.c_str(), &st) != 0) return std::nullopt;
  fs::path git_dir = dot;
  if (!S_ISDIR(st.st_mode)) {
    auto text = platform::read_file_text(dot.string());
    if (!text) return std::nullopt;
    std::string_view t = platform::trim_unicode_space_lenient(*text);
    if (t.size() <= 6 || !t.starts_with("gitdir:")) return std::nullopt;
    git_dir = cur / fs::path(std::string(platform::trim_unicode_space_lenient(t.substr(7))));
  }
  fs::path common = git_dir;
  if (auto text = platform::read_file_text((git_dir / "commondir").string()))
    common = git_dir / fs::path(std::string(platform::trim_unicode_space_lenient(*text)));
  return GitDirs{cur.string(), git_dir.string(), common.string()};
}

std::vector<std::string> subdirectories(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const fs::file_status st = it->symlink_status(type_ec);
    if (!type_ec && fs::is_directory(st)) out.push_back(it->path().string());
  }
  return out;
}

std::vector<std::string> ref_watch_dirs(const std::string& dir) {
  std::vector<std::string> out{dir};
  for (std::string& sub : subdirectories(dir)) out.push_back(std::move(sub));
  return out;
}

}  // namespace vx::core::git
