// The bash and job tools through the dispatcher, against real bash.
#include "tools/shell/bash_tool.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_home.h"
#include "tools/dispatch.h"
#include "tools/shell/capture.h"
#include "tools/shell/job_tools.h"
#include "tools/shell/spill.h"

namespace vx::tools {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class BashToolTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx.root = dir.path().string(); }
  core::ToolOutput call(std::string_view name, const std::string& json) {
    return dispatch_tool_call(ctx, name, json);
  }
  test::TempHome home;
  test::TempDir dir;
  ToolContext ctx;
};

TEST_F(BashToolTest, OutputExitCodesAndStreams) {
  auto r = call("bash", R"({"command":"exit 2"})");
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.text, "\nexit code 2");
  r = call("bash", R"({"command":"echo out; echo err >&2"})");
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(r.text, "out\nerr\n");
  r = call("bash", R"({"command":"printf x; printf y >&2"})");
  EXPECT_EQ(r.text, "x\ny");
  r = call("bash", R"({"command":"pwd -P"})");
  EXPECT_EQ(r.text, fs::canonical(dir.path()).string() + "\n");
  r = call("bash", R"({"command":"kill -KILL $$"})");
  EXPECT_EQ(r.text, "\nthe command was killed by a signal");
  EXPECT_EQ(call("bash", "{}").text, "a required argument is missing: command");
}

// Output that is not text is named as binary with its size and its spill file, never sent as
// replacement characters; progress drawn with carriage returns arrives as the terminal shows it.
TEST_F(BashToolTest, BinaryOutputIsNamedAndProgressCollapses) {
  auto r = call("bash", R"({"command":"head -c 100000 /dev/urandom"})");
  EXPECT_FALSE(r.is_error) << r.text.substr(0, 200);
  EXPECT_TRUE(r.text.starts_with("(binary output, 97 KiB: not shown as text; all of it is in "))
      << r.text.substr(0, 200);
  EXPECT_EQ(r.text.find("\xEF\xBF\xBD"), std::string::npos);
  r = call("bash", R"({"command":"dd if=/dev/zero bs=300 count=1 2>/dev/null"})");
  EXPECT_EQ(r.text,
            "(binary output, 300 bytes: not shown as text; send it to a file, or look at its "
            "bytes through od -c | head)\n");

  r = call(
      "bash",
      R"({"command":"for i in $(seq 1 3000); do printf '\\r%d%%' $i; done; printf '\\rdone\\nnext\\r\\n'"})");
  EXPECT_EQ(r.text, "done%\nnext\n");
  EXPECT_EQ(collapse_carriage_returns("abcdef\rXY\r\nwide é\rW"), "XYcdef\nWide é");
}

TEST_F(BashToolTest, DeadlinesAndTheirWording) {
  auto r = call("bash", R"({"command":"echo before; sleep 5","timeout_ms":300})");
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.text,
            "before\n\ntimeout 300 ms: the command and its process group were killed, the output "
            "above is what it "
            "printed before");
  ctx.shell_time_limit = 1s;
  r = call("bash", R"({"command":"sleep 5","timeout_ms":300000})");
  EXPECT_NE(
      r.text.find(
          "timeout 1 s: the command and its process group were killed, the output above is what it "
          "printed before; that is the session's ceiling (bash_timeout in settings.toml)"),
      std::string::npos)
      << r.text;
  // A ceiling of 0 and no timeout_ms: no deadline; timeout_ms 0 or a text is ignored.
  ctx.shell_time_limit = std::chrono::nanoseconds(0);
  EXPECT_FALSE(call("bash", R"({"command":"sleep 0.1","timeout_ms":"10"})").is_error);
  EXPECT_FALSE(call("bash", R"({"command":"sleep 0.1","timeout_ms":0})").is_error);
  EXPECT_EQ(deadline_wording(120s), "120 s");
  EXPECT_EQ(deadline_wording(1500ms), "1500 ms");
}

TEST_F(BashToolTest, CeilingWithAJobTableSendsTheCommandToTheBackground) {
  ctx.jobs = std::make_shared<JobTable>();
  ctx.shell_time_limit = 200ms;
  auto r = call("bash", R"({"command":"echo start; sleep 0.5; echo done"})");
  EXPECT_FALSE(r.is_error) << r.text;
  EXPECT_NE(r.text.find("start\nthe command still ran at the session's ceiling of 200 ms "
                        "(bash_timeout), so it goes "
                        "on in the background as job 1 (process group "),
            std::string::npos)
      << r.text;
  auto w = call("job_output", R"({"id":1,"wait_ms":5000,"until":"end"})");
  EXPECT_NE(w.text.find("job 1 (echo start; sleep 0.5; echo done) · ended, exit 0\nwaited "),
            std::string::npos)
      << w.text;
  EXPECT_NE(w.text.find(" s: the job ended\ndone\n"), std::string::npos) << w.text;
}

