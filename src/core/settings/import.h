// Import between two homes of the system (a Windows profile and a WSL
// distribution, or any two configuration directories): what this side lacks of
// the other side's API-key accounts, model catalogues and a fixed set of
// settings. Nothing this side has is overwritten; sign-in tokens are never copied.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/accounts/auth.h"
#include "core/settings/record.h"

namespace vx::core {

// What one import took or would take; every list in the order met.
struct ImportReport {
  std::vector<std::string> accounts_taken;
  std::vector<std::string> accounts_same;     // same key under the same provider here
  std::vector<std::string> accounts_kept;     // the name is used here by another account
  std::vector<std::string> accounts_sign_in;  // sign-in credentials: never copied
  std::vector<std::string> catalogs_taken;
  std::vector<std::string> settings_lines;
  std::optional<std::string> default_account;
};

// The account and catalogue steps, served by the owners of auth.json and
// models.toml. Each reads the other side without a lock; unless `preview`, it
// takes this side's lock (auth.json.lock for 40 s; the directory under the
// label "models.toml" for 10 s), writes what it took and releases the lock
// before it returns. Errors are sentences for the person.
class ImportStores {
 public:
  virtual ~ImportStores() = default;
  // Reads both stores and runs merge_auth_accounts; writes auth.json when it changed.
  [[nodiscard]] virtual std::expected<void, std::string> import_accounts(
      const std::filesystem::path& other, const std::filesystem::path& here, bool preview,
      ImportReport& report) = 0;
  // Appends the other side's catalogues of accounts this side has none for.
  [[nodiscard]] virtual std::expected<void, std::string> import_catalogs(
      const std::filesystem::path& other, const std::filesystem::path& here, bool preview,
      ImportReport& report) = 0;
};

// The account step over auth.json: reads the other side (an error ends the
// import); when it has accounts, merges them into this side's store, read
// without a lock for a preview, else under auth.json.lock (40 s) and written
// back when it changed.
[[nodiscard]] std::expected<void, std::string> import_auth_accounts(
    const std::filesystem::path& other, const std::filesystem::path& here, bool preview,
    ImportReport& report);

// The catalogue step over models.toml: appends the other side's catalogues of
// account texts this side has none for (and that can be written), under the
// directory lock labelled "models.toml" (10 s) unless a preview. A file here
// that cannot be read as text is never replaced.
[[nodiscard]] std::expected<void, std::string> import_model_catalogs(
    const std::filesystem::path& other, const std::filesystem::path& here, bool preview,
    ImportReport& report);

// The two steps over this system's own auth.json and models.toml.
class HomeStores final : public ImportStores {
 public:
  std::expected<void, std::string> import_accounts(const std::filesystem::path& other,
                                                   const std::filesystem::path& here, bool preview,
                                                   ImportReport& report) override {
    return import_auth_accounts(other, here, preview, report);
  }
  std::expected<void, std::string> import_catalogs(const std::filesystem::path& other,
                                                   const std::filesystem::path& here, bool preview,
                                                   ImportReport& report) override {
    return import_model_catalogs(other, here, preview, report);
  }
};

// Checks the two places, then runs the account, catalogue and settings steps in
// that order; each step stands alone, so an error in a later one leaves what the
// earlier ones wrote. A preview writes nothing and takes no lock.
[[nodiscard]] std::expected<ImportReport, std::string> auth_import(
    const std::filesystem::path& other, const std::filesystem::path& here, bool preview,
    ImportStores& stores);

// Fills the four account lists and the default account; true when `here` changed.
bool merge_auth_accounts(AuthStore& here, const AuthStore& other, ImportReport& report);

// Copies into `here` only what it lacks: the five roles, the rotation, the four
// effort keys and the entries of [efforts], [windows] and [names]; one report
// line per item taken.
void merge_settings_files(std::vector<std::string>& lines, Settings& here, const Settings& other);

// users / user / AppData / Roaming / vexmoor.
[[nodiscard]] std::filesystem::path windows_appdata_dir(const std::filesystem::path& users,
                                                        const std::filesystem::path& user);
// The modification time of one file; none when it cannot be read.
[[nodiscard]] std::optional<std::filesystem::file_time_type> file_change_time(
    const std::filesystem::path& dir, std::string_view name);
// The latest modification time of auth.json, models.toml and settings.toml.
[[nodiscard]] std::optional<std::filesystem::file_time_type> latest_change_time(
    const std::filesystem::path& dir);

}  // namespace vx::core
