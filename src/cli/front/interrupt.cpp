// The signal handler touches only atomics, plain system calls and _exit, so it
// is safe whatever the interrupted thread was doing.
#include "cli/front/interrupt.h"

#include <unistd.h>

#include <csignal>
#include <mutex>

#include "mcp/group.h"
#include "tools/shell/spill.h"

namespace vx::cli {
namespace {

std::atomic<uint32_t> g_interrupts{0};
std::atomic<bool> g_stdin_guard{false};
// Set once the flag exists; the handler reads it with one atomic load.
std::atomic<std::atomic<bool>*> g_flag_cell{nullptr};

void on_interrupt(int) {
  uint32_t before = g_interrupts.fetch_add(1);
  std::atomic<bool>* flag = g_flag_cell.load();
  if (flag == nullptr || before != 0 || g_stdin_guard.load()) exit_interrupted();
  flag->exchange(true);
}

}  // namespace

platform::CancelFlag cancel_flag() {
  static const platform::CancelFlag flag = [] {
    platform::CancelFlag f;
    g_flag_cell.store(const_cast<std::atomic<bool>*>(f.raw()));
    return f;
  }();
  return flag;
}

uint32_t interrupt_count() {
  return g_interrupts.load();
}

std::atomic<bool>& stdin_read_guard() {
  return g_stdin_guard;
}

void install_interrupt_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
  });
}

void exit_interrupted() {
  // Nothing else would end the MCP servers' process groups: they lead
  // sessions of their own and would outlive the program.
  mcp::sweep_child_groups();
  // The entry that would remove the spill directory is never reached.
  tools::remove_spill_dir_in_signal_handler();
  _exit(130);
}

}  // namespace vx::cli
