#include "tui/term/terminal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "support/temp_home.h"

namespace vx::tui {
namespace VX_UNITY_ID {

// A pseudo-terminal: the program's side is `slave`, the terminal's `master`.
struct Pty {
  int master = -1, slave = -1;
  Pty() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty";
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  std::string path() const { return ::ttyname(slave); }
};

// Everything the program wrote so far: waits until nothing more comes for a
// short while.
std::string drain_output(int master) {
  std::string out;
  char buf[4096];
  pollfd p{master, POLLIN, 0};
  while (::poll(&p, 1, 100) > 0) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) > 0;
}

std::string stty_settings(const Pty& pty) {
  return test::run_command("stty -g < " + pty.path()).out;
}

TEST(TerminalPty, EnterAndLeaveWriteTheirSequencesOnceAndRestoreTheSettings) {
  struct Case {
    bool full_screen;
    std::string enter, leave;
  };
  const Case cases[] = {
      {true, std::string(kEnterModes) + std::string(kEnterFullScreen),
       std::string(kLeaveFullScreen) + std::string(kLeaveModes)},
      {false, std::string(kEnterModes), std::string(kLeaveModes)},
  };
  ASSERT_EQ(kEnterModes.size(), 37u);
  ASSERT_EQ(kEnterFullScreen.size(), 24u);
  ASSERT_EQ(kLeaveFullScreen.size(), 24u);
  ASSERT_EQ(kLeaveModes.size(), 28u);
  for (const Case& c : cases) {
    Pty pty;
    const std::string before = stty_settings(pty);
    ASSERT_FALSE(before.empty());
    auto guard = terminal_enter_on(pty.slave, c.full_screen);
    ASSERT_TRUE(guard) << guard.error().message;
    EXPECT_EQ(drain_output(pty.master), c.enter);
    EXPECT_NE(stty_settings(pty), before);  // raw now
    terminal_leave(*guard);
    EXPECT_EQ(drain_output(pty.master), c.leave);
    terminal_leave(*guard);
    *guard = TerminalGuard();  // ending the guard leaves again
    EXPECT_EQ(drain_output(pty.master), "");
    EXPECT_EQ(stty_settings(pty), before);
  }
}

TEST(TerminalPty, EnteringSomethingElseThanATerminalFails) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto guard = terminal_enter_on(fds[1], true);
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().message, "stdout is not a terminal");
  ::close(fds[0]);
  ::close(fds[1]);
}

// Writes a mark that strace shows, so the outer test can tell the steps apart.
void strace_mark(const char* what) {
  (void)!::write(-1, what, std::strlen(what));
}

TEST(TerminalPty, SuspendKeepsTypedAheadInputAndLeaveDiscardsIt) {
  Pty pty;
  const std::string before = stty_settings(pty);
  auto guard = terminal_enter_on(pty.slave, true);
  ASSERT_TRUE(guard) << guard.error().message;
  (void)drain_output(pty.master);

  ASSERT_EQ(::write(pty.master, "typed", 5), 5);
  ASSERT_TRUE(readable(pty.slave, 2000));
  strace_mark("vx-mark-suspend");
  ASSERT_TRUE(terminal_suspend(*guard));
  EXPECT_EQ(drain_output(pty.master), std::string(kLeaveFullScreen) + std::string(kLeaveModes));
  EXPECT_EQ(stty_settings(pty), before);
  EXPECT_TRUE(readable(pty.slave, 0)) << "suspending discarded typed-ahead input";

  strace_mark("vx-mark-resume");
  ASSERT_TRUE(terminal_resume(*guard));
  EXPECT_EQ(drain_output(pty.master), std::string(kEnterModes) + std::string(kEnterFullScreen));
  EXPECT_TRUE(guard->alternate_screen());

  strace_mark("vx-mark-leave");
  terminal_leave(*guard);
  EXPECT_FALSE(readable(pty.slave, 0)) << "leaving kept typed-ahead input";
  EXPECT_EQ(stty_settings(pty), before);
  strace_mark("vx-mark-end");
}

TEST(TerminalPty, ResumingAnInlineGuardWritesOnlyTheEnterSequence) {
  Pty pty;
  auto guard = terminal_enter_on(pty.slave, false);
  ASSERT_TRUE(guard);
  (void)drain_output(pty.master);
  ASSERT_TRUE(terminal_suspend(*guard));
  EXPECT_EQ(drain_output(pty.master), kLeaveModes);
  ASSERT_TRUE(terminal_resume(*guard));
  EXPECT_EQ(drain_output(pty.master), kEnterModes);
}

