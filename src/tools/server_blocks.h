// Provider-side search blocks kept in the history: the addresses their results cite become
// addresses the conversation has seen, and their result ids pair interrupted calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/message.h"
#include "json/json.h"
#include "tools/web_tools.h"

namespace vx::tools {

// Walks one JSON value and remembers every address of a search result or citation in it.
// Nothing below depth 16 is looked at. Malformed JSON ends the walk with the reader's error;
// addresses remembered before it stay.
[[nodiscard]] json::JsonResult<void> collect_result_urls(WebService& web, std::string_view text,
                                                         bool inside_result = false, int depth = 0);

// For a block with a "toolCall" or "toolResponse" object holding an "id": whether it is a
// response, and the id. The first of the two members decides.
[[nodiscard]] std::optional<std::pair<bool, std::string>> server_call_ref(std::string_view text);

// Advances `at` over the items and gives the id of the next provider-side tool result.
[[nodiscard]] std::optional<std::string> next_server_result_id(
    const std::vector<ai::ContentItem>& items, std::size_t& at);

}  // namespace vx::tools
