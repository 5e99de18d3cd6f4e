// The slash-command dispatcher: a typed line becomes a built-in command, an
// prompt template or a skill, or a message for the model; an unknown word
// model; an unknown word gets the nearest built-in command as a hint.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/state.h"
#include "tui/commands/calls.h"

namespace vx::tui {

// The second group of built-in words.
[[nodiscard]] KeyOutcome run_slash_command_more(App& app, std::string_view word,
                                                std::string_view args, platform::MonoTime now);

// The optimal-string-alignment distance, ASCII letters compared without
// case, each text cut to its first 16 characters.
[[nodiscard]] std::size_t osa_distance(std::string_view a, std::string_view b);

// The name of the built-in command nearest to a mistyped word, if any.
[[nodiscard]] std::optional<std::string_view> nearest_command(std::string_view word);

}  // namespace vx::tui
