// The frame's rows around the input box that render_frame adds: the rule
// above the input, the status line and the tip under it, the question
// window, and the sidebar beside the transcript.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vx::tui {

struct App;
struct FrameRows;

// First step of a frame: the main area's width (the sidebar takes its
// columns when it stands beside the transcript), the tip counter, the
// transcript's scroll, and the sidebar's rows handed to the painter.
void prepare_frame_parts(App& app);

// The rule row above the input box.
void push_rule_row(const App& app, FrameRows& rows);

// Under the input box: the status line, and the tip while the input is empty.
void push_rows_under_input(const App& app, FrameRows& rows);

// The open question dialog drawn by the question window; where the text
// cursor belongs (row and column, the row counted from the first row pushed) while the
// person writes a typed answer.
std::optional<std::pair<std::size_t, std::size_t>> push_question_window(
    App& app, std::vector<std::string>& rows);

}  // namespace vx::tui
