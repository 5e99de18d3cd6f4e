// The `login` and `logout` actions over Claude Code slots: one slot, a batch, every slot not
// signed in, the import of the older layouts, and the listing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/claude_home/signin.h"

namespace vx::cli {

enum class SlotCommand { Login, Logout };

// For an argument that is "claude-code" or begins with "claude-code/".
[[nodiscard]] SlotSignInOutcome manage_claude_slots(std::string_view argument,
                                                    const platform::EnvLookup& env,
                                                    LoginConsole& out, SlotCommand command);
[[nodiscard]] SlotSignInOutcome sign_in_claude_slots(const platform::EnvLookup& env,
                                                     LoginConsole& out,
                                                     const std::vector<std::string>& names);
// True when it failed.
[[nodiscard]] bool print_claude_slots(const platform::EnvLookup& env, LoginConsole& out);

}  // namespace vx::cli
