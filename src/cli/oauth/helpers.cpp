// Helpers of the sign-in ways.
#include "cli/oauth/helpers.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <span>

#include "ai/dialects/connect.h"
#include "ai/money/balance.h"
#include "ai/transport/url.h"
#include "json/jsonw.h"
#include "platform/sigint.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::cli {

std::expected<void, std::string> sleep_unless_stopped(std::chrono::nanoseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (;;) {
    if (platform::sigint_seen()) return std::unexpected(std::string(kSignInStopped));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {};
    auto step = std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::milliseconds(50));
    timespec ts{static_cast<time_t>(step.count() / 1'000'000'000),
                static_cast<long>(step.count() % 1'000'000'000)};
    // A signal cuts the sleep short; the loop looks at the flag and sleeps the rest.
    (void)nanosleep(&ts, nullptr);
  }
}

std::string base64url_nopad(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) |
                 (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  const size_t left = bytes.size() - i;
  if (left == 1) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (left == 2) {
    uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    for (int shift : {18, 12, 6}) out += kAlphabet[(v >> shift) & 63];
  }
  return out;
}

std::expected<std::string, std::string> random_verifier() {
  std::array<uint8_t, 48> bytes{};
  if (auto read = ai::read_urandom(bytes); !read)
    return std::unexpected("no source of random numbers: " + read.error());
  return base64url_nopad(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_Digest(verifier.data(), verifier.size(), md.data(), &len, EVP_sha256(), nullptr);
  return base64url_nopad(std::string_view(reinterpret_cast<const char*>(md.data()), len));
}

std::string form_body(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += ai::url_encode_component(value);
  }
  return out;
}

std::string url_decode_component(std::string_view bytes) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < bytes.size() && hex(bytes[i + 1]) >= 0 &&
               hex(bytes[i + 2]) >= 0) {
      out += static_cast<char>(hex(bytes[i + 1]) * 16 + hex(bytes[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return platform::utf8_lossy(out);
}

std::string rebase_url(const std::optional<std::string>& override_base, std::string_view url) {
  if (!override_base) return std::string(url);
  std::string base(platform::trim_unicode_space(*override_base));
  while (base.ends_with('/')) base.pop_back();
  std::string_view path;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    auto slash = url.find('/', scheme + 3);
    if (slash != std::string_view::npos) path = url.substr(slash + 1);
  }
  if (base.find("://") == std::string::npos) base = "https://" + base;
  return base + "/" + std::string(path);
}

std::optional<std::string> env_override(const platform::EnvLookup& env, std::string_view name) {
  auto value = env.lookup(name);
  if (!value || platform::trim_unicode_space(*value).empty()) return std::nullopt;
  return value;
}

std::string json_object_of_texts(const FormPairs& pairs) {
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  for (const auto& [name, value] : pairs) {
    json::jsonw_key(w, name);
    json::jsonw_string_lossy(w, value);
  }
  json::jsonw_end_object(w);
  return std::move(w.buf);
}

std::string name_client_id_variable(std::string text, uint16_t status, std::string_view body,
                                    std::string_view variable) {
  const std::string error = ai::json_string_field(body, "error").value_or("");
  if (status == 401 || error == "invalid_client" || error == "unauthorized_client")
    text += fmt::format(
        "\nthe sign-in service does not take this client id: set a registered one "
        "in {}",
        variable);
  return text;
}

}  // namespace vx::cli
