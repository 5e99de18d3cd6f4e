// Stored credentials and their renewal: auth.json is the shared state between processes,
// read and rewritten under its lock, and a renewed token replaces the run's cached store.
#include "cli/accounts/credentials.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>

#include "ai/dialects/connect.h"
#include "ai/transport/http.h"
#include "ai/transport/http_error.h"
#include "ai/transport/url.h"
#include "cli/accounts/jwt_identity.h"
#include "cli/agents/homes.h"
#include "cli/codex_context/homes.h"
#include "cli/codex_context/profiles.h"
#include "cli/oauth/helpers.h"
#include "cli/run/endpoint_addresses.h"
#include "json/json.h"
#include "platform/files.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::cli {

namespace {

constexpr uint64_t kRenewMarginMs = 60000;
constexpr size_t kAnswerCap = 64 * 1024;
constexpr auto kAnswerTimeout = std::chrono::seconds(30);

uint64_t saturating_sub(uint64_t a, uint64_t b) {
  return a > b ? a - b : 0;
}

bool renewal_due(uint64_t expires, uint64_t now) {
  return expires != 0 && now >= saturating_sub(expires, kRenewMarginMs);
}

const core::AccountRecord* find_record(const core::AuthStore* store,
                                       const core::AccountAddress& address) {
  if (!store) return nullptr;
  for (const auto& a : store->accounts)
    if (core::address_matches(address, a.name)) return &a;
  return nullptr;
}

std::string env_or_empty(const platform::EnvLookup& env, std::string_view name) {
  if (name.empty()) return {};
  return env.lookup(name).value_or(std::string());
}

// `https://` in front of a host override that has no scheme, trailing "/" removed.
std::string override_origin(std::string_view host) {
  std::string out = host.find("://") == std::string_view::npos ? "https://" + std::string(host)
                                                               : std::string(host);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string_view path_of(std::string_view address) {
  auto scheme = address.find("://");
  if (scheme == std::string_view::npos) return {};
  auto slash = address.find('/', scheme + 3);
  return slash == std::string_view::npos ? std::string_view{} : address.substr(slash);
}

// The built-in token address, or its path under the host override.
std::string token_address(const SignInData& data, const platform::EnvLookup& env) {
  std::string host(platform::trim_blanks(env_or_empty(env, data.host_var)));
  if (host.empty()) return std::string(data.token_url);
  return override_origin(host) + std::string(path_of(data.token_url));
}

std::string form_field(std::string_view name, std::string_view value) {
  return std::string(name) + "=" + core::percent_encode_segment(value);
}

// How a token endpoint is asked: a form answered 200, or (OpenAI's) a JSON object answered
// with any 2xx.
enum class RefreshBody : uint8_t { Form, Json };

// The token endpoint's answer turned into a credential, or the failure text.
std::expected<TokenAnswer, std::string> post_refresh(
    std::string_view address, std::string_view body,
    std::expected<TokenAnswer, std::string> (*parse)(std::string_view) = parse_token_answer,
    RefreshBody kind = RefreshBody::Form) {
  // A refresh token is as good as a password: it never goes over plain http to another
  // machine, whatever the host override says.
  if (auto ok = check_endpoint_url(address, false); !ok) return std::unexpected(ok.error());
  auto answer = kind == RefreshBody::Json ? post_json(address, body) : post_form(address, body);
  if (!answer) return std::unexpected(answer.error());
  const bool taken = kind == RefreshBody::Json ? answer->status >= 200 && answer->status <= 299
                                               : answer->status == 200;
  if (!taken)
    return std::unexpected(fmt::format("token not refreshed ({}): {} — run `vexmoor login` again",
                                       answer->status, describe_html_answer(answer->body)));
  return parse(answer->body);
}

// A renewed token that could not be saved would be lost with its rotated refresh token;
// the person learns it now, and the run goes on with the new token in memory.
void report_unsaved(const core::AccountAddress& address, std::string_view why) {
  std::string line = fmt::format(
      "vexmoor: {}: the renewed sign-in could not be saved ({}) — this run uses it; if the "
      "next run asks, sign in again with `vexmoor login {}`\n",
      address.text(), why, address.text());
  (void)!fwrite(line.data(), 1, line.size(), stderr);
}

bool is_private_literal(std::string_view host) {
  std::string h(host);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) {
    uint32_t a = ntohl(v4.s_addr);
    return (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1u) ||
           (a >> 16) == ((192u << 8) | 168u) || (a >> 16) == ((169u << 8) | 254u) ||
           (a >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    static const in6_addr loop = IN6ADDR_LOOPBACK_INIT;
    if (std::memcmp(&v6, &loop, sizeof v6) == 0) return true;
    uint8_t b0 = v6.s6_addr[0], b1 = v6.s6_addr[1];
    return (b0 & 0xfe) == 0xfc || (b0 == 0xfe && (b1 & 0xc0) == 0x80);
  }
  return false;
}

}  // namespace

const core::AuthStore* AuthStoreCache::get() {
  if (!loaded) {
    auto s = load_auth_store(*env);
    store = s ? std::make_shared<const core::AuthStore>(std::move(*s)) : nullptr;
    loaded = true;
  }
  return store.get();
}

std::optional<SignInData> sign_in_data(std::string_view provider) {
  // Public addresses of the providers' sign-in services; client ids are public values.
  if (provider == "xai")
    return SignInData{"https://auth.x.ai/oauth2/token",
                      "vexmoor-cli",
                      "XAI_OAUTH_CLIENT_ID",
                      "XAI_OAUTH_HOST",
                      "https://cli-chat-proxy.grok.com/v1",
                      ""};
  if (provider == "qwen")
    return SignInData{"https://chat.qwen.ai/api/v1/oauth2/token",
                      "vexmoor-cli",
                      "QWEN_OAUTH_CLIENT_ID",
                      "QWEN_OAUTH_HOST",
                      "",
                      ""};
  if (provider == "kimi")
    return SignInData{"https://auth.kimi.com/api/oauth/token",
                      "vexmoor-cli",
                      "KIMI_OAUTH_CLIENT_ID",
                      "KIMI_OAUTH_HOST",
                      "",
                      ""};
  if (provider == "cursor")
    return SignInData{
        "https://api2.cursor.sh/auth/exchange_user_api_key", "", "", "CURSOR_OAUTH_HOST", "", ""};
  if (provider == "openai" || provider == "codex")
    return SignInData{"",
                      "vexmoor-cli",
                      "OPENAI_OAUTH_CLIENT_ID",
                      "OPENAI_OAUTH_HOST",
                      "",
                      "https://auth.openai.com"};
  return std::nullopt;
}

std::optional<core::AuthStore> load_auth_store(const platform::EnvLookup& env) {
  auto dir = platform::config_dir(env);
  if (!dir) return std::nullopt;
  auto store = core::read_auth_json(*dir);
  if (!store) return std::nullopt;
  return std::move(*store);
}

void replace_cached_store(AuthStoreCache& cache, core::AuthStore store) {
  cache.store = std::make_shared<const core::AuthStore>(std::move(store));
  cache.loaded = true;
}

std::string account_api_kind(AuthStoreCache& cache, const core::AccountAddress& address) {
  const auto* r = find_record(cache.get(), address);
  if (!r || r->is_oauth() || (r->api != "anthropic" && r->api != "openai")) return {};
  return r->api;
}

std::string account_base_url(AuthStoreCache& cache, const core::AccountAddress& address) {
  const auto* r = find_record(cache.get(), address);
  return r ? r->base : std::string();
}

std::optional<core::AccountCredential> find_stored_credential(AuthStoreCache& cache,
                                                              const core::AccountAddress& address) {
  // A codex account's sign-in is the Codex program's own, kept in its home.
  if (address.provider == "codex") {
    auto oauth = codex_account_tokens(*cache.env, address);
    if (!oauth) return std::nullopt;
    return core::AccountCredential(std::move(*oauth));
  }
  const auto* r = find_record(cache.get(), address);
  if (!r) return std::nullopt;
  return r->credential;
}

namespace {

AccountCredential oauth_credential(const core::ProviderRow& row,
                                   const core::AccountAddress& address, AuthStoreCache& cache,
                                   core::OAuthCredential oauth) {
  if (renewal_due(oauth.expires, core::now_millis(*cache.clock))) {
    // A failed renewal keeps the stored token: the request then reports the refusal.
    if (auto renewed = refresh_account_token(row, address, cache)) oauth = std::move(*renewed);
  }
  AccountCredential c;
  c.secret = oauth.access;
  c.base = oauth.base;
  if (c.base.empty() && row.sign_in == core::SignInKind::DeviceCode)
    if (auto data = sign_in_data(row.name)) c.base = std::string(data->signed_in_base);
  // The ChatGPT backend names the account by its id, which the Codex file keeps apart from
  // the id token.
  c.id_text = address.provider == "codex" ? oauth.account : oauth.id;
  c.expires = oauth.expires;
  c.is_oauth = true;
  return c;
}

}  // namespace

std::optional<AccountCredential> load_account_credential(const core::ProviderRow& row,
                                                         const core::AccountAddress& address,
                                                         AuthStoreCache& cache) {
  if (address.provider == "codex") {
    auto oauth = codex_account_tokens(*cache.env, address);
    if (!oauth) return std::nullopt;
    return oauth_credential(row, address, cache, std::move(*oauth));
  }
  const auto* r = find_record(cache.get(), address);
  if (!r) return std::nullopt;
  if (const auto* key = r->api_key()) {
    if (key->empty() && row.name != "custom") return std::nullopt;
    AccountCredential c;
    c.secret = *key;
    c.base = r->base;
    c.api = account_api_kind(cache, address);
    return c;
  }
  return oauth_credential(row, address, cache, std::get<core::OAuthCredential>(r->credential));
}

namespace {

// The Codex program keeps the token in its own home; auth.json's lock still orders our
// renewals, so two runs of this program never spend one refresh token twice.
std::expected<core::OAuthCredential, RefreshFailure> refresh_codex_token(
    const core::ProviderRow& row, const core::AccountAddress& address, AuthStoreCache& cache,
    std::optional<std::string_view> old_token) {
  auto dir = platform::config_dir(*cache.env);
  if (!dir) return std::unexpected(RefreshFailure::RetryLater);
  auto locked = core::lock_auth_json(*dir, std::chrono::seconds(40), *cache.clock);
  if (!locked) return std::unexpected(RefreshFailure::RetryLater);
  auto path = find_codex_auth_file(*cache.env, address);
  if (!path) return std::unexpected(RefreshFailure::RetryLater);
  auto text = read_codex_auth_text(*path);
  if (!text) return std::unexpected(RefreshFailure::RetryLater);
  auto stored = parse_codex_tokens(*text);
  if (!stored) return std::unexpected(RefreshFailure::RetryLater);
  const uint64_t now = core::now_millis(*cache.clock);
  // Without the caller's token there is no margin: the file's token serves to its last second
  // (an expiry of 0 wraps around and never ends).
  if (old_token ? *old_token != stored->access : stored->expires - 1 >= now) return *stored;
  auto data = sign_in_data(row.name);
  if (!data || stored->refresh.empty()) return std::unexpected(RefreshFailure::SignInNeeded);
  auto answer = openai_refresh_answer(stored->refresh, *data, *cache.env);
  if (!answer) return std::unexpected(answer.error());
  core::OAuthCredential renewed;
  renewed.access = answer->access_token;
  renewed.refresh = answer->refresh_token.empty() ? stored->refresh : answer->refresh_token;
  renewed.id = answer->id_token.empty() ? stored->id : answer->id_token;
  renewed.account = answer->account_id.empty() ? stored->account : answer->account_id;
  renewed.base = stored->base;
  if (answer->exp) renewed.expires = *answer->exp == 0 ? 1 : *answer->exp * 1000;
  auto updated = rewrite_codex_auth(*text, renewed, now);
  std::optional<std::string> failed =
      updated ? write_codex_auth(*path, *updated) : std::string("its auth.json is unreadable");
  if (failed)
    post_notice(fmt::format(
        "{}: the renewed sign-in was not written into {} ({}) — Codex CLI will ask you to sign "
        "in again",
        address.text(), path->string(), *failed));
  return renewed;
}

}  // namespace

std::expected<core::OAuthCredential, RefreshFailure> refresh_account_token(
    const core::ProviderRow& row, const core::AccountAddress& address, AuthStoreCache& cache,
    std::optional<std::string_view> old_token) {
  if (address.provider == "codex") return refresh_codex_token(row, address, cache, old_token);
  auto dir = platform::config_dir(*cache.env);
  if (!dir) return std::unexpected(RefreshFailure::RetryLater);
  auto locked = core::lock_auth_json(*dir, std::chrono::seconds(40), *cache.clock);
  if (!locked) return std::unexpected(RefreshFailure::RetryLater);
  core::AuthStore& store = locked->store;
  const auto* r = find_record(&store, address);
  if (!r || !r->is_oauth()) return std::unexpected(RefreshFailure::RetryLater);
  const core::OAuthCredential stored = std::get<core::OAuthCredential>(r->credential);
  const uint64_t now = core::now_millis(*cache.clock);
  const bool rejected = old_token && *old_token == stored.access;
  if (!rejected && !renewal_due(stored.expires, now)) {
    // Another process may have renewed it meanwhile: its store is the current one.
    locked->lock.release();
    replace_cached_store(cache, std::move(store));
    return stored;
  }
  auto data = sign_in_data(row.name);
  std::expected<core::OAuthCredential, RefreshFailure> renewed =
      std::unexpected(RefreshFailure::SignInNeeded);
  if (data && row.sign_in == core::SignInKind::DeviceCode)
    renewed = refresh_device_code_token(stored, *data, *cache.env, now);
  else if (data && row.sign_in == core::SignInKind::OpenAi)
    renewed = refresh_openai_token(stored, *data, *cache.env, now);
  else if (data && row.sign_in == core::SignInKind::Cursor)
    renewed = refresh_cursor_token(stored, *data, *cache.env, now);
  if (!renewed) return renewed;

  if (auto up = core::upsert_account(store, address, *renewed); !up) {
    report_unsaved(address, up.error());
  } else if (auto wrote = core::write_auth_json(store); !wrote) {
    report_unsaved(address, wrote.error().message);
  }
  locked->lock.release();
  replace_cached_store(cache, std::move(store));
  return renewed;
}

std::expected<core::OAuthCredential, RefreshFailure> refresh_device_code_token(
    const core::OAuthCredential& stored, const SignInData& data, const platform::EnvLookup& env,
    uint64_t now_ms) {
  if (stored.refresh.empty()) return std::unexpected(RefreshFailure::SignInNeeded);
  std::string client_id(platform::trim_blanks(env_or_empty(env, data.client_id_var)));
  if (client_id.empty()) client_id = std::string(data.client_id);
  const std::string address = token_address(data, env);
  std::string body = form_field("grant_type", "refresh_token") + "&" +
                     form_field("client_id", client_id) + "&" +
                     form_field("refresh_token", stored.refresh);
  auto answer = post_refresh(address, body);
  if (!answer) return std::unexpected(refresh_failure_kind(answer.error()));
  core::OAuthCredential c = token_from_answer(*answer, now_ms, stored.account);
  if (c.refresh.empty()) c.refresh = stored.refresh;
  if (c.base.empty()) c.base = stored.base;
  return c;
}

std::expected<TokenAnswer, RefreshFailure> openai_refresh_answer(std::string_view refresh_token,
                                                                 const SignInData& data,
                                                                 const platform::EnvLookup& env) {
  std::string client_id(platform::trim_blanks(env_or_empty(env, data.client_id_var)));
  if (client_id.empty()) client_id = std::string(data.client_id);
  std::string host(platform::trim_blanks(env_or_empty(env, data.host_var)));
  std::string base = host.empty() ? std::string(data.oauth_host) : override_origin(host);
  const std::string body = json_object_of_texts({{"client_id", client_id},
                                                 {"grant_type", "refresh_token"},
                                                 {"refresh_token", refresh_token}});
  auto answer =
      post_refresh(base + "/oauth/token", body, parse_openai_token_answer, RefreshBody::Json);
  if (!answer) return std::unexpected(refresh_failure_kind(answer.error()));
  return std::move(*answer);
}

std::expected<core::OAuthCredential, RefreshFailure> refresh_openai_token(
    const core::OAuthCredential& stored, const SignInData& data, const platform::EnvLookup& env,
    uint64_t now_ms) {
  if (stored.refresh.empty()) return std::unexpected(RefreshFailure::SignInNeeded);
  auto answer = openai_refresh_answer(stored.refresh, data, env);
  if (!answer) return std::unexpected(answer.error());
  core::OAuthCredential c = token_from_answer(*answer, now_ms, stored.account);
  if (c.refresh.empty()) c.refresh = stored.refresh;
  if (c.id.empty()) c.id = stored.id;
  if (c.base.empty()) c.base = stored.base;
  return c;
}

std::expected<core::OAuthCredential, RefreshFailure> refresh_cursor_token(
    const core::OAuthCredential& stored, const SignInData& data, const platform::EnvLookup& env,
    uint64_t now_ms) {
  if (stored.refresh.empty()) return std::unexpected(RefreshFailure::SignInNeeded);
  const std::string address = token_address(data, env);
  if (auto ok = check_endpoint_url(address, false); !ok)
    return std::unexpected(refresh_failure_kind(ok.error()));
  auto answer = post_connect_json(address, "{}", stored.refresh);
  if (!answer) return std::unexpected(refresh_failure_kind(answer.error()));
  if (answer->status < 200 || answer->status > 299) {
    std::string why = error_code_message(answer->body).value_or(describe_html_answer(answer->body));
    return std::unexpected(refresh_failure_kind(fmt::format(
        "token not refreshed ({}): {} — run `vexmoor login` again", answer->status, why)));
  }
  auto parsed = parse_cursor_token_answer(answer->body);
  if (!parsed) return std::unexpected(refresh_failure_kind(parsed.error()));
  core::OAuthCredential c = token_from_answer(*parsed, now_ms, stored.account);
  if (c.refresh.empty()) c.refresh = stored.refresh;
  if (c.id.empty()) c.id = stored.id;
  return c;
}

RefreshFailure refresh_failure_kind(std::string_view text) {
  constexpr std::string_view kHead = "token not refreshed (";
  if (!text.starts_with(kHead)) return RefreshFailure::RetryLater;
  std::string_view rest = text.substr(kHead.size());
  // The status: three digits, one '+' before them allowed.
  auto n = platform::parse_plus_decimal(rest.substr(0, rest.starts_with('+') ? 4 : 3));
  return n && *n >= 400 && *n <= 499 ? RefreshFailure::SignInNeeded : RefreshFailure::RetryLater;
}

std::optional<std::string> unreadable_address(std::string_view address) {
  const std::string_view text = platform::trim_blanks(address);
  auto url = ai::parse_url(text);
  if (url) return std::nullopt;
  std::string out;
  ai::format_http_error(url.error(), out);
  // The port alone is at fault when the address parses with it taken out.
  const std::string_view s = text.substr(0, text.find('#'));
  const size_t sep = s.find("://");
  if (sep == std::string_view::npos) return out;
  const size_t start = sep + 3;
  const size_t end = std::min(s.find_first_of("/?", start), s.size());
  const std::string_view authority = s.substr(start, end - start);
  // A name or password before the host would otherwise read as a host and a bad port.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    // The password is not shown back: the refusal names where it stood.
    const std::string_view user = authority.substr(0, at);
    if (!user.empty())
      for (size_t i = out.find(user); i != std::string::npos; i = out.find(user, i + 3))
        out.replace(i, user.size(), "\xE2\x80\xA6");
    out += " — an address carries no user information (a name or password before \"@\")";
    return out;
  }
  size_t colon = std::string_view::npos;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close != std::string_view::npos && authority.substr(close + 1).starts_with(':'))
      colon = close + 1;
  } else {
    colon = authority.find(':');
  }
  if (colon == std::string_view::npos) return out;
  // A space or a control character is its own fault, wherever it stands.
  for (char c : authority.substr(colon))
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return out;
  std::string without(s.substr(0, start + colon));
  without += s.substr(end);
  if (ai::parse_url(without)) out += " — the port must be a number from 1 to 65535";
  return out;
}

