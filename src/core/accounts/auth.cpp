// The account store: lenient reader, faithful writer, lock protocol and edits.
#include "core/accounts/auth.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "json/jsonw.h"
#include "platform/check.h"
#include "platform/text/strings.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "platform/unique_fd.h"

namespace vx::core {

namespace fs = std::filesystem;
using json::JsonCursor;
using json::JsonError;
using json::JsonStr;

namespace {

constexpr std::size_t kMaxModels = 8;

AuthError no_dir_error() {
  return AuthError{platform::FileErrorKind::Io, ENOENT,
                   "No configuration directory is known (HOME and XDG_CONFIG_HOME are unset), so "
                   "auth.json has no place to live."};
}

AuthError invalid_data(const fs::path& path, std::string_view text) {
  return AuthError{platform::FileErrorKind::Io, EINVAL, fmt::format("{}: {}", path.string(), text)};
}

// Decoded text of a string token; undecodable escapes read as the empty text and invalid
// UTF-8 becomes U+FFFD.
std::string decode_lossy(JsonStr s) {
  std::string out;
  if (!s.has_escapes) {
    out.assign(s.text);
  } else if (!json::json_decode_string(s.text, out)) {
    return {};
  }
  if (!platform::utf8_is_valid(out)) out = platform::utf8_lossy(out);
  return out;
}

// What one account object said, before the credential is decided.
struct RawAccount {
  std::string type, key, base, api, access, refresh, account, id, key_id, key_secret;
  bool key_present = false;
  std::uint64_t expires = 0;
  std::vector<std::string> models;
  std::string extra;
  bool wrong_shape = false;  // a member of a type the store cannot take
};

// A string or null member; another type marks the entry as not usable.
json::JsonResult<void> read_text_member(JsonCursor& c, std::string& out, bool& wrong) {
  std::size_t save = c.pos;
  if (json::json_read_null(c)) {
    out.clear();
    return {};
  }
  c.pos = save;
  auto s = json::json_read_string(c);
  if (!s) {
    c.pos = save;
    wrong = true;
    return json::json_skip_value(c);
  }
  out = decode_lossy(*s);
  return {};
}

json::JsonResult<void> read_models(JsonCursor& c, std::vector<std::string>& models) {
  models.clear();
  std::size_t save = c.pos;
  if (!json::json_begin_array(c)) {
    c.pos = save;
    return json::json_skip_value(c);
  }
  for (;;) {
    bool more = VX_TRY(json::json_next_element(c));
    if (!more) break;
    std::size_t at = c.pos;
    auto s = json::json_read_string(c);
    if (!s) {
      c.pos = at;
      VX_TRY_VOID(json::json_skip_value(c));
      continue;
    }
    std::string name = decode_lossy(*s);
    if (name.empty() || models.size() >= kMaxModels ||
        std::find(models.begin(), models.end(), name) != models.end())
      continue;
    models.push_back(std::move(name));
  }
  return {};
}

json::JsonResult<RawAccount> read_account_object(JsonCursor& c) {
  RawAccount r;
  VX_TRY_VOID(json::json_begin_object(c));
  for (;;) {
    auto key = VX_TRY(json::json_next_key(c));
    if (!key) break;
    std::string* text = nullptr;
    const std::pair<std::string_view, std::string*> texts[] = {
        {"type", &r.type},
        {"key", &r.key},
        {"base", &r.base},
        {"api", &r.api},
        {"access", &r.access},
        {"refresh", &r.refresh},
        {"account", &r.account},
        {"id", &r.id},
        {"access_key_id", &r.key_id},
        {"access_key_secret", &r.key_secret}};
    for (const auto& [name, field] : texts)
      if (json::json_string_equals(*key, name)) text = field;
    if (text) {
      if (text == &r.key) r.key_present = true;
      VX_TRY_VOID(read_text_member(c, *text, r.wrong_shape));
    } else if (json::json_string_equals(*key, "expires")) {
      std::size_t save = c.pos;
      auto n = json::json_read_i64(c);
      if (n) {
        r.expires = *n < 0 ? 0 : static_cast<std::uint64_t>(*n);
      } else {
        c.pos = save;
        r.wrong_shape = true;
        VX_TRY_VOID(json::json_skip_value(c));
      }
    } else if (json::json_string_equals(*key, "models")) {
      VX_TRY_VOID(read_models(c, r.models));
    } else {
      VX_TRY_VOID(copy_json_field_raw(r.extra, *key, c));
    }
  }
  return r;
}

// The record an entry makes, or none when it is not a usable account.
std::optional<AccountRecord> decide_account(std::string name, RawAccount r) {
  if (r.wrong_shape) return std::nullopt;
  AccountRecord rec;
  rec.name = std::move(name);
  if (r.type == "oauth" || (r.type.empty() && !r.access.empty())) {
    if (r.access.empty()) return std::nullopt;
    rec.credential =
        OAuthCredential{std::move(r.access), std::move(r.refresh), std::move(r.account),
                        std::move(r.base),   std::move(r.id),      r.expires};
  } else {
    bool usable = !r.key.empty() || (r.key_present && account_provider_part(rec.name) == "custom");
    if (!usable) return std::nullopt;
    rec.credential = ApiKey{std::move(r.key)};
    rec.base = std::move(r.base);
  }
  rec.api = std::move(r.api);
  rec.models = std::move(r.models);
  rec.extra = std::move(r.extra);
  if (!r.key_id.empty() && !r.key_secret.empty())
    rec.access_key = AccessKeyPair{std::move(r.key_id), std::move(r.key_secret)};
  return rec;
}

bool has_account(const AuthStore& s, std::string_view name) {
  return std::any_of(s.accounts.begin(), s.accounts.end(),
                     [&](const AccountRecord& a) { return a.name == name; });
}

void place_entry(AuthStore& store, std::string name, std::string_view raw,
                 std::optional<AccountRecord> rec) {
  if (has_account(store, name)) return;
  auto address = parse_account_address(name);
  if (!address || address->alias == "env") return;
  if (std::any_of(store.unreadable.begin(), store.unreadable.end(),
                  [&](const auto& u) { return u.first == name; }))
    return;
  if (rec)
    store.accounts.push_back(std::move(*rec));
  else
    store.unreadable.emplace_back(std::move(name), std::string(raw));
}

// The "providers" object. Errors inside one account's value come back with the account's
// name and an offset from the start of that value.
std::expected<void, std::string> read_providers(JsonCursor& c, AuthStore& store) {
  auto top_error = [](const JsonError& e) { return json::json_error_text(e); };
  if (auto r = json::json_begin_object(c); !r) return std::unexpected(top_error(r.error()));
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return std::unexpected(top_error(key.error()));
    if (!*key) break;
    std::string name = decode_lossy(**key);
    // Skip the blanks before the value so that its offsets start at its first byte.
    while (c.pos < c.text.size() && (c.text[c.pos] == ' ' || c.text[c.pos] == '\t' ||
                                     c.text[c.pos] == '\n' || c.text[c.pos] == '\r'))
      ++c.pos;
    JsonCursor sub(c.text.substr(c.pos));
    auto raw = read_account_object(sub);
    if (!raw)
      return std::unexpected(fmt::format("{}: {}", name, json::json_error_text(raw.error())));
    std::string_view value = sub.text.substr(0, sub.pos);
    c.pos += sub.pos;
    std::optional<AccountRecord> rec = decide_account(name, std::move(*raw));
    place_entry(store, std::move(name), value, std::move(rec));
  }
  return {};
}

std::expected<void, std::string> read_top(std::string_view text, AuthStore& store) {
  JsonCursor c(text);
  if (auto r = json::json_begin_object(c); !r)
    return std::unexpected(json::json_error_text(r.error()));
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return std::unexpected(json::json_error_text(key.error()));
    if (!*key) break;
    if (json::json_string_equals(**key, "version")) {
      if (auto r = json::json_skip_value(c); !r)
        return std::unexpected(json::json_error_text(r.error()));
    } else if (json::json_string_equals(**key, "use")) {
      std::size_t save = c.pos;
      auto s = json::json_read_string(c);
      if (s) {
        std::string use = decode_lossy(*s);
        store.use = use.empty() ? std::nullopt : std::optional<std::string>(std::move(use));
      } else {
        c.pos = save;
        store.use.reset();
        if (auto r = json::json_skip_value(c); !r)
          return std::unexpected(json::json_error_text(r.error()));
      }
    } else if (json::json_string_equals(**key, "providers")) {
      VX_TRY_VOID(read_providers(c, store));
    } else if (auto r = copy_json_field_raw(store.extra, **key, c); !r) {
      return std::unexpected(json::json_error_text(r.error()));
    }
  }
  return {};
}

