// The shell runner, captured output, spill files and background jobs against
// real bash.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/child_env.h"
#include "core/permit/decide.h"
#include "support/temp_home.h"
#include "tools/shell/bash.h"
#include "tools/shell/capture.h"
#include "tools/shell/jobs.h"
#include "tools/shell/spill.h"

namespace vx::tools {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string marker() {
  return "vxsh" + std::to_string(::getpid()) + "q" + std::to_string(rand() % 100000);
}

bool marker_alive(const std::string& m) {
  // The bracket keeps the shell that runs pgrep from matching itself.
  return test::run_command("pgrep -f '[" + m.substr(0, 1) + "]" + m.substr(1) + "' >/dev/null")
             .status == 0;
}

std::expected<ShellRun, std::string> run(const std::string& cmd,
                                         std::optional<std::chrono::nanoseconds> deadline = {},
                                         std::optional<BackgroundOffer> offer = {},
                                         uint64_t cap = 32768) {
  RunLimits limits;
  limits.deadline = deadline;
  limits.output_cap = cap;
  return run_bash_command(
      cmd, fs::current_path().string(), limits, [] { return false; }, std::move(offer));
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override { remove_spill_dir(); }
  void TearDown() override { remove_spill_dir(); }
  test::TempHome home;
};

TEST(FindInPath, SkipsEmptyAndRelativeEntriesAndNeedsExecute) {
  test::TempDir dir;
  auto d = dir.path();
  fs::create_directories(d / "bin");
  test::write_file(d / "bin/tool", "#!/bin/sh\n");
  test::write_file(d / "bin/plain", "data\n");
  ::chmod((d / "bin/tool").c_str(), 0755);
  std::string bin = (d / "bin").string();
  EXPECT_EQ(find_in_path("tool", bin), bin + "/tool");
  EXPECT_EQ(find_in_path("plain", bin), std::nullopt);
  EXPECT_EQ(find_in_path("tool", std::nullopt), std::nullopt);
  // An empty or relative entry never makes the working directory a program source.
  auto cwd = fs::current_path();
  fs::current_path(bin);
  EXPECT_EQ(find_in_path("tool", ":."), std::nullopt);
  EXPECT_EQ(find_in_path("tool", "bin:" + bin), bin + "/tool");
  fs::current_path(cwd);
  EXPECT_EQ(find_in_path(bin + "/tool", ""), bin + "/tool");
}

TEST(ChildEnv, ShellChildEnvironmentEdits) {
  struct Case {
    const char* count;
    const char* key;
    const char* total;
  } cases[] = {{nullptr, "GIT_CONFIG_KEY_0", "1"}, {"3", "GIT_CONFIG_KEY_3", "4"},
               {"", "GIT_CONFIG_KEY_0", "1"},      {"x1", "GIT_CONFIG_KEY_0", "1"},
               {"-2", "GIT_CONFIG_KEY_0", "1"},    {"+2", "GIT_CONFIG_KEY_2", "3"}};
  for (const auto& c : cases) {
    if (c.count) {
      ::setenv("GIT_CONFIG_COUNT", c.count, 1);
    } else {
      ::unsetenv("GIT_CONFIG_COUNT");
    }
    auto spec = bash_child_env("/bin/bash", "true", "/", {});
    EXPECT_EQ(spec.env.get(c.key), "core.fsmonitor") << (c.count ? c.count : "unset");
    EXPECT_EQ(spec.env.get("GIT_CONFIG_COUNT"), c.total);
  }
  ::unsetenv("GIT_CONFIG_COUNT");

  ::setenv("VEXMOOR_PERMISSION", "yolo", 1);
  ::setenv("OPENAI_API_KEY", "sk-x", 1);
  ::setenv("ANTHROPIC_API_KEY", "sk-y", 1);
  core::add_extra_secret_name("MY_MCP_TOKEN");
  ::setenv("MY_MCP_TOKEN", "t", 1);
  auto spec = bash_child_env("/bin/bash", "true", "/", {{"ANTHROPIC_API_KEY", "given"}});
  EXPECT_EQ(spec.env.get("VEXMOOR_PERMISSION"), std::nullopt);
  EXPECT_EQ(spec.env.get("OPENAI_API_KEY"), std::nullopt);
  EXPECT_EQ(spec.env.get("MY_MCP_TOKEN"), std::nullopt);
  EXPECT_EQ(spec.env.get("ANTHROPIC_API_KEY"), "given");  // extra pairs come last
  EXPECT_EQ(spec.env.get("PAGER"), "cat");
  EXPECT_TRUE(spec.new_session);

  core::set_env_passthrough({"OPENAI_API_KEY"});
  spec = bash_child_env("/bin/bash", "true", "/", {});
  EXPECT_EQ(spec.env.get("OPENAI_API_KEY"), "sk-x");
  EXPECT_EQ(spec.env.get("ANTHROPIC_API_KEY"), std::nullopt);
  // The wildcard is no way to hand every key out: only a named one passes.
  core::set_env_passthrough({"*", "MY_MCP_TOKEN"});
  spec = bash_child_env("/bin/bash", "true", "/", {});
  EXPECT_EQ(spec.env.get("MY_MCP_TOKEN"), "t");
  EXPECT_EQ(spec.env.get("OPENAI_API_KEY"), std::nullopt);
  EXPECT_EQ(spec.env.get("ANTHROPIC_API_KEY"), std::nullopt);
  core::set_env_passthrough({});

  std::string_view keep[] = {"ANTHROPIC_API_KEY"};
  platform::Environment env = platform::Environment::of_process();
  core::scrub_provider_env(env, keep);
  EXPECT_EQ(env.get("ANTHROPIC_API_KEY"), "sk-y");
  EXPECT_EQ(env.get("OPENAI_API_KEY"), std::nullopt);
  for (const char* n :
       {"VEXMOOR_PERMISSION", "OPENAI_API_KEY", "ANTHROPIC_API_KEY", "MY_MCP_TOKEN"})
    ::unsetenv(n);
}

TEST_F(ShellTest, ExitCodesSignalsAndStreams) {
  auto r = run("echo out; echo err >&2; exit 3");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->exited_normally);
  EXPECT_EQ(r->exit_code, 3u);
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  r = run("kill -SEGV $$");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->exited_normally);
  EXPECT_FALSE(r->timed_out);
  EXPECT_FALSE(r->cancelled);
  // Colour codes, cursor moves and a window title disappear.
  r = run("printf '\\033[31mred\\033[0m \\033]0;title\\007ok\\033'");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "red ok");
}

