// The `auth import` command.
#include "cli/accounts/import_command.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <vector>

#include "cli/exit_status.h"
#include "core/lang/lang.h"
#include "platform/files.h"
#include "platform/text/unicode_space.h"

namespace vx::cli {
namespace {

namespace fs = std::filesystem;

// The most the mount table is read for: a machine with thousands of mounts.
constexpr std::size_t kMountsBytes = std::size_t{16} << 20;
constexpr std::string_view kNameIt = ": name the directory, `vexmoor auth import /path/to/vexmoor`";

bool starts_with_drive_c(std::string_view text) {
  return text.size() >= 2 && (text[0] == 'C' || text[0] == 'c') && text[1] == ':';
}

bool options_name_drive_c(std::string_view options) {
  for (size_t at = options.find("path="); at != std::string_view::npos;
       at = options.find("path=", at + 1))
    if (starts_with_drive_c(options.substr(at + 5))) return true;
  return false;
}

std::string unescape_spaces(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field.substr(i, 4) == "\\040") {
      out += ' ';
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The profiles that belong to no person.
bool is_user_profile_dir(std::string_view name) {
  constexpr std::array<std::string_view, 4> kShared = {"Public", "Default", "Default User",
                                                       "All Users"};
  return std::find(kShared.begin(), kShared.end(), name) == kShared.end();
}

// The one profile that holds configuration files. With more than one, the newest would be
// a guess that may take another person's keys: the person names the directory.
std::expected<fs::path, std::string> windows_side() {
  auto mounts = platform::read_file_text("/proc/self/mounts", kMountsBytes);
  return windows_profile_dir(fs::path(windows_drive_root(mounts ? *mounts : std::string())) /
                             "c" / "Users");
}

}  // namespace

std::expected<fs::path, std::string> windows_profile_dir(const fs::path& users) {
  std::vector<fs::path> found;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(users, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!is_user_profile_dir(name)) continue;
    fs::path candidate = core::windows_appdata_dir(users, name);
    if (!core::latest_change_time(candidate)) continue;
    found.push_back(candidate);
    names.push_back(std::move(name));
  }
  if (found.size() == 1) return found.front();
  if (found.size() > 1) {
    std::sort(names.begin(), names.end());
    return std::unexpected(fmt::format(
        fmt::runtime(core::translate("more than one Windows profile has vexmoor's files ({}); "
                                     "name the directory by hand: `vexmoor auth import DIR`")),
        fmt::join(names, ", ")));
  }
  return std::unexpected(fmt::format(
      "{}; name the directory by hand: `vexmoor auth import DIR`",
      "no %APPDATA%\\vexmoor with auth.json, models.toml or settings.toml under C:\\Users"));
}

namespace {

void list_line(std::string& out, std::string_view label, const std::vector<std::string>& items) {
  if (items.empty()) return;
  fmt::format_to(std::back_inserter(out), "  {:<10} {}\n", label, fmt::join(items, ", "));
}

}  // namespace

std::string windows_drive_root(std::string_view mounts) {
  while (!mounts.empty()) {
    size_t nl = mounts.find('\n');
    std::string_view line = mounts.substr(0, nl);
    mounts.remove_prefix(nl == std::string_view::npos ? mounts.size() : nl + 1);
    std::vector<std::string_view> fields;
    for (size_t at = 0; at <= line.size() && fields.size() < 4;) {
      size_t space = line.find(' ', at);
      if (space == std::string_view::npos) space = line.size();
      fields.push_back(line.substr(at, space - at));
      at = space + 1;
    }
    if (fields.size() < 4 || (fields[2] != "drvfs" && fields[2] != "9p")) continue;
    if (!starts_with_drive_c(fields[0]) && !options_name_drive_c(fields[3])) continue;
    std::string point = unescape_spaces(fields[1]);
    size_t slash = point.find_last_of('/');
    if (slash == std::string::npos) continue;
    return point.substr(0, slash + 1);
  }
  return "/mnt/";
}

std::expected<fs::path, std::string> find_other_side(std::optional<std::string_view> word,
                                                     bool inside_wsl) {
  std::string_view w = word ? platform::trim_unicode_space_lenient(*word) : std::string_view();
  if (w.empty()) {
    if (inside_wsl) return windows_side();
    return std::unexpected(fmt::format("there is no other side here (neither WSL nor Windows){}",
                                       kNameIt));
  }
  bool is_wsl_word = w == "wsl" || w.starts_with("wsl:");
  if (w == "windows" || is_wsl_word) {
    if (inside_wsl && w == "windows") return windows_side();
    if (inside_wsl) return std::unexpected("this is WSL already: `auth import windows` takes Windows'");
    return std::unexpected(fmt::format("there is no {} beside this system{}", w, kNameIt));
  }
  return fs::path(w);
}

std::string import_report_text(const fs::path& other, const fs::path& here,
                               const core::ImportReport& r, bool dry_run) {
  std::string out = fmt::format("from {}\ninto {}\n", other.string(), here.string());
  list_line(out, "accounts", r.accounts_taken);
  if (r.default_account) list_line(out, "default", {*r.default_account});
  list_line(out, "catalogs", r.catalogs_taken);
  list_line(out, "settings", r.settings_lines);
  list_line(out, "same here", r.accounts_same);
  list_line(out, "kept here", r.accounts_kept);
  if (!r.accounts_kept.empty())
    out += "             (another key under the same address: this side's stays)\n";
  if (!r.accounts_sign_in.empty()) {
    std::vector<std::string> logins;
    for (const std::string& a : r.accounts_sign_in) logins.push_back(fmt::format("`vexmoor login {}`", a));
    fmt::format_to(std::back_inserter(out),
                   "  {:<10} {} — a token is not copied: its refresh would sign the other side "
                   "out; sign in here: {}\n",
                   "oauth", fmt::join(r.accounts_sign_in, ", "), fmt::join(logins, ", "));
  }
  bool took = !r.accounts_taken.empty() || !r.catalogs_taken.empty() ||
              !r.settings_lines.empty() || r.default_account.has_value();
  if (!took)
    out += "nothing to take: this side has it all\n";
  else if (dry_run)
    out += "would take the above; --dry-run: nothing written\n";
  else
    out += "taken: only what this side lacked\n";
  return out;
}

int run_auth_import_command(const LoginArgs& login, const platform::EnvLookup& env,
                            const fs::path& here, LoginConsole& out) {
  auto distro = env.lookup("WSL_DISTRO_NAME");
  auto other = find_other_side(login.account, distro && !distro->empty());
  if (!other) {
    out.line("vexmoor: " + other.error());
    return kExitUsage;
  }
  core::HomeStores stores;
  auto report = core::auth_import(*other, here, login.dry_run, stores);
  if (!report) {
    out.line("vexmoor: " + report.error());
    return kExitFailed;
  }
  out.write(import_report_text(*other, here, *report, login.dry_run));
  return kExitOk;
}

std::expected<std::string, std::string> import_other_side_action(const platform::EnvLookup& env) {
  auto here = platform::config_dir(env);
  if (!here)
    return std::unexpected(
        std::string(core::translate("nowhere to keep the accounts: set HOME or XDG_CONFIG_HOME")));
  auto distro = env.lookup("WSL_DISTRO_NAME");
  auto other = find_other_side(std::nullopt, distro && !distro->empty());
  if (!other) return std::unexpected(other.error());
  core::HomeStores stores;
  auto report = core::auth_import(*other, *here, false, stores);
  if (!report) return std::unexpected(report.error());
  std::vector<std::string> counts;
  auto count = [&](size_t n, std::string_view one, std::string_view many) {
    if (n > 0)
      counts.push_back(
          fmt::format("{} {}", n, core::count_noun(core::interface_is_russian(), n, one, many)));
  };
  count(report->accounts_taken.size(), "account", "accounts");
  count(report->catalogs_taken.size(), "catalog", "catalogs");
  count(report->settings_lines.size(), "setting", "settings");
  constexpr std::string_view kSide = "Windows";  // find_other_side found one only inside WSL
  std::string text =
      counts.empty()
          ? fmt::format(
                fmt::runtime(core::translate("from {}: nothing to take, this side has it all")),
                kSide)
          : fmt::format(fmt::runtime(core::translate("from {}: {}")), kSide,
                        fmt::join(counts, ", "));
  if (!report->accounts_sign_in.empty())
    text += fmt::format(fmt::runtime(core::translate("; sign in here, tokens are not copied: {}")),
                        fmt::join(report->accounts_sign_in, ", "));
  return text;
}

}  // namespace vx::cli
