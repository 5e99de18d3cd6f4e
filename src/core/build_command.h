// Finding the project's build-gate commands (`cargo xtask ci`, `cargo xtask budgets`) in a
// shell command and giving each `--wait`, so that they stand in line for a build slot; the
// goal check and the workflow plan check both rewrite their commands so.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vx::core {

// The byte index where `word` first stands as a whole command word (not
// directly followed by a letter, digit, `-` or `_`).
std::optional<size_t> find_build_command(std::string_view text, std::string_view word);

// The command with `--wait` added to each `cargo xtask ci` and `cargo xtask
// budgets` simple command that lacks it.
std::string add_wait_flag(std::string_view command);

}  // namespace vx::core
