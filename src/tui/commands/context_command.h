// `/context compact|window|clear`: how full the context may get before the
// history is folded, the model's window, and when old tool results are
// cleared. In force for this session.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tui/app/action.h"
#include "tui/app/state.h"
#include "tui/commands/calls.h"

namespace vx::tui {

// A positive token count: `131072`, `200_000`, `200k`, `0.2m`, `1.5M`; none
// for 0, a fraction without `k` or `m`, more than one decimal after them, or
// a count past 64 bits.
[[nodiscard]] std::optional<std::uint64_t> parse_token_count(std::string_view text);

// `/context` with words: `compact`, `window` or `clear` and its one argument; any other
// words get the usage line. Bare `/context` is the worker's (it measures the context).
[[nodiscard]] CommandOutcome context_subcommand(App& app, std::string_view args);

}  // namespace vx::tui
