// Import between homes.
#include "core/settings/import.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include "core/accounts/account.h"
#include "core/catalog/catalog.h"
#include "core/settings/check.h"
#include "core/settings/edit.h"
#include "core/settings/parse.h"
#include "platform/files.h"
#include "platform/text/utf8.h"

namespace vx::core {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kHomeFiles = {"auth.json", "models.toml",
                                                        "settings.toml"};

std::string_view provider_part(std::string_view name) {
  return name.substr(0, name.find('/'));
}

bool names_own_account(const AuthStore& store) {
  if (!store.use) return false;
  const std::string& name = *store.use;
  bool held = std::any_of(store.accounts.begin(), store.accounts.end(),
                          [&](const AccountRecord& a) { return a.name == name; });
  return held && parse_account_address(name).has_value();
}

bool same_place(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  fs::path ca = fs::canonical(a, ea);
  fs::path cb = fs::canonical(b, eb);
  if (!ea && !eb) return ca == cb;
  return a.native() == b.native() || a == b;
}

template <typename T>
void take_role(std::vector<std::string>& lines, std::string_view key, std::optional<T>& here,
               const std::optional<T>& other, bool with_value) {
  if (here || !other) return;
  here = other;
  if constexpr (std::is_same_v<T, std::string>)
    lines.push_back(with_value ? fmt::format("{} = {}", key, *other) : std::string(key));
  else
    lines.emplace_back(key);
}

}  // namespace

bool merge_auth_accounts(AuthStore& here, const AuthStore& other, ImportReport& report) {
  bool changed = false;
  for (const AccountRecord& acc : other.accounts) {
    if (!acc.api_key()) {
      report.accounts_sign_in.push_back(acc.name);
      continue;
    }
    bool same =
        std::any_of(here.accounts.begin(), here.accounts.end(), [&](const AccountRecord& h) {
          return h.api_key() && *h.api_key() == *acc.api_key() &&
                 provider_part(h.name) == provider_part(acc.name);
        });
    if (same) {
      report.accounts_same.push_back(acc.name);
      continue;
    }
    bool name_used = std::any_of(here.accounts.begin(), here.accounts.end(),
                                 [&](const AccountRecord& h) { return h.name == acc.name; });
    if (name_used) {
      report.accounts_kept.push_back(acc.name);
      continue;
    }
    here.accounts.push_back(acc);
    std::erase_if(here.unreadable, [&](const auto& entry) { return entry.first == acc.name; });
    report.accounts_taken.push_back(acc.name);
    changed = true;
  }
  if (names_own_account(here) || other.accounts.empty() || !names_own_account(other))
    return changed;
  auto address = parse_account_address(*other.use);
  if (account_label(here, *address)) {
    report.default_account = address->text();
    changed = true;
  }
  return changed;
}

void merge_settings_files(std::vector<std::string>& lines, Settings& here, const Settings& other) {
  take_role(lines, "default", here.default_model, other.default_model, true);
  take_role(lines, "advisor", here.advisor, other.advisor, true);
  take_role(lines, "checker", here.checker, other.checker, true);
  take_role(lines, "compactor", here.compactor, other.compactor, true);
  take_role(lines, "suggestions", here.suggestions, other.suggestions, true);
  if (here.rotation.empty() && !other.rotation.empty()) {
    here.rotation = other.rotation;
    std::string items;
    for (const std::string& item : other.rotation) items += (items.empty() ? "" : ", ") + item;
    lines.push_back("rotation = " + items);
  }
  take_role(lines, "effort", here.effort, other.effort, false);
  take_role(lines, "advisor_effort", here.advisor_effort, other.advisor_effort, false);
  take_role(lines, "checker_effort", here.checker_effort, other.checker_effort, false);
  take_role(lines, "suggestions_effort", here.suggestions_effort, other.suggestions_effort, false);

  auto report_added = [&](std::string_view header, size_t before, size_t after) {
    if (after > before) lines.push_back(fmt::format("{} +{}", header, after - before));
  };
  size_t before = here.efforts.size();
  for (const EffortEntry& e : other.efforts)
    if (std::none_of(here.efforts.begin(), here.efforts.end(),
                     [&](const EffortEntry& h) { return h.model == e.model; }))
      set_model_effort(here, e.model, e.level);
  report_added("[efforts]", before, here.efforts.size());
  before = here.windows.size();
  for (const WindowEntry& e : other.windows)
    if (std::none_of(here.windows.begin(), here.windows.end(),
                     [&](const WindowEntry& h) { return h.model == e.model; }))
      set_model_window(here, e.model, e.tokens);
  report_added("[windows]", before, here.windows.size());
  before = here.names.size();
  for (const NameEntry& e : other.names)
    if (std::none_of(here.names.begin(), here.names.end(),
                     [&](const NameEntry& h) { return h.account == e.account; }))
      set_account_name(here, e.account, e.name);
  report_added("[names]", before, here.names.size());
}