// strace as the judge: the input queue is flushed (TCFLSH) when leaving and
// never when suspending or resuming.
TEST(TerminalStrace, FlushesInputOnLeaveOnly) {
  if (test::run_command("command -v strace >/dev/null").status != 0)
    GTEST_SKIP() << "strace is not installed";
  test::TempDir dir;
  const auto log = dir.path() / "trace";
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  // LeakSanitizer cannot work under ptrace.
  auto r = test::run_command(
      "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=ioctl,write -o " + log.string() + " " +
      self +
      " --gtest_filter=TerminalPty.SuspendKeepsTypedAheadInputAndLeaveDiscardsIt >/dev/null 2>&1");
  ASSERT_EQ(r.status, 0);
  std::ifstream in(log);
  std::string line, phase = "start";
  std::map<std::string, int> flushes;
  while (std::getline(in, line)) {
    for (const char* mark : {"vx-mark-suspend", "vx-mark-resume", "vx-mark-leave", "vx-mark-end"})
      if (line.find(mark) != std::string::npos) phase = mark;
    if (line.find("TCFLSH") != std::string::npos) ++flushes[phase];
  }
  EXPECT_EQ(flushes["vx-mark-suspend"], 0);
  EXPECT_EQ(flushes["vx-mark-resume"], 0);
  EXPECT_EQ(flushes["vx-mark-leave"], 1);
}

// The fatal scenario runs in a fresh process (a death test): its "report"
// handler is the hook that was installed before ours, and it writes on
// standard error what the terminal had received and whether its settings
// were back by then.
int g_master = -1;
int g_slave = -1;
termios g_before{};

void hex_to_stderr(const char* text, std::size_t n) {
  static const char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < n; ++i) {
    char two[2] = {kHex[(text[i] >> 4) & 15], kHex[text[i] & 15]};
    (void)!::write(2, two, 2);
  }
}

void report_handler(int sig, siginfo_t*, void*) {
  (void)!::write(2, "got=", 4);
  char buf[512];
  pollfd p{g_master, POLLIN, 0};
  while (::poll(&p, 1, 300) > 0) {
    ssize_t n = ::read(g_master, buf, sizeof buf);
    if (n <= 0) break;
    hex_to_stderr(buf, static_cast<std::size_t>(n));
  }
  termios now{};
  ::tcgetattr(g_slave, &now);
  const bool restored = now.c_lflag == g_before.c_lflag && now.c_iflag == g_before.c_iflag &&
                        now.c_oflag == g_before.c_oflag;
  const char* verdict = restored ? " settings=restored\n" : " settings=raw\n";
  (void)!::write(2, verdict, std::strlen(verdict));
  signal(sig, SIG_DFL);  // the fault happens again and ends the process
}

[[noreturn]] void fault_in_another_thread_while_full_screen() {
  if (::openpty(&g_master, &g_slave, nullptr, nullptr, nullptr) != 0) _exit(2);
  ::tcgetattr(g_slave, &g_before);
  struct sigaction report {};
  report.sa_sigaction = report_handler;
  report.sa_flags = SA_SIGINFO;
  sigemptyset(&report.sa_mask);
  ::sigaction(SIGSEGV, &report, nullptr);
  auto guard = terminal_enter_on(g_slave, true);
  if (!guard) _exit(3);
  (void)drain_output(g_master);
  std::thread([] {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  }).join();
  _exit(4);
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}

TEST(TerminalFatalDeathTest, FaultInAnotherThreadGivesTheTerminalBackBeforeTheReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string expected =
      "got=" +
      hex(std::string(kLeaveFullScreen) + std::string(kFatalClear) + std::string(kLeaveModes)) +
      " settings=restored";
  EXPECT_EXIT(fault_in_another_thread_while_full_screen(), testing::KilledBySignal(SIGSEGV),
              expected);
}

TEST(TerminalFatal, RestoreWithoutAnEnteredTerminalChangesNothing) {
  Pty pty;
  auto guard = terminal_enter_on(pty.slave, false);
  ASSERT_TRUE(guard);
  terminal_leave(*guard);
  (void)drain_output(pty.master);
  restore_terminal_on_panic();
  EXPECT_EQ(drain_output(pty.master), "");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
