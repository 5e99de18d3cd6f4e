// Whole writes to the standard streams for the command layer. Safe from any
// thread; a failed write is dropped, since there is nowhere left to report it.
#pragma once

#include <string_view>

namespace vx::cli {

// Writes the whole text to standard output in one write; failures are ignored.
void write_stdout(std::string_view text);
// "vexmoor: {sentence}\n" on standard error.
void print_error(std::string_view sentence);
// The whole text on standard error; failures are ignored.
void write_stderr(std::string_view text);

}  // namespace vx::cli