std::expected<void, std::string> import_auth_accounts(const fs::path& other, const fs::path& here,
                                                      bool preview, ImportReport& report) {
  auto theirs = read_auth_json(other);
  if (!theirs) return std::unexpected(theirs.error().message);
  if (theirs->accounts.empty()) return {};
  if (preview) {
    auto ours = read_auth_json(here);
    if (!ours) return std::unexpected(ours.error().message);
    merge_auth_accounts(*ours, *theirs, report);
    return {};
  }
  auto locked = lock_auth_json(here, std::chrono::seconds(40));
  if (!locked) return std::unexpected(locked.error().message);
  if (merge_auth_accounts(locked->store, *theirs, report)) {
    if (auto written = write_auth_json(locked->store); !written)
      return std::unexpected(written.error().message);
  }
  return {};
}

std::expected<void, std::string> import_model_catalogs(const fs::path& other, const fs::path& here,
                                                       bool preview, ImportReport& report) {
  const ModelCatalog theirs = read_model_catalog(other);
  platform::FileLock lock;
  if (!preview) {
    std::error_code ec;
    fs::create_directories(here, ec);
    if (ec)
      return std::unexpected(fmt::format("cannot create {}: {}", here.string(), ec.message()));
    auto held = platform::open_lock_file(here, "models.toml", std::chrono::seconds(10));
    if (!held) return std::unexpected(held.error().message);
    lock = std::move(*held);
  }
  // This side's catalogue is rewritten from what it holds, so a file that cannot
  // be read must not be replaced by less.
  const fs::path path = here / "models.toml";
  ModelCatalog ours;
  auto text = platform::read_file_text(path, kCatalogFileBytes);
  if (text) {
    if (!platform::utf8_is_valid(*text))
      return std::unexpected(
          fmt::format("{} is not UTF-8 text: it is left as it is, not rewritten", path.string()));
    ours = parse_model_catalog(*text);
  } else if (text.error().sys_errno != ENOENT) {
    return std::unexpected(text.error().message);
  }
  bool taken = false;
  for (const ModelCatalogAccount& entry : theirs.accounts) {
    bool held = std::any_of(ours.accounts.begin(), ours.accounts.end(),
                            [&](const ModelCatalogAccount& e) { return e.name == entry.name; });
    if (held || !is_catalog_name(entry.name)) continue;
    ours.accounts.push_back(entry);
    report.catalogs_taken.push_back(entry.name);
    taken = true;
  }
  if (!preview && taken) {
    if (auto w = platform::write_atomically(path, model_catalog_text(ours), false); !w)
      return std::unexpected(w.error().message);
  }
  return {};
}

std::expected<ImportReport, std::string> auth_import(const fs::path& other, const fs::path& here,
                                                     bool preview, ImportStores& stores) {
  if (same_place(other, here))
    return std::unexpected(fmt::format("{} is this side's own directory", other.string()));
  std::error_code ec;
  bool any = std::any_of(kHomeFiles.begin(), kHomeFiles.end(),
                         [&](std::string_view name) { return fs::exists(other / name, ec); });
  if (!any)
    return std::unexpected(
        fmt::format("{}: no {} there", other.string(), fmt::join(kHomeFiles, ", ")));

  ImportReport report;
  if (auto r = stores.import_accounts(other, here, preview, report); !r)
    return std::unexpected(r.error());
  if (auto r = stores.import_catalogs(other, here, preview, report); !r)
    return std::unexpected(r.error());

  const Settings theirs = settings_parse(settings_read_text(other));
  if (preview) {
    auto text = settings_text_for_edit(here);
    if (!text) return std::unexpected(text.error().message);
    Settings ours = settings_parse(*text);
    merge_settings_files(report.settings_lines, ours, theirs);
    return report;
  }
  std::vector<std::string> lines;
  auto written = update_settings_file(here, [&](Settings& ours) {
    lines.clear();  // only the last round's lines count
    merge_settings_files(lines, ours, theirs);
    return !lines.empty();
  });
  if (!written) return std::unexpected(written.error().message);
  report.settings_lines = std::move(lines);
  return report;
}

fs::path windows_appdata_dir(const fs::path& users, const fs::path& user) {
  return users / user / "AppData" / "Roaming" / "vexmoor";
}

std::optional<fs::file_time_type> file_change_time(const fs::path& dir, std::string_view name) {
  std::error_code ec;
  fs::file_time_type t = fs::last_write_time(dir / name, ec);
  if (ec) return std::nullopt;
  return t;
}

std::optional<fs::file_time_type> latest_change_time(const fs::path& dir) {
  std::optional<fs::file_time_type> latest;
  for (std::string_view name : kHomeFiles)
    if (auto t = file_change_time(dir, name); t && (!latest || *t > *latest)) latest = t;
  return latest;
}

}  // namespace vx::core
