// A session's earlier exchange shown again in the transcript when the
// interface opens on it (a continued session): the person's messages, the
// answers and one row for each tool call, then the worker's notice.
#pragma once

#include <span>
#include <string_view>

#include "ai/message.h"
#include "tui/app/state.h"

namespace vx::tui {

void show_history(App& app, std::span<const ai::Message> history, std::string_view notice);

}  // namespace vx::tui
