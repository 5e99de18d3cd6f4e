// The self-install command.
#include "cli/commands/self_install.h"

#include <fmt/format.h>

#include "ai/transport/http_message.h"
#include "cli/agents/homes.h"
#include "cli/std_writes.h"
#include "core/env.h"
#include "core/lang/lang.h"
#include "core/update/install.h"
#include "platform/files.h"
#include "platform/text/strings.h"

namespace vx::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "vexmoor self-install — install this binary as the command\n"
    "\n"
    "  vexmoor self-install [--keep N]   N earlier versions are kept (1)\n"
    "\n"
    "The build goes to <data>/versions/<release>/ and the command in\n"
    "$VEXMOOR_BIN_DIR, else $XDG_BIN_HOME, else ~/.local/bin (on Windows\n"
    "%LOCALAPPDATA%\\Programs\\vexmoor) points at it; running sessions offer\n"
    "/restart. The site's installers run it after checking the download.\n";

// Paths are the same when their components are.
bool same_dir(const fs::path& a, const fs::path& b) {
  auto strip = [](fs::path p) {
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
  };
  return strip(a) == strip(b);
}

std::string path_note(const platform::EnvLookup& env, const fs::path& dir) {
  if (auto path = env.lookup("PATH")) {
    std::string_view rest = *path;
    while (true) {
      const size_t colon = rest.find(':');
      if (same_dir(fs::path(rest.substr(0, colon)), dir)) return {};
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  std::string entry = dir.string();
  if (auto home = env_nonempty(env, "HOME");
      home && same_dir(fs::path(*home) / ".local" / "bin", dir))
    entry = "$HOME/.local/bin";
  return fmt::format(
      "vexmoor: {} is not on your PATH; add it (to ~/.profile, ~/.bashrc or ~/.zshrc):\n\n"
      "    export PATH=\"{}:$PATH\"\n\n",
      dir.string(), entry);
}

}  // namespace

std::string_view self_install_usage() {
  return core::translate(kUsage);
}

CommandOutput run_self_install(const SelfInstallRun& run) {
  CommandOutput r;
  uint64_t keep = 1;
  for (size_t i = 0; i < run.words.size(); ++i) {
    const std::string& w = run.words[i];
    std::string error;
    if (w == "help" || w == "-h" || w == "--help") {
      r.out = self_install_usage();
      return r;
    }
    if (w == "--keep") {
      if (i + 1 == run.words.size()) {
        error = core::translate("--keep wants a number");
      } else if (auto n = platform::parse_plus_decimal(run.words[++i])) {
        keep = *n;
        continue;
      } else {
        error = fmt::format(fmt::runtime(core::translate("--keep {}: not a number")), run.words[i]);
      }
    } else {
      error = fmt::format(fmt::runtime(core::translate("{}: not an argument of self-install")), w);
    }
    r.err = fmt::format("vexmoor: {}\n\n{}\n", error, self_install_usage());
    r.status = 2;
    return r;
  }

  auto fail = [&](std::string_view sentence) {
    r.err = fmt::format("vexmoor: self-install: {}\n", sentence);
    r.status = 1;
    return r;
  };
  if (!run.executable)
    return fail(fmt::format("where this binary lies: {}", run.executable.error()));
  std::optional<core::BuildStamp> stamp;
  if (run.stamp) stamp = core::parse_build_stamp(*run.stamp);
  if (!stamp) return fail("this build carries no stamp");
  const std::optional<fs::path> data = platform::data_dir(*run.env);
  if (!data) return fail("no data directory: set HOME");
  const std::optional<fs::path> bin = core::install_bin_dir(*run.env);
  if (!bin) return fail("no HOME: set it, or VEXMOOR_BIN_DIR");
  const core::InstallPaths paths = *core::install_paths_of(*run.env, run.cwd);
  const fs::path bin_abs = paths.command.parent_path();

  auto report = core::self_install(paths, *run.executable, keep, {stamp->ch, "site"});
  if (!report) return fail(report.error());
  r.out = fmt::format("vexmoor: {}\n", *report);
  r.out += path_note(*run.env, bin_abs);
  r.out += core::translate("vexmoor: run: vexmoor\n");
  return r;
}

int run_self_install_command(std::span<const std::string> words, std::string_view stamp) {
  SelfInstallRun run{words, &core::process_env(), running_executable(), stamp,
                     fs::path(platform::current_dir_or_dot())};
  const CommandOutput r = run_self_install(run);
  if (!r.out.empty()) write_stdout(r.out);
  if (!r.err.empty()) write_stderr(r.err);
  return r.status;
}

std::expected<fs::path, std::string> running_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return p;
}

}  // namespace vx::cli