// Creates the directory with its ancestors and makes it private.
std::expected<void, AuthError> make_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return std::unexpected(
        AuthError{platform::FileErrorKind::Io, ec.value(),
                  fmt::format("cannot create the directory {}: {}", dir.string(), ec.message())});
  if (::chmod(dir.c_str(), 0700) != 0) {
    int err = errno;
    return std::unexpected(AuthError{
        platform::FileErrorKind::Io, err,
        fmt::format("cannot make the directory {} private: {}", dir.string(), std::strerror(err))});
  }
  return {};
}

void write_account(json::JsonWriter& w, const AccountRecord& a) {
  json::jsonw_key(w, a.name);
  json::jsonw_begin_object(w);
  if (const auto* key = std::get_if<ApiKey>(&a.credential)) {
    json::jsonw_key(w, "type");
    json::jsonw_string(w, "api-key");
    json::jsonw_key(w, "key");
    json::jsonw_string(w, key->key);
    if (!a.base.empty()) json::jsonw_string(json::jsonw_key(w, "base"), a.base);
    if (!a.api.empty()) json::jsonw_string(json::jsonw_key(w, "api"), a.api);
  } else {
    const auto& o = std::get<OAuthCredential>(a.credential);
    json::jsonw_string(json::jsonw_key(w, "type"), "oauth");
    json::jsonw_string(json::jsonw_key(w, "access"), o.access);
    json::jsonw_string(json::jsonw_key(w, "refresh"), o.refresh);
    json::jsonw_u64(json::jsonw_key(w, "expires"), o.expires);
    if (!o.account.empty()) json::jsonw_string(json::jsonw_key(w, "account"), o.account);
    if (!o.base.empty()) json::jsonw_string(json::jsonw_key(w, "base"), o.base);
    if (!o.id.empty()) json::jsonw_string(json::jsonw_key(w, "id"), o.id);
  }
  if (a.access_key) {
    json::jsonw_string(json::jsonw_key(w, "access_key_id"), a.access_key->id);
    json::jsonw_string(json::jsonw_key(w, "access_key_secret"), a.access_key->secret);
  }
  if (!a.models.empty()) {
    json::jsonw_begin_array(json::jsonw_key(w, "models"));
    for (const std::string& m : a.models) json::jsonw_string(w, m);
    json::jsonw_end_array(w);
  }
  if (!a.extra.empty()) json::jsonw_raw(w, a.extra);
  json::jsonw_end_object(w);
}