std::expected<void, std::string> check_endpoint_url(std::string_view address, bool allow_http) {
  // An address that cannot be read is said to be so: no scheme or port switch would help it.
  if (auto unreadable = unreadable_address(address)) return std::unexpected(std::move(*unreadable));
  auto url = ai::parse_url(platform::trim_blanks(address));
  if (url) {
    if (url->https || ai::is_loopback_host(url->host)) return {};
    if (allow_http && is_private_literal(url->host)) return {};
  }
  return std::unexpected(fmt::format(
      "{}: credentials go over https only (or http to localhost); for a gateway on your own "
      "network set {}=1",
      address, "VEXMOOR_ALLOW_HTTP"));
}

std::string describe_answer_fields(std::string_view body) {
  const std::string_view trimmed = platform::trim_blanks(body);
  const std::string not_object = fmt::format("{} bytes, not a JSON object", body.size());
  if (!trimmed.starts_with('{')) return not_object;
  json::JsonCursor c(body);
  if (!json::json_begin_object(c)) return not_object;
  std::string keys;
  for (size_t n = 0; n < 12; ++n) {
    auto key = json::json_next_key(c);
    if (!key || !*key) break;
    std::string name;
    if (!json::json_decode_string((*key)->text, name)) break;
    if (!json::json_skip_value(c)) break;
    if (!keys.empty()) keys += ", ";
    keys += platform::terminal_safe_text(platform::utf8_lossy(name)).view();
  }
  if (keys.empty()) return not_object;
  return fmt::format("{} bytes, fields: {}", body.size(), keys);
}

