#include "tools/restart_record.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_home.h"

namespace vx::tools {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

// A private directory, as the restart writer uses, holding the record file.
class RestartRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path() / "run";
    fs::create_directory(dir_);
    ::chmod(dir_.c_str(), 0700);
    path_ = (dir_ / "handoff.json").string();
  }
  void write(const std::string& text, mode_t mode = 0600) {
    {
      std::ofstream f(path_, std::ios::trunc);
      f << text;
    }
    ::chmod(path_.c_str(), mode);
  }
  // A child in its own process group, as a background job is.
  pid_t start_group() {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::pause();
      ::_exit(0);
    }
    ::setpgid(pid, pid);
    return pid;
  }
  void end(pid_t pid) {
    ::kill(pid, SIGKILL);
    int st;
    ::waitpid(pid, &st, 0);
  }

  test::TempDir tmp_;
  fs::path dir_;
  std::string path_;
};

TEST_F(RestartRecord, UsableRecordIsReadOnceWithGrantsAndJobs) {
  write(
      R"({"v":2,"sid":"s1","draft":"hi","cursor":2,"mode":"auto","effort":"odd",)"
      R"("jobs":[{"id":3,"group":0,"command":"x"},{"id":4,"group":77,"command":"y","fds":[5,6]}],)"
      R"("kept":[{"tool":"bash","args":"ls","by":"judge"},{"tool":"read","by":"human"},{"tool":""}],)"
      R"("future":{"a":[1]}})");
  HandoffRead r = read_restart_handoff(path_);
  ASSERT_TRUE(r.record);
  EXPECT_TRUE(r.cleanup.empty());
  EXPECT_EQ(r.record->sid, "s1");
  EXPECT_EQ(r.record->mode, core::PermissionMode::Auto);
  EXPECT_FALSE(r.record->effort);
  ASSERT_EQ(r.record->jobs.size(), 1u);
  EXPECT_EQ(r.record->jobs[0].id, 4u);
  EXPECT_EQ(r.record->jobs[0].fds, (std::vector<int>{5, 6}));
  ASSERT_EQ(r.record->kept.size(), 2u);
  EXPECT_FALSE(r.record->kept[0].human);
  EXPECT_TRUE(r.record->kept[1].human);
  EXPECT_FALSE(fs::exists(path_));
  HandoffRead again = read_restart_handoff(path_);
  EXPECT_FALSE(again.record);
  EXPECT_TRUE(again.cleanup.empty());
}

// The `!` outputs and the person's unreported fact changes a restart
// carries come back as they went; a record
// without them reads as one with none.
TEST_F(RestartRecord, NotesAndFactChangesForTheNextMessageGoAndComeBack) {
  RestartHandoff h;
  h.sid = "s1";
  h.notes = {"<note from=\"vexmoor\">one\n\"quoted\"</note>", "two"};
  write(handoff_json(h));
  HandoffRead r = read_restart_handoff(path_);
  ASSERT_TRUE(r.record);
  EXPECT_EQ(r.record->notes, h.notes);
  h.edits = {{core::memory::kProjectScope, "test.runner", core::memory::kProjectScope, {}},
             {core::memory::kProjectScope, "a.b", core::memory::kGlobalScope, "c.d"}};
  write(handoff_json(h));
  r = read_restart_handoff(path_);
  ASSERT_TRUE(r.record);
  ASSERT_EQ(r.record->edits.size(), 2u);
  EXPECT_EQ(r.record->edits[0].old_key, "test.runner");
  EXPECT_FALSE(r.record->edits[0].new_key);
  EXPECT_EQ(r.record->edits[1].new_scope, core::memory::kGlobalScope);
  EXPECT_EQ(r.record->edits[1].new_key, "c.d");
  h.notes.clear();
  h.edits.clear();
  EXPECT_EQ(handoff_json(h).find("notes"), std::string::npos);
  EXPECT_EQ(handoff_json(h).find("edits"), std::string::npos);
  write(R"({"v":2,"sid":"s1","notes":[1]})");
  EXPECT_FALSE(read_restart_handoff(path_).record);
}

