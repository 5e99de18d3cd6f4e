// The account store auth.json: every account the person added with its credential, chosen
// models, base address, API kind and access-key pair, and the account to start from. Read
// leniently and written back faithfully: unknown members and entries that are not usable
// accounts are kept as raw JSON text. Writers serialise through auth.json.lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ai/money/balance.h"
#include "core/accounts/account.h"
#include "json/json.h"
#include "platform/files.h"

namespace vx::core {

// I/O failures of the store: a kind and a whole sentence naming the file.
using AuthError = platform::FileError;

// The most auth.json may hold: a few dozen accounts with their tokens.
inline constexpr std::size_t kAuthFileBytes = std::size_t{4} << 20;

// An Alibaba Cloud AccessKey; both texts non-empty when stored.
using AccessKeyPair = ai::AccessKeyPair;

// A stored browser or device-code sign-in. Any text may be empty; `expires` is Unix
// milliseconds, 0 for no expiry.
struct OAuthCredential {
  std::string access;
  std::string refresh;
  std::string account;  // provider account id
  std::string base;     // API base that came with the sign-in
  std::string id;       // id token
  std::uint64_t expires = 0;
  friend bool operator==(const OAuthCredential&, const OAuthCredential&) = default;
};

struct ApiKey {
  std::string key;  // empty only for a custom endpoint
  friend bool operator==(const ApiKey&, const ApiKey&) = default;
};

using AccountCredential = std::variant<ApiKey, OAuthCredential>;

struct AccountRecord {
  std::string name;                 // text form of the account's address
  std::vector<std::string> models;  // at most 8, distinct, none empty; the first is the default
  std::string base;                 // API-key accounts only; OAuth keeps its base in the credential
  std::string api;                  // "", "anthropic" or "openai"
  std::string extra;                // unknown members as raw `"key":value` texts joined by ","
  AccountCredential credential;
  std::optional<AccessKeyPair> access_key;

  // The key of an API-key account; null for a sign-in.
  const std::string* api_key() const;
  bool is_oauth() const { return std::holds_alternative<OAuthCredential>(credential); }
};

// The loaded file. A plain value: loaded, edited in memory, written back whole.
struct AuthStore {
  std::filesystem::path path;           // where write_auth_json writes
  std::vector<AccountRecord> accounts;  // file order, unique names
  // Entries of "providers" that are not usable accounts: (name, raw JSON value), verbatim.
  std::vector<std::pair<std::string, std::string>> unreadable;
  std::string extra;               // unknown top-level members, as AccountRecord::extra
  std::optional<std::string> use;  // the account to start from
};

// A store read under the exclusive lock of auth.json.lock; the lock lasts as long as `lock`
// (unlocked on a file system without locks).
struct LockedAuthStore {
  AuthStore store;
  platform::FileLock lock;
};

// The store of `dir`/auth.json. A missing file is an empty store that remembers the path.
// An empty `dir` fails: secrets never fall back to the working directory.
[[nodiscard]] std::expected<AuthStore, AuthError> read_auth_json(const std::filesystem::path& dir);
// The store parsed from the text of the file at `path` (for callers that read it themselves).
[[nodiscard]] std::expected<AuthStore, AuthError> parse_auth_json(
    std::string_view text, const std::filesystem::path& path);

// Takes auth.json.lock in `dir` (created 0600 in a 0700 directory), waiting up to `wait`,
// then reads the store. Past the wait: Busy, "auth.json is being written by another
// vexmoor: try again".
[[nodiscard]] std::expected<LockedAuthStore, AuthError> lock_auth_json(
    const std::filesystem::path& dir, std::chrono::seconds wait,
    const platform::Clock& clock = platform::system_clock());

// The compact JSON text of the store, as written.
[[nodiscard]] std::string auth_json_text(const AuthStore& store);
// Writes the store to its path: directory 0700, file 0600, replaced atomically. Holds no
// lock itself: writers hold lock_auth_json's lock around read, edit and write.
[[nodiscard]] std::expected<void, AuthError> write_auth_json(const AuthStore& store);

// Edits of a loaded store. Operations taking an address act on the first account in store
// order that address_matches.

// Adds an account or replaces the credential of the one of that exact name; refuses the
// reserved alias `env`.
[[nodiscard]] std::expected<void, std::string> upsert_account(AuthStore& store,
                                                              const AccountAddress& address,
                                                              AccountCredential credential);
// Makes the first matching account the one to start from.
[[nodiscard]] std::expected<void, std::string> account_label(AuthStore& store,
                                                             const AccountAddress& address);
// The account named by `use`, when it is stored and parses.
[[nodiscard]] std::optional<AccountAddress> find_account_address(const AuthStore& store);
// Removes every account and every unreadable entry of exactly this name; clears `use` when
// it names it.
void remove_account(AuthStore& store, std::string_view name);

using Accounts = std::vector<AccountRecord>;
bool remove_account_model(Accounts& accounts, const AccountAddress& address,
                          std::string_view model);
bool put_model_first(Accounts& accounts, const AccountAddress& address, std::string_view model);
bool set_account_access_key(Accounts& accounts, const AccountAddress& address,
                            std::optional<AccessKeyPair> pair);
void set_account_api(Accounts& accounts, const AccountAddress& address, std::string_view api);
void set_account_base(Accounts& accounts, const AccountAddress& address, std::string_view base);
[[nodiscard]] std::vector<std::string> account_models(const Accounts& accounts,
                                                      const AccountAddress& address);
[[nodiscard]] std::string account_base(const Accounts& accounts, const AccountAddress& address);
[[nodiscard]] std::optional<AccessKeyPair> stored_access_key(const Accounts& accounts,
                                                             const AccountAddress& address);
// The names of the stored accounts, in store order (for find_accounts).
[[nodiscard]] std::vector<std::string> account_names(const AuthStore& store);

// Unix time in milliseconds; 0 before 1970.
[[nodiscard]] std::uint64_t now_millis(const platform::Clock& clock = platform::system_clock());

// Appends "," (when `out` is not empty), the key's raw text in double quotes, ":" and the
// raw text of the value at the cursor, advancing past it.
[[nodiscard]] json::JsonResult<void> copy_json_field_raw(std::string& out, json::JsonStr key,
                                                         json::JsonCursor& c);

}  // namespace vx::core