std::optional<uint64_t> json_u64_field(std::string_view body, std::string_view key) {
  json::JsonCursor c(body);
  if (!json::json_begin_object(c)) return std::nullopt;
  for (;;) {
    auto k = json::json_next_key(c);
    if (!k || !*k) return std::nullopt;
    if ((*k)->text == key) {
      auto n = json::json_read_i64(c);
      if (!n || *n < 0) return std::nullopt;
      return static_cast<uint64_t>(*n);
    }
    if (!json::json_skip_value(c)) return std::nullopt;
  }
}

std::expected<TokenAnswer, std::string> parse_token_answer(std::string_view body) {
  json::JsonCursor c(body);
  TokenAnswer a;
  bool has_access = false;
  auto fail = [&] {
    return std::unexpected(fmt::format("no token in the answer: {}", describe_answer_fields(body)));
  };
  if (auto b = json::json_begin_object(c); !b) return fail();
  auto read_text = [&](std::string& out) -> json::JsonResult<void> {
    if (auto null = json::json_read_null(c); null) return {};
    auto s = json::read_json_string_token(c);
    if (!s) return std::unexpected(s.error());
    out = std::move(*s);
    return {};
  };
  auto read_count = [&](std::optional<uint64_t>& out) -> json::JsonResult<void> {
    if (auto null = json::json_read_null(c); null) return {};
    auto n = json::json_read_f64(c);
    if (!n) return std::unexpected(n.error());
    if (*n >= 0 && *n < 1.8e19) out = static_cast<uint64_t>(*n);
    return {};
  };
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return fail();
    if (!*key) break;
    json::JsonResult<void> r;
    if (json::json_string_equals(**key, "access_token")) {
      r = read_text(a.access_token);
      has_access = has_access || r.has_value();
    } else if (json::json_string_equals(**key, "refresh_token")) {
      r = read_text(a.refresh_token);
    } else if (json::json_string_equals(**key, "id_token")) {
      r = read_text(a.id_token);
    } else if (json::json_string_equals(**key, "resource_url")) {
      r = read_text(a.resource_url);
    } else if (json::json_string_equals(**key, "expires_in")) {
      // A lifetime written as text is no lifetime: the token's own exp claim decides.
      if (json::json_read_null(c)) continue;
      auto raw = json::json_raw_value(c);
      if (!raw) return fail();
      if (!raw->starts_with('"')) {
        json::JsonCursor v(*raw);
        if (auto n = json::json_read_f64(v); n && *n >= 0 && *n < 1.8e19)
          a.expires_in = static_cast<uint64_t>(*n);
      }
      continue;
    } else if (json::json_string_equals(**key, "exp")) {
      r = read_count(a.exp);
    } else {
      r = json::json_skip_value(c);
    }
    if (!r) return fail();
  }
  if (!has_access) return fail();
  if (!a.id_token.empty()) a.identity = jwt_identity(a.id_token).value_or("");
  if (a.identity.empty()) a.identity = jwt_identity(a.access_token).value_or("");
  if (!a.expires_in && !a.exp)
    if (auto payload = jwt_payload(a.access_token)) a.exp = json_u64_field(*payload, "exp");
  return a;
}

