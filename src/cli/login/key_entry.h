// Secrets typed at the terminal or passed on standard input: one line read under the
// standard-input lock, the same with echo off, and the `--key` value (`-` reads stdin).
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vx::cli {

// Held by whoever reads standard input during a sign-in.
[[nodiscard]] std::mutex& stdin_lock();

// Bytes up to and including the next line end, or to the end of input (empty there); none
// when the read fails, Ctrl+C was pressed, or the bytes are not UTF-8. Reads byte by byte so
// that what follows the line stays for the next reader.
[[nodiscard]] std::optional<std::string> read_stdin_line();

// The same with the terminal's echo off, restored before it returns (also after Ctrl+C);
// empty when the read failed. Prints nothing, not even the typed line end.
[[nodiscard]] std::string read_hidden_line();

// `-`: one line of standard input (at most 64 KiB, cut there), trimmed; any other value is
// the key as given. The error is the whole sentence.
[[nodiscard]] std::expected<std::string, std::string> read_key_from_stdin(std::string_view value);

}  // namespace vx::cli
