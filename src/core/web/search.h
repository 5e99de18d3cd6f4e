// One search attempt against one outside search service, in that service's own dialect, and
// the reading of its answer into hits, answer text and cost. Failure texts are an interface:
// the web_search handler tells from them whether to try the next engine.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/web/client.h"
#include "core/web/state.h"

namespace vx::core::web {

struct WebResult {
  std::string title, url, snippet;
  std::optional<std::string> date;
};

struct WebSearchResults {
  std::optional<uint64_t> cost;  // units of 10^-12 US dollars
  std::string answer;
  std::vector<WebResult> hits;
};

struct SearchFailure {
  std::string text;
  std::optional<uint64_t> cost;
};

// "xAI", "OpenAI", ... and the lower-case name in result headers ("xai", ...).
[[nodiscard]] std::string_view search_kind_message_name(core::WebService kind);
[[nodiscard]] std::string_view search_kind_header_name(core::WebService kind);
[[nodiscard]] bool is_search_kind(core::WebService kind);

// Where a request goes: the engine's own endpoint, else the service's public one.
[[nodiscard]] std::string search_endpoint(const WebEngine& engine, bool raw);

[[nodiscard]] std::expected<WebSearchResults, SearchFailure> build_search_request(
    const WebEngine& engine, std::string_view query, bool raw, const platform::CancelFlag* cancel,
    Deadline deadline);

[[nodiscard]] std::expected<WebSearchResults, SearchFailure> read_search_answer(
    core::WebService kind, bool raw, int status, std::string_view body);

// Percent-encoding that keeps letters, digits and -._~ (upper-case hex for the rest).
[[nodiscard]] std::string percent_encode_query(std::string_view text);

}  // namespace vx::core::web