TEST_F(ShellTest, DeadlineKillsTheWholeGroupLeavingNothing) {
  std::string m = marker();
  auto t0 = std::chrono::steady_clock::now();
  auto r = run("trap '' TERM; (trap '' TERM; exec -a " + m + " sleep 60) & (exec -a " + m +
                   "b sleep 60) & wait",
               500ms);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->exited_normally);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_FALSE(marker_alive(m));
}

TEST_F(ShellTest, CancelKillsTheGroup) {
  RunLimits limits;
  auto t0 = std::chrono::steady_clock::now();
  auto r = run_bash_command(
      "sleep 60", "/", limits, [t0] { return std::chrono::steady_clock::now() - t0 > 100ms; },
      std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

TEST_F(ShellTest, PausedTimeDoesNotCount) {
  RunLimits limits;
  limits.deadline = 100ms;
  auto t0 = std::chrono::steady_clock::now();
  auto r = run_shell_command(
      "sleep 0.4", "/", limits, [] { return false; }, {},
      [t0] { return std::chrono::steady_clock::now() - t0 < 600ms; });
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->timed_out);
  EXPECT_TRUE(r->exited_normally);
}

TEST_F(ShellTest, LongOutputKeepsHeadAndTailWithTheWholeTextInASpillFile) {
  // 40 KiB of numbered lines: head and tail of 16 KiB each, all of it in 0-out.txt.
  auto r = run("for i in $(seq 1 4096); do printf '%09d\\n' $i; done");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->truncated);
  EXPECT_EQ(r->out.substr(0, 10), "000000001\n");
  EXPECT_EQ(r->out.substr(r->out.size() - 10), "000004096\n");
  auto note = r->out.find("… output truncated: all 40 KiB of it is in ");
  ASSERT_NE(note, std::string::npos);
  auto path_start = note + std::string("… output truncated: all 40 KiB of it is in ").size();
  auto path = r->out.substr(path_start, r->out.find(" — ", path_start) - path_start);
  EXPECT_EQ(fs::path(path).filename().string().substr(fs::path(path).filename().string().find('-')),
            "-out.txt");
  EXPECT_EQ(test::read_file(path).size(), 40960u);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(spill_dir_paths().made.rfind((home.runtime_dir() / "vexmoor" / "output").string(), 0),
            0u);

  // Exactly 32 KiB fits head and tail: nothing is cut, no note.
  r = run("head -c 32768 /dev/zero | tr '\\0' a");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(r->out, std::string(32768, 'a'));
}

