// The zendro profile store and codex-auth's registry, and the way from a `codex` account to
// its home through them.
#include "cli/codex_context/profiles.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "cli/codex_context/homes.h"
#include "cli/accounts/jwt_identity.h"
#include "json/json.h"
#include "json/jsonw.h"
#include "platform/dir_reader.h"
#include "platform/files.h"
#include "platform/text/strings.h"
#include "platform/text/utf8.h"

namespace vx::cli {
namespace {

namespace fs = std::filesystem;

// The most profiles.json may hold: a few sign-ins.
constexpr std::size_t kProfilesFileBytes = std::size_t{4} << 20;
constexpr std::string_view kEmptyProfiles = R"({"profiles":{}})";
constexpr std::string_view kUnreadable = "profiles.json is unreadable";
constexpr std::string_view kLockName = ".store.lock.d";
constexpr auto kLockWait = std::chrono::seconds(10);
constexpr auto kLockAbandoned = std::chrono::seconds(30);
constexpr auto kLockPoll = std::chrono::milliseconds(50);

bool alias_usable(std::string_view alias) {
  return core::parse_account_address("codex/" + std::string(alias)).has_value();
}

// "slot" and one or more digits: the name codex-auth's unnamed accounts go by.
bool slot_name(std::string_view alias) {
  if (!alias.starts_with("slot") || alias.size() == 4) return false;
  return std::all_of(alias.begin() + 4, alias.end(),
                     [](char ch) { return ch >= '0' && ch <= '9'; });
}

std::optional<uint32_t> profile_number(std::string_view text) {
  auto n = platform::parse_plus_decimal(text, UINT32_MAX);
  if (!n) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

std::string string_member(std::string_view object, std::string_view name) {
  auto raw = json_top_field_raw(object, name);
  return raw ? json_nonempty_string(*raw).value_or("") : std::string();
}

std::optional<std::string> optional_member(std::string_view object, std::string_view name) {
  std::string s = string_member(object, name);
  if (s.empty()) return std::nullopt;
  return s;
}

CodexProfile profile_of(uint32_t number, std::string_view raw) {
  CodexProfile p;
  p.number = number;
  if (raw.starts_with('{')) {
    if (auto alias = optional_member(raw, "alias"); alias && alias_usable(*alias))
      p.alias = std::move(alias);
    p.disabled = json_top_field_raw(raw, "disabled") == std::optional<std::string_view>("true");
  }
  return p;
}

std::optional<fs::path> registry_path(const platform::EnvLookup& env) {
  auto home = plain_codex_home(env);
  if (!home) return std::nullopt;
  return *home / "accounts" / "registry.json";
}

bool profile_names_alias(const std::vector<CodexProfile>& profiles, std::string_view alias) {
  for (const CodexProfile& p : profiles)
    if (p.alias == alias || std::to_string(p.number) == alias) return true;
  return false;
}

}  // namespace

std::expected<std::vector<CodexProfile>, std::string> parse_codex_profiles(std::string_view text) {
  auto fail = [] { return std::unexpected(std::string(kUnreadable)); };
  auto raw = json_top_field_raw(text, "profiles");
  if (!raw || !raw->starts_with('{')) return fail();
  std::vector<CodexProfile> out;
  const bool read = json_each_member(*raw, [&](const std::string& name, std::string_view value) {
    if (auto n = profile_number(name)) out.push_back(profile_of(*n, value));
    return true;
  });
  if (!read) return fail();
  std::stable_sort(out.begin(), out.end(), [](const CodexProfile& a, const CodexProfile& b) {
    return a.number < b.number;
  });
  return out;
}

std::vector<CodexProfile> read_codex_profiles(const platform::EnvLookup& env) {
  auto root = zendro_codex_root(env);
  if (!root) return {};
  auto text = read_codex_auth_text(*root / "profiles.json");
  if (!text) return {};
  auto parsed = parse_codex_profiles(*text);
  return parsed ? std::move(*parsed) : std::vector<CodexProfile>{};
}

std::optional<CodexProfile> find_codex_profile(const platform::EnvLookup& env,
                                               const core::AccountAddress& account) {
  if (!account.alias) return std::nullopt;
  const std::vector<CodexProfile> profiles = read_codex_profiles(env);
  for (const CodexProfile& p : profiles)
    if (p.alias == *account.alias) return p;
  if (auto n = profile_number(*account.alias))
    for (const CodexProfile& p : profiles)
      if (p.number == *n) return p;
  return std::nullopt;
}

ProfileLabel profile_label(const platform::EnvLookup& env, uint32_t number) {
  for (const CodexProfile& p : read_codex_profiles(env))
    if (p.number == number)
      return {p.alias.value_or(std::to_string(number)), p.disabled ? " (held)" : ""};
  return {std::to_string(number), ""};
}

std::vector<CodexAuthAccount> read_codex_auth_registry(const platform::EnvLookup& env) {
  auto path = registry_path(env);
  if (!path) return {};
  auto text = read_codex_auth_text(*path);
  if (!text) return {};
  const std::string active = string_member(*text, "active_account_key");
  auto accounts = json_top_field_raw(*text, "accounts");
  if (!accounts) return {};
  json::JsonCursor c(*accounts);
  if (!json::json_begin_array(c)) return {};
  std::vector<CodexAuthAccount> out;
  for (uint64_t number = 1;; ++number) {
    auto more = json::json_next_element(c);
    if (!more) return {};
    if (!*more) break;
    auto raw = json::json_raw_value(c);
    if (!raw) return {};
    if (!raw->starts_with('{')) continue;
    CodexAuthAccount a;
    a.account_key = string_member(*raw, "account_key");
    if (a.account_key.empty()) continue;
    a.email = string_member(*raw, "email");
    a.plan = optional_member(*raw, "plan");
    a.alias = optional_member(*raw, "alias");
    if (a.alias && (slot_name(*a.alias) || !alias_usable(*a.alias))) a.alias.reset();
    a.number = number;
    a.active = !active.empty() && a.account_key == active;
    out.push_back(std::move(a));
  }
  // A zendro profile's name wins: the account is then reached as "slot" and its number.
  const std::vector<CodexProfile> profiles = read_codex_profiles(env);
  for (CodexAuthAccount& a : out)
    if (a.alias && profile_names_alias(profiles, *a.alias)) a.alias.reset();
  return out;
}

std::optional<CodexAuthAccount> find_codex_auth_account(const platform::EnvLookup& env,
                                                        const core::AccountAddress& account) {
  if (!account.alias || find_codex_profile(env, account)) return std::nullopt;
  for (CodexAuthAccount& a : read_codex_auth_registry(env))
    if (a.alias ? *a.alias == *account.alias : fmt::format("slot{}", a.number) == *account.alias)
      return std::move(a);
  return std::nullopt;
}

std::string registry_account_name(const CodexAuthAccount& account) {
  return "codex/" + account.alias.value_or(fmt::format("slot{}", account.number));
}

std::string profile_account_name(const CodexProfile& profile) {
  return "codex/" + profile.alias.value_or(std::to_string(profile.number));
}

std::optional<fs::path> codex_home_for_account(const platform::EnvLookup& env,
                                               const core::AccountAddress& account) {
  if (account.provider != "codex") return std::nullopt;
  if (!account.alias) return plain_codex_home(env);
  if (auto p = find_codex_profile(env, account)) {
    auto root = zendro_codex_root(env);
    if (!root) return std::nullopt;
    return profile_home(*root, p->number);
  }
  if (find_codex_auth_account(env, account)) return plain_codex_home(env);
  return std::nullopt;
}

std::optional<fs::path> find_codex_auth_file(const platform::EnvLookup& env,
                                             const core::AccountAddress& account) {
  auto home = codex_home_for_account(env, account);
  if (!home) return std::nullopt;
  if (!account.alias || find_codex_profile(env, account)) return *home / "auth.json";
  auto found = find_codex_auth_account(env, account);
  if (!found) return std::nullopt;
  // The active account's sign-in is the one Codex uses now.
  if (found->active) return *home / "auth.json";
  const fs::path store = *home / "accounts";
  platform::DirReader dir(store);
  constexpr std::string_view kSuffix = ".auth.json";
  while (auto entry = dir.next()) {
    const std::string_view name = entry->name;
    if (!platform::utf8_is_valid(name) || !name.ends_with(kSuffix)) continue;
    auto key = base64_either_decode(name.substr(0, name.size() - kSuffix.size()));
    if (key && *key == found->account_key) return store / std::string(name);
  }
  return std::nullopt;
}

std::optional<core::OAuthCredential> codex_account_tokens(const platform::EnvLookup& env,
                                                          const core::AccountAddress& account) {
  auto path = find_codex_auth_file(env, account);
  if (!path) return std::nullopt;
  auto text = read_codex_auth_text(*path);
  if (!text) return std::nullopt;
  return parse_codex_tokens(*text);
}

std::optional<std::string> codex_signin_label(const platform::EnvLookup& env,
                                              std::string_view account) {
  auto address = core::parse_account_address(account);
  if (!address || address->provider != "codex") return std::nullopt;
  auto tokens = codex_account_tokens(env, *address);
  if (!tokens) return std::nullopt;
  std::string email = codex_token_email(*tokens);
  return email.empty() ? std::string("signed in") : email;
}

std::optional<std::string> profile_email(const platform::EnvLookup& env, uint32_t number) {
  auto root = zendro_codex_root(env);
  if (!root) return std::nullopt;
  auto text = read_codex_auth_text(profile_home(*root, number) / "auth.json");
  if (!text) return std::nullopt;
  auto tokens = parse_codex_tokens(*text);
  if (!tokens) return std::nullopt;
  std::string email = codex_token_email(*tokens);
  if (email.find('@') == std::string::npos) return std::nullopt;
  return email;
}

void ZendroLock::release() {
  if (dir_.empty()) return;
  ::rmdir(dir_.c_str());
  dir_.clear();
}

std::expected<ZendroLock, std::string> lock_zendro_store(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(ec.message());
  const fs::path dir = root / kLockName;
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    if (::mkdir(dir.c_str(), 0777) == 0) return ZendroLock(dir);
    if (errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
      const auto made = std::chrono::system_clock::time_point(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
      // A holder that died long ago left it: take it over at once.
      if (std::chrono::system_clock::now() - made > kLockAbandoned) {
        ::rmdir(dir.c_str());
        continue;
      }
    }
    if (std::chrono::steady_clock::now() > deadline)
      return std::unexpected(std::string("zendro's store is locked"));
    std::this_thread::sleep_for(kLockPoll);
  }
}

std::expected<std::string, std::string> read_profiles_text(const fs::path& root) {
  auto text = platform::read_file_text(root / "profiles.json", kProfilesFileBytes);
  if (text) return std::move(*text);
  if (text.error().sys_errno == ENOENT) return std::string(kEmptyProfiles);
  return std::unexpected(text.error().sys_errno ? std::string(std::strerror(text.error().sys_errno))
                                                : text.error().message);
}

std::expected<std::string, std::string> rewrite_profiles_text(
    std::string_view text, uint32_t number, std::optional<std::string_view> entry) {
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  bool had_profiles = false, profiles_ok = true;
  const bool read = json_each_member(text, [&](const std::string& name, std::string_view raw) {
    json::jsonw_key(w, name);
    if (name != "profiles" || had_profiles) {
      json::jsonw_raw(w, raw);
      return true;
    }
    had_profiles = true;
    json::jsonw_begin_object(w);
    // Every entry read as the number is the profile's ("+7" and "07" as well as "7"): the
    // list reads them so, and one left behind would keep the profile listed.
    profiles_ok = json_each_member(raw, [&](const std::string& n, std::string_view value) {
      if (profile_number(n) == number) return true;
      json::jsonw_key(w, n);
      json::jsonw_raw(w, value);
      return true;
    });
    if (entry) {
      json::jsonw_key(w, std::to_string(number));
      json::jsonw_raw(w, *entry);
    }
    json::jsonw_end_object(w);
    return profiles_ok;
  });
  if (!read || !had_profiles || !profiles_ok) return std::unexpected(std::string(kUnreadable));
  json::jsonw_end_object(w);
  return std::move(w.buf);
}

std::optional<std::string> write_profiles_file(const fs::path& root, std::string_view text) {
  return write_private_file(root / "profiles.json", text);
}

bool profile_number_free(const std::vector<CodexProfile>& profiles, const fs::path& root,
                         uint32_t number) {
  for (const CodexProfile& p : profiles)
    if (p.number == number) return false;
  struct stat st {};
  return ::lstat(profile_home(root, number).c_str(), &st) != 0;
}

double unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const double secs = std::chrono::duration<double>(since).count();
  return secs > 0 ? secs : 0;
}

namespace {

// The store's root, held locked, and its list read under the lock.
struct LockedStore {
  fs::path root;
  ZendroLock lock;
  std::string text;
};

std::expected<LockedStore, std::string> lock_and_read(const platform::EnvLookup& env) {
  auto root = zendro_codex_root(env);
  if (!root) return std::unexpected(std::string("no store"));
  auto lock = lock_zendro_store(*root);
  if (!lock) return std::unexpected(lock.error());
  auto text = read_profiles_text(*root);
  if (!text) return std::unexpected(text.error());
  return LockedStore{*root, std::move(*lock), std::move(*text)};
}

}  // namespace

std::optional<std::string> finish_profile_sign_in(const platform::EnvLookup& env, uint32_t number) {
  auto store = lock_and_read(env);
  if (!store) return store.error();
  const std::string& text = store->text;
  auto profiles = json_top_field_raw(text, "profiles");
  if (!profiles) return "profiles.json has no profiles";
  std::optional<std::string_view> entry;
  const bool listed = json_each_member(*profiles, [&](const std::string& n, std::string_view raw) {
    if (!entry && profile_number(n) == number) entry = raw;
    return true;
  });
  if (!listed) return std::string(kUnreadable);
  if (!entry) return std::nullopt;
  if (!entry->starts_with('{')) return std::string(kUnreadable);
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  const bool read = json_each_member(*entry, [&](const std::string& name, std::string_view raw) {
    if (name == "awaiting_login") return true;
    json::jsonw_key(w, name);
    if (name == "updated_at")
      json::jsonw_f64(w, unix_seconds_now());
    else
      json::jsonw_raw(w, raw);
    return true;
  });
  if (!read) return std::string(kUnreadable);
  json::jsonw_end_object(w);
  auto rewritten = rewrite_profiles_text(text, number, std::string_view(w.buf));
  if (!rewritten) return rewritten.error();
  return write_profiles_file(store->root, *rewritten);
}

std::optional<std::string> remove_codex_profile(const platform::EnvLookup& env, uint32_t number) {
  auto store = lock_and_read(env);
  if (!store) return store.error();
  auto rewritten = rewrite_profiles_text(store->text, number, std::nullopt);
  if (!rewritten) return rewritten.error();
  if (auto failed = write_profiles_file(store->root, *rewritten)) return failed;
  const fs::path home = profile_home(store->root, number);
  struct stat st {};
  if (::lstat(home.c_str(), &st) != 0) return std::string(std::strerror(errno));
  std::error_code ec;
  fs::remove_all(home, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

}  // namespace vx::cli
