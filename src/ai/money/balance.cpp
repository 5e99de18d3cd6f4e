// Alibaba Cloud signature version 3: canonical request, string to sign, HMAC-SHA256
// signature, and the one GET that carries it.
#include "ai/money/balance.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "ai/transport/http.h"
#include "ai/transport/stream.h"
#include "ai/transport/url.h"
#include "json/json.h"
#include "platform/text/strings.h"
#include "platform/text/utf8.h"

namespace vx::ai {

namespace {

constexpr std::string_view kAlgorithm = "ACS3-HMAC-SHA256";
constexpr std::string_view kSignedHeaders =
    "host;x-acs-action;x-acs-content-sha256;x-acs-date;x-acs-signature-nonce;x-acs-version";
constexpr uint64_t kAnswerLimit = 262144;
constexpr size_t kMostCodeBytes = 80;

// The provider's error code of a refused answer, when it is a plain token.
std::optional<std::string> error_code(std::string_view body) {
  json::JsonCursor c(body);
  if (!json::json_begin_object(c)) return std::nullopt;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key || !*key) return std::nullopt;
    if (json::json_string_equals(**key, "Code") || json::json_string_equals(**key, "code")) {
      auto s = json::json_read_string(c);
      if (!s) return std::nullopt;
      std::string_view code = s->text;
      bool plain = !code.empty() && code.size() <= kMostCodeBytes &&
                   std::all_of(code.begin(), code.end(), [](char ch) {
                     return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                            (ch >= '0' && ch <= '9') || ch == '_' || ch == '.';
                   });
      if (!plain) return std::nullopt;
      return std::string(code);
    }
    if (!json::json_skip_value(c)) return std::nullopt;
  }
}

}  // namespace

std::pair<std::string, std::string> acs3_timestamps(uint64_t unix_seconds) {
  // Days to the proleptic Gregorian civil date (Hinnant's algorithm).
  const int64_t days = static_cast<int64_t>(unix_seconds / 86400);
  const uint64_t rest = unix_seconds % 86400;
  const int64_t z = days + 719468;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, rest / 3600,
                      rest / 60 % 60, rest % 60),
          fmt::format("{:04}-{:02}", year, month)};
}

std::string url_encode_component(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~')
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string canonical_uri(std::string_view path) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    out += url_encode_component(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    out.push_back('/');
    start = slash + 1;
  }
  return out;
}

std::string canonical_query(const std::vector<std::pair<std::string, std::string>>& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  for (const auto& [name, value] : query)
    encoded.emplace_back(url_encode_component(name), url_encode_component(value));
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out.push_back('&');
    out += name + "=" + value;
  }
  return out;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_sha256(), nullptr);
  return hex_lower(std::string_view(reinterpret_cast<const char*>(md.data()), len));
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), md.data(), &len);
  return hex_lower(std::string_view(reinterpret_cast<const char*>(md.data()), len));
}

Acs3Signed acs3_prepare(const Acs3Request& request, const AccessKeyPair& key, uint64_t unix_seconds,
                        std::string_view nonce) {
  Acs3Signed s;
  const std::string date = acs3_timestamps(unix_seconds).first;
  const std::string payload = sha256_hex("");
  const std::array<std::pair<std::string_view, std::string_view>, 6> signed_headers = {{
      {"host", request.host},
      {"x-acs-action", request.action},
      {"x-acs-content-sha256", payload},
      {"x-acs-date", date},
      {"x-acs-signature-nonce", nonce},
      {"x-acs-version", request.version},
  }};
  std::string canonical_headers;
  for (const auto& [name, value] : signed_headers)
    canonical_headers += fmt::format("{}:{}\n", name, platform::trim_spaces(value));
  const std::string uri = canonical_uri(request.path);
  const std::string query = canonical_query(request.query);
  s.canonical_request = fmt::format("GET\n{}\n{}\n{}\n{}\n{}", uri, query, canonical_headers,
                                    kSignedHeaders, payload);
  s.string_to_sign = fmt::format("{}\n{}", kAlgorithm, sha256_hex(s.canonical_request));
  s.signature = hmac_sha256_hex(key.secret, s.string_to_sign);
  s.authorization = fmt::format("{} Credential={},SignedHeaders={},Signature={}", kAlgorithm,
                                key.id, kSignedHeaders, s.signature);
  for (size_t i = 1; i < signed_headers.size(); ++i)
    s.headers.emplace_back(std::string(signed_headers[i].first),
                           std::string(signed_headers[i].second));
  s.headers.emplace_back("authorization", s.authorization);
  s.path_and_query = query.empty() ? uri : uri + "?" + query;
  return s;
}