// Each stream cut to its head and tail: the cut falls between lines, and the lines left out
// are counted over the whole stream, so that the text's lines and these make what was printed.
TEST_F(ShellTest, ACutOutputShowsWholeLinesAndCountsEveryLinePrinted) {
  auto r = run("seq 1 100000; seq 1 50000 >&2");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->truncated);
  uint64_t shown = 0;
  for (const std::string* text : {&r->out, &r->err}) {
    const size_t note = text->find("… output truncated: all ");
    ASSERT_NE(note, std::string::npos) << *text;
    ASSERT_GT(note, 0u);
    // The line before the note and the one after it are whole numbers of the sequence.
    const std::string before = text->substr(0, note - 1);
    const std::string last_before = before.substr(before.rfind('\n') + 1);
    const size_t after_at = text->find('\n', note) + 1;
    const std::string first_after = text->substr(after_at, text->find('\n', after_at) - after_at);
    EXPECT_EQ(std::to_string(std::stoul(last_before)), last_before);
    EXPECT_GT(std::stoul(first_after), 90000u / (text == &r->err ? 2 : 1)) << first_after;
    EXPECT_EQ(std::count(before.begin(), before.end(), '\n') + 1,
              static_cast<long>(std::stoul(last_before)));
    shown += static_cast<uint64_t>(std::count(text->begin(), text->end(), '\n'));
  }
  EXPECT_EQ(shown + r->lines_left_out, 150000u);

  // A line longer than half the head is cut inside, not given up for the line before it.
  r = run("echo x; head -c 40000 /dev/zero | tr '\\0' a; echo");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.substr(0, 16384), "x\n" + std::string(16382, 'a'));
  EXPECT_EQ(r->out.substr(r->out.size() - 16384), std::string(16383, 'a') + "\n");
  EXPECT_EQ(r->lines_left_out, 0u);

  // Nothing cut: nothing left out.
  r = run("seq 1 1000");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(r->lines_left_out, 0u);
}

TEST(Capture, SplitCharacterAndStoppedSpill) {
  // A two-byte character cut between head and tail shows as U+FFFD on each side.
  StreamCapture c("out", 4);
  c.spill_tried = true;  // no spill file for this one
  append_stream_chunk(c, "abc\xC3");
  append_stream_chunk(c, "\xA9xyzw");
  append_stream_chunk(c, "12");
  auto t = stream_text(c);
  EXPECT_TRUE(t.truncated);
  EXPECT_EQ(t.text, "abc\xEF\xBF\xBD\n… output truncated …\nzw12");

  SpillFile f;
  f.path = "/x/0-out.txt";
  f.written = 32ull << 20;
  f.stopped = true;
  EXPECT_EQ(truncation_note(f),
            "\n… output truncated: the first 32.0 MiB of it are in /x/0-out.txt — read it in parts "
            "with read, or grep "
            "it …\n");
  f.written = 1000;
  f.stopped = false;
  EXPECT_EQ(truncation_note(f),
            "\n… output truncated: all 1000 bytes of it is in /x/0-out.txt — read it in parts with "
            "read, or grep it …\n");
}

