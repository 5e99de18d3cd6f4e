// Model lists remembered in models.toml and the `auth models` command.
#include "cli/login/model_catalog.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "cli/agents/programs.h"
#include "cli/login/common.h"
#include "cli/login/model_fetch.h"
#include "cli/login/muse_catalog.h"
#include "cli/run/backend_open.h"
#include "cli/run/claude_backend.h"
#include "cli/run/endpoint.h"
#include "core/accounts/auth.h"
#include "core/claude_code/init_exchange.h"
#include "core/lang/lang.h"
#include "core/session/signature.h"
#include "platform/files.h"
#include "platform/text/text.h"

namespace vx::cli {

namespace {

void sort_newest_first(std::vector<core::ModelCatalogInfo>& entries) {
  const bool dated = std::any_of(entries.begin(), entries.end(),
                                 [](const core::ModelCatalogInfo& e) { return e.added != 0; });
  if (entries.size() < 2 || !dated) return;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const core::ModelCatalogInfo& a, const core::ModelCatalogInfo& b) {
                     return a.added > b.added;
                   });
}

// The list of the account, asked of its provider; false (with the words written) on failure.
// The base of a request address: the dialect's own last part ("/chat/completions",
// "/messages") taken off, as the base of an account is written.
std::string base_of_request_address(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  for (std::string_view tail : {"/chat/completions", "/messages"})
    if (url.ends_with(tail)) {
      url.remove_suffix(tail.size());
      break;
    }
  return std::string(url);
}

std::optional<ModelList> ask_provider(const core::ProviderRow& row,
                                      const core::AccountAddress& address,
                                      const platform::EnvLookup& env, std::string_view prefix,
                                      LoginConsole& out,
                                      const std::optional<std::string>& request_address = {},
                                      AccountCredential* used = nullptr) {
  AuthStoreCache cache(env);
  auto credential = resolve_account_credential(row, address, cache);
  // A run sent elsewhere by --url may have no stored account: its key alone is enough here.
  if (!credential && request_address && !address.alias) credential = AccountCredential{};
  if (!credential) {
    out.line(std::string(prefix) + missing_key_error(row, address, cache));
    return std::nullopt;
  }
  if (request_address) credential->base = base_of_request_address(*request_address);
  auto found = find_cloudflare_account(row, std::move(*credential));
  if (!found) {
    out.line(fmt::format("{}{}: {}", prefix, address.text(),
                         platform::terminal_safe_text(found.error()).view()));
    return std::nullopt;
  }
  auto list = fetch_model_list(row, address, *found, cache);
  if (!list) {
    out.line(fmt::format("{}{}: {}", prefix, address.text(),
                         platform::terminal_safe_text(list.error().text).view()));
    return std::nullopt;
  }
  for (auto& e : list->entries) e.name = std::string(platform::terminal_safe_text(e.name).view());
  if (used) *used = std::move(*found);
  return std::move(*list);
}

}  // namespace

std::string model_count_text(uint64_t n) {
  return fmt::format("{} {}", n, core::count_noun(false, n, tr("model"), tr("models")));
}