std::expected<TokenAnswer, std::string> parse_openai_token_answer(std::string_view body) {
  auto a = parse_token_answer(body);
  if (!a) return a;
  a->identity.clear();
  a->expires_in.reset();
  a->exp.reset();
  a->resource_url = std::string(kChatgptCodexBase);
  if (auto payload = jwt_payload(a->id_token)) {
    a->account_id = ai::json_string_field(*payload, "chatgpt_account_id").value_or("");
    a->identity = jwt_identity(a->id_token).value_or("");
  }
  if (auto payload = jwt_payload(a->access_token)) a->exp = json_u64_field(*payload, "exp");
  return a;
}

namespace {

// The string and number members of one JSON object, by name; other values are skipped.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> object_members(
    std::string_view body) {
  json::JsonCursor c(body);
  std::vector<std::pair<std::string, std::string>> out;
  auto fail = [](const json::JsonError& e) {
    return std::unexpected(fmt::format("the answer is not JSON ({})", json::json_error_text(e)));
  };
  if (auto b = json::json_begin_object(c); !b) return fail(b.error());
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return fail(key.error());
    if (!*key) break;
    std::string name;
    if (auto d = json::json_decode_string((*key)->text, name); !d) return fail(d.error());
    auto raw = json::json_raw_value(c);
    if (!raw) return fail(raw.error());
    json::JsonCursor value(*raw);
    if (raw->starts_with('"')) {
      auto text = json::read_json_string_token(value);
      if (!text) return fail(text.error());
      out.emplace_back(std::move(name), std::move(*text));
    } else if (auto n = json::json_read_f64(value); n && *n >= 0 && *n < 1.8e19) {
      out.emplace_back(std::move(name), std::to_string(static_cast<uint64_t>(*n)));
    }
  }
  return out;
}

