// Probing the outside agent programs for `doctor`.
#include "cli/agent_probes.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "cli/agent_homes.h"
#include "cli/programs.h"
#include "core/lang.h"
#include "platform/process.h"
#include "platform/unicode_space.h"

namespace vx::cli {
namespace {

std::optional<std::string> program_path(const platform::EnvLookup& env) {
  const std::string candidate = claude_config_override(env);
  if (candidate.find('/') != std::string::npos) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    return std::nullopt;
  }
  if (auto found = find_in_path(candidate, env)) return found->string();
  return std::nullopt;
}

// The first line of the program's answer to --version, asked with only PATH and HOME: the
// keys of providers never reach it.
std::optional<std::string> program_version(const std::string& program,
                                           const platform::EnvLookup& env) {
  platform::SpawnSpec spec;
  spec.program = program;
  spec.args = {"--version"};
  for (std::string_view name : {"PATH", "HOME", "CLAUDE_CONFIG_DIR"})
    if (auto v = env.lookup(name)) spec.env.set(name, *v);
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(10);
  options.output_limit = 4096;
  auto r = platform::run_process(spec, options);
  if (!r || r->timed_out || !r->exited() || r->code() != 0) return std::nullopt;
  std::string_view line = std::string_view(r->out).substr(0, r->out.find('\n'));
  line = platform::trim_unicode_space_lenient(line);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

}  // namespace

std::expected<ClaudeCodeReport, std::string> doctor_claude_code_probe(
    const platform::EnvLookup& env, const core::AccountAddress& address, bool latest) {
  auto program = program_path(env);
  if (!program)
    return std::unexpected("`claude` is not found: put it on PATH or name it in VEXMOOR_CLAUDE");
  ClaudeCodeReport r;
  r.account = address.text();
  r.program = *program;
  r.version = program_version(*program, env);
  if (!address.alias) r.signed_in = claude_home_email(env);
  r.latest_asked = latest;
  return r;
}

int print_claude_code_report(const ClaudeCodeReport& report, std::string& out) {
  out += fmt::format("  {}{}\n", core::translate("program    "), report.program);
  out += fmt::format("  {}{}\n", core::translate("version    "),
                     report.version
                         ? *report.version
                         : std::string(core::translate("unknown: it did not answer --version")));
  out +=
      fmt::format("  {}{}\n", core::translate("signed in  "),
                  report.signed_in ? *report.signed_in : std::string(core::translate("not known")));
  if (report.latest_asked)
    out += fmt::format("  {}{}\n", core::translate("latest     "),
                       core::translate("not asked: this build cannot ask yet"));
  return 0;
}

int doctor_antigravity(const platform::EnvLookup& env, std::string& out) {
  if (auto missing = find_agy_binary(env)) {
    out += fmt::format("  {}agy: {} · {}\n", core::translate("program    "),
                       core::translate("missing"), *missing);
    return 1;
  }
  out += fmt::format("  {}agy: {}\n", core::translate("program    "), core::translate("found"));
  return 0;
}

}  // namespace vx::cli
