// The online libraries' client: one tools/call of the library service's MCP endpoint per
// use, the reading of its answer (plain JSON or an event stream) into the text for the model
// or one sentence, and the read_source call with its continuation. Nothing is kept between
// calls; each call is a short MCP session of its own on one connection.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/book_tools.h"

namespace vx::tools::books {

// The `online` setting checked: https, or http to this machine. Without one there is no
// built-in endpoint (the service's public address is not known to this build): the error is
// kNoOnlineLibrary.
inline constexpr std::string_view kNoOnlineLibrary = "no online library is set in books.toml";
[[nodiscard]] std::expected<std::string, std::string> check_library_endpoint(
    const std::optional<std::string>& online);

// initialize, notifications/initialized, the tools/call itself and (for a server that gave
// a session) DELETE, within 30 seconds and answers of at most 4 MiB. `arguments_json` is
// inserted as it stands. The joined content texts, or one sentence.
[[nodiscard]] std::expected<std::string, std::string> post_library_tool(
    const std::string& endpoint, std::string_view tool, const std::string& arguments_json);

// The read_source call: the scope normalised (empty: chunk; neighbours: neighbors), the
// first answer line's header and continuation split off.
[[nodiscard]] std::expected<BookService::OnlineRead, std::string> read_library_source(
    const std::string& endpoint, std::string_view source_id,
    std::optional<std::string_view> continuation, std::string_view scope);

// One library of the service.
struct OnlineLibrary {
  std::string library_id, name, slug, group;
  bool operator==(const OnlineLibrary&) const = default;
};

// The `list_libraries` answer's libraries: items with a string library_id; the name falls
// back to the id. None for another shape; the error when the text is no JSON.
[[nodiscard]] std::expected<std::vector<OnlineLibrary>, std::string> parse_library_list(
    std::string_view text);
// web-libraries.tsv: one line per library (id, slug, group, name), tabs and line breaks
// inside a field written as spaces.
[[nodiscard]] std::string write_library_cache(const std::vector<OnlineLibrary>& list);
// None when the file is missing, unreadable, not UTF-8, dated in the future or older than
// `max_age_seconds`, or holds no valid line.
[[nodiscard]] std::optional<std::vector<OnlineLibrary>> read_library_cache(const std::string& path,
                                                                           int64_t max_age_seconds);

// An answer body read as the service's JSON-RPC reply: the result's texts, or the sentence
// for an error, a missing result or a body that holds no JSON.
[[nodiscard]] std::expected<std::string, std::string> read_library_answer(std::string_view body);
// The sentence for an error the service reports inside a result: MESSAGE (HINT), or the
// text itself trimmed and cut.
[[nodiscard]] std::string library_error_text(std::string_view text);

}  // namespace vx::tools::books
