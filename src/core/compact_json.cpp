#include "core/compact_json.h"

#include <fmt/format.h>

#include "json/json.h"
#include "platform/text/strings.h"

namespace vx::core {

using platform::is_blank;

std::optional<std::string> compact_json_object(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size() && is_blank(text[b])) ++b;
  if (b == text.size() || text[b] != '{') return std::nullopt;
  return compact_json_value(text);
}

std::optional<std::string> compact_json_value(std::string_view text) {
  std::string_view t = platform::trim_blanks(text);
  if (t.empty()) return std::nullopt;
  json::JsonCursor c(t);
  if (!json::json_skip_value(c) || c.pos != t.size()) return std::nullopt;

  std::string out;
  out.reserve(t.size());
  bool in_string = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char ch = t[i];
    if (!in_string) {
      if (is_blank(ch)) continue;
      if (ch == '"') in_string = true;
      out += ch;
      continue;
    }
    if (ch == '\\' && i + 1 < t.size()) {
      out += ch;
      out += t[++i];
    } else if (ch == '"') {
      in_string = false;
      out += ch;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      // The reader lets raw controls through inside strings; written out they would cut
      // the line.
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(ch)));
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace vx::core