std::expected<std::string, std::string> sign_acs3(const Acs3Request& request,
                                                  const AccessKeyPair& key, uint64_t unix_seconds,
                                                  std::optional<std::string_view> origin) {
  std::array<uint8_t, 16> random{};
  if (auto r = read_urandom(random); !r) return std::unexpected(r.error());
  const std::string nonce =
      hex_lower(std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
  const Acs3Signed s = acs3_prepare(request, key, unix_seconds, nonce);
  const std::string url = fmt::format(
      "{}{}", origin ? std::string(*origin) : "https://" + request.host, s.path_and_query);
  auto client = http_client_for_url(url);
  if (!client) return std::unexpected(client.error().display());
  std::vector<HttpHeader> headers;
  for (const auto& [name, value] : s.headers) headers.push_back({name, value});
  auto answer = http_request(*client, "GET", headers, "", kAnswerLimit, std::chrono::seconds(15));
  if (!answer)
    return std::unexpected(fmt::format("{}: {}", request.action, answer.error().display()));
  if (answer->status == 200) return std::move(answer->body);
  std::optional<std::string> code = error_code(answer->body);
  return std::unexpected(fmt::format("{} answered {}{}", request.action, answer->status,
                                     code ? fmt::format(" ({})", *code) : std::string()));
}

std::optional<AccessKeyPair> alibaba_access_key_from_env(const platform::EnvLookup& env) {
  auto id = env.lookup("ALIBABA_CLOUD_ACCESS_KEY_ID");
  if (!id || platform::trim_spaces(*id).empty()) return std::nullopt;
  auto secret = env.lookup("ALIBABA_CLOUD_ACCESS_KEY_SECRET");
  if (!secret || platform::trim_spaces(*secret).empty()) return std::nullopt;
  return AccessKeyPair{std::string(platform::trim_spaces(*id)),
                       std::string(platform::trim_spaces(*secret))};
}

}  // namespace vx::ai