std::string member(const std::vector<std::pair<std::string, std::string>>& m,
                   std::string_view name) {
  for (const auto& [k, v] : m)
    if (k == name) return v;
  return {};
}

}  // namespace

std::expected<TokenAnswer, std::string> parse_cursor_token_answer(std::string_view body) {
  auto no_token = [&] {
    return std::unexpected(fmt::format("no token in the answer: {}", describe_answer_fields(body)));
  };
  auto m = object_members(body);
  if (!m) return no_token();
  TokenAnswer a;
  a.access_token = member(*m, "accessToken");
  a.refresh_token = member(*m, "refreshToken");
  // A server's `exp` that is not a number is left unread rather than ending the program.
  if (std::string exp = member(*m, "exp"); !exp.empty())
    a.exp = platform::parse_decimal(exp);
  else if (auto payload = jwt_payload(a.access_token))
    a.exp = json_u64_field(*payload, "exp");
  a.identity = jwt_identity(a.access_token).value_or("");
  if (a.access_token.empty()) return no_token();
  return a;
}

std::optional<std::string> error_code_message(std::string_view body) {
  // The server's own words: shown, so cut and escaped like any answer described.
  auto said = ai::error_code_message(body);
  if (!said || said->empty()) return std::nullopt;
  return platform::outside_text_line(*said);
}