const AccountRecord* first_match(const Accounts& accounts, const AccountAddress& address) {
  for (const AccountRecord& a : accounts)
    if (address_matches(address, a.name)) return &a;
  return nullptr;
}
AccountRecord* first_match(Accounts& accounts, const AccountAddress& address) {
  for (AccountRecord& a : accounts)
    if (address_matches(address, a.name)) return &a;
  return nullptr;
}

}  // namespace

const std::string* AccountRecord::api_key() const {
  const auto* k = std::get_if<ApiKey>(&credential);
  return k ? &k->key : nullptr;
}

json::JsonResult<void> copy_json_field_raw(std::string& out, JsonStr key, JsonCursor& c) {
  std::string_view raw = VX_TRY(json::json_raw_value(c));
  if (!out.empty()) out.push_back(',');
  out.push_back('"');
  out.append(key.text);
  out.append("\":");
  out.append(raw);
  return {};
}

std::expected<AuthStore, AuthError> parse_auth_json(std::string_view text, const fs::path& path) {
  AuthStore store;
  store.path = path;
  // A blank file is an end of text at its first byte, not past its blanks.
  if (platform::is_blank(text))
    return std::unexpected(invalid_data(
        path, json::json_error_text(JsonError{0, json::JsonErrorKind::UnexpectedEnd})));
  if (auto r = read_top(text, store); !r) return std::unexpected(invalid_data(path, r.error()));
  return store;
}