// Processes a job's command left behind keep its group after its leader
// ended: the new process takes such a job over and follows it by its group
// until the last of them ends.
TEST_F(RestartRecord, AJobWhoseLeaderEndedIsTakenOverAndFollowedToItsEnd) {
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t leader = ::fork();
  if (leader == 0) {
    ::setsid();  // as a job's command is started
    if (::fork() == 0) {
      ::close(go[1]);
      (void)!::write(ready[1], "x", 1);
      char c;
      (void)!::read(go[0], &c, 1);
      ::_exit(0);
    }
    ::_exit(0);
  }
  ::close(go[0]);
  int st = 0;
  ASSERT_EQ(::waitpid(leader, &st, 0), leader);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);

  EXPECT_FALSE(is_own_child_group(leader));
  EXPECT_TRUE(is_leaderless_job_group(leader));
  EXPECT_TRUE(is_own_job_group(leader));
  EXPECT_FALSE(is_leaderless_job_group(::getpgrp()));  // its leader is alive
  HandoffJob job;
  job.id = 4;
  job.group = leader;
  job.command = "sleep 372 & echo started";
  EXPECT_EQ(collect_live_jobs({job}).groups, (std::vector<pid_t>{leader}));

  auto table = std::make_shared<JobTable>();
  adopt_handoff_jobs(table, {job});
  auto snap = job_snapshot(*table, 4);
  ASSERT_TRUE(snap);
  EXPECT_FALSE(snap->ended);
  EXPECT_EQ(snap->group, leader);

  table->waiters.fetch_add(1);
  ::close(go[1]);  // the one left behind ends
  std::unique_lock lock(table->mu);
  ASSERT_TRUE(table->cv.wait_for(lock, std::chrono::seconds(60), [&] {
    return table->jobs.size() == 1 && table->jobs[0].ended.has_value();
  }));
  EXPECT_FALSE(table->jobs[0].exit_code_known);
  table->waiters.fetch_sub(1);
}

TEST_F(RestartRecord, UnusableRecordCleansUpOnlyGroupsThisProcessStarted) {
  pid_t own = start_group();
  for (const char* head : {R"({"v":1,"sid":"s",)", R"({"v":2,)"}) {
    write(fmt::format(R"({}"jobs":[{{"group":{},"fds":[9]}},{{"group":{}}},{{"group":1}}]}})", head,
                      own, ::getpgrp()));
    HandoffRead r = read_restart_handoff(path_);
    EXPECT_FALSE(r.record);
    EXPECT_EQ(r.cleanup.groups, (std::vector<pid_t>{own})) << head;
    EXPECT_EQ(r.cleanup.fds, (std::vector<int64_t>{9}));
    EXPECT_FALSE(fs::exists(path_));
  }
  EXPECT_TRUE(is_own_child_group(own));
  EXPECT_FALSE(is_own_child_group(::getpgrp()));
  EXPECT_FALSE(is_own_child_group(1));
  end(own);
}

TEST_F(RestartRecord, FileThatIsNotPrivateIsLeftAlone) {
  const std::string record = R"({"v":2,"sid":"s","jobs":[{"group":5}]})";
  write(record, 0644);
  EXPECT_FALSE(read_restart_handoff(path_).record);
  EXPECT_TRUE(fs::exists(path_));

  write(record);
  std::string link = (dir_ / "link.json").string();
  fs::create_symlink(path_, link);
  EXPECT_FALSE(read_restart_handoff(link).record);
  EXPECT_TRUE(fs::exists(path_));

  ::chmod(dir_.c_str(), 0755);
  EXPECT_FALSE(read_restart_handoff(path_).record);
  EXPECT_TRUE(fs::exists(path_));
  ::chmod(dir_.c_str(), 0700);
  EXPECT_TRUE(read_restart_handoff(path_).record);
}

TEST_F(RestartRecord, LogsOutsideOwnJobDirectoriesAreNotTaken) {
  std::string tmp = fs::temp_directory_path().string();
  std::string own = fmt::format("{}/vexmoor-jobs-{}-0/3.log", tmp, ::getpid());
  EXPECT_TRUE(is_own_job_log(own));
  EXPECT_FALSE(is_own_job_log(fmt::format("{}/vexmoor-jobs-{}-0/3.log", tmp, ::getpid() + 1)));
  EXPECT_FALSE(is_own_job_log(fmt::format("{}/vexmoor-jobs-{}-0/../../etc/x", tmp, ::getpid())));
  EXPECT_FALSE(is_own_job_log("/home/someone/notes.txt"));
  write(fmt::format(
      R"({{"v":2,"sid":"s","jobs":[{{"group":9,"log":"{}"}},{{"group":9,"log":"/etc/passwd"}}]}})",
      own));
  HandoffRead r = read_restart_handoff(path_);
  ASSERT_TRUE(r.record);
  ASSERT_EQ(r.record->jobs.size(), 2u);
  EXPECT_EQ(r.record->jobs[0].log_path, own);
  EXPECT_FALSE(r.record->jobs[1].log_path);
}

TEST(RestartHandoffEnv, PathIsTakenOutOfTheEnvironmentAndModeIsCapped) {
  ::setenv("VEXMOOR_HANDOFF", "/x/handoff", 1);
  EXPECT_EQ(take_handoff_path(), "/x/handoff");
  EXPECT_EQ(std::getenv("VEXMOOR_HANDOFF"), nullptr);
  EXPECT_FALSE(take_handoff_path());
  using core::PermissionMode;
  EXPECT_EQ(capped_handoff_mode(PermissionMode::Yolo, PermissionMode::Ask), PermissionMode::Ask);
  EXPECT_EQ(capped_handoff_mode(PermissionMode::Ask, PermissionMode::Yolo), PermissionMode::Ask);
  EXPECT_EQ(capped_handoff_mode(PermissionMode::Auto, PermissionMode::Yolo), PermissionMode::Auto);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools
