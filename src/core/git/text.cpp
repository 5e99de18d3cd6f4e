// The git note's tags are the ones the harness recognises as its own framing.
#include "core/git/text.h"

#include <fmt/format.h>

#include <charconv>

#include "core/peer/note_text.h"
#include "platform/text/unicode_space.h"

namespace vx::core::git {

std::string wrap_in_note(std::string_view text) {
  std::string out = "<note from=\"vexmoor\" about=\"git\">";
  break_tags(platform::trim_unicode_space_end(text), "note", out);
  out += "\n</note>";
  return out;
}

std::expected<ShipFlags, std::string> parse_ship_flags(std::string_view text) {
  ShipFlags flags;
  for (;;) {
    text = platform::trim_unicode_space_start(text);
    if (text.empty()) return flags;
    std::size_t end = 0;
    while (end < text.size() && platform::unicode_space_at(text.substr(end)) == 0) ++end;
    const std::string_view word = text.substr(0, end);
    if (word == "--no-ci")
      flags.no_ci = true;
    else if (word == "--no-deploy")
      flags.no_deploy = true;
    else
      return std::unexpected(fmt::format("`/ship` does not take `{}`", word));
    text.remove_prefix(end);
  }
}

std::size_t cut_at_line(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  if (cut > 0)
    if (const auto nl = text.rfind('\n', cut - 1); nl != std::string_view::npos) cut = nl + 1;
  return cut;
}

std::uint32_t read_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return n;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::vector<std::string> trimmed_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : lines_of(text))
    lines.emplace_back(platform::trim_unicode_space(line));
  return lines;
}

}  // namespace vx::core::git
