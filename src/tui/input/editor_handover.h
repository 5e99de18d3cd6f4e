// Ctrl+G: the input line handed to the person's own editor and taken back.
// The terminal is lent to the editor (reader parked, screen left, cooked
// mode) and taken back when it ends; the text travels in a file of a private
// directory that exists only while the editor runs.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace vx::tui {

struct App;
class TerminalGuard;
struct ReaderControl;

// The editor command: the first of VISUAL and EDITOR that is not blank once
// trimmed (bytes that are not UTF-8 replaced), split at Unicode white space;
// {"vi"} when neither is.
[[nodiscard]] std::vector<std::string> editor_command_words(const platform::Environment& env);

// The editor's file, "vexmoor-PID-input.md" in a fresh directory of mode 0700
// (under $XDG_RUNTIME_DIR/vexmoor/editor/ when that runtime directory exists,
// else the temporary directory);
// created new (never through a link), mode 0600, holding `text`. Nothing is
// left behind on failure; the error is the system's words.
struct EditorFile {
  std::filesystem::path dir;
  std::filesystem::path file;
};
[[nodiscard]] std::expected<EditorFile, std::string> make_editor_file(std::string_view text);
// Reads the file back without following a link; the system's words when it
// cannot (a link, a directory put in its place, a removed file).
[[nodiscard]] std::expected<std::string, std::string> read_editor_file(
    const std::filesystem::path& file);
// Removes the directory with whatever the editor left in it.
void remove_editor_file(const EditorFile& file);

// The edited text less one line end at its end ("\n", "\r\n" or a lone "\r").
[[nodiscard]] std::string without_last_line_end(std::string text);

// Lends the terminal to `run` (reader parked, transcript flushed, screen
// left) and takes it back. `run` is not called when the terminal cannot be
// left. The error is a terminal that could not be left or taken back.
[[nodiscard]] std::expected<void, std::string> lend_terminal(App& app, TerminalGuard& guard,
                                                             ReaderControl& reader,
                                                             const std::function<void()>& run);

// The whole hand-over for the input text: notices for a file that cannot be
// made, an editor that fails and a file that cannot be read back (the input
// line unchanged), the edited text into the input line otherwise. The error
// is a terminal that could not be left or taken back; the session ends with it.
[[nodiscard]] std::expected<void, std::string> edit_in_editor(App& app, TerminalGuard& guard,
                                                              ReaderControl& reader,
                                                              const std::string& text);

}  // namespace vx::tui
