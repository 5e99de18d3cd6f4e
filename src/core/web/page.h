// The checks a fetched page passes before the model sees it: binary sniffing, text decoding,
// HTML recognition, challenge and script-only pages, and the page block with its retrieval
// date.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vx::core::web {

[[nodiscard]] bool looks_binary(std::string_view body);
// UTF-8 with each invalid sequence replaced and a byte-order mark dropped; fails over 8 MiB.
[[nodiscard]] std::expected<std::string, std::string> decode_page_text(std::string_view body);
[[nodiscard]] bool is_compressed_encoding(std::string_view value);
[[nodiscard]] bool looks_like_html(std::string_view text);
[[nodiscard]] bool is_challenge_page(std::string_view title, std::string_view text);
[[nodiscard]] bool needs_javascript(std::string_view text);

// The title (the address when it is blank), "Retrieved " today's date, the service that
// delivered it, and the text.
struct FetchBlock {
  std::string title, answer;
};
[[nodiscard]] FetchBlock build_fetch_block(std::string_view url, std::string_view title,
                                           std::string_view text,
                                           std::optional<std::string_view> via);

}  // namespace vx::core::web