core::OAuthCredential token_from_answer(const TokenAnswer& answer, uint64_t now_ms,
                                        std::string account_id) {
  core::OAuthCredential c;
  c.access = answer.access_token;
  c.refresh = answer.refresh_token;
  // A name once known survives refreshes; a first sign-in takes the e-mail of its tokens.
  c.account = account_id.empty() ? answer.identity : std::move(account_id);
  c.base = answer.resource_url;
  c.id = answer.account_id;
  if (answer.expires_in)
    c.expires = *answer.expires_in == 0 ? 0 : now_ms + *answer.expires_in * 1000;
  else if (answer.exp)
    c.expires = *answer.exp * 1000;
  return c;
}

namespace {

// One POST with a capped answer; the failure is the transport's sentence.
std::expected<FormAnswer, std::string> post_capped(std::string_view address,
                                                   std::span<const ai::HttpHeader> headers,
                                                   std::string_view body) {
  // The endpoint rule before any byte: forms and tokens carry codes and secrets.
  if (auto ok = check_endpoint_url(address, platform::process_env_var("VEXMOOR_ALLOW_HTTP") == "1");
      !ok)
    return std::unexpected(ok.error());
  auto url = ai::parse_url(address);
  std::string text;
  if (!url) {
    ai::format_http_error(url.error(), text);
    return std::unexpected(text);
  }
  ai::HttpClient client(std::move(*url));
  auto answer = ai::http_request(client, "POST", headers, body, kAnswerCap, kAnswerTimeout);
  if (!answer) {
    ai::format_http_error(answer.error(), text);
    return std::unexpected(text);
  }
  return FormAnswer{answer->status, std::move(answer->body)};
}

}  // namespace

