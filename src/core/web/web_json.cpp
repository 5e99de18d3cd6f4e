// The web JSON reader.
#include "core/web/web_json.h"

#include <cmath>
#include <cstdlib>
#include <optional>

#include "json/json.h"
#include "platform/text/utf8.h"

namespace vx::core::web {
namespace {

constexpr size_t kMaxValues = 100000;

struct Parser {
  std::string_view s;
  size_t i = 0;
  size_t budget = kMaxValues;
  int max_depth = kWebJsonDepth;

  void blanks() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool eat(char c) {
    blanks();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }

  std::optional<std::string> str() {
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    size_t start = ++i;
    bool escapes = false;
    for (; i < s.size(); ++i) {
      unsigned char c = s[i];
      if (c < 0x20) return std::nullopt;
      if (c == '\\') {
        escapes = true;
        ++i;
      } else if (c == '"') {
        break;
      }
    }
    if (i >= s.size()) return std::nullopt;
    std::string_view raw = s.substr(start, i - start);
    ++i;
    std::string out;
    if (escapes) {
      if (!json::json_decode_string(raw, out)) return std::nullopt;
    } else {
      out.assign(raw);
    }
    if (!platform::utf8_is_valid(out)) return std::nullopt;
    return out;
  }

  std::optional<double> number() {
    size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    auto digits = [&] {
      size_t from = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      return i - from;
    };
    if (i < s.size() && s[i] == '0') {
      ++i;
    } else if (digits() == 0) {
      return std::nullopt;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (digits() == 0) return std::nullopt;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (digits() == 0) return std::nullopt;
    }
    std::string text(s.substr(start, i - start));
    double v = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(v)) return std::nullopt;
    return v;
  }

  std::optional<WebJsonValue> value(int depth) {
    if (depth > max_depth || budget == 0) return std::nullopt;
    --budget;
    blanks();
    if (i >= s.size()) return std::nullopt;
    char c = s[i];
    if (c == '"') {
      auto t = str();
      if (!t) return std::nullopt;
      return WebJsonValue{std::move(*t)};
    }
    if (c == '[') {
      ++i;
      WebJsonArray out;
      if (eat(']')) return WebJsonValue{std::move(out)};
      do {
        auto v = value(depth + 1);
        if (!v) return std::nullopt;
        out.push_back(std::move(*v));
      } while (eat(','));
      if (!eat(']')) return std::nullopt;
      return WebJsonValue{std::move(out)};
    }
    if (c == '{') {
      ++i;
      WebJsonObject out;
      if (eat('}')) return WebJsonValue{std::move(out)};
      do {
        blanks();
        auto key = str();
        if (!key || !eat(':')) return std::nullopt;
        auto v = value(depth + 1);
        if (!v) return std::nullopt;
        out.emplace_back(std::move(*key), std::move(*v));
      } while (eat(','));
      if (!eat('}')) return std::nullopt;
      return WebJsonValue{std::move(out)};
    }
    for (auto [word, v] : {std::pair{std::string_view("true"), WebJsonValue{true}},
                           std::pair{std::string_view("false"), WebJsonValue{false}},
                           std::pair{std::string_view("null"), WebJsonValue{nullptr}}}) {
      if (c == word[0]) {
        if (s.substr(i, word.size()) != word) return std::nullopt;
        i += word.size();
        return v;
      }
    }
    auto n = number();
    if (!n) return std::nullopt;
    return WebJsonValue{*n};
  }
};

}  // namespace

WebJsonValue::~WebJsonValue() = default;
WebJsonValue::WebJsonValue(Variant value) : v(std::move(value)) {}

const WebJsonValue* WebJsonValue::member(std::string_view key) const {
  const auto* o = object();
  if (!o) return nullptr;
  for (const auto& [k, v] : *o)
    if (k == key) return &v;
  return nullptr;
}

std::expected<WebJsonValue, std::string> parse_web_json(std::string_view text, int max_depth) {
  if (text.size() > kWebJsonBytes) return std::unexpected("web search JSON exceeds the size limit");
  Parser p{text};
  p.max_depth = max_depth;
  auto v = p.value(0);
  p.blanks();
  if (!v || p.i != text.size())
    return std::unexpected("web search returned invalid or excessively nested JSON");
  return std::move(*v);
}

}  // namespace vx::core::web
