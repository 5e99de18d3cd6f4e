// The doctor command.
#include "cli/agents/doctor.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "cli/agents/probes.h"
#include "cli/agents/programs.h"
#include "cli/commands/self_install.h"
#include "cli/std_writes.h"
#include "core/accounts/account.h"
#include "core/env.h"
#include "core/lang/lang.h"
#include "core/update/install.h"
#include "platform/files.h"
#include "platform/landlock.h"

namespace vx::cli {
namespace {

namespace fs = std::filesystem;

// claude.ai is the web service of Claude Code's maker, which --latest asks.
constexpr std::string_view kUsage =
    "usage: vexmoor doctor claude-code [ACCOUNT] [--latest]\n"
    "the person's claude without a model: the program, its version against the\n"
    "one checked, the versions to roll back to, and the handshake — whom it is\n"
    "signed in as; --latest also asks claude.ai for the latest version\n"
    "vexmoor doctor muse: whether your muse is found, nothing started\n"
    "vexmoor doctor antigravity: whether your agy is found, nothing started\n"
    "vexmoor doctor versions [--prune]: vexmoor's installed versions, which are\n"
    "surplus; --prune removes them";

CommandOutput usage(int status) {
  return {fmt::format("{}\n", doctor_usage()), {}, status};
}

CommandOutput versions_report(const platform::EnvLookup& env, const fs::path& cwd, bool prune) {
  CommandOutput r;
  const std::optional<fs::path> data = platform::data_dir(env);
  if (!data) return {"no data directory: set HOME\n", {}, 1};
  const std::optional<fs::path> bin = core::install_bin_dir(env);
  if (!bin) return {"no HOME: set it, or VEXMOOR_BIN_DIR\n", {}, 1};
  const core::InstallPaths paths = *core::install_paths_of(env, cwd);
  const fs::path& data_abs = paths.data;
  const std::optional<std::string> current = core::current_version_name(paths);
  const std::vector<std::string> surplus = core::versions_to_prune(paths);
  for (const core::VersionEntry& entry : core::list_version_entries(data_abs)) {
    const std::string& release = entry.name;
    std::string_view label = core::translate("kept: to roll back to, or your own build");
    if (release == current)
      label = core::translate("current");
    else if (std::find(surplus.begin(), surplus.end(), release) != surplus.end())
      label = core::translate("surplus");
    r.out += fmt::format("  {}  {}\n", release, label);
  }
  const std::string_view nothing = core::translate("nothing surplus\n");
  if (surplus.empty()) {
    r.out += nothing;
    return r;
  }
  if (!prune) {
    r.out += fmt::format(
        fmt::runtime(core::translate("{} surplus: vexmoor doctor versions --prune removes them\n")),
        surplus.size());
    return r;
  }
  auto removed = core::remove_surplus_versions(paths);
  if (!removed) {
    r.out += removed.error() + "\n";
    r.status = 1;
    return r;
  }
  if (removed->empty())
    r.out += nothing;
  else
    r.out += fmt::format(fmt::runtime(core::translate("removed: {}\n")), fmt::join(*removed, ", "));
  return r;
}

}  // namespace

std::string_view doctor_usage() {
  return core::translate(kUsage);
}

namespace {

CommandOutput doctor_report(std::span<const std::string> words, const platform::EnvLookup& env,
                            const fs::path& cwd) {
  auto has = [&](std::string_view flag) {
    return std::find(words.begin(), words.end(), flag) != words.end();
  };
  const bool latest = has("--latest"), prune = has("--prune"), help = has("--help");
  std::vector<std::string_view> positional;
  for (const std::string& w : words)
    if (w.size() < 2 || !w.starts_with("--")) positional.push_back(w);

  if (positional.size() == 1 && positional[0] == "versions" && !help)
    return versions_report(env, cwd, prune);
  if (positional.empty() || positional.size() > 2) return usage(1);
  std::string target(positional[0]);
  if (positional.size() == 2)
    target = positional[1].find('/') != std::string_view::npos
                 ? std::string(positional[1])
                 : fmt::format("{}/{}", positional[0], positional[1]);

  auto address = core::parse_account_address(target);
  // The account parser leaves the provider's characters alone; here a
  // provider with white space or control characters in it names nothing the
  // doctor could check, and the person is told so rather than shown only the
  // usage. The model-name check is the same rule.
  if (address && !core::check_model_name(address->provider))
    address = std::unexpected(std::string());
  if (!address)
    return {fmt::format(fmt::runtime(core::translate("{}: not an address\n{}\n")), target,
                        doctor_usage()),
            {},
            1};
  CommandOutput r;
  if (address->provider == "claude-code") {
    if (help) return usage(1);
    auto report = doctor_claude_code_probe(env, *address, latest);
    if (!report) return {report.error() + "\n", {}, 1};
    r.status = print_claude_code_report(*report, r.out);
  } else if (address->provider == "antigravity") {
    if (help) return usage(1);
    r.status = doctor_antigravity(env, r.out);
  } else if (address->provider == "muse") {
    if (help) return usage(1);
    if (auto missing = find_muse_binary(env)) {
      r.out = fmt::format("  {}muse: {} · {}\n", core::translate("program    "),
                          core::translate("missing"), *missing);
      r.status = 1;
    } else {
      r.out =
          fmt::format("  {}muse: {}\n", core::translate("program    "), core::translate("found"));
    }
  } else {
    return usage(1);
  }
  return r;
}

}  // namespace

CommandOutput run_doctor(std::span<const std::string> words, const platform::EnvLookup& env,
                         const fs::path& cwd, int landlock_abi) {
  CommandOutput r = doctor_report(words, env, cwd);
  if (landlock_abi < 1)
    r.out.insert(0, core::translate("  kernel     no Landlock: commands judged read-only run "
                                    "without the kernel's second wall\n"));
  return r;
}

int run_doctor_command(std::span<const std::string> words) {
  const CommandOutput r =
      run_doctor(words, core::process_env(), fs::path(platform::current_dir_or_dot()),
                 platform::landlock_abi());
  write_stdout(r.out);
  return r.status;
}

}  // namespace vx::cli