std::expected<AuthStore, AuthError> read_auth_json(const fs::path& dir) {
  if (dir.empty()) return std::unexpected(no_dir_error());
  fs::path path = dir / "auth.json";
  auto text = platform::read_file_text(path, kAuthFileBytes);
  if (!text) {
    if (text.error().sys_errno == ENOENT) {
      AuthStore empty;
      empty.path = path;
      return empty;
    }
    return std::unexpected(text.error());
  }
  return parse_auth_json(*text, path);
}

std::expected<LockedAuthStore, AuthError> lock_auth_json(const fs::path& dir,
                                                         std::chrono::seconds wait,
                                                         const platform::Clock& clock) {
  if (dir.empty()) return std::unexpected(no_dir_error());
  VX_TRY_VOID(make_private_dir(dir));
  fs::path lock_path = dir / "auth.json.lock";
  {
    auto created = platform::open_regular_file(lock_path, O_RDWR | O_CREAT, 0600);
    if (!created) {
      const int err = created.error();
      return std::unexpected(
          AuthError{platform::FileErrorKind::Io, err,
                    fmt::format("cannot open the lock file {}: {}", lock_path.string(),
                                platform::file_error_reason(err))});
    }
  }
  platform::FileLock lock = VX_TRY(platform::open_lock_file(lock_path, "auth.json", wait, clock));
  AuthStore store = VX_TRY(read_auth_json(dir));
  return LockedAuthStore{std::move(store), std::move(lock)};
}

std::string auth_json_text(const AuthStore& store) {
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  json::jsonw_u64(json::jsonw_key(w, "version"), 2);
  if (store.use && has_account(store, *store.use) && parse_account_address(*store.use))
    json::jsonw_string(json::jsonw_key(w, "use"), *store.use);
  json::jsonw_begin_object(json::jsonw_key(w, "providers"));
  for (const AccountRecord& a : store.accounts) write_account(w, a);
  for (const auto& [name, raw] : store.unreadable) json::jsonw_raw(json::jsonw_key(w, name), raw);
  json::jsonw_end_object(w);
  if (!store.extra.empty()) json::jsonw_raw(w, store.extra);
  json::jsonw_end_object(w);
  return std::move(w.buf);
}

std::expected<void, AuthError> write_auth_json(const AuthStore& store) {
  if (store.path.empty()) return std::unexpected(no_dir_error());
  fs::path dir = store.path.parent_path();
  if (!dir.empty()) VX_TRY_VOID(make_private_dir(dir));
  return platform::write_atomically(store.path, auth_json_text(store), true);
}

std::expected<void, std::string> upsert_account(AuthStore& store, const AccountAddress& address,
                                                AccountCredential credential) {
  if (address.alias == "env")
    return std::unexpected(
        fmt::format("\"{}\" is a key out of an environment variable, it is not put into the store",
                    address.text()));
  std::string name = address.text();
  for (AccountRecord& a : store.accounts)
    if (a.name == name) {
      a.credential = std::move(credential);
      return {};
    }
  std::erase_if(store.unreadable, [&](const auto& u) { return u.first == name; });
  AccountRecord rec;
  rec.name = std::move(name);
  rec.credential = std::move(credential);
  store.accounts.push_back(std::move(rec));
  return {};
}

