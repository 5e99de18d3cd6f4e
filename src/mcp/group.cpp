// Only atomics and async-signal-safe calls here: the sweep runs inside signal
// handlers while other threads may be starting or stopping servers.
#include "mcp/group.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <mutex>

namespace vx::mcp {
namespace {

std::atomic<pid_t> g_groups[kChildGroupSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free);

void child_group_cleanup(int sig) {
  sweep_child_groups();
  // The signal now ends the process as it would have without us.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

}  // namespace

bool register_child_group(pid_t group) {
  if (group <= 0) return false;
  for (auto& slot : g_groups) {
    pid_t free = 0;
    if (slot.compare_exchange_strong(free, group)) return true;
  }
  return false;
}

void unregister_child_group(pid_t group) {
  if (group <= 0) return;
  for (auto& slot : g_groups) {
    pid_t held = group;
    slot.compare_exchange_strong(held, 0);
  }
}

void install_child_group_cleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
      struct sigaction sa {};
      struct sigaction before {};
      sa.sa_handler = child_group_cleanup;
      sigemptyset(&sa.sa_mask);
      if (sigaction(sig, &sa, &before) != 0) continue;
      if (before.sa_handler != SIG_DFL || (before.sa_flags & SA_SIGINFO))
        sigaction(sig, &before, nullptr);
    }
  });
}

void sweep_child_groups() {
  for (auto& slot : g_groups)
    if (pid_t g = slot.load(); g > 0) kill(-g, SIGTERM);
  bool alive[kChildGroupSlots] = {};
  for (int pass = 0; pass < 40; ++pass) {
    bool any = false;
    for (size_t i = 0; i < kChildGroupSlots; ++i) {
      const pid_t g = g_groups[i].load();
      alive[i] = false;
      if (g <= 0) continue;
      int status = 0;
      waitpid(g, &status, WNOHANG);
      alive[i] = kill(-g, 0) == 0;
      any = any || alive[i];
    }
    if (!any) return;
    const timespec five_ms{0, 5'000'000};
    nanosleep(&five_ms, nullptr);
  }
  for (size_t i = 0; i < kChildGroupSlots; ++i)
    if (const pid_t g = g_groups[i].load(); g > 0 && alive[i] && kill(-g, 0) == 0)
      kill(-g, SIGKILL);
}

}  // namespace vx::mcp
