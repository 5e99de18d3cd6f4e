// A small JSON tree for the answers of outside search and scrape services, which come in many
// shapes and are read by walking paths. Strict grammar, and bounded in size, depth and number
// of values so an untrusted answer cannot exhaust memory or the stack.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vx::core::web {

struct WebJsonValue;
using WebJsonArray = std::vector<WebJsonValue>;
using WebJsonObject = std::vector<std::pair<std::string, WebJsonValue>>;

struct WebJsonValue {
  using Variant = std::variant<std::nullptr_t, bool, double, std::string, WebJsonArray, WebJsonObject>;
  Variant v;

  // Out of line: clang would otherwise destroy the member pairs while
  // std::pair<std::string, WebJsonValue> is still being made.
  ~WebJsonValue();
  WebJsonValue() = default;
  WebJsonValue(Variant value);  // NOLINT(google-explicit-constructor): a value is its variant
  WebJsonValue(const WebJsonValue&) = default;
  WebJsonValue(WebJsonValue&&) noexcept = default;
  WebJsonValue& operator=(const WebJsonValue&) = default;
  WebJsonValue& operator=(WebJsonValue&&) noexcept = default;

  const std::string* string() const { return std::get_if<std::string>(&v); }
  const double* number() const { return std::get_if<double>(&v); }
  const bool* boolean() const { return std::get_if<bool>(&v); }
  const WebJsonArray* array() const { return std::get_if<WebJsonArray>(&v); }
  const WebJsonObject* object() const { return std::get_if<WebJsonObject>(&v); }
  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v); }
  // The first entry with the key, when this is an object that has one.
  const WebJsonValue* member(std::string_view key) const;
};

inline constexpr size_t kWebJsonBytes = 4u << 20;
inline constexpr int kWebJsonDepth = 32;

// "web search JSON exceeds the size limit" or "web search returned invalid or excessively
// nested JSON".
// `max_depth` counts the levels below the top value.
[[nodiscard]] std::expected<WebJsonValue, std::string> parse_web_json(
    std::string_view text, int max_depth = kWebJsonDepth);

}  // namespace vx::core::web
