// The goal check against real bash: the `--wait` rule, the status file and
// its directory, the time in line, the fingerprint, and the child's
// environment.
#include "tools/goal_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <utime.h>

#include "support/temp_home.h"

namespace vx::tools {
namespace VX_UNITY_ID {

TEST(GoalCheck, WaitFlagRule) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"cargo xtask ci", "cargo xtask ci --wait"},
      {"cargo xtask ci && cargo xtask budgets --wait",
       "cargo xtask ci --wait && cargo xtask budgets --wait"},
      {"cargo xtask check", "cargo xtask check"},
      {"cargo xtask ci-fast; cargo xtask cicd", "cargo xtask ci-fast; cargo xtask cicd"},
      {"cargo xtask ci --wait", "cargo xtask ci --wait"},
      {"(cargo xtask ci) 2>&1", "(cargo xtask ci --wait) 2>&1"},
      {"cargo xtask ci 2>&1 | tee log", "cargo xtask ci 2>&1 --wait | tee log"},
      {"make && cargo xtask budgets\n", "make && cargo xtask budgets --wait\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(add_wait_flag(c.in), c.out) << c.in;
}

TEST(GoalCheck, WhatTheStatusFileSays) {
  const struct {
    std::string text;
    bool waiting;
  } cases[] = {
      {"  waiting for slot behind 4f2", true},
      {"\u00a0\nwaiting for slot", true},
      {"Waiting for slot", false},
      {"still waiting for slot", false},
      {"", false},
      {"waiting for slo", false},
      {"\xff waiting for slot", false},
  };
  for (const auto& c : cases) EXPECT_EQ(status_says_waiting(c.text), c.waiting) << c.text;
}

TEST(GoalCheck, TheFileIsReadAtMostEvery200Ms) {
  test::TempDir dir;
  SlotWatch w;
  w.path = dir.path() / "s.status";
  test::write_file(w.path, "waiting for slot");
  const auto t0 = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
  EXPECT_TRUE(poll_build_slot(w, t0));
  test::write_file(w.path, "");
  EXPECT_TRUE(poll_build_slot(w, t0 + std::chrono::milliseconds(150))) << "not read again yet";
  EXPECT_FALSE(poll_build_slot(w, t0 + std::chrono::milliseconds(250)));
  EXPECT_EQ(w.queued, std::chrono::milliseconds(250));
}

TEST(GoalCheck, FingerprintsIgnoreDigitsAndSetHeldWindowsApart) {
  EXPECT_EQ(check_fingerprint(1, "test 12 failed in 3.4s"),
            check_fingerprint(1, "test 7 failed in 9.9s"));
  EXPECT_NE(check_fingerprint(1, "test failed"), check_fingerprint(1, "build failed"));
  EXPECT_NE(check_fingerprint(1, "the build window is held"), check_fingerprint(1, "x"));
}

TEST(GoalCheck, RunsInTheShellWithAPrivateStatusFileAndNoProviderKeys) {
  test::TempDir dir;
  const auto status = dir.path() / "data" / "goal-status";
  std::filesystem::create_directories(status);
  std::filesystem::permissions(status, std::filesystem::perms::owner_all);
  // Left by a run that ended badly: one day and a second old; one exactly a day.
  test::write_file(status / "old.status", "");
  test::write_file(status / "day.status", "");
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const utimbuf old{now - 86401 - 5, now - 86401 - 5};
  ASSERT_EQ(::utime((status / "old.status").c_str(), &old), 0);
  const utimbuf day{now - 86400 + 60, now - 86400 + 60};
  ASSERT_EQ(::utime((status / "day.status").c_str(), &day), 0);
  ::setenv("OPENAI_API_KEY", "sk-secret", 1);

  core::GoalCheckRequest req;
  req.command =
      "stat -c %a \"$VEXMOOR_STEP_STATUS\"; echo \"key=${OPENAI_API_KEY:-none}\"; echo oops >&2; "
      "exit 4";
  req.cwd = dir.path().string();
  req.limit = std::chrono::seconds(20);
  req.status_dir = status;
  const core::CheckRun run = run_goal_check(req);
  ::unsetenv("OPENAI_API_KEY");
  EXPECT_EQ(run.outcome.exit, 4);
  EXPECT_EQ(run.outcome.tail, "600\nkey=none\noops\n");
  EXPECT_EQ(run.outcome.queued_ms, 0u);
  EXPECT_FALSE(std::filesystem::exists(status / "old.status"));
  EXPECT_TRUE(std::filesystem::exists(status / "day.status"));
  // The run's own file is gone again.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(status)) ++files;
  EXPECT_EQ(files, 1u);

  // A fresh directory is made for this user alone.
  const auto fresh = dir.path() / "fresh" / "goal-status";
  req.command = "true";
  req.status_dir = fresh;
  EXPECT_EQ(run_goal_check(req).outcome.exit, 0);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Without a directory there is no status file; a time limit stops the command.
  req.status_dir.reset();
  req.command = "echo \"${VEXMOOR_STEP_STATUS:-unset}\"; sleep 5";
  req.limit = std::chrono::seconds(1);
  const core::CheckRun slow = run_goal_check(req);
  EXPECT_TRUE(slow.outcome.timed_out);
  EXPECT_FALSE(slow.outcome.exit);
  EXPECT_EQ(slow.outcome.tail, "unset\n");
  EXPECT_EQ(slow.outcome.fingerprint, check_fingerprint(-1, "timed out"));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools
