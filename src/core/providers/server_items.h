// Provider-side tool items kept in a reply or the history (web searches run by
// the provider, Gemini's own tool calls): their string members and which calls
// their results answer. Pure functions over the items' JSON.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/message.h"
#include "ai/reply/reply.h"
#include "json/json.h"

namespace vx::core {

struct AgentSession;

// The string member `name` of the object that `text` starts with.
[[nodiscard]] std::optional<std::string> json_string_member(std::string_view text,
                                                            std::string_view name);

// For a block with a "toolCall" or "toolResponse" object holding an "id": whether it is a
// response, and the id. The first of the two members decides.
[[nodiscard]] std::optional<std::pair<bool, std::string>> server_call_ref(std::string_view text);

// Advances `at` over the items and gives the id of the next provider-side tool result.
[[nodiscard]] std::optional<std::string> next_server_result_id(
    const std::vector<ai::ContentItem>& items, std::size_t& at);

using UrlSink = ai::FnRef<void(std::string_view)>;

// Walks one JSON value and hands over every address of a search result or
// citation in it ("url_citation", "web_search_result", grounding chunks and the
// like), as written. Nothing below depth 16 is looked at. Malformed JSON ends
// the walk with the reader's error; addresses handed over before it stay.
[[nodiscard]] json::JsonResult<void> collect_cited_urls(std::string_view text, UrlSink found,
                                                        bool inside_result = false, int depth = 0);

// The addresses the reply's provider-side items cite go to the session's
// remember_web_url, when it has one.
void note_cited_urls(AgentSession& s, const std::vector<ai::ContentItem>& items);

// Every id the items' results answer, in order.
[[nodiscard]] std::vector<std::string> server_result_ids(const std::vector<ai::ContentItem>& items);

}  // namespace vx::core
