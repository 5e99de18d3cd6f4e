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

namespace vx::core {

// The string member `name` of the object that `text` starts with.
[[nodiscard]] std::optional<std::string> json_string_member(std::string_view text,
                                                            std::string_view name);

// For a block with a "toolCall" or "toolResponse" object holding an "id": whether it is a
// response, and the id. The first of the two members decides.
[[nodiscard]] std::optional<std::pair<bool, std::string>> server_call_ref(std::string_view text);

// Advances `at` over the items and gives the id of the next provider-side tool result.
[[nodiscard]] std::optional<std::string> next_server_result_id(
    const std::vector<ai::ContentItem>& items, std::size_t& at);

// Every id the items' results answer, in order.
[[nodiscard]] std::vector<std::string> server_result_ids(const std::vector<ai::ContentItem>& items);

}  // namespace vx::core
