// HTML to a light-markdown text in one forward scan: paragraphs, "- " items, "#" headings,
// fenced preformatted blocks, links as text and address; scripts, styles, navigation and
// footers dropped. Tolerates any markup.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vx::core::web {

struct ConvertedPage {
  std::string title, text;  // both trimmed
};

inline constexpr size_t kHtmlLimit = 8u << 20;

// Fails only on size: "HTML page exceeds the 8 MiB conversion limit" or "Converted HTML text
// exceeds the 8 MiB read limit". The page address only resolves links.
[[nodiscard]] std::expected<ConvertedPage, std::string> html_to_text(std::string_view html,
                                                                     std::string_view page_url);

}  // namespace vx::core::web
