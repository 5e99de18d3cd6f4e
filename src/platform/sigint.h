// The process-wide Ctrl+C byte that sign-in waits and hidden prompts read: its handler only
// sets it, so a wait notices Ctrl+C within one poll step and the caller unwinds cleanly.
#pragma once

#include <csignal>

namespace vx::platform {

// Set to 1 by sigint_flag_handler; cleared by whoever installs the handler.
extern volatile std::sig_atomic_t sigint_flag;

// The SIGINT handler: sets sigint_flag, nothing more.
extern "C" void sigint_flag_handler(int);

// While it lives, SIGINT sets sigint_flag instead of ending the process; blocking reads are
// interrupted (no SA_RESTART) so that a prompt can give up. The flag is cleared on entry and
// the previous disposition comes back (and the flag is cleared) on exit.
class SigintFlagScope {
 public:
  SigintFlagScope();
  ~SigintFlagScope();
  SigintFlagScope(const SigintFlagScope&) = delete;
  SigintFlagScope& operator=(const SigintFlagScope&) = delete;

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

// Whether a SigintFlagScope lives now. A process that takes SIGINT with sigwait on a
// thread of its own (the interactive session) asks this and, while it holds, only sets
// sigint_flag as the handler would.
[[nodiscard]] bool sigint_flag_scope_active();

// Whether Ctrl+C was pressed since the flag was last cleared.
[[nodiscard]] inline bool sigint_seen() { return sigint_flag != 0; }

}  // namespace vx::platform