// Ctrl+B sends the running command away once: a press left from before a
// command starts is dropped, and the one taken does not send the next.
TEST_F(BashToolTest, ABackgroundPressIsForTheRunningCommandOnly) {
  ctx.jobs = std::make_shared<JobTable>();
  platform::CancelFlag press;
  ctx.background_request = press;
  press.set();  // left from before
  auto first = call("bash", R"({"command":"echo one"})");
  EXPECT_EQ(first.text, "one\n");
  std::thread presser([&] {
    std::this_thread::sleep_for(300ms);
    press.set();
  });
  auto second = call("bash", R"({"command":"sleep 5; echo two"})");
  presser.join();
  EXPECT_NE(second.text.find("(Ctrl+B): it goes on as job 1"), std::string::npos) << second.text;
  EXPECT_FALSE(press.is_set());
  auto third = call("bash", R"({"command":"echo three"})");
  EXPECT_EQ(third.text, "three\n");
  (void)call("job_stop", R"({"id":1})");
}

TEST_F(BashToolTest, ToolHints) {
  struct Case {
    const char* line;
    const char* hint;
  } cases[] = {{"cat a.txt | grep x", "grep"}, {"head -5 f", "read"}, {"ls", ""}, {"cat a > b", ""},
               {"find . -name x", "find"},     {"find . -delete", ""}};
  for (const auto& c : cases) EXPECT_EQ(tool_hint_for(c.line), c.hint) << c.line;
  test::write_file(dir.path() / "a.txt", "x\n");
  EXPECT_EQ(call("bash", R"({"command":"cat a.txt | grep x"})").text,
            "x\n(the `grep` tool does this without a shell: no quoting, no `cd`)");
}

TEST_F(BashToolTest, JobsStartStreamWaitAndStop) {
  EXPECT_EQ(call("job_start", R"({"command":"true"})").text,
            "there is no tool `job_start`; available: read, write, edit, grep, find, bash, todo");
  ctx.jobs = std::make_shared<JobTable>();
  EXPECT_EQ(call("job_output", R"({"id":1})").text,
            "there is no job 1: none has been started in this session");
  auto s = call("job_start", R"({"command":"echo one; sleep 0.3; echo two; sleep 30"})");
  EXPECT_FALSE(s.is_error);
  EXPECT_EQ(s.text.rfind("job 1 started: pid ", 0), 0u) << s.text;
  EXPECT_NE(s.text.find(". job_output 1 reads what it prints, job_stop 1 stops it."),
            std::string::npos);

  auto w = call("job_output", R"({"id":1,"wait_ms":3000})");
  EXPECT_NE(w.text.find("s: it printed\none\n"), std::string::npos) << w.text;
  w = call("job_output", R"({"id":1,"wait_ms":3000})");
  EXPECT_NE(w.text.find("s: it printed\ntwo\n"), std::string::npos) << w.text;
  EXPECT_NE(call("job_output", R"({"id":1})").text.find("(nothing new since the last read)"),
            std::string::npos);
  EXPECT_EQ(call("job_output", R"({"id":1,"wait_ms":600001})").text,
            "wait_ms is 0 to 600000 (ten minutes): a letter, your person's words or Ctrl+C end the "
            "wait sooner");
  EXPECT_TRUE(call("job_output", R"({"id":1,"wait_ms":-1})").is_error);
  EXPECT_EQ(call("job_output", R"({"id":1,"until":"later"})").text,
            "until is \"output\" or \"end\", not \"later\"");

  // The person's words end a long wait within 100 ms.
  std::atomic<bool> typed{false};
  ctx.person_wrote = [&typed] { return typed.load(); };
  std::thread typer([&] {
    std::this_thread::sleep_for(150ms);
    typed = true;
  });
  auto t0 = std::chrono::steady_clock::now();
  w = call("job_output", R"({"id":1,"wait_ms":600000,"until":"end"})");
  typer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_NE(w.text.find("the person wrote to you"), std::string::npos) << w.text;
  ctx.person_wrote = nullptr;

  auto stop = call("job_stop", R"({"id":1})");
  EXPECT_FALSE(stop.is_error);
  EXPECT_EQ(stop.text,
            "job 1 (echo one; sleep 0.3; echo two; sleep 30) · stopped: SIGTERM, then SIGKILL to "
            "whatever was left");
  EXPECT_EQ(call("job_stop", R"({"id":1})").text,
            "job 1 (echo one; sleep 0.3; echo two; sleep 30) · stopped had ended already, before "
            "the stop");
  EXPECT_EQ(call("job_stop", R"({"id":7})").text, "there is no job 7; the jobs are 1");
  EXPECT_TRUE(remove_ended_job(*ctx.jobs, 1));
  EXPECT_EQ(call("job_output", R"({"id":1})").text, "job 1 was removed after it ended (jobs_keep)");
  stop_all_jobs(*ctx.jobs);
}

