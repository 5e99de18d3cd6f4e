// `/usage`: what this session spent, what the provider said of the limits of
// the account in use, the accounts of the model roles and of the rotation,
// and a fresh check of the account asked for in the background; `/usage
// reset` hands over to the limit reset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/limits/limit_table.h"
#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/state.h"

namespace vx::tui {

// Appends the account's name (terminal-safe) and, when its entry of `plan`
// holds windows, " " and the share of its fullest window in whole percent.
void append_account_usage(const std::vector<core::LimitEntry>& plan, std::string_view account,
                          std::string& out);

// The usage window's text from the App and the entries of the limit table;
// `now` in seconds since 1970.
[[nodiscard]] std::string usage_window_text(const App& app,
                                            const std::vector<core::LimitEntry>& plan,
                                            std::uint64_t now);

// `/usage [anything]` opens the usage window and, with an account in use,
// asks the loop to check that account; `/usage reset` resets a limit.
[[nodiscard]] CommandOutcome run_usage_command(App& app, std::string_view args,
                                               platform::MonoTime now);

}  // namespace vx::tui
