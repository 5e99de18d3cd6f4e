// The occupancy and worktree threads of the session start-up.
#include "tui/host/startup_threads.h"

#include <fmt/format.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "core/git/git_dir.h"
#include "core/session/occupancy.h"
#include "platform/files.h"
#include "platform/text/unicode_space.h"

namespace vx::tui {
namespace {

namespace fs = std::filesystem;

// The directory at or above `dir` that holds the `.git` entry.
std::string work_tree_of(const std::string& dir) {
  std::error_code ec;
  fs::path cur = fs::absolute(dir, ec).lexically_normal();
  if (ec) return dir;
  for (;;) {
    struct stat st {};
    if (::lstat((cur / ".git").c_str(), &st) == 0) return cur.string();
    if (!cur.has_relative_path()) return dir;
    cur = cur.parent_path();
  }
}

// A linked worktree's git directory names the repository's in `commondir`.
std::string common_dir_of(const std::string& git_dir) {
  auto text =
      platform::read_file_text(fs::path(git_dir) / "commondir", core::git::kGitPointerFileBytes);
  if (!text) return git_dir;
  fs::path p(std::string(platform::trim_unicode_space_lenient(*text)));
  if (p.empty()) return git_dir;
  if (p.is_relative()) p = fs::path(git_dir) / p;
  return p.lexically_normal().string();
}

OccupancyAnswer occupancy_answer(std::optional<std::string> dir) {
  if (!dir) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return OccupancyFailed{fmt::format("the current directory cannot be read: {}", ec.message())};
    dir = cwd.string();
  }
  auto git_dir = core::git::resolve_git_dir(*dir);
  if (!git_dir) return OccupancyFailed{std::move(git_dir.error())};
  if (!*git_dir) return OccupancyNotInCheckout{};
  // The checkout's own git directory: two worktrees of one repository keep
  // two registries.
  auto hold = core::session::occupancy_register(**git_dir, std::nullopt);
  if (!hold) return OccupancyFailed{std::move(hold.error().message)};
  OccupancyRegistered r;
  r.work_tree = work_tree_of(*dir);
  r.common_dir = common_dir_of(**git_dir);
  r.git_dir = std::move(**git_dir);
  r.others = hold->others;
  r.lock = std::move(hold->slot);
  return r;
}

}  // namespace

void register_occupancy(std::shared_ptr<OccupancyChannel> answer, std::optional<std::string> dir) {
  // A receiver that has gone refuses the answer, and dropping it here
  // releases the registration at once.
  (void)answer->send(occupancy_answer(std::move(dir)));
  answer->close();
}

void reserve_worktree_thread(std::shared_ptr<WorktreeChannel> answer, std::string dir,
                             std::optional<std::string> name) {
  (void)answer->send(core::git::reserve_worktree(core::git::run_git_quiet,
                                                 core::git::git_fetch_background, dir, name));
  answer->close();
}

std::expected<void, std::string> spawn_startup_thread(const char* name, std::function<void()> body) {
  struct Start {
    std::string name;
    std::function<void()> body;
  };
  auto* start = new Start{name, std::move(body)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupThreadStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<Start> s(static_cast<Start*>(arg));
        pthread_setname_np(pthread_self(), s->name.substr(0, 15).c_str());
        s->body();
        return nullptr;
      },
      start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return std::unexpected(fmt::format("failed to spawn thread: {}", std::strerror(rc)));
  }
  return {};
}

}  // namespace vx::tui