TEST(JobWords, SpecsComeWithTheTable) {
  ToolContext ctx;
  std::vector<core::ToolSpec> list;
  job_tool_specs(ctx, list, false, std::make_shared<JobTable>());
  EXPECT_FALSE(ctx.jobs);
  EXPECT_TRUE(list.empty());
  job_tool_specs(ctx, list, true, std::make_shared<JobTable>());
  job_tool_specs(ctx, list, true, std::make_shared<JobTable>());
  EXPECT_TRUE(ctx.jobs);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].name, "job_output");
}

TEST(JobWords, LabelsAndStatus) {
  EXPECT_EQ(command_label("  make all\n make install"), "make all…");
  EXPECT_EQ(command_label(std::string(70, 'x')), std::string(60, 'x') + "…");
  JobSnapshot s;
  s.started = platform::system_clock().mono_now();
  s.ended = s.started;
  s.origin = 1;
  EXPECT_EQ(job_status_text(s, s.started), "ended, exit code unknown");
  s.origin = 0;
  EXPECT_EQ(job_status_text(s, s.started), "ended by a signal");
  s.exit_code_known = true;
  s.exit_code = 3;
  EXPECT_EQ(job_status_text(s, s.started), "ended, exit 3");
}

TEST_F(BashToolTest, SkippedOutputNamesTheLogAndItsFirstPartWhenCapped) {
  auto table = std::make_shared<JobTable>();
  auto h = register_job(table, "noisy", 0, 0);
  append_job_output(h, std::string(1000, 'a'));
  auto r = job_output_report(*table, h.id, 10);
  EXPECT_NE(r.text.find("\n… 990 bytes before this went unread; the whole output is in "),
            std::string::npos)
      << r.text;
  // Once the log stopped at its cap it holds only the first part.
  h.log->written = kJobLogLimit;
  append_job_output(h, std::string(1000, 'b'));
  r = job_output_report(*table, h.id, 10);
  EXPECT_NE(r.text.find("; the first 1000 bytes of the output are in "), std::string::npos)
      << r.text;
}

// A full runtime folder (here /dev/full, which fails every write with ENOSPC): the log and
// the spill file say they could not keep the output, never name a file as holding it.
TEST_F(BashToolTest, AFailedWriteIsNeverClaimedAsKeptOutput) {
  auto table = std::make_shared<JobTable>();
  auto h = register_job(table, "noisy", 0, 0);
  ASSERT_TRUE(h.log);
  h.log->fd.reset(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  append_job_output(h, std::string(1000, 'a'));
  append_job_output(h, std::string(1000, 'b'));
  auto r = job_output_report(*table, h.id, 10);
  EXPECT_NE(r.text.find("; the log could not keep any of the output (the runtime folder is full"),
            std::string::npos)
      << r.text;
  EXPECT_EQ(r.text.find(".log"), std::string::npos) << r.text;

  SpillFile spill;
  spill.path = "/dev/full";
  spill.fd.reset(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  write_spill(spill, std::string(5000, 'x'));
  EXPECT_TRUE(spill.stopped);
  EXPECT_EQ(
      truncation_note(spill),
      "\n… output truncated: it could not be kept in a file (the runtime folder is full) …\n");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools

namespace vx::tools {

// A command let run unasked as read-only runs git with the repository's own
// configuration neutralised: a bare repository planted in the project is not
// taken up implicitly, while an ordinary `git diff` still works.
TEST(BashReadOnly, GitRunsWithTheRepositoryConfigurationNeutralised) {
  test::TempHome home;
  test::TempDir dir;
  const std::string setup = fmt::format(
      "cd '{}' && git init -q . && git config user.email t@t && git config user.name t && "
      "printf 'a\\n' > f && git add f && git commit -qm one && printf 'b\\n' > f && "
      "git init -q --bare planted",
      dir.path().string());
  ASSERT_EQ(test::run_command(setup).status, 0);
  auto ctx = std::make_shared<ToolContext>();
  ctx->root = dir.path().string();
  Dispatcher tools(ctx);
  auto call = [&](bool read_only, std::string_view args) {
    auto read = ai::read_tool_call_args(args, false);
    return read_only ? tools.dispatch_read_only("bash", args, *read, std::nullopt)
                     : tools.dispatch("bash", args, *read);
  };

  auto diff = call(true, R"({"command":"git diff"})");
  EXPECT_FALSE(diff.is_error) << diff.text;
  EXPECT_NE(diff.text.find("+b"), std::string::npos) << diff.text;

  auto bare = call(true, R"({"command":"cd planted && git rev-parse --git-dir"})");
  EXPECT_TRUE(bare.is_error) << bare.text;
  auto asked = call(false, R"({"command":"cd planted && git rev-parse --git-dir"})");
  EXPECT_FALSE(asked.is_error) << asked.text;
}

}  // namespace vx::tools
