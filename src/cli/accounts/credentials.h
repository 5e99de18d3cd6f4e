// The credential a run uses for a stored account: the saved API key, or the saved OAuth
// access token renewed with its refresh token shortly before it expires. auth.json is read
// once per run into an AuthStoreCache; a renewal re-reads it under auth.json.lock, so a
// token another process renewed is reused instead of renewed twice.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/accounts/account.h"
#include "core/accounts/auth.h"
#include "core/providers/providers.h"
#include "platform/clock.h"
#include "platform/env.h"

namespace vx::cli {

// The run's lazily loaded auth.json, owned by the caller and passed by reference. The
// first user loads the store; a refresh swaps in a new shared store, so holders of the
// old pointer keep a consistent copy. One thread at a time.
struct AuthStoreCache {
  explicit AuthStoreCache(const platform::EnvLookup& e) : env(&e) {}
  bool loaded = false;
  std::shared_ptr<const core::AuthStore> store;  // null when loading failed
  const platform::EnvLookup* env;                // outlives the cache
  // "now" for expiry decisions; tests move it.
  const platform::Clock* clock = &platform::system_clock();

  // The store, loading it on first use; null without a configuration directory or when
  // auth.json cannot be read.
  const core::AuthStore* get();
};

// What a run receives for an account.
struct AccountCredential {
  std::string secret;    // API key or access token; empty only for `custom` keys
  std::string base;      // base address, empty when none
  std::string api;       // "anthropic", "openai" or empty
  std::string id_text;   // OAuth id text (the stored `id`)
  uint64_t expires = 0;  // Unix ms; 0 never
  bool is_oauth = false;
};

enum class RefreshFailure : uint8_t {
  SignInNeeded = 0,  // the token endpoint refused, or the account has no refresh flow
  RetryLater = 1,    // anything else: no directory, lock, network, 5xx, unreadable answer
};

// Where a provider of a refreshing sign-in kind renews its tokens. Addresses are the
// providers' public ones; the host override variables can point them elsewhere.
struct SignInData {
  std::string_view token_url;       // device code: the full token address
  std::string_view client_id;       // built-in client id
  std::string_view client_id_var;   // override of the client id
  std::string_view host_var;        // override of the host
  std::string_view signed_in_base;  // device code: default base of signed-in accounts
  std::string_view oauth_host;      // OpenAI sign-in: the sign-in host
};
// None for a provider without a refresh flow.
[[nodiscard]] std::optional<SignInData> sign_in_data(std::string_view provider);

[[nodiscard]] std::optional<core::AuthStore> load_auth_store(const platform::EnvLookup& env);
void replace_cached_store(AuthStoreCache& cache, core::AuthStore store);

// Over the first stored account matching the address; empty when none.
[[nodiscard]] std::string account_api_kind(AuthStoreCache& cache,
                                           const core::AccountAddress& address);
[[nodiscard]] std::string account_base_url(AuthStoreCache& cache,
                                           const core::AccountAddress& address);

// The credential kept for the account in auth.json, as stored; none when nothing matches.
[[nodiscard]] std::optional<core::AccountCredential> find_stored_credential(
    AuthStoreCache& cache, const core::AccountAddress& address);

// The stored credential of the account, renewed first when it expires within a minute.
// None when no stored account matches, or a key account other than `custom` has an empty
// key. A failed renewal leaves the stored token, so that the request reports the failure.
[[nodiscard]] std::optional<AccountCredential> load_account_credential(
    const core::ProviderRow& row, const core::AccountAddress& address, AuthStoreCache& cache);

// The account's current OAuth credential, renewed when it is due or when `old_token`
// equals the stored access token (the caller found it rejected). Holds auth.json.lock
// from the read through the renewal and the write.
[[nodiscard]] std::expected<core::OAuthCredential, RefreshFailure> refresh_account_token(
    const core::ProviderRow& row, const core::AccountAddress& address, AuthStoreCache& cache,
    std::optional<std::string_view> old_token = std::nullopt);

[[nodiscard]] std::expected<core::OAuthCredential, RefreshFailure> refresh_device_code_token(
    const core::OAuthCredential& stored, const SignInData& data, const platform::EnvLookup& env,
    uint64_t now_ms);
[[nodiscard]] std::expected<core::OAuthCredential, RefreshFailure> refresh_openai_token(
    const core::OAuthCredential& stored, const SignInData& data, const platform::EnvLookup& env,
    uint64_t now_ms);

// Cursor: the refresh token is the bearer of a Connect call to the key-exchange address.
[[nodiscard]] std::expected<core::OAuthCredential, RefreshFailure> refresh_cursor_token(
    const core::OAuthCredential& stored, const SignInData& data, const platform::EnvLookup& env,
    uint64_t now_ms);

// SignInNeeded exactly for "token not refreshed (4xx)…"; RetryLater otherwise.
[[nodiscard]] RefreshFailure refresh_failure_kind(std::string_view failure_text);

// "unreadable address: …" for an address the parser refuses, ending with what is wrong with
// the port when the port alone is at fault; none for a readable address.
[[nodiscard]] std::optional<std::string> unreadable_address(std::string_view address);

// https, or http to a loopback host; with `allow_http` also http to a private-network IP
// literal. The error names the address and VEXMOOR_ALLOW_HTTP; an unreadable address gets
// `unreadable_address`'s sentence instead.
[[nodiscard]] std::expected<void, std::string> check_endpoint_url(std::string_view address,
                                                                  bool allow_http);

// A parsed OAuth token answer.
struct TokenAnswer {
  std::string access_token;
  std::string refresh_token;
  std::string id_token;
  std::optional<uint64_t> expires_in;  // seconds
  std::optional<uint64_t> exp;         // Unix seconds
  std::string resource_url;
  std::string account_id;  // the plan's account (the OpenAI sign-in only); stored as `id`
  std::string identity;    // the e-mail the id token (else the access token) names; may be empty
};
// The device-code dialect. An answer without `access_token`, or no JSON object at all, fails
// with "no token in the answer: {size and keys}": never a value of the answer.
[[nodiscard]] std::expected<TokenAnswer, std::string> parse_token_answer(std::string_view body);
// The OpenAI sign-in's dialect: the account id and the e-mail come from the id token's
// claims only, the lifetime from the access token's `exp`, and the base is always the
// ChatGPT backend's Codex API.
[[nodiscard]] std::expected<TokenAnswer, std::string> parse_openai_token_answer(
    std::string_view body);
// The OpenAI token endpoint's answer to a refresh token (OPENAI_OAUTH_HOST moves it).
[[nodiscard]] std::expected<TokenAnswer, RefreshFailure> openai_refresh_answer(
    std::string_view refresh_token, const SignInData& data, const platform::EnvLookup& env);

// "{n} bytes, fields: a, b" (at most 12 top-level keys, escaped), or "{n} bytes, not a JSON
// object": an answer described without any of its values.
[[nodiscard]] std::string describe_answer_fields(std::string_view body);
// The non-negative whole-number value of a top-level key; none for any other value.
[[nodiscard]] std::optional<uint64_t> json_u64_field(std::string_view body, std::string_view key);
[[nodiscard]] core::OAuthCredential token_from_answer(const TokenAnswer& answer, uint64_t now_ms,
                                                      std::string account_id);

struct FormAnswer {
  uint16_t status = 0;
  std::string body;
};
// POSTs an application/x-www-form-urlencoded body; at most 64 KiB of answer within 30 s.
[[nodiscard]] std::expected<FormAnswer, std::string> post_form(std::string_view address,
                                                               std::string_view body);
// POSTs a JSON body; the same limits.
[[nodiscard]] std::expected<FormAnswer, std::string> post_json(std::string_view address,
                                                               std::string_view body);
// POSTs a JSON body with the Connect protocol headers and a bearer token (none when it is
// empty); the same limits.
[[nodiscard]] std::expected<FormAnswer, std::string> post_connect_json(std::string_view address,
                                                                       std::string_view body,
                                                                       std::string_view bearer);
// accessToken, refreshToken and exp (Unix seconds) of a Cursor token answer.
[[nodiscard]] std::expected<TokenAnswer, std::string> parse_cursor_token_answer(
    std::string_view body);
// "CODE: MESSAGE" of a JSON error body (the code alone when the message is empty), cut and
// escaped as `outside_text_line` does; none when the body has no string "code" member or says
// nothing, so that the caller describes the whole body instead.
[[nodiscard]] std::optional<std::string> error_code_message(std::string_view body);

// "a page instead of an API answer (TITLE)" for a page, without the parentheses when it has
// no title; any other body trimmed, cut at 200 characters and escaped.
[[nodiscard]] std::string describe_html_answer(std::string_view body);

}  // namespace vx::cli
