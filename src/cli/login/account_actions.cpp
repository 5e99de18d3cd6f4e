// The accounts window's account jobs. They read the environment only through the lookup they
// are given (the interface's snapshot) and change files only under those files' locks.
#include "cli/login/account_actions.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "cli/agents/homes.h"
#include "cli/codex_context/profiles.h"
#include "cli/accounts/credentials.h"
#include "cli/accounts/jwt_identity.h"
#include "cli/login/commands.h"
#include "core/catalog/catalog.h"
#include "platform/files.h"
#include "platform/text/unicode_space.h"

namespace vx::cli {
namespace {

constexpr auto kSaveWait = std::chrono::seconds(10);

// Control characters would break the one-line record the window reads.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (ch < 0x20 || ch == 0x7F) {
      out += ' ';
    } else if (ch == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += ' ';  // a C1 control, two bytes in UTF-8
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string money(const ai::MoneyAmount& amount) {
  std::string out;
  ai::format_money(amount, out);
  return out;
}

// Who the account is, for the usage line; none without an e-mail-like name.
std::optional<std::string> account_identity(const FoundProvider& found,
                                            const platform::EnvLookup& env) {
  std::optional<std::string> identity;
  if (found.row->name == "codex") {
    identity = codex_signin_label(env, found.address.text());
  } else if (auto store = load_auth_store(env)) {
    if (const auto* record = stored_account(*store, found.address))
      if (const auto* oauth = std::get_if<core::OAuthCredential>(&record->credential))
        identity = !oauth->account.empty() ? std::optional<std::string>(oauth->account)
                                           : jwt_identity(oauth->access);
  }
  if (identity && identity->find('@') == std::string::npos) identity.reset();
  return identity;
}

// The configuration directory the jobs write in: XDG_CONFIG_HOME's, else HOME's.
std::optional<std::filesystem::path> job_config_dir(const platform::EnvLookup& env) {
  return platform::config_dir(env);
}

std::string not_written(std::string_view file, std::string_view error) {
  return fmt::format(fmt::runtime(tr("{} was not written: {}")), file, error);
}

}  // namespace

std::string usage_line(const ai::BalanceReport& report, std::string_view identity) {
  std::string out = "\x1eusage";
  if (!identity.empty()) out += "\te=" + one_line(identity);
  if (report.limit_resets) out += fmt::format("\tr={}", *report.limit_resets);
  if (report.left)
    out += fmt::format("\tm={} left", money(*report.left));
  else if (report.spent)
    out += fmt::format("\tm={} spent", money(*report.spent));
  if (report.left && report.spent) out += fmt::format("\ts={} spent", money(*report.spent));
  for (const ai::UsageLine& meter : report.usage_lines)
    out += fmt::format("\tw={},{},{}", meter.permille, meter.resets_at.value_or(0),
                       one_line(meter.label));
  out += '\n';
  return out;
}

bool load_accounts_view(std::string_view account, const platform::EnvLookup& env,
                        std::string& out) {
  using Kind = core::BalanceOutcome::Kind;
  auto fail = [&](std::string_view text, bool signed_out) {
    if (signed_out) out += kSignedOutMark;
    out += text;
    out += '\n';
    return true;
  };
  auto found = find_provider(account);
  if (!found) return fail(found.error(), false);
  const bool outside = found->row->sign_in == core::SignInKind::OutsideProgram;
  if (!outside && !platform::config_dir(env))
    return fail(tr("the accounts cannot be read: set HOME or XDG_CONFIG_HOME"), false);
  AuthStoreCache cache(env);
  core::AuthStoreHolder holder{platform::config_dir(env), std::nullopt};
  std::string prompts;  // no prompt is asked away from the terminal; nothing lands here
  BufferConsole console(prompts);
  const ProviderAccount entry{found->address, found->row};
  core::BalanceOutcome outcome = balance_of(entry, env, holder, cache, false, console);
  if (outcome.kind == Kind::Failed) return fail(outcome.text, outcome.refused);
  out += outcome.text;
  out += '\n';
  if (outcome.kind == Kind::Balance && outcome.report)
    out += usage_line(*outcome.report, account_identity(*found, env).value_or(std::string()));
  return false;
}

std::string access_key_write_error(std::string_view error) {
  return fmt::format(fmt::runtime(tr("AccessKey not written down: {}")), error);
}

ActionText save_access_key_action(std::string_view account, std::string_view id,
                                  std::string_view secret, const platform::EnvLookup& env) {
  auto found = find_provider(account);
  if (!found) return {true, found.error()};
  if (found->row->name != "alibaba" && found->row->name != "alibaba-plan")
    return {true, fmt::format(fmt::runtime(tr("{} has no cloud AccessKey")), found->row->name)};
  const std::string_view trimmed_id = platform::trim_unicode_space(id);
  const std::string_view trimmed_secret = platform::trim_unicode_space(secret);
  if (trimmed_id.empty() != trimmed_secret.empty())
    return {true, tr("an AccessKey is a pair: both the ID and the secret")};
  std::optional<core::AccessKeyPair> pair;
  if (!trimmed_id.empty())
    pair = core::AccessKeyPair{std::string(trimmed_id), std::string(trimmed_secret)};
  const auto config = job_config_dir(env);
  if (!config) return {true, tr("no home directory found: nowhere to write the AccessKey")};
  auto locked = core::lock_auth_json(*config, kSaveWait);
  if (!locked) return {true, locked.error().message};
  const std::string address = found->address.text();
  if (!core::set_account_access_key(locked->store.accounts, found->address, pair))
    return {true, fmt::format(fmt::runtime(tr("no account {} in auth.json")), address)};
  if (auto written = core::write_auth_json(locked->store); !written)
    return {true, access_key_write_error(written.error().message)};
  if (!pair) return {false, fmt::format(fmt::runtime(tr("AccessKey of {} forgotten")), address)};
  return {false,
          fmt::format(fmt::runtime(tr("AccessKey kept with {} → {}; «Check the balance» asks with it")),
                      address, locked->store.path.string())};
}

ActionText forget_model_action(std::string_view account, std::string_view model,
                               const platform::EnvLookup& env) {
  auto address = core::parse_account_address(account);
  if (!address)
    return {true, fmt::format(fmt::runtime(tr("the account \"{}\" cannot be parsed")), account)};
  const auto config = job_config_dir(env);
  bool removed = false;
  if (config) {
    auto locked = core::lock_auth_json(*config, kSaveWait);
    if (!locked) return {true, not_written("auth.json", locked.error().message)};
    if (core::remove_account_model(locked->store.accounts, *address, model)) {
      if (auto written = core::write_auth_json(locked->store); !written)
        return {true, not_written("auth.json", written.error().message)};
      removed = true;
    }
    // The catalogue is private like auth.json: its directory is made 0700.
    std::error_code ec;
    std::filesystem::create_directories(*config, ec);
    if (ec) return {true, not_written("models.toml", ec.message())};
    if (::chmod(config->c_str(), 0700) != 0)
      return {true, not_written("models.toml", std::strerror(errno))};
    auto lock = platform::open_lock_file(*config, "models.toml", std::chrono::seconds(1));
    if (!lock) return {true, not_written("models.toml", lock.error().message)};
    const core::ModelCatalog catalog = core::read_model_catalog(*config);
    if (const auto* entry = core::find_catalog_entry(catalog, address->text())) {
      std::vector<core::ModelCatalogInfo> list = core::list_catalog_models(catalog, entry->name);
      const auto before = list.size();
      std::erase_if(list, [&](const core::ModelCatalogInfo& info) { return info.name == model; });
      if (list.size() != before) {
        const uint64_t taken = core::catalog_taken_at(catalog, entry->name).value_or(0);
        auto written = core::write_model_catalog(*config, entry->name, std::move(list), taken);
        if (!written) return {true, not_written("models.toml", written.error().message)};
        removed = true;
      }
    }
  }
  if (removed)
    return {false, fmt::format(fmt::runtime(tr("the model \"{}\" was removed from the list of "
                                               "account {}")),
                               model, account)};
  return {false, fmt::format(fmt::runtime(tr("the model \"{}\" was not in the list of account {} "
                                             "to begin with")),
                             model, account)};
}

}  // namespace vx::cli
