// Where a text stands on a captured tmux screen, and the session logs a run
// wrote: for tests that click on what they see.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/tmux_run.h"

namespace vx::test {

// The 0-based row and column of the text's first place on the screen;
// columns count characters. -1, -1 when absent.
[[nodiscard]] std::pair<int, int> screen_place(const std::string& screen, const std::string& text);

// A left-button press and release on the text's first place plus `offset`
// characters, as an SGR mouse report; a test failure when the text is not on
// the screen.
void click_on(const TmuxRun& t, const std::string& text, int offset = 1);

// The session logs ("{id}.jsonl") under the run's data directory.
[[nodiscard]] std::vector<std::filesystem::path> session_log_files(const TmuxRun& t);

}  // namespace vx::test