void remember_model_list(const std::filesystem::path& config_dir, std::string_view account,
                         const std::vector<core::ModelCatalogInfo>& entries, LoginConsole& out) {
  const int64_t now_ns = platform::system_clock().wall_ns();
  const uint64_t now = now_ns > 0 ? static_cast<uint64_t>(now_ns / 1'000'000'000) : 0;
  auto failed = [&](std::string_view text) {
    out.line(fmt::format(fmt::runtime(tr("catalog not remembered: {}")), text));
  };
  // The catalogue says which models a person's accounts reach: private, like auth.json.
  std::error_code ec;
  std::filesystem::create_directories(config_dir, ec);
  if (ec) return failed(ec.message());
  if (::chmod(config_dir.c_str(), 0700) != 0) return failed(std::strerror(errno));
  auto lock = platform::open_lock_file(config_dir, "models.toml", std::chrono::seconds(10));
  if (!lock) return failed(lock.error().message);
  std::vector<core::ModelCatalogInfo> list = entries;
  const core::ModelCatalog catalog = core::read_model_catalog(config_dir);
  for (const auto& table : catalog.accounts) {
    if (table.name != account) continue;
    const auto& pinned = table.list(core::CatalogKey::Pinned);
    if (pinned.size() != table.models.size()) break;
    for (size_t i = 0; i < table.models.size(); ++i) {
      if (pinned[i] == 0) continue;
      const std::string& name = table.models[i];
      if (std::any_of(entries.begin(), entries.end(),
                      [&](const core::ModelCatalogInfo& e) { return e.name == name; }))
        continue;
      if (auto info = core::catalog_model_info(catalog, account, name)) list.push_back(*info);
    }
    break;
  }
  auto written = core::write_model_catalog(config_dir, account, std::move(list), now);
  if (!written) return failed(written.error().message);
  const size_t kept = core::catalog_models(core::read_model_catalog(config_dir), account).size();
  out.line(fmt::format(fmt::runtime(tr("remembered for the /model list: {} of {}")), kept,
                       entries.size()));
  const auto dated = std::count_if(entries.begin(), entries.end(),
                                   [](const core::ModelCatalogInfo& e) { return e.added != 0; });
  if (dated > 0)
    out.line(fmt::format(fmt::runtime(tr("dates on {} of {}: new ones on top")), dated,
                         entries.size()));
  else
    out.line(tr("the server named no dates: the order is its own"));
}

bool refresh_model_catalog(std::string_view account, const platform::EnvLookup& env,
                           LoginConsole& out, const std::optional<std::string>& address) {
  const auto config = platform::config_dir(env);
  if (!config) {
    out.line(tr("nowhere to keep the catalog: set HOME or XDG_CONFIG_HOME"));
    return true;
  }
  auto found = find_provider(account);
  if (!found) {
    out.line(found.error());
    return true;
  }
  const core::ProviderRow& row = *found->row;
  if (row.name == "muse") {
    if (auto missing = find_muse_binary(env)) {
      out.line(fmt::format("{}: {}", found->address.text(), *missing));
      return true;
    }
    auto entries = read_muse_model_catalog(env);
    sort_newest_first(entries);
    out.line(fmt::format(fmt::runtime(tr("catalog {}: {}")), found->address.text(),
                         model_count_text(entries.size())));
    remember_model_list(*config, found->address.text(), entries, out);
    return false;
  }
  if (row.sign_in == core::SignInKind::OutsideProgram || row.name == "antigravity") {
    out.line(fmt::format(fmt::runtime(tr("{} has no catalog to ask: its models are the "
                                         "subscription's own")),
                         row.display_name));
    return true;
  }
  AccountCredential used;
  auto list = ask_provider(row, found->address, env, "", out, address, &used);
  if (!list) return true;
  out.line(fmt::format(fmt::runtime(tr("catalog {}: {}")), found->address.text(),
                       model_count_text(list->entries.size())));
  if (list->more) out.line(tr("the server gave out not everything: the first page was taken"));
  remember_model_list(*config, found->address.text(), list->entries, out);
  keep_cloudflare_account_id(row, found->address, used, *config, out);
  return false;
}

void keep_cloudflare_account_id(const core::ProviderRow& row, const core::AccountAddress& address,
                                const AccountCredential& credential,
                                const std::filesystem::path& config_dir, LoginConsole& out) {
  if (row.endpoint.find("{account_id}") == std::string_view::npos) return;
  const std::optional<std::string> id = cloudflare_account_id_in_url(credential.base);
  // An account of the environment lives nowhere to keep it.
  if (!id || address.alias == "env" || config_dir.empty()) return;
  if (auto store = core::read_auth_json(config_dir))
    if (!core::account_base(store->accounts, address).empty()) return;
  auto locked = core::lock_auth_json(config_dir, std::chrono::seconds(10));
  if (!locked) return;
  core::AuthStore& store = locked->store;
  auto it = std::find_if(
      store.accounts.begin(), store.accounts.end(),
      [&](const core::AccountRecord& a) { return core::address_matches(address, a.name); });
  // Only the key the list was asked with earns the id: a key changed meanwhile may open
  // another Cloudflare account.
  if (it == store.accounts.end() || it->is_oauth() || !it->api_key() ||
      *it->api_key() != credential.secret || !core::account_base(store.accounts, address).empty())
    return;
  core::set_account_base(store.accounts, address, credential.base);
  if (!core::write_auth_json(store)) return;
  out.line(fmt::format(fmt::runtime(tr("Cloudflare account {}: kept as {}'s base URL")), *id,
                       address.text()));
}

void print_model_listing(std::string_view account, const std::vector<core::ModelCatalogInfo>& entries,
                         bool more, LoginConsole& out) {
  out.line(fmt::format(fmt::runtime(tr("models of {} ({} in all):")), account, entries.size()));
  const int64_t now = platform::system_clock().wall_ns() / 1'000'000'000;
  for (const auto& e : entries) {
    std::string line = "  " + e.name;
    if (e.added != 0) {
      line += "  ";
      core::session::format_day_month(line, static_cast<int64_t>(e.added), now);
    }
    out.line(line);
  }
  if (more) out.line(tr("the server gave out not everything: the first page is shown"));
  out.line(fmt::format(
      fmt::runtime(tr("to choose: /model NAME@{} in a session or vexmoor --model NAME@{}")),
      account, account));
}

namespace {

// The models a Claude Code account's `claude` offers, learned from its `initialize` answer
// and kept in the account's cache for the pickers.
int claude_code_models_command(const std::string& account, const platform::EnvLookup& env,
                               const std::filesystem::path& config_dir, LoginConsole& out) {
  auto settings = claude_code_settings(account, "default", env);
  auto report = core::claude_init_exchange(settings);
  std::optional<ai::ProviderFailure> failure;
  if (!report)
    failure = std::move(report.error());
  else if (auto bad = core::claude_code::check_init_account(report->answer, settings.expected_email))
    failure = std::move(*bad);
  if (failure) {
    std::string text;
    ai::provider_failure_text(*failure, text);
    out.line(fmt::format("vexmoor: {}: {}", account, text));
    return 1;
  }
  core::store_claude_models(config_dir, account, report->models);
  std::vector<core::ModelCatalogInfo> entries;
  for (const auto& m : report->models.value_or(std::vector<core::ClaudeModel>{}))
    entries.emplace_back().name = m.value;
  print_model_listing(account, entries, false, out);
  return 0;
}

}  // namespace

int auth_models_command(const std::optional<std::string>& account_text,
                        const platform::EnvLookup& env, const std::filesystem::path& config_dir,
                        LoginConsole& out) {
  if (!account_text) {
    out.line(tr("vexmoor: name the account: vexmoor auth models provider[/alias]"));
    return 2;
  }
  auto found = find_provider(*account_text);
  if (!found) {
    out.line("vexmoor: " + found.error());
    return 2;
  }
  const core::ProviderRow& row = *found->row;
  const std::string account = found->address.text();
  if (row.name == "muse") {
    if (auto missing = find_muse_binary(env)) {
      out.line(fmt::format("vexmoor: {}: {}", account, *missing));
      return 2;
    }
    auto entries = read_muse_model_catalog(env);
    sort_newest_first(entries);
    print_model_listing(account, entries, false, out);
    remember_model_list(config_dir, account, entries, out);
    return 0;
  }
  if (row.name == "claude-code") return claude_code_models_command(account, env, config_dir, out);
  if (row.sign_in == core::SignInKind::OutsideProgram || row.name == "antigravity") {
    out.line(fmt::format(fmt::runtime(tr("vexmoor: {} has no catalog to ask: its models are the "
                                         "subscription's own")),
                         row.display_name));
    return 2;
  }
  AuthStoreCache cache(env);
  if (!resolve_account_credential(row, found->address, cache)) {
    out.line("vexmoor: " + missing_key_error(row, found->address, cache));
    return 2;
  }
  AccountCredential used;
  auto list = ask_provider(row, found->address, env, "vexmoor: ", out, std::nullopt, &used);
  if (!list) return 1;
  sort_newest_first(list->entries);
  print_model_listing(account, list->entries, list->more, out);
  remember_model_list(config_dir, account, list->entries, out);
  keep_cloudflare_account_id(row, found->address, used, config_dir, out);
  return 0;
}

}  // namespace vx::cli
