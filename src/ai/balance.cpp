// Alibaba Cloud signature version 3: canonical request, string to sign, HMAC-SHA256
// signature, and the one GET that carries it.
#include "ai/balance.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "ai/http.h"
#include "ai/stream.h"
#include "ai/url.h"
#include "json/json.h"
#include "platform/utf8.h"

namespace vx::ai {

namespace {

constexpr std::string_view kAlgorithm = "ACS3-HMAC-SHA256";
constexpr std::string_view kSignedHeaders =
    "host;x-acs-action;x-acs-content-sha256;x-acs-date;x-acs-signature-nonce;x-acs-version";
constexpr uint64_t kAnswerLimit = 262144;
constexpr size_t kMostCodeBytes = 80;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r')))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r')))
    s.remove_suffix(1);
  return s;
}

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
    canonical_headers += fmt::format("{}:{}\n", name, trim(value));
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
  if (!id || trim(*id).empty()) return std::nullopt;
  auto secret = env.lookup("ALIBABA_CLOUD_ACCESS_KEY_SECRET");
  if (!secret || trim(*secret).empty()) return std::nullopt;
  return AccessKeyPair{std::string(trim(*id)), std::string(trim(*secret))};
}

}  // namespace vx::ai
