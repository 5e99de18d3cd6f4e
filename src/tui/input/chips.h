// Attachment chips: the files waiting to go with the next message, how a
// typed or pasted path is read (shell words, "file://" addresses), how a file
// is added (at most 20, no repeat) and labelled, and the pasted paths of
// images and PDF documents that become chips by themselves.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/attach.h"
#include "tui/app/action.h"
#include "tui/input/chips_state.h"

namespace vx::tui {

struct App;

// The path a typed or pasted text names: one leading "@" dropped, one shell
// word unquoted, a "file://" address decoded; otherwise the text as typed.
[[nodiscard]] std::string parse_attach_path(std::string_view text);

// The first shell word (quotes and backslashes as sh reads them) and the
// bytes it took; none for an unclosed quote, a final backslash, or white
// space before the word.
[[nodiscard]] std::optional<std::pair<std::string, std::size_t>> next_shell_word(
    std::string_view text);

// The path of a "file://" address (host "localhost" allowed, percent
// escapes decoded); none when the text is no such address or the escapes
// are broken.
[[nodiscard]] std::optional<std::string> file_url_to_path(std::string_view text);

// The directory relative attachment paths and `@path` mentions are resolved
// against: the working directory, read once.
[[nodiscard]] const std::string& attach_dir(App& app);

// Adds the file as a chip; none when it was added, else the refusal or the
// error to show.
[[nodiscard]] std::optional<std::string> attach_file(App& app, std::string_view path_text);

// The chip of a resolved attachment; at most the file's first 64 KiB are
// read, and a file that cannot be read gets its size alone.
[[nodiscard]] AttachmentChip make_attachment_chip(const core::Attachment& attachment);

// Pasted paths of images and PDF documents become chips; what follows the
// last of them goes to the line as a paste. None when the paste names no
// such file: the whole paste is the line editor's.
[[nodiscard]] KeyOutcome attach_pasted_paths(App& app, std::string_view text);

// The places a paste is offered before the line editor: the open recall's
// query, then the pasted file paths. None when neither takes it.
[[nodiscard]] KeyOutcome paste_before_editor(App& app, std::string_view text);

// The chips' row above the input box: long labels when they fit, else the
// short ones folded; nothing without chips.
void chip_rows(const App& app, std::size_t width, std::vector<std::string>& rows);

}  // namespace vx::tui