std::expected<FormAnswer, std::string> post_form(std::string_view address, std::string_view body) {
  const ai::HttpHeader headers[] = {{"content-type", "application/x-www-form-urlencoded"},
                                    {"accept", "application/json"}};
  return post_capped(address, headers, body);
}

std::expected<FormAnswer, std::string> post_connect_json(std::string_view address,
                                                         std::string_view body,
                                                         std::string_view bearer) {
  const std::vector<ai::HttpHeader> headers =
      ai::connect_request_headers("application/json", bearer);
  return post_capped(address, headers, body);
}

std::expected<FormAnswer, std::string> post_json(std::string_view address, std::string_view body) {
  const ai::HttpHeader headers[] = {{"content-type", "application/json"},
                                    {"accept", "application/json"}};
  return post_capped(address, headers, body);
}

std::string describe_html_answer(std::string_view body) {
  const std::string text = platform::utf8_lossy(body);
  const std::string_view trimmed = platform::trim_unicode_space(text);
  if (!trimmed.starts_with('<')) return platform::outside_text_line(trimmed);
  std::string_view title;
  if (const auto open = trimmed.find("<title>"); open != std::string_view::npos) {
    const auto close = trimmed.find("</title>", open);
    if (close != std::string_view::npos)
      title = platform::trim_unicode_space(trimmed.substr(open + 7, close - open - 7));
  }
  if (title.empty()) return "a page instead of an API answer";
  return "a page instead of an API answer (" + platform::escape_control_chars(title) + ")";
}

}  // namespace vx::cli
