#include "tools/restart_record.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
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

// The `!` outputs a restart carries come back as they went; a record
// without them reads as one with none.
TEST_F(RestartRecord, NotesForTheNextMessageGoAndComeBack) {
  RestartHandoff h;
  h.sid = "s1";
  h.notes = {"<note from=\"vexmoor\">one\n\"quoted\"</note>", "two"};
  write(handoff_json(h));
  HandoffRead r = read_restart_handoff(path_);
  ASSERT_TRUE(r.record);
  EXPECT_EQ(r.record->notes, h.notes);
  h.notes.clear();
  EXPECT_EQ(handoff_json(h).find("notes"), std::string::npos);
  write(R"({"v":2,"sid":"s1","notes":[1]})");
  EXPECT_FALSE(read_restart_handoff(path_).record);
}

// Processes a job's command left behind keep its group after its leader
// ended: the new process could not tell that group for its own, so the old
// one stops it before the exec instead of leaving it to no one.
TEST_F(RestartRecord, AJobWhoseLeaderEndedIsStoppedBeforeTheExec) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the one left behind comes to us
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t leader = ::fork();
  if (leader == 0) {
    ::setpgid(0, 0);
    if (::fork() == 0) {
      (void)!::write(ready[1], "x", 1);
      ::pause();
    }
    ::_exit(0);
  }
  ::setpgid(leader, leader);
  int st = 0;
  ASSERT_EQ(::waitpid(leader, &st, 0), leader);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  const pid_t own = start_group();
  std::vector<HandoffJob> jobs(2);
  jobs[0].id = 1;
  jobs[0].group = leader;
  jobs[1].id = 2;
  jobs[1].group = own;
  const std::vector<HandoffJob> kept = stop_jobs_not_carried(jobs);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].id, 2u);
  ASSERT_GT(::waitpid(-leader, &st, 0), 0);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;
  end(own);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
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

}  // namespace
}  // namespace vx::tools
