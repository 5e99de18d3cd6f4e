// A child spawned under a Landlock confinement: it reads, writes only where
// the request names, opens no TCP connection, and is never run bare when the
// confinement cannot be applied.
#include "platform/landlock.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/process.h"
#include "support/skip_policy.h"
#include "support/temp_home.h"

namespace vx::platform {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

struct Confined {
  test::TempDir dir;
  fs::path writable = dir.path() / "w";
  Confined() {
    fs::create_directories(writable);
    test::write_file(dir.path() / "in.txt", "inside\n");
  }
  SpawnSpec spec(const std::string& line, bool confined = true) const {
    SpawnSpec s;
    s.program = "/bin/bash";
    s.args = {"-c", line};
    s.cwd = dir.path().string();
    s.env.set("PATH", "/usr/bin:/bin");
    if (confined) s.confine = Confinement{{"/dev/null", writable.string()}};
    return s;
  }
  RunResult run(const std::string& line, bool confined = true) const {
    auto r = run_process(spec(line, confined), {});
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : RunResult{};
  }
};

#define SKIP_WITHOUT_LANDLOCK() \
  if (landlock_abi() < 1) VX_SKIP_FOR_MACHINE() << "this kernel has no Landlock"

TEST(Landlock, WritesFailOutsideTheWritablePlacesAndReadsWork) {
  SKIP_WITHOUT_LANDLOCK();
  Confined c;
  RunResult blocked = c.run("echo x > f");
  EXPECT_NE(blocked.code(), 0);
  EXPECT_NE(blocked.err.find("Permission denied"), std::string::npos) << blocked.err;
  EXPECT_FALSE(fs::exists(c.dir.path() / "f"));
  for (const char* line : {"rm in.txt", "mkdir d", "ln -s in.txt l", "mv in.txt w/moved",
                           "touch w/../g", ": > in.txt"}) {
    EXPECT_NE(c.run(line).code(), 0) << line;
  }
  EXPECT_EQ(test::read_file(c.dir.path() / "in.txt"), "inside\n");
  EXPECT_EQ(fs::directory_iterator(c.writable), fs::directory_iterator());

  RunResult reads = c.run("cat in.txt && ls && echo e >&2 && grep -c in /proc/self/status");
  EXPECT_EQ(reads.code(), 0) << reads.err;
  EXPECT_TRUE(reads.out.starts_with("inside\nin.txt\nw\n")) << reads.out;
  EXPECT_EQ(reads.err, "e\n");

  RunResult writes = c.run(
      "echo gone > /dev/null && echo kept > w/out && mkdir w/d && "
      "mv w/out w/d/out && cat w/d/out");
  EXPECT_EQ(writes.code(), 0) << writes.err;
  EXPECT_EQ(writes.out, "kept\n");
}

TEST(Landlock, TheChildHasNoNewPrivileges) {
  SKIP_WITHOUT_LANDLOCK();
  Confined c;
  EXPECT_NE(c.run("cat /proc/self/status").out.find("NoNewPrivs:\t1"), std::string::npos);
  EXPECT_NE(c.run("cat /proc/self/status", false).out.find("NoNewPrivs:\t0"), std::string::npos);
}

TEST(Landlock, TcpConnectionsAreRefused) {
  SKIP_WITHOUT_LANDLOCK();
  if (landlock_abi() < 4) VX_SKIP_FOR_MACHINE() << "this kernel's Landlock has no network rules";
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string line =
      "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(ntohs(addr.sin_port)) + " && echo open";
  Confined c;
  EXPECT_EQ(c.run(line, false).out, "open\n");  // the listener does answer
  RunResult refused = c.run(line);
  EXPECT_NE(refused.code(), 0);
  EXPECT_EQ(refused.out, "");
  ::close(listener);
}

// A confinement that cannot be built as asked never runs the program bare.
TEST(Landlock, AnUnbuildableRulesetRunsNothing) {
  Confined c;
  fs::create_symlink("loop", c.dir.path() / "loop");
  SpawnSpec spec = c.spec("touch w/ran");
  spec.confine->writable.push_back((c.dir.path() / "loop").string());
  pretend_landlock_abi_for_tests(landlock_abi() > 0 ? std::nullopt : std::optional<int>(1));
  auto r = spawn(spec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ProcessErrorKind::Confine);

  pretend_landlock_abi_for_tests(0);
  auto bare = spawn(c.spec("touch w/ran"));
  pretend_landlock_abi_for_tests(std::nullopt);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().kind, ProcessErrorKind::Confine);
  EXPECT_EQ(bare.error().message,
            "This kernel has no Landlock, so the command cannot be confined and was not run.");
  EXPECT_FALSE(fs::exists(c.writable / "ran"));
}

TEST(Landlock, FailuresBeforeExecAreReported) {
  SKIP_WITHOUT_LANDLOCK();
  Confined c;
  SpawnSpec gone = c.spec("true");
  gone.cwd = (c.dir.path() / "none").string();
  auto r = spawn(gone);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().sys_errno, ENOENT);
  SpawnSpec missing = c.spec("true");
  missing.program = (c.dir.path() / "no-such-program").string();
  auto m = spawn(missing);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind, ProcessErrorKind::Spawn);
  EXPECT_EQ(m.error().sys_errno, ENOENT);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::platform
