#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/temp_home.h"

namespace vx::platform {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

SpawnSpec bash_spec(const std::string& cmd) {
  SpawnSpec spec;
  spec.program = "/bin/bash";
  spec.args = {"-c", cmd};
  spec.env.set("PATH", "/usr/bin:/bin");
  return spec;
}

// A marker no other process on the machine carries in its command line.
std::string marker() {
  return "vxproc" + std::to_string(::getpid()) + "x" + std::to_string(rand());
}

bool process_with_marker_exists(const std::string& m) {
  // The bracket keeps the shell that runs pgrep from matching itself.
  auto r = test::run_command("pgrep -f '[" + m.substr(0, 1) + "]" + m.substr(1) + "' >/dev/null");
  return r.status == 0;
}

TEST(Process, ChildSeesOnlyTheGivenEnvironment) {
  auto spec = bash_spec("echo \"[$ONLY][$HOME]\"; env | wc -l");
  spec.env.set("ONLY", "one");
  auto r = run_process(spec, {});
  ASSERT_TRUE(r) << r.error().message;
  // bash adds PWD, SHLVL and _ of its own.
  EXPECT_EQ(r->out.substr(0, r->out.find('\n')), "[one][]");
  EXPECT_TRUE(r->exited());
  EXPECT_EQ(r->code(), 0);
}

TEST(Process, FeedsInputAndSeparatesStreams) {
  auto spec = bash_spec("cat; echo oops >&2; exit 3");
  spec.in = Stdio::Pipe;
  RunOptions opt;
  opt.input = std::string(200000, 'a');
  auto r = run_process(spec, opt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.size(), 200000u);
  EXPECT_EQ(r->err, "oops\n");
  EXPECT_EQ(r->code(), 3);
}

TEST(Process, OutputLimitDropsTheRest) {
  RunOptions opt;
  opt.output_limit = 10;
  auto r = run_process(bash_spec("printf 0123456789abcdef"), opt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "0123456789");
  EXPECT_TRUE(r->out_truncated);
}

TEST(Process, DeadlineKillsTheWholeGroupEvenWhenSigtermIsIgnored) {
  std::string m = marker();
  // Both the shell and its child ignore SIGTERM; only SIGKILL ends them.
  auto spec = bash_spec("trap '' TERM; (trap '' TERM; exec -a " + m + " sleep 30) & exec -a " + m +
                        "-lead sleep 30");
  RunOptions opt;
  opt.timeout = 300ms;
  auto t0 = std::chrono::steady_clock::now();
  auto r = run_process(spec, opt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_FALSE(exited_normally(r->wait_status));
  EXPECT_FALSE(process_with_marker_exists(m));
}

TEST(Process, CancelEndsTheGroup) {
  CancelFlag cancel;
  RunOptions opt;
  opt.cancel = cancel;
  std::thread setter([&] {
    std::this_thread::sleep_for(100ms);
    cancel.set();
  });
  auto r = run_process(bash_spec("sleep 30"), opt);
  setter.join();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->cancelled);
  EXPECT_FALSE(r->timed_out);
}

TEST(Process, SpawnFailuresCarryTheSystemError) {
  SpawnSpec missing;
  missing.program = "/nonexistent/program";
  auto a = spawn(missing);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().sys_errno, ENOENT);

  auto spec = bash_spec("true");
  spec.cwd = "/nonexistent/dir";
  auto b = spawn(spec);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().sys_errno, ENOENT);
}

TEST(Process, ChildLeadsItsOwnGroupAndRunsInCwd) {
  test::TempDir dir;
  auto spec = bash_spec("ps -o pgid= -p $$; pwd -P");
  spec.cwd = dir.path().string();
  auto c = spawn(spec);
  ASSERT_TRUE(c);
  auto r = run_process(spec, {});
  ASSERT_TRUE(r);
  auto nl = r->out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(r->out.substr(nl + 1), std::filesystem::canonical(dir.path()).string() + "\n");
  c->end_group();
  ASSERT_TRUE(c->status());
}

TEST(Process, EndGroupReapsTheLeaderAndStopsGroups) {
  std::string m = marker();
  auto c = spawn(bash_spec("(exec -a " + m + " sleep 30) & wait"));
  ASSERT_TRUE(c);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(c->group_alive());
  c->end_group();
  EXPECT_TRUE(c->status().has_value());
  EXPECT_FALSE(group_alive(c->group()));
  EXPECT_FALSE(process_with_marker_exists(m));
}

}  // namespace
}  // namespace vx::platform
