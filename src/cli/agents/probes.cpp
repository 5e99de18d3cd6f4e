// Probing the outside agent programs for `doctor`.
#include "cli/agents/probes.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <tuple>

#include "ai/transport/http.h"
#include "ai/transport/http_error.h"
#include "ai/transport/url.h"
#include "cli/agents/homes.h"
#include "cli/agents/programs.h"
#include "cli/claude_home/registry.h"
#include "cli/run/claude_backend.h"
#include "core/child_env.h"
#include "core/claude_code/init_exchange.h"
#include "core/env.h"
#include "core/lang/lang.h"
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

// A body as it came, for a line of the report: in double quotes, escaped.
std::string quoted_body(std::string_view text) {
  std::string plain;
  for (char c : text) {
    if (c == '"' || c == '\\') plain += '\\';
    plain += c;
  }
  return "\"" + platform::escape_control_chars(plain) + "\"";
}

// Patch releases of one minor version past which a pinned program may be refused.
constexpr uint32_t kPinnedPatchesBehind = 20;

}  // namespace

std::string claude_release_site(const platform::EnvLookup& env) {
  auto site = env.lookup("VEXMOOR_CLAUDE_RELEASES");
  if (!site || site->empty()) return "https://downloads.claude.ai/claude-code-releases";
  while (site->ends_with('/')) site->pop_back();
  return *site;
}

std::expected<std::string, std::string> query_claude_release(std::string_view site,
                                                             std::string_view channel) {
  const std::string address = fmt::format("{}/{}", site, channel);
  std::string error;
  auto url = ai::parse_url(address);
  if (!url) {
    ai::format_http_error(url.error(), error);
    return std::unexpected(error);
  }
  ai::HttpClient client(std::move(*url));
  // The transport fails an answer past its cap, so a page of a few KiB (a 404 of a web
  // server) is read whole and cut here: the report shows only its start.
  auto answer = ai::http_request(client, "GET", {}, {}, 65536, std::chrono::seconds(15));
  if (!answer) {
    ai::format_http_error(answer.error(), error);
    return std::unexpected(error);
  }
  if (answer->body.size() > 256) answer->body.resize(256);
  const std::string body = platform::utf8_lossy(answer->body);
  const std::string text(platform::trim_unicode_space_lenient(body));
  if (answer->status == 200 && cc::parse_claude_version(text)) return text;
  return std::unexpected(fmt::format("{}: {} {}", address, answer->status, quoted_body(text)));
}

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
  if (latest) {
    const std::string site = claude_release_site(env);
    auto newest = query_claude_release(site, "latest");
    auto stable = newest ? query_claude_release(site, "stable") : newest;
    if (!newest)
      r.latest_error = newest.error();
    else if (!stable)
      r.latest_error = stable.error();
    else
      std::tie(r.latest, r.stable) = std::pair(*newest, *stable);
  }
  return r;
}

int print_claude_code_report(const ClaudeCodeReport& report, std::string& out) {
  const auto tr = [](std::string_view english) { return core::translate(english); };
  const auto trf = [](std::string_view english) { return fmt::runtime(core::translate(english)); };
  out += report.account + "\n";
  std::string program = report.program;
  if (report.pinned) program += tr(" (claude_code_program: pinned for vexmoor)");
  if (report.found && *report.found != report.program) program += " → " + *report.found;
  if (report.canonical) program += " → " + *report.canonical;
  if (!report.found) program += tr(" — not found: Claude Code is to be installed");
  out += fmt::format("  {}{}\n", tr("program    "), platform::terminal_safe_text(program).str());

  int code = 0;
  std::string version = report.version;
  const auto floor = cc::parse_claude_version(cc::kClaudeVersionFloor);
  const auto checked = cc::parse_claude_version(cc::kClaudeVersionChecked);
  const auto have = report.version_ok ? cc::parse_claude_version(report.version) : std::nullopt;
  if (!have) {
    code |= 1;
  } else if (*have < *floor) {
    version += fmt::format(trf(" — older than vexmoor needs ({}): `claude update`"),
                           cc::kClaudeVersionFloor);
    code |= 1;
  } else if (*have == *checked) {
    version += fmt::format(trf(" — the one checked (floor {})"), cc::kClaudeVersionFloor);
  } else if (*have < *checked) {
    version += fmt::format(trf(" — older than the one checked, {}, above the floor {}"),
                           cc::kClaudeVersionChecked, cc::kClaudeVersionFloor);
  } else {
    version += fmt::format(trf(" — newer than the one checked, {}: a failure of the protocol may "
                               "be this (`ctest -R ClaudeCode`)"),
                           cc::kClaudeVersionChecked);
  }
  out += fmt::format("  {}{}\n", tr("version    "), platform::terminal_safe_text(version).str());

  std::vector<std::string> rollback;
  for (const auto& name : report.rollback)
    if (!report.version_ok || name != report.version) rollback.push_back(name);
  if (!rollback.empty())
    out += fmt::format(
        trf("  rollback   {} · for vexmoor alone: claude_code_program = \"{}\"\n"),
        fmt::join(rollback, ", "),
        platform::terminal_safe_text((fs::path(report.rollback_dir) / rollback.back()).string())
            .str());

  std::string handshake;
  if (report.handshake_failure) {
    ai::provider_failure_text(*report.handshake_failure, handshake);
    code |= report.handshake_failure->kind == cc::ClaudeFailure::SignIn ? 4 : 1;
  } else if (auto bad = cc::check_init_account(*report.account_answer, report.slot_email)) {
    ai::provider_failure_text(*bad, handshake);
    handshake += std::string(tr(" · sign in: ")) + sign_in_advice(report.account);
    code |= bad->kind == cc::ClaudeFailure::SignIn ? 4 : 1;
  } else {
    const auto& a = *report.account_answer;
    handshake = std::string(tr("signed in as ")) +
                (a.email.empty() ? std::string(tr("(no address named)")) : a.email);
    if (!a.subscription.empty()) handshake += " · " + a.subscription;
    if (!a.organization.empty()) handshake += " · " + a.organization;
    handshake += fmt::format(trf(" · {} models"), report.model_count);
  }
  out += fmt::format("  {}{}\n", tr("handshake  "), platform::terminal_safe_text(handshake).str());
  for (const auto& key : report.keys)
    out += fmt::format(trf("  keys       {} is set aside: claude-code pays by the subscription\n"),
                       key);
  if (report.latest_asked) {
    std::string line;
    if (report.latest_error) {
      line = *report.latest_error;
    } else {
      line = fmt::format(trf("{} (stable {})"), report.latest, report.stable);
      const auto newest = cc::parse_claude_version(report.latest);
      // The server refuses a program too far behind; only a pinned one stays behind.
      if (report.pinned && have && newest && newest->major == have->major &&
          newest->minor == have->minor && newest->patch > have->patch + kPinnedPatchesBehind)
        line += fmt::format(trf(" — the pinned one is {} releases behind: the server may refuse it "
                                "(claude_code_version_too_old)"),
                            newest->patch - have->patch);
    }
    out += fmt::format("  {}{}\n", tr("latest     "), platform::terminal_safe_text(line).str());
  }
  out += fmt::format(trf("verdict: {}\n"), tr(code == 0   ? "ok"
                                              : code == 4 ? "a sign-in is needed"
                                                          : "something is to be done"));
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
