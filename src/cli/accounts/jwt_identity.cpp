// Reading the identity claim of a JWT.
#include "cli/accounts/jwt_identity.h"

#include <array>

#include "json/json.h"

namespace vx::cli {

std::optional<std::string> base64_either_decode(std::string_view in) {
  while (!in.empty() && in.back() == '=') in.remove_suffix(1);
  std::string out;
  out.reserve(in.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : in) {
    int v;
    if (ch >= 'A' && ch <= 'Z')
      v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z')
      v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9')
      v = ch - '0' + 52;
    else if (ch == '-' || ch == '+')
      v = 62;
    else if (ch == '_' || ch == '/')
      v = 63;
    else
      return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (bits >= 6) return std::nullopt;  // a lone trailing character holds no whole byte
  return out;
}

std::optional<std::string> jwt_payload(std::string_view token) {
  const size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return std::nullopt;
  return base64_either_decode(token.substr(first + 1, second - first - 1));
}

std::optional<std::string> jwt_identity(std::string_view token) {
  auto payload = jwt_payload(token);
  if (!payload) return std::nullopt;

  static constexpr std::array<std::string_view, 3> kClaims = {"email", "preferred_username", "upn"};
  std::array<std::optional<std::string>, 3> found;
  json::JsonCursor c(*payload);
  if (!json::json_begin_object(c)) return std::nullopt;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key || !*key) break;
    size_t slot = kClaims.size();
    for (size_t i = 0; i < kClaims.size(); ++i)
      if (json::json_string_equals(**key, kClaims[i])) slot = i;
    const size_t at = c.text.find_first_not_of(" \t\r\n", c.pos);
    if (slot < kClaims.size() && at != std::string_view::npos && c.text[at] == '"') {
      auto text = json::read_json_string_token(c);
      if (!text) break;
      found[slot] = std::move(*text);
      continue;
    }
    if (!json::json_skip_value(c)) break;
  }
  for (auto& claim : found)
    if (claim && !claim->empty()) return std::move(*claim);
  return std::nullopt;
}

}  // namespace vx::cli
