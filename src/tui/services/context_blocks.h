// Three short plain-text blocks about the session for the interface's own
// background model requests (a model's draft of a commit message or a pull
// request): the recent talk, the state of the work and the state of the
// last turn, written in English from the App's whole-text log.
#pragma once

#include <string>

namespace vx::tui {

struct App;

// The newest entries (at most 12, about 3,000 bytes), oldest first, each as
// "person: ", "agent: ", "call: " or "failed: " and its shortened text.
[[nodiscard]] std::string recent_talk_recap(const App& app);

// The goal, the plan's progress, its current and next step and the first
// request; its last line has no line feed.
[[nodiscard]] std::string work_state_text(const App& app);

// How the last request's turn stands: its state, its calls, the person's
// `!` commands, the request and the files it edited. Empty before any
// request.
[[nodiscard]] std::string turn_state_text(const App& app);

}  // namespace vx::tui
