// ASCII blanks, markup escaping, decimal readers and line cutting shared by every layer.
#include "platform/text/strings.h"

namespace vx::platform {

namespace {

template <bool (*Member)(char)>
bool all_of(std::string_view text) {
  for (char c : text)
    if (!Member(c)) return false;
  return true;
}

template <bool (*Member)(char)>
std::string_view trim_of(std::string_view text) {
  while (!text.empty() && Member(text.front())) text.remove_prefix(1);
  while (!text.empty() && Member(text.back())) text.remove_suffix(1);
  return text;
}

bool blank_byte(char c) {
  return is_blank(c);
}
bool space_byte(char c) {
  return is_space(c);
}

// One loop for the three escapings; each extra is a character that only some readers need.
std::string escape_markup(std::string_view text, bool apostrophe, bool line_feed) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        if (apostrophe)
          out += "&#39;";
        else
          out += c;
        break;
      case '\n':
        if (line_feed)
          out += "&#10;";
        else
          out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

bool is_blank(std::string_view text) {
  return all_of<blank_byte>(text);
}

bool is_space(std::string_view text) {
  return all_of<space_byte>(text);
}

std::string_view trim_blanks(std::string_view text) {
  return trim_of<blank_byte>(text);
}

std::string_view trim_spaces(std::string_view text) {
  return trim_of<space_byte>(text);
}

std::string escape_xml(std::string_view text) {
  return escape_markup(text, false, false);
}

std::string escape_html(std::string_view text) {
  return escape_markup(text, true, false);
}

std::string escape_xml_one_line(std::string_view text) {
  return escape_markup(text, false, true);
}

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (d > max || v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::uint64_t> parse_plus_decimal(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_decimal(text, max);
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  auto magnitude = parse_decimal(text, negative ? std::uint64_t{1} << 63 : INT64_MAX);
  if (!magnitude) return std::nullopt;

  if (negative) return static_cast<std::int64_t>(0 - *magnitude);
  return static_cast<std::int64_t>(*magnitude);
}

std::string_view take_line(std::string_view& rest) {
  const size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string lines_on_one_row(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    std::string_view line = take_line(text);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (!out.empty()) out += ' ';
    out += line;
  }
  return out;
}

CutText cut_at(std::string_view text, char separator) {
  const size_t at = text.find(separator);
  if (at == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, at), text.substr(at + 1)};
}

std::vector<DigitRun> digit_runs(std::string_view text) {
  std::vector<DigitRun> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::uint64_t n = 0;
    bool fits = true;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
      if (n > UINT32_MAX) fits = false, n = UINT32_MAX;
    }
    out.push_back({static_cast<std::uint32_t>(n), fits});
  }
  return out;
}

}  // namespace vx::platform
