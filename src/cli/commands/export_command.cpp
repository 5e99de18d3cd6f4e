// The export branch finds the log the way a resume does, so an id can only
// name a log of this directory's listing.
#include "cli/commands/export_command.h"

#include <fmt/format.h>

#include "cli/exit_status.h"
#include "cli/std_writes.h"
#include "core/session/catalog.h"
#include "core/session/export.h"
#include "core/session/store.h"
#include "core/session/tree.h"
#include "platform/files.h"

namespace vx::cli {

int run_export_command(const std::optional<std::string>& id, ExportFormat format,
                       const platform::EnvLookup& env, const std::string& cwd) {
  const auto data = platform::data_dir(env);
  if (!data) {
    print_error("the session directory was not found: nowhere to look");
    return kExitFailed;
  }
  const std::string dir = platform::sessions_dir(*data, cwd).string();
  std::optional<std::string> path;
  if (id) {
    path = core::session::find_session_log(dir, *id);
    if (!path) {
      print_error(fmt::format("there is no session `{}` for this directory", *id));
      return kExitFailed;
    }
  } else {
    path = core::session::most_recent_session(dir);
    if (!path) {
      print_error("there are no sessions in this directory yet");
      return kExitFailed;
    }
  }
  auto tree = core::session::open_session_tree(*path);
  if (!tree) {
    print_error(fmt::format("{}: {}", *path, tree.error().message));
    return kExitFailed;
  }
  if (tree->entries.empty()) {
    print_error(fmt::format("{}: the session is empty", *path));
    return kExitFailed;
  }
  auto text =
      core::session::export_session(*tree, tree->entries.back().id, format == ExportFormat::Html);
  if (!text) {
    print_error(fmt::format("{}: {}", *path, text.error().message));
    return kExitFailed;
  }
  write_stdout(*text);
  return kExitOk;
}

}  // namespace vx::cli