std::expected<void, std::string> account_label(AuthStore& store, const AccountAddress& address) {
  if (!first_match(store.accounts, address))
    return std::unexpected(fmt::format("there is no account \"{}\" in the store", address.text()));
  store.use = address.text();
  return {};
}

std::optional<AccountAddress> find_account_address(const AuthStore& store) {
  if (!store.use || !has_account(store, *store.use)) return std::nullopt;
  auto a = parse_account_address(*store.use);
  if (!a) return std::nullopt;
  return *a;
}

void remove_account(AuthStore& store, std::string_view name) {
  std::erase_if(store.accounts, [&](const AccountRecord& a) { return a.name == name; });
  // A kept entry of the same name may hold a raw token: it goes with the account.
  std::erase_if(store.unreadable, [&](const auto& u) { return u.first == name; });
  if (store.use == name) store.use.reset();
}

bool remove_account_model(Accounts& accounts, const AccountAddress& address,
                          std::string_view model) {
  AccountRecord* a = first_match(accounts, address);
  if (!a) return false;
  return std::erase(a->models, model) > 0;
}

bool put_model_first(Accounts& accounts, const AccountAddress& address, std::string_view model) {
  if (model.empty() || !check_model_name(model)) return false;
  AccountRecord* a = first_match(accounts, address);
  if (!a || (!a->models.empty() && a->models.front() == model)) return false;
  std::erase(a->models, model);
  a->models.insert(a->models.begin(), std::string(model));
  if (a->models.size() > kMaxModels) a->models.resize(kMaxModels);
  return true;
}

bool set_account_access_key(Accounts& accounts, const AccountAddress& address,
                            std::optional<AccessKeyPair> pair) {
  if (pair && (pair->id.empty() || pair->secret.empty())) pair.reset();
  AccountRecord* a = first_match(accounts, address);
  if (!a) return false;
  a->access_key = std::move(pair);
  return true;
}

void set_account_api(Accounts& accounts, const AccountAddress& address, std::string_view api) {
  api = platform::trim_unicode_space_lenient(api);
  if (!api.empty() && api != "anthropic" && api != "openai") return;
  for (AccountRecord& a : accounts)
    if (address_matches(address, a.name) && !a.is_oauth()) {
      a.api = std::string(api);
      return;
    }
}

void set_account_base(Accounts& accounts, const AccountAddress& address, std::string_view base) {
  if (AccountRecord* a = first_match(accounts, address))
    a->base = std::string(platform::trim_unicode_space_lenient(base));
}

std::vector<std::string> account_models(const Accounts& accounts, const AccountAddress& address) {
  const AccountRecord* a = first_match(accounts, address);
  return a ? a->models : std::vector<std::string>{};
}

std::string account_base(const Accounts& accounts, const AccountAddress& address) {
  const AccountRecord* a = first_match(accounts, address);
  return a ? a->base : std::string{};
}

std::optional<AccessKeyPair> stored_access_key(const Accounts& accounts,
                                               const AccountAddress& address) {
  const AccountRecord* a = first_match(accounts, address);
  return a ? a->access_key : std::nullopt;
}

std::vector<std::string> account_names(const AuthStore& store) {
  std::vector<std::string> names;
  names.reserve(store.accounts.size());
  for (const AccountRecord& a : store.accounts) names.push_back(a.name);
  return names;
}

std::uint64_t now_millis(const platform::Clock& clock) {
  std::int64_t ns = clock.wall_ns();
  return ns <= 0 ? 0 : static_cast<std::uint64_t>(ns / 1'000'000);
}

}  // namespace vx::core
