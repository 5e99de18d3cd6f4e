// Reset durations: parts of a decimal number followed at once by a unit.
#include "ai/limits.h"

#include <charconv>
#include <cmath>
#include <string>

namespace vx::ai {

std::optional<uint32_t> parse_reset_duration(std::string_view text) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  uint64_t total = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
    std::string_view number = text.substr(start, i - start);
    if (number.find_first_of("0123456789") == std::string_view::npos) return std::nullopt;
    // A decimal fraction: digits with at most one point.
    if (number.find('.') != number.rfind('.')) return std::nullopt;
    double value = 0;
    std::string buf(number);
    if (buf.front() == '.') buf.insert(buf.begin(), '0');
    if (buf.back() == '.') buf.push_back('0');
    auto [end, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), value);
    if (ec != std::errc() || end != buf.data() + buf.size()) return std::nullopt;
    double scale;
    if (text.substr(i).starts_with("ms")) {
      scale = 0.001;
      i += 2;
    } else if (text.substr(i).starts_with("us") || text.substr(i).starts_with("ns")) {
      scale = 0;
      i += 2;
    } else if (i < text.size() && text[i] == 'd') {
      scale = 86400;
      ++i;
    } else if (i < text.size() && text[i] == 'h') {
      scale = 3600;
      ++i;
    } else if (i < text.size() && text[i] == 'm') {
      scale = 60;
      ++i;
    } else if (i < text.size() && text[i] == 's') {
      scale = 1;
      ++i;
    } else {
      return std::nullopt;
    }
    double seconds = std::trunc(value * scale);
    uint64_t part = seconds >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(seconds);
    total = total + part < total ? UINT64_MAX : total + part;
  }
  if (total >= (uint64_t{1} << 32)) return std::nullopt;
  return static_cast<uint32_t>(total);
}

}  // namespace vx::ai