namespace vx::ai {

namespace {

// The member of one signed request's answer (a view into `answer`, empty when absent), or
// the failure: the request's own, or an answer that said it did not succeed.
std::expected<std::string_view, std::string> successful_member(
    const std::expected<std::string, std::string>& answer, std::string_view action,
    std::string_view member) {
  if (!answer) return std::unexpected(answer.error());
  auto data = json_object_member(*answer, member);
  if (!data) {
    // A 200 answer that says it failed gives no balance; it is not a zero one.
    bool said_no = false;
    auto flags = read_json_fields(*answer, {"Success", "success"});
    for (const auto& f : flags) said_no = said_no || (f && *f != "true");
    if (said_no)
      return std::unexpected(
          fmt::format("{}: the answer says it failed, so the balance was not given", action));
    return std::string_view{};
  }
  return *data;
}

}  // namespace

std::string alibaba_region(std::string_view base) {
  size_t scheme = base.find("://");
  std::string_view host = scheme == std::string_view::npos ? base : base.substr(scheme + 3);
  host = host.substr(0, host.find('/'));
  for (std::string_view id :
       {"ap-southeast-1", "cn-beijing", "cn-hongkong", "us-east-1", "eu-central-1"})
    if (host.find(id) != std::string_view::npos) return std::string(id);
  if (host.size() >= 12 && host.substr(0, 12) == kAlibabaUsEndpointHost.substr(0, 12))
    return "us-east-1";
  if (host == kAlibabaMainlandEndpointHost) return "cn-beijing";
  return "ap-southeast-1";
}

std::expected<BalanceAnswer, std::string> alibaba_balance(std::string_view base_address,
                                                          const AccessKeyPair& key, uint64_t now,
                                                          std::optional<std::string_view> origin) {
  const std::string region = alibaba_region(base_address);
  const std::string month = acs3_timestamps(now).second;
  BalanceReport report;

  Acs3Request balance{
      std::string(region == "cn-beijing" ? kAlibabaMainlandBillingHost : kAlibabaIntlBillingHost),
      "/",
      {},
      "QueryAccountBalance",
      "2017-12-14"};
  const auto balance_answer = sign_acs3(balance, key, now, origin);
  auto balance_data = successful_member(balance_answer, balance.action, "Data");
  if (balance_data && !balance_data->empty()) {
    auto f = read_json_fields(*balance_data, {"AvailableAmount", "Currency"});
    if (f[0] && f[1]) {
      std::optional<Currency> cur = parse_currency_code(*f[1]);
      if (auto v = cur ? parse_money_amount(*f[0], 6) : std::nullopt)
        report.left = MoneyAmount{*v, *cur};
    }
  }

  Acs3Request billing{
      fmt::format("modelstudio.{}.{}", region, kAlibabaCloudDomain),
      "/modelstudio/billing/overview",
      {{"billMonth", month}, {"groupBy", R"([{"code":"BASE_MODEL"}])"}, {"topNum", "5"}},
      "GetBillingOverview",
      "2026-02-10"};
  const auto billing_answer = sign_acs3(billing, key, now, origin);
  auto billing_data = successful_member(billing_answer, billing.action, "data");
  if (billing_data && !billing_data->empty()) {
    auto f = read_json_fields(*billing_data, {"currency", "totalAmount"});
    std::optional<Currency> cur = f[0] ? parse_currency_code(*f[0]) : std::nullopt;
    if (cur) {
      std::optional<int64_t> total = f[1] ? parse_money_amount(*f[1], 6) : std::nullopt;
      // The last "groups" member of "data" counts.
      std::optional<std::string> groups;
      json::JsonCursor c(*billing_data);
      if (json::json_begin_object(c))
        for (;;) {
          auto k = json::json_next_key(c);
          if (!k || !*k) break;
          auto r = json::json_raw_value(c);
          if (!r) break;
          if (json::json_string_equals(**k, "groups")) groups = std::string(*r);
        }
      if (groups && groups->front() == '[') {
        json::JsonCursor g(*groups);
        (void)json::json_begin_array(g);
        for (;;) {
          auto more = json::json_next_element(g);
          if (!more || !*more) break;
          auto element = json::json_raw_value(g);
          if (!element) break;
          auto e = read_json_fields(*element, {"name", "key", "amount"});
          std::optional<std::string> label = e[0] ? e[0] : e[1];
          auto amount = e[2] ? parse_money_amount(*e[2], 6) : std::nullopt;
          if (!label || label->empty() || !amount) continue;
          std::string name(platform::trim_spaces(*label));
          if (name == "-") name = "other (no model)";
          report.month_items.push_back({std::move(name), MoneyAmount{*amount, *cur}});
        }
      }
      if (!report.month_items.empty() && total) report.spent = MoneyAmount{*total, *cur};
    }
  }

  const bool balance_failed = !balance_data.has_value();
  const bool billing_failed = !billing_data.has_value();
  if (balance_failed && billing_failed)
    return std::unexpected(fmt::format("{}; {}", balance_data.error(), billing_data.error()));
  if (balance_failed || billing_failed) {
    const std::string& error = balance_failed ? balance_data.error() : billing_data.error();
    if (report.empty()) return std::unexpected(error);
    return BalanceAnswer{fmt::format("{} · {}", format_balance(report, now), error), report};
  }
  if (report.empty()) return BalanceAnswer{"nothing billed this month", std::nullopt};
  return BalanceAnswer{format_balance(report, now), report};
}

}  // namespace vx::ai
