// Copying text to the desktop's clipboard through its copy program: wl-copy
// under Wayland, xclip (or xsel) under X11, none elsewhere, where the
// terminal's own OSC 52 copy is all there is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/process.h"

namespace vx::platform {

// The copy program found for this environment: its path and its arguments.
struct ClipboardProgram {
  std::string path;
  std::vector<std::string> args;
};

// WAYLAND_DISPLAY set: wl-copy; else DISPLAY set: `xclip -selection clipboard
// -i`, or `xsel -bi` when xclip is missing; else none. Programs are looked up
// on the lookup's PATH; empty variables count as unset.
[[nodiscard]] std::optional<ClipboardProgram> find_clipboard_program(const EnvLookup& env);

// Runs the program with `env` (plus LC_CTYPE=UTF-8), the text on its standard
// input, its output discarded, and waits for it. False when it could not be
// started, written to or waited for; the caller may ignore that.
bool copy_with_program(const ClipboardProgram& program, std::string_view text, Environment env);

}  // namespace vx::platform
