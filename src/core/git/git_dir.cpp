// The `.git` entry nearest above the directory decides: a directory is the git
// directory; a file must say "gitdir: PATH", relative paths taken from the
// file's own directory.
#include "core/git/git_dir.h"

#include <sys/stat.h>

#include <cerrno>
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

// One line end at the close is the writer's; anything else in the reference
// is part of the path, as git reads it.
std::string_view drop_line_end(std::string_view t) {
  if (t.ends_with("\r\n"))
    t.remove_suffix(2);
  else if (t.ends_with('\n'))
    t.remove_suffix(1);
  return t;
}

std::string error_text(const std::error_code& ec) {
  return ec.message();
}

}  // namespace

std::expected<std::optional<std::string>, std::string> resolve_git_dir(const std::string& dir) {
  std::error_code ec;
  fs::path cur = fs::canonical(dir, ec);
  if (ec) return std::unexpected(error_text(ec));
  fs::path candidate;
  for (;;) {
    const fs::path dot = cur / ".git";
    fs::file_status st = fs::symlink_status(dot, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(error_text(ec));
    if (!ec && fs::exists(st)) {
      if (fs::is_symlink(st)) {
        st = fs::status(dot, ec);
        if (ec) return std::unexpected(error_text(ec));
      }
      if (fs::is_directory(st)) {
        candidate = dot;
        break;
      }
      auto text = platform::read_file_text(dot.string(), kGitPointerFileBytes);
      if (!text) return std::unexpected(text.error().message);
      std::string_view t = *text;
      // A bare "gitdir: " would name the checkout's own top as its git
      // directory, and the session's files would land among the project's.
      if (t.size() <= 7 || !t.starts_with("gitdir: "))
        return std::unexpected(std::string("invalid .git directory reference"));
      std::string_view rest = drop_line_end(t.substr(8));
      if (rest.empty()) return std::unexpected(std::string("invalid .git directory reference"));
      candidate = cur / fs::path(std::string(rest));
      break;
    }
    if (!cur.has_relative_path()) return std::optional<std::string>();
    cur = cur.parent_path();
  }
  fs::path git_dir = fs::canonical(candidate, ec);
  if (ec) return std::unexpected(error_text(ec));
  if (!is_dir(git_dir)) return std::unexpected(std::string("the Git directory is not a directory"));
  // A linked worktree's shared directory must be readable too, or the
  // repository is only half there.
  auto common = platform::read_file_text((git_dir / "commondir").string(), kGitPointerFileBytes);
  if (common) {
    std::string_view rest = drop_line_end(*common);
    if (rest.empty()) return std::unexpected(std::string("empty Git common directory reference"));
    (void)fs::canonical(git_dir / fs::path(std::string(rest)), ec);
    if (ec) return std::unexpected(error_text(ec));
  } else if (common.error().sys_errno != ENOENT) {
    return std::unexpected(common.error().message);
  }
  return std::optional<std::string>(git_dir.string());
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
    auto text = platform::read_file_text(dot.string(), kGitPointerFileBytes);
    if (!text) return std::nullopt;
    std::string_view t = platform::trim_unicode_space_lenient(*text);
    if (t.size() <= 6 || !t.starts_with("gitdir:")) return std::nullopt;
    git_dir = cur / fs::path(std::string(platform::trim_unicode_space_lenient(t.substr(7))));
  }
  fs::path common = git_dir;
  if (auto text = platform::read_file_text((git_dir / "commondir").string(), kGitPointerFileBytes))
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
