// The work a click or a selection leaves behind, done off the interface
// thread: the copy through the desktop's copy program, and the reading of a
// clicked file, whose result comes back as a FileExcerpt event.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tui/host/turn_sink.h"

namespace vx::tui {

// On a detached thread of its own: the copy program this environment has
// (none: nothing happens), run with the scrubbed child environment so that no
// provider key reaches it. Every failure is silent: the OSC 52 copy went out.
void copy_in_background(std::string text);

// On a detached thread: load_file_view of the path around the line, sent as
// a FileExcerpt titled PATH:LINE. A gone interface drops it.
void load_file_in_background(std::shared_ptr<UiEvents> ui, std::string path, std::uint64_t line);

}  // namespace vx::tui
