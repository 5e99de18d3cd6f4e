// The command layer's side of the interactive interface's services: binds
// each slot of core::TuiServices to the function that serves it.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "cli/accounts/signin_lines.h"
#include "core/tui_services.h"
#include "platform/env.h"

namespace vx::cli {

// The slots served by this build, over the run's environment (which outlives
// the object and its jobs). `run` is what the sign-in slots know of the
// running session (its options, account and model, and how to open a backend
// on a changed key); without it sign-ins still run and nothing is rebuilt.
// The codex-home and update slots stay empty until their bodies exist.
[[nodiscard]] core::TuiServices make_tui_services(const platform::EnvLookup& env,
                                                  std::shared_ptr<SignInRunState> run = nullptr);

// What the sign-in slots know of a session on `account` (may be empty) and
// `model`: the run's options narrowed to them, and a backend opened on them
// by the run's picks (`open_picked_backend`) when a sign-in changes their key.
[[nodiscard]] std::shared_ptr<SignInRunState> sign_in_run_state(const CliOptions& options,
                                                                RunPicks picks,
                                                                std::string_view account,
                                                                std::string_view model,
                                                                const platform::EnvLookup& env);

// The account form's provider list: every provider of the table in its order,
// then the seven web services.
[[nodiscard]] std::vector<core::ProviderServiceRow> provider_service_rows(
    const platform::EnvLookup& env);

}  // namespace vx::cli
