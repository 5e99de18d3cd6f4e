// Balances and usage of provider accounts: Alibaba Cloud's signed requests (signature
// version 3, "ACS3-HMAC-SHA256") to its billing APIs, and the AccessKey pair they use.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/money/balance_readers.h"
#include "platform/env.h"

namespace vx::ai {

// An Alibaba Cloud AccessKey; both texts non-empty. The secret is only the HMAC key and is
// never sent.
struct AccessKeyPair {
  std::string id;
  std::string secret;
  friend bool operator==(const AccessKeyPair&, const AccessKeyPair&) = default;
};

struct Acs3Request {
  std::string host;                                        // no scheme, no path
  std::string path;                                        // begins with "/"
  std::vector<std::pair<std::string, std::string>> query;  // any order
  std::string action;                                      // "QueryAccountBalance"
  std::string version;                                     // "2017-12-14"
};

// Everything a signed request carries, worked out before it is sent.
struct Acs3Signed {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signature;
  std::string authorization;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string path_and_query;  // the encoded path, then "?" and the query when there is one
};

// ("YYYY-MM-DDTHH:MM:SSZ", "YYYY-MM") in UTC for Unix seconds.
std::pair<std::string, std::string> acs3_timestamps(uint64_t unix_seconds);
// Each "/"-separated piece percent-encoded (unreserved bytes stay).
std::string canonical_uri(std::string_view path);
// Pairs encoded, sorted by name then value, joined "name=value" with "&".
std::string canonical_query(const std::vector<std::pair<std::string, std::string>>& query);
std::string hex_lower(std::string_view bytes);
// Percent-encodes every byte but ASCII letters, digits and "-._~".
std::string url_encode_component(std::string_view text);
std::string sha256_hex(std::string_view bytes);
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// Signs a request for the given time and nonce (32 lower-case hex digits).
Acs3Signed acs3_prepare(const Acs3Request& request, const AccessKeyPair& key, uint64_t unix_seconds,
                        std::string_view nonce);

// Signs with a fresh nonce and sends one GET to https://host; the body of a 200 answer, or
// an error text ("QueryAccountBalance answered 403 (Code)", "ACTION: transport error").
// `origin` replaces "https://host" (tests send to a loopback server).
std::expected<std::string, std::string> sign_acs3(const Acs3Request& request,
                                                  const AccessKeyPair& key, uint64_t unix_seconds,
                                                  std::optional<std::string_view> origin = {});

// ALIBABA_CLOUD_ACCESS_KEY_ID and ALIBABA_CLOUD_ACCESS_KEY_SECRET, trimmed, both non-empty.
std::optional<AccessKeyPair> alibaba_access_key_from_env(const platform::EnvLookup& env);

// The text to show and, when one was read, the report it was made from.
struct BalanceAnswer {
  std::string text;
  std::optional<BalanceReport> report;
};

// The Alibaba Cloud hosts the balance query speaks to.
inline constexpr std::string_view kAlibabaUsEndpointHost = "dashscope-us.aliyuncs.com";
inline constexpr std::string_view kAlibabaMainlandEndpointHost = "dashscope.aliyuncs.com";
inline constexpr std::string_view kAlibabaMainlandBillingHost = "business.aliyuncs.com";
inline constexpr std::string_view kAlibabaIntlBillingHost = "business.ap-southeast-1.aliyuncs.com";
inline constexpr std::string_view kAlibabaCloudDomain = "aliyuncs.com";

// The region of a Model Studio base address ("ap-southeast-1", "cn-beijing", ...).
std::string alibaba_region(std::string_view base_address);

// The balance and this month's spend of an Alibaba Model Studio account: two signed requests
// (QueryAccountBalance, GetBillingOverview) at `now`. An answer that says it did not succeed
// counts as a failed request, never as a zero balance. `origin` redirects both requests.
std::expected<BalanceAnswer, std::string> alibaba_balance(
    std::string_view base_address, const AccessKeyPair& key, uint64_t now,
    std::optional<std::string_view> origin = {});

}  // namespace vx::ai
