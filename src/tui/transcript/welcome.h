// The welcome over an empty conversation: the program's name in block
// letters, large from 56 columns of transcript and small from 40, with a line
// of what it is and its version under it.
#pragma once

#include <cstddef>
#include <string>

namespace vx::tui {

struct App;

// The banner's lines for a transcript `width` columns wide, joined by line
// feeds; empty below 40 columns, where block letters would not read.
[[nodiscard]] std::string welcome_banner_text(std::size_t width);

// The banner as one notice, at the transcript's width now.
void push_welcome_banner(App& app);

}  // namespace vx::tui