TEST(StripEscapes, Cases) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\x1b[1;31mb", "ab"},
      {"a\x1b]0;t\x1b\\b", "ab"},
      {"a\x1b]0;t\x1bxq\x07"
       "b",
       "ab"},
      {"a\x1b(Bb", "ab"},
      {"a\x1b"
       "7b",
       "ab"},
      {"end\x1b", "end"},
      {"a\x1b[12", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_escapes(c.in), c.out) << c.in;
}

TEST_F(ShellTest, WithoutRuntimeDirSpillFilesGoToTheTemporaryDirectory) {
  ::unsetenv("XDG_RUNTIME_DIR");
  auto r = run("head -c 400 /dev/zero | tr '\\0' a", std::nullopt, std::nullopt, 100);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->truncated);
  auto made = fs::path(spill_dir_paths().made);
  EXPECT_EQ(made.parent_path(), fs::temp_directory_path());
  EXPECT_EQ(made.filename().string().rfind("vexmoor-output-", 0), 0u);
}

// The program's folder under the runtime directory is as private as the folders in it, and
// one that an earlier version left open to others is closed.
TEST_F(ShellTest, TheRuntimeFolderIsPrivate) {
  test::TempDir dir;
  const fs::path fresh = dir.path() / "fresh", earlier = dir.path() / "earlier";
  fs::create_directories(fresh);
  fs::create_directories(earlier / "vexmoor");
  ASSERT_EQ(::chmod((earlier / "vexmoor").c_str(), 0755), 0);
  auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  const mode_t umask_before = ::umask(022);
  for (const fs::path& runtime : {fresh, earlier}) {
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    for (const char* kind : {"output", "jobs"}) {
      const auto made = make_spill_dir(kind);
      ASSERT_TRUE(made);
      EXPECT_EQ(fs::path(*made).parent_path(), runtime / "vexmoor" / kind);
      EXPECT_EQ(mode(runtime / "vexmoor" / kind), 0700u) << runtime;
    }
    EXPECT_EQ(mode(runtime / "vexmoor"), 0700u) << runtime;
  }
  ::umask(umask_before);
}

TEST_F(ShellTest, TheSpillDirectoryIsKnownToThePermitsAndGoesFromASignalHandler) {
  auto r = run("head -c 400 /dev/zero | tr '\\0' a", std::nullopt, std::nullopt, 100);
  ASSERT_TRUE(r);
  const fs::path made = spill_dir_paths().made;
  ASSERT_FALSE(made.empty());
  EXPECT_TRUE(core::permit::in_spill_dir((made / "0-out.txt").string()));
  // Enough files that the directory takes more than one read to list.
  for (int i = 0; i < 300; ++i) test::write_file(made / fmt::format("{:040}.txt", i), "x");
  remove_spill_dir_in_signal_handler();
  EXPECT_FALSE(fs::exists(made));
  remove_spill_dir();
  EXPECT_FALSE(core::permit::in_spill_dir((made / "0-out.txt").string()));
}

TEST_F(ShellTest, VanishedWorkingDirectoryIsRefused) {
  test::TempDir dir;
  auto gone = dir.path() / "gone";
  fs::create_directories(gone);
  test::write_file(dir.path() / "keep.txt", "x");
  fs::remove(gone);
  RunLimits limits;
  auto r = run_bash_command(
      "rm -f ./*", gone.string(), limits, [] { return false; }, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("is gone, so the command was not run"), std::string::npos) << r.error();
  EXPECT_TRUE(fs::exists(dir.path() / "keep.txt"));
}

