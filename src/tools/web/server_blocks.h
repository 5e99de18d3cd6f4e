// Provider-side search blocks kept in the history: the addresses their results cite become
// addresses the conversation has seen, and their result ids pair interrupted calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/message.h"
#include "core/providers/server_items.h"
#include "json/json.h"
#include "tools/web/web_tools.h"

namespace vx::tools {

// Walks one JSON value and remembers every address of a search result or citation in it.
// Nothing below depth 16 is looked at. Malformed JSON ends the walk with the reader's error;
// addresses remembered before it stay.
[[nodiscard]] json::JsonResult<void> collect_result_urls(WebService& web, std::string_view text,
                                                         bool inside_result = false, int depth = 0);

// The pairing of provider-side calls and results lives with the engine.
using core::next_server_result_id;
using core::server_call_ref;

}  // namespace vx::tools
