// The Ctrl+C byte and its handler.
#include "platform/sigint.h"

#include <atomic>

namespace vx::platform {

volatile std::sig_atomic_t sigint_flag = 0;

namespace {
std::atomic<int> live_scopes{0};
}

bool sigint_flag_scope_active() { return live_scopes.load() > 0; }

extern "C" void sigint_flag_handler(int) { sigint_flag = 1; }

SigintFlagScope::SigintFlagScope() {
  sigint_flag = 0;
  struct sigaction action {};
  action.sa_handler = sigint_flag_handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR and sees the flag
  installed_ = sigaction(SIGINT, &action, &previous_) == 0;
  live_scopes.fetch_add(1);
}

SigintFlagScope::~SigintFlagScope() {
  live_scopes.fetch_sub(1);
  if (installed_) sigaction(SIGINT, &previous_, nullptr);
  // A Ctrl+C seen in the scope belonged to its command; the next one starts clean.
  sigint_flag = 0;
}

}  // namespace vx::platform