TEST_F(ShellTest, LeftoverProcessBecomesAJobWithAnOffer) {
  auto table = std::make_shared<JobTable>();
  std::string m = marker();
  BackgroundOffer offer{table, [] { return false; }, false, "sleep &"};
  auto r = run("(exec -a " + m + " sleep 0.3) & echo started", std::nullopt, offer);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->exited_normally);
  ASSERT_TRUE(r->job_registered);
  EXPECT_EQ(r->job_id, 1u);
  EXPECT_GT(r->job_group, 0);
  EXPECT_FALSE(r->backgrounded);
  EXPECT_TRUE(job_is_running(*table, 1));
  for (int i = 0; i < 400 && job_is_running(*table, 1); ++i) std::this_thread::sleep_for(5ms);
  auto snap = job_snapshot(*table, 1);
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->ended);
  EXPECT_FALSE(snap->exit_code_known);
  EXPECT_EQ(snap->origin, 1);

  // Without an offer the run returns at once and the process runs on alone.
  std::string m2 = marker();
  auto t0 = std::chrono::steady_clock::now();
  r = run("(exec -a " + m2 + " sleep 2) & echo started");
  ASSERT_TRUE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_TRUE(marker_alive(m2));
  test::run_command("pkill -f '[" + m2.substr(0, 1) + "]" + m2.substr(1) + "'");
}

TEST_F(ShellTest, AtTheCeilingTheCommandGoesToTheBackgroundAndStreams) {
  auto table = std::make_shared<JobTable>();
  BackgroundOffer offer{table, [] { return false; }, true, "counter"};
  auto r = run("echo first; sleep 0.4; echo second; exit 5", 150ms, offer);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_TRUE(r->backgrounded);
  ASSERT_TRUE(r->job_registered);
  EXPECT_EQ(r->out, "first\n");
  for (int i = 0; i < 400 && job_is_running(*table, r->job_id); ++i)
    std::this_thread::sleep_for(5ms);
  auto got = read_new_job_output(*table, r->job_id, 1 << 20);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, "second\n");  // printed after the hand-off
  EXPECT_TRUE(got->snapshot.exit_code_known);
  EXPECT_EQ(got->snapshot.exit_code, 5u);
  EXPECT_TRUE(got->snapshot.end_seen);

  // The same command below the ceiling is killed.
  offer.at_ceiling = false;
  r = run("sleep 5", 100ms, offer);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->job_registered);
}

TEST_F(ShellTest, JobTableRingReadsLatestLineAndStops) {
  auto table = std::make_shared<JobTable>();
  auto h = register_job(table, "printer", 0, 0);
  EXPECT_EQ(h.id, 1u);
  EXPECT_EQ(register_job(table, "other", 0, 0).id, 2u);
  std::string big(300 * 1024, 'x');
  big[0] = 'A';
  append_job_output(h, big);
  auto got = read_new_job_output(*table, 1, 32768);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes.size(), 32768u);
  EXPECT_EQ(got->skipped, 300u * 1024 - 32768);
  ASSERT_TRUE(job_snapshot(*table, 1)->log_path);
  EXPECT_EQ(test::read_file(*job_snapshot(*table, 1)->log_path), big);
  got = read_new_job_output(*table, 1, 32768);
  EXPECT_EQ(got->bytes, "");

  append_job_output(h, "build 10%\rbuild 20%\r");
  EXPECT_EQ(job_latest_line(*table, 1), "build 20%");
  append_job_output(h, "\nwaiting, standing in line\n\n  \n");
  EXPECT_EQ(job_latest_line(*table, 1), "waiting, standing in line");

  mark_job_ended(*table, 1, false, 0);
  auto stopped = stop_job(*table, 1);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->stopped);  // it had ended: nothing signalled
  EXPECT_TRUE(remove_ended_job(*table, 1));
  EXPECT_TRUE(job_was_removed(*table, 1));
  EXPECT_EQ(register_job(table, "third", 0, 0).id, 3u);
}

