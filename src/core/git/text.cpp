// The git note's tags are the ones the harness recognises as its own framing.
#include "core/git/text.h"

#include <fmt/format.h>

#include "core/note_text.h"
#include "platform/unicode_space.h"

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

std::vector<std::string> trimmed_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    lines.emplace_back(platform::trim_unicode_space(text.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace vx::core::git
