// Probing the outside agent programs for `doctor`.
#include "cli/agents/probes.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <tuple>

#include <fmt/ranges.h>

#include "cli/agents/homes.h"
#include "cli/claude_home/registry.h"
#include "cli/agents/programs.h"
#include "cli/run/claude_backend.h"
#include "core/child_env.h"
#include "core/claude_code/init_exchange.h"
#include "core/lang/lang.h"
#include "core/env.h"
#include "platform/process.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::cli {
namespace {

namespace fs = std::filesystem;
namespace cc = core::claude_code;

std::optional<std::string> find_program(const std::string& name, const platform::EnvLookup& env) {
  std::error_code ec;
  if (name.find('/') != std::string::npos)
    return fs::exists(name, ec) ? std::optional<std::string>(name) : std::nullopt;
  if (auto found = find_in_path(name, env)) return found->string();
  return std::nullopt;
}

// The names beside the program that read as versions, rising: installs kept to roll back to.
std::vector<std::string> version_names(const fs::path& dir) {
  std::vector<std::pair<cc::ClaudeVersion, std::string>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!platform::utf8_is_valid(name)) continue;
    if (auto v = cc::parse_claude_version(name)) found.emplace_back(*v, name);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  for (auto& [v, name] : found) names.push_back(std::move(name));
  return names;
}

// The version `--version` reports, or the error text; the providers' keys never reach it.
std::pair<std::string, bool> program_version(const std::string& program) {
  platform::SpawnSpec spec;
  spec.program = program;
  spec.args = {"--version"};
  spec.env = platform::Environment::of_process();
  core::scrub_provider_env(spec.env);
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(10);
  options.output_limit = 4096;
  auto r = platform::run_process(spec, options);
  const std::string asked = "`" + program + " --version`";
  if (!r) return {asked + " did not start: " + r.error().message, false};
  const std::string out = platform::utf8_lossy(r->out);
  std::string_view rest = platform::trim_unicode_space_lenient(out);
  size_t end = 0;
  while (end < rest.size()) {
    size_t next = end;
    if (platform::is_unicode_space(platform::decode_utf8_lenient(rest, next))) break;
    end = next;
  }
  const std::string word(rest.substr(0, end));
  if (cc::parse_claude_version(word)) return {word, true};
  return {asked + " said " + std::string(rest), false};
}

std::string sign_in_advice(const std::string& account) {
  if (account.find('/') != std::string::npos) return "vexmoor login " + account;
  return "run `claude`, then /login";
}

}  // namespace

std::expected<ClaudeCodeReport, std::string> doctor_claude_code_probe(
    const platform::EnvLookup& env, const core::AccountAddress& address, bool latest) {
  ClaudeCodeReport r;
  r.account = address.text();
  if (auto refused = check_claude_account_usable(r.account, env)) return std::unexpected(*refused);
  r.program = claude_config_override(env);
  r.pinned = !env.lookup("VEXMOOR_CLAUDE") && r.program != "claude";
  r.found = find_program(r.program, env);
  if (r.found) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(*r.found, ec);
    if (!ec) {
      r.canonical = canonical.string();
      if (canonical.has_parent_path()) {
        r.rollback_dir = canonical.parent_path().string();
        r.rollback = version_names(canonical.parent_path());
      }
    }
  }
  std::tie(r.version, r.version_ok) = program_version(r.found.value_or(r.program));
  if (auto slot = find_claude_slot(env, address)) r.slot_email = slot->email;
  auto report = core::claude_init_exchange(claude_code_settings(r.account, "claude-sonnet-5", env));
  if (report) {
    r.account_answer = report->answer;
    r.model_count = report->model_count;
  } else {
    r.handshake_failure = std::move(report.error());
  }
  for (std::string_view key : {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN"})
    if (auto v = core::process_env().lookup(key); v && !v->empty()) r.keys.emplace_back(key);
  r.latest_asked = latest;
  return r;
}

int print_claude_code_report(const ClaudeCodeReport& report, std::string& out) {
  out += report.account + "\n";
  std::string program = report.program;
  if (report.pinned) program += " (claude_code_program: pinned for vexmoor)";
  if (report.found && *report.found != report.program) program += " → " + *report.found;
  if (report.canonical) program += " → " + *report.canonical;
  if (!report.found) program += " — not found: Claude Code is to be installed";
  out += "  program    " + platform::terminal_safe_text(program).str() + "\n";

  int code = 0;
  std::string version = report.version;
  const auto floor = cc::parse_claude_version(cc::kClaudeVersionFloor);
  const auto checked = cc::parse_claude_version(cc::kClaudeVersionChecked);
  const auto have = report.version_ok ? cc::parse_claude_version(report.version) : std::nullopt;
  if (!have) {
    code |= 1;
  } else if (*have < *floor) {
    version += fmt::format(" — older than vexmoor needs ({}): `claude update`", cc::kClaudeVersionFloor);
    code |= 1;
  } else if (*have == *checked) {
    version += fmt::format(" — the one checked (floor {})", cc::kClaudeVersionFloor);
  } else if (*have < *checked) {
    version += fmt::format(" — older than the one checked, {}, above the floor {}",
                           cc::kClaudeVersionChecked, cc::kClaudeVersionFloor);
  } else {
    version += fmt::format(" — newer than the one checked, {}: a failure of the protocol may "
                           "be this (`ctest -R ClaudeCode`)",
                           cc::kClaudeVersionChecked);
  }
  out += "  version    " + platform::terminal_safe_text(version).str() + "\n";

  std::vector<std::string> rollback;
  for (const auto& name : report.rollback)
    if (!report.version_ok || name != report.version) rollback.push_back(name);
  if (!rollback.empty())
    out += fmt::format("  rollback   {} · for vexmoor alone: claude_code_program = \"{}\"\n",
                       fmt::join(rollback, ", "),
                       platform::terminal_safe_text(
                           (fs::path(report.rollback_dir) / rollback.back()).string())
                           .str());

  std::string handshake;
  if (report.handshake_failure) {
    ai::provider_failure_text(*report.handshake_failure, handshake);
    code |= report.handshake_failure->kind == cc::ClaudeFailure::SignIn ? 4 : 1;
  } else if (auto bad = cc::check_init_account(*report.account_answer, report.slot_email)) {
    ai::provider_failure_text(*bad, handshake);
    handshake += " · sign in: " + sign_in_advice(report.account);
    code |= bad->kind == cc::ClaudeFailure::SignIn ? 4 : 1;
  } else {
    const auto& a = *report.account_answer;
    handshake = "signed in as " + (a.email.empty() ? std::string("(no address named)") : a.email);
    if (!a.subscription.empty()) handshake += " · " + a.subscription;
    if (!a.organization.empty()) handshake += " · " + a.organization;
    handshake += fmt::format(" · {} models", report.model_count);
  }
  out += "  handshake  " + platform::terminal_safe_text(handshake).str() + "\n";
  for (const auto& key : report.keys)
    out += "  keys       " + key + " is set aside: claude-code pays by the subscription\n";
  if (report.latest_asked)
    out += fmt::format("  {}{}\n", core::translate("latest     "),
                       core::translate("not asked: this build cannot ask yet"));
  out += fmt::format("verdict: {}\n", code == 0   ? "ok"
                                      : code == 4 ? "a sign-in is needed"
                                                  : "something is to be done");
  return code == 5 ? 4 : code;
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
