// The single entry of `vexmoor login`, `logout` and `auth ...`, from the command line and
// from a line typed in the interface: finds the configuration directory, loads auth.json,
// sets aside the outside programs and the web-only services, offers the provider chooser,
// and hands the rest to the subcommand's handler.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/login/common.h"
#include "cli/login/console.h"
#include "cli/options.h"
#include "core/accounts/account.h"
#include "core/providers/providers.h"
#include "platform/env.h"

namespace vx::cli {

// "the sign-in machinery" of both front ends: routes and runs one command.
[[nodiscard]] LoginOutcome login_dispatch(const LoginArgs& args, const platform::EnvLookup& env,
                                          LoginConsole& out, bool interactive);

// The command line's entry: Ctrl+C is caught for the command's length so that a hidden
// prompt gives the terminal back its echo; the outcome's status is the exit status.
[[nodiscard]] int run_login_command(const LoginArgs& args, const platform::EnvLookup& env);

}  // namespace vx::cli
