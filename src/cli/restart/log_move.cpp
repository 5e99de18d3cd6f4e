#include "cli/restart/log_move.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/session/catalog.h"
#include "core/session/fileio.h"
#include "core/session/index.h"
#include "platform/files.h"

namespace vx::cli {

namespace {

// The log's index goes with it; one that cannot is removed and rebuilt when
// it is needed.
void move_index(const std::string& from_log, const std::string& to_log) {
  const std::string from = core::session::session_index_path(from_log);
  if (::access(from.c_str(), F_OK) == 0 &&
      ::rename(from.c_str(), core::session::session_index_path(to_log).c_str()) != 0)
    (void)::unlink(from.c_str());
}

}  // namespace

std::expected<std::optional<std::string>, std::string> move_session_log(const std::string& log_path,
                                                  const std::filesystem::path& data,
                                                  const std::string& into) {
  const std::filesystem::path log(log_path);
  const std::string name = log.filename().string();
  struct stat st {};
  if (name.empty() || name == "." || name == ".." || ::lstat(log_path.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return std::unexpected(fmt::format("`{}` is no session's log", log_path));
  const std::filesystem::path dir = platform::sessions_dir(data, into);
  const std::string target = (dir / name).string();
  if (target == log_path) return std::nullopt;
  struct stat there {};
  if (::lstat(target.c_str(), &there) == 0)
    return std::unexpected(fmt::format("`{}` is there already: nothing was moved", target));
  // The sessions directories hold what the person said: private, whatever
  // the umask lets through.
  if (auto made = core::session::make_private_dirs(dir.string()); !made)
    return std::unexpected(fmt::format("`{}`: {}", dir.string(), made.error().message));
  if (::rename(log_path.c_str(), target.c_str()) != 0)
    return std::unexpected(fmt::format("`{}`: {}", target, std::strerror(errno)));
  move_index(log_path, target);
  core::session::update_catalog_entry(target, core::session::wall_ms_now());
  return target;
}

void move_session_log_back(const std::string& moved, const std::string& log_path) {
  if (::rename(moved.c_str(), log_path.c_str()) != 0) return;
  move_index(moved, log_path);
  core::session::update_catalog_entry(log_path, core::session::wall_ms_now());
}

}  // namespace vx::cli
