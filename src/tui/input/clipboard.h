// Alt+V: an image read from the desktop's clipboard through the clipboard programs this
// machine may have, tried in a fixed order, checked to be an image and saved to a private
// file that the next message attaches.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/process.h"

namespace vx::tui {

// One clipboard program to ask, with the most bytes it may give.
struct ClipboardReader {
  std::string program;  // a name, found on PATH when asked
  std::vector<std::string> args;
  std::size_t limit = 0;
  bool apple_script = false;  // prints an AppleScript data literal, not the bytes
};

// The programs to ask, in order: wl-paste under Wayland, xclip under X11, PowerShell under
// WSL, then osascript and pngpaste (a Mac's). Empty variables count as unset.
[[nodiscard]] std::vector<ClipboardReader> clipboard_image_readers(const platform::EnvLookup& env);

// The program's standard output, at most `limit` + 1 bytes, read for at most 5 s; its
// standard input and error the null device, its whole group ended afterwards. None when it
// could not be started.
[[nodiscard]] std::optional<std::string> run_capture_limited(const std::string& program,
                                                             const std::vector<std::string>& args,
                                                             std::size_t limit,
                                                             platform::Environment env);

// The bytes of the first "data PNGf" literal of an osascript answer; empty when there is none
// or its hex digits are not an even, non-zero count.
[[nodiscard]] std::string apple_script_png(std::string_view answer);

// Asks the readers in turn; the first image is saved as "vexmoor-PID-clip-N.EXT" (mode 0600,
// never through a link) in a private directory, and its path returned. Otherwise the text for
// the person: no tool, no image, or why the image was not saved.
[[nodiscard]] std::expected<std::string, std::string> read_clipboard_image(
    const platform::EnvLookup& env);

}  // namespace vx::tui
