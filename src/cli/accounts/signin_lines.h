// Sign-in and sign-out lines typed in the interface: the words are read with the command
// line's login flags, the sign-in machinery runs with its output captured, and the result
// says what changed for the running session: a renamed account, a rebuilt backend, or a
// notice that the session has no key now.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/backend.h"
#include "cli/options.h"
#include "cli/run/backend_open.h"
#include "cli/run/token_source.h"
#include "core/accounts/account.h"
#include "platform/env.h"

namespace vx::cli {

// What the interface's services know of the run. One thread at a time.
struct SignInRunState {
  std::optional<CliOptions> options;  // none: no run to rebuild
  std::optional<core::AccountAddress> account;
  std::string model;
  bool has_model = false;
  const platform::EnvLookup* env = nullptr;  // outlives the state
  RunPicks picks;                            // the run's own address and the account it belongs to
  std::function<std::expected<std::unique_ptr<ai::BackendRecord>, std::string>(const CliOptions&)>
      make_backend;
};

// The sign-in machinery, each writing its messages to `out`. `caller_flag` is the flag the
// interface's caller passed; the dispatcher knows the line came from the interface.
struct LoginAnswer {
  int code = 0;
  std::optional<core::AccountAddress> signed_in;
};
struct SignInServices {
  std::function<LoginAnswer(const CliOptions& options, bool caller_flag, std::string& out)>
      login_dispatch;
  std::function<LoginAnswer(const CliOptions& options, std::string& out)> manage_claude_slots;
};

struct SignInResult {
  std::string output;
  std::unique_ptr<ai::BackendRecord> backend;  // rebuilt for the session
  std::optional<std::string> account;          // the address the session now goes on with
  std::optional<std::string> signed_in;        // the address the sign-in reports as signed in
};

// The words of one line as login options of `kind` (Login or Logout); the error is the
// sentence that ends the command.
[[nodiscard]] std::expected<CliOptions, std::string> parse_login_line(LoginKind kind,
                                                                      std::string_view words);

// The credential the run's options resolve to now, with its secret; none without options,
// when resolution fails, or without a credential.
struct CurrentCredential {
  std::string secret;
  CredentialSummary summary;
};
[[nodiscard]] std::optional<CurrentCredential> current_credential_summary(
    const SignInRunState& state);

// The services of the sign-in machinery for a session: `login_dispatch` runs the command with
// the interface's environment, a text buffer as the console, `from_interface` set and
// `replace_primary` from the caller's flag. Without `may_prompt` (the terminal is not the
// sign-in's) nothing is asked on standard input.
[[nodiscard]] SignInServices sign_in_services(const platform::EnvLookup& env,
                                              bool may_prompt = true);

SignInResult run_login_in_tui(SignInRunState& state, LoginKind command, bool caller_flag,
                              std::string_view words, const SignInServices& services);

// After anything that may have written the run's credential (a sign-in, a key saved from a
// form): compares the credential now with `before` and, when it changed and the session has a
// model, rebuilds the backend into `result`; the notice of what became of the session is
// written as a line at the end of `result.output`. Without run options nothing happens.
void follow_credential_change(const SignInRunState& state,
                              const std::optional<CurrentCredential>& before, SignInResult& result);

// The session switched to `account` with `model`: later sign-ins judge a rename, a new key or
// a lost one against that account, and rebuild the session's backend for it. An address that
// does not parse leaves the state as it was.
void follow_session_switch(SignInRunState& state, std::string_view account, std::string_view model);

}  // namespace vx::cli