TEST_F(ShellTest, StopAllJobsEndsEveryGroupAndDeletesLogs) {
  auto table = std::make_shared<JobTable>();
  std::string m = marker();
  std::vector<uint32_t> ids;
  for (int i = 0; i < 2; ++i) {
    auto child = spawn_shell_command("trap '' TERM; exec -a " + m + " sleep 60", "/", {});
    ASSERT_TRUE(child);
    auto h = register_job(table, "sleeper", child->pid(), 0);
    std::vector<ReaderThread> readers;
    readers.push_back(start_job_pipe_reader(h, std::move(child->stdout_pipe())));
    readers.push_back(start_job_pipe_reader(h, std::move(child->stderr_pipe())));
    start_job_waiter(table, h, std::move(*child), std::move(readers));
    ids.push_back(h.id);
  }
  std::this_thread::sleep_for(100ms);
  auto log = *job_snapshot(*table, ids[0])->log_path;
  EXPECT_TRUE(fs::exists(log));
  stop_all_jobs(*table);
  for (auto id : ids) {
    auto s = job_snapshot(*table, id);
    EXPECT_TRUE(s->stopped);
    EXPECT_TRUE(s->ended);
  }
  EXPECT_FALSE(marker_alive(m));
  EXPECT_FALSE(fs::exists(log));
  EXPECT_FALSE(fs::exists(fs::path(log).parent_path()));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools

namespace vx::tools {
namespace VX_UNITY_ID {

TEST_F(ShellTest, RestartHandsJobsOnAndTakesPipesBack) {
  auto old_table = std::make_shared<JobTable>();
  auto child = spawn_shell_command("sleep 30", "/", {});
  ASSERT_TRUE(child);
  auto h = register_job(old_table, "sleep 30", child->pid(), 1);
  std::vector<ReaderThread> readers;
  readers.push_back(start_job_pipe_reader(h, std::move(child->stdout_pipe())));
  start_job_waiter(old_table, h, std::move(*child), std::move(readers));
  append_job_output(h, "before\n");
  (void)read_new_job_output(*old_table, h.id, 3);
  auto handed = running_jobs_for_handoff(*old_table);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].fds.size(), 1u);
  EXPECT_EQ(handed[0].total, 7u);
  EXPECT_EQ(handed[0].read_pos, 7u);
  for (int fd : handed[0].fds) ::close(fd);

  // The new session re-creates the job and reads an inherited pipe; a regular
  // file among the numbers is neither read nor closed.
  auto table = std::make_shared<JobTable>();
  HandoffJob job = handed[0];
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  test::TempDir dir;
  int file = ::open((dir.path() / "f").c_str(), O_CREAT | O_RDWR, 0600);
  job.fds = {file, p[0]};
  auto nh = recreate_job(table, job);
  EXPECT_EQ(nh.id, h.id);
  size_t next = 0;
  std::vector<ReaderThread> taken;
  while (auto r = reattach_job_pipe(nh, job.fds, next)) taken.push_back(std::move(*r));
  EXPECT_EQ(taken.size(), 1u);
  EXPECT_EQ(::fcntl(file, F_GETFD), 0);  // still open, untouched
  ASSERT_EQ(::write(p[1], "after\n", 6), 6);
  ::close(p[1]);
  for (auto& r : taken) r.thread.join();
  auto got = read_new_job_output(*table, nh.id, 1000);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, "after\n");
  EXPECT_EQ(register_job(table, "next", 0, 0).id, h.id + 1);

  // Jobs nobody takes over are stopped; their pipes closed.
  int q[2];
  ASSERT_EQ(::pipe(q), 0);
  adopt_restart_jobs({}, {q[0], file});
  EXPECT_EQ(::fcntl(q[0], F_GETFD), -1);
  EXPECT_EQ(::fcntl(file, F_GETFD), 0);
  ::close(q[1]);
  ::close(file);
  stop_all_jobs(*old_table);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools
