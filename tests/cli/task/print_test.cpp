// The `task` tool through the program: the scripted provider answers the parent and its
// subagents (child programs against the same server) by what each request holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

constexpr std::string_view kChildMark = "You are a subagent";

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

std::string task_args(const std::string& words) {
  return R"({"description":")" + words + R"(","prompt":")" + words + R"("})";
}

// The parent asks for one task per job in one reply, then answers once the results are in;
// a child answers "<job> done." for the job its prompt names.
struct TaskProvider {
  std::vector<std::string> jobs;
  std::string stall_job;                // a child with this job never gets its answer
  std::chrono::milliseconds hold{300};  // how long a child's answer takes
  std::string read_first;               // a file the parent reads before it hands out the jobs
  size_t padding = 0;  // bytes a child's answer carries after its "done.", in lines of 100
  std::atomic<int> running{0}, most{0};

  test::ScriptedAnswer answer(const test::ReceivedRequest& r) {
    if (has(r.body, kChildMark)) {
      for (const std::string& job : jobs)
        if (has(r.body, job)) {
          if (job == stall_job) {
            test::ScriptedAnswer a =
                test::event_stream_answer(test::anthropic_reply({{"late", "", ""}}));
            a.first_byte_delay = std::chrono::seconds(3);
            return a;
          }
          const int now = ++running;
          for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
          }
          std::this_thread::sleep_for(hold);
          --running;
          std::string pad(padding, 'x');
          for (size_t i = 99; i < pad.size(); i += 100) pad[i] = '\n';
          return test::event_stream_answer(test::anthropic_reply({{job + " done." + pad, "", ""}}));
        }
      return test::event_stream_answer(test::anthropic_reply({{"what job?", "", ""}}));
    }
    if (has(r.body, "tool_result") && has(r.body, "toolu_1"))
      return test::event_stream_answer(test::anthropic_reply({{"All answered.", "", ""}}));
    if (!read_first.empty() && !has(r.body, "toolu_r"))
      return test::event_stream_answer(
          test::anthropic_calls({{R"({"path":")" + read_first + R"("})", "read", "toolu_r"}}));
    std::vector<test::ReplyBlock> calls;
    for (size_t i = 0; i < jobs.size(); ++i)
      calls.push_back({task_args(jobs[i]), "task", "toolu_" + std::to_string(i + 1)});
    return test::event_stream_answer(test::anthropic_calls(calls));
  }
};

struct TaskRun {
  test::CommandResult result;
  std::vector<test::ReceivedRequest> requests;
};

TaskRun run_tasks(TaskProvider& provider, const std::string& flags, const std::string& env = "",
                  const std::string& settings = "") {
  test::TempHome home;
  test::TempDir project;
  if (!settings.empty()) test::write_file(home.config_dir() / "settings.toml", settings);
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) { return provider.answer(r); });
  TaskRun run;
  run.result = test::run_command(
      "cd '" + project.path().string() + "' && ANTHROPIC_API_KEY=sk-ant-test " + env + " '" +
      test::program_path() + "' --provider anthropic --model claude-sonnet-4-5 --url '" +
      server.url("/v1/messages") + "' --permission yolo " + flags + " 2>&1");
  run.requests = server.requests();
  return run;
}

// The tool result text the parent's last request carries for a call id.
size_t result_at(const std::string& body, const std::string& id) {
  return body.find("\"tool_use_id\":\"" + id + "\"");
}

TEST(TaskPrint, TwoTasksRunAsChildProgramsAndAnswerInCallOrder) {
  TaskProvider provider;
  provider.jobs = {"alpha job", "beta job"};
  const TaskRun run = run_tasks(provider, "-p 'split the work'");
  ASSERT_EQ(run.result.status, 0) << run.result.out;
  EXPECT_TRUE(has(run.result.out, "All answered.")) << run.result.out;
  ASSERT_EQ(run.requests.size(), 4u) << run.result.out;
  const std::string& last = run.requests.back().body;
  ASSERT_FALSE(has(last, kChildMark)) << last;
  const size_t a = last.find("alpha job done."), b = last.find("beta job done.");
  ASSERT_NE(a, std::string::npos) << last;
  ASSERT_NE(b, std::string::npos) << last;
  EXPECT_LT(result_at(last, "toolu_1"), a);
  EXPECT_LT(a, result_at(last, "toolu_2"));
  EXPECT_LT(result_at(last, "toolu_2"), b);
  // The children ran as subagents one level down on the parent's model, offered `task`
  // themselves.
  for (const auto& r : run.requests)
    if (has(r.body, kChildMark)) {
      EXPECT_TRUE(has(r.body, "\"name\":\"task\"")) << r.body;
      EXPECT_TRUE(has(r.body, "\"model\":\"claude-sonnet-4-5\"")) << r.body.substr(0, 200);
    }
}

// An answer past the 64 KiB a subagent's answer keeps reaches the parent marked as cut, with
// its length, from a child program and in process alike; the mark leads, and the result is
// held to the tool output cap as any tool's answer: its head, then the note that names the
// spill file holding the whole.
TEST(TaskPrint, ACutAnswerIsMarkedWithItsLengthAndHeldToTheToolOutputCap) {
  for (const std::string env : {"", "VEXMOOR_TASK_INLINE=1"}) {
    TaskProvider provider;
    provider.jobs = {"alpha job", "beta job"};  // a lone general task is refused
    provider.padding = 70000;
    const TaskRun run = run_tasks(provider, "-p 'split the work'", env);
    ASSERT_EQ(run.result.status, 0) << run.result.out.substr(0, 2000);
    // The parent's request that carries the task's result.
    const auto carried = std::find_if(run.requests.begin(), run.requests.end(), [](const auto& r) {
      return has(r.body, "tool_result") && has(r.body, "alpha job done.xxxx");
    });
    ASSERT_NE(carried, run.requests.end()) << env;
    EXPECT_TRUE(has(carried->body,
                    "[the subagent's answer was cut: it wrote 70015 bytes, of which the "
                    "first 65536 are kept; the rest is not]"))
        << env << carried->body.substr(carried->body.find("tool_result"), 600);
    // The first call's result runs up to the second's; its lines escape their breaks.
    const size_t from = result_at(carried->body, "toolu_1");
    const size_t to = result_at(carried->body, "toolu_2");
    ASSERT_LT(from, to) << env;
    const std::string result = carried->body.substr(from, to - from);
    EXPECT_LE(result.size(), 32768u + 32768u / 100 + 512) << env;
    EXPECT_LT(result.find("[the subagent's answer was cut"), result.find("alpha job done.")) << env;
    EXPECT_TRUE(has(result, "… output truncated: all 64 KiB of it is in ")) << env;
    EXPECT_TRUE(has(result, "-task.txt — read it in parts with read, or grep it …")) << env;
  }
}

// With VEXMOOR_TASK_INLINE=1 the subagents run on threads of the parent: the same answers in
// the same order, and the program is started only once.
TEST(TaskPrint, InProcessSubagentsAnswerTheSameWithoutStartingTheProgramAgain) {
  TaskProvider provider;
  provider.jobs = {"alpha job", "beta job"};
  const TaskRun run = run_tasks(provider, "-p 'split the work'", "VEXMOOR_TASK_INLINE=1");
  ASSERT_EQ(run.result.status, 0) << run.result.out;
  EXPECT_TRUE(has(run.result.out, "All answered.")) << run.result.out;
  const std::string& last = run.requests.back().body;
  const size_t a = last.find("alpha job done."), b = last.find("beta job done.");
  ASSERT_TRUE(a != std::string::npos && b != std::string::npos) << last;
  EXPECT_LT(result_at(last, "toolu_1"), a);
  EXPECT_LT(a, result_at(last, "toolu_2"));
  EXPECT_LT(result_at(last, "toolu_2"), b);

  if (test::run_command("command -v strace >/dev/null").status != 0)
    GTEST_SKIP() << "strace is missing";
  test::TempDir out;
  const std::string trace = (out.path() / "trace").string();
  const TaskRun traced = run_tasks(provider, "-p 'split the work'",
                                   // The leak check cannot run under a tracer.
                                   "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
                                   "VEXMOOR_TASK_INLINE=1 strace -f -qq -e trace=execve -o '" +
                                       trace + "'");
  ASSERT_EQ(traced.result.status, 0) << traced.result.out;
  const std::string execs = test::read_file(trace);
  const std::string mark = "execve(\"" + test::program_path() + "\"";
  size_t starts = 0;
  for (size_t at = execs.find(mark); at != std::string::npos; at = execs.find(mark, at + 1))
    ++starts;
  EXPECT_EQ(starts, 1u) << execs;
}

// A subagent's shell commands see the environment a child program is given, whether it runs
// as one or on a thread of the parent: one level down, the parent named, and the parent's own
// endpoint variable removed.
TEST(TaskPrint, SubagentCommandsSeeTheChildsEnvironmentInProcessToo) {
  for (const std::string inline_env : {"", "VEXMOOR_TASK_INLINE=1"}) {
    test::TempHome home;
    test::TempDir project;
    test::ScriptedHttpServer server;
    server.set_handler([](const test::ReceivedRequest& r) {
      const bool child = has(r.body, kChildMark), answered = has(r.body, "tool_result");
      if (child && !answered)
        return test::event_stream_answer(test::anthropic_calls(
            {{R"({"command":"echo VX:$VEXMOOR_TASK_DEPTH:${VEXMOOR_BASE_URL-unset}:${VEXMOOR_TASK_PARENT:+parent}"})",
              "bash", "toolu_b"}}));
      if (answered) return test::event_stream_answer(test::anthropic_reply({{"done.", "", ""}}));
      return test::event_stream_answer(
          test::anthropic_calls({{task_args("alpha job"), "task", "toolu_1"},
                                 {task_args("beta job"), "task", "toolu_2"}}));
    });
    const test::CommandResult result = test::run_command(
        "cd '" + project.path().string() +
        "' && ANTHROPIC_API_KEY=sk-ant-test VEXMOOR_BASE_URL=http://127.0.0.1:9/ " + inline_env +
        " '" + test::program_path() + "' --provider anthropic --model claude-sonnet-4-5 --url '" +
        server.url("/v1/messages") + "' --permission yolo -p 'split the work' 2>&1");
    ASSERT_EQ(result.status, 0) << inline_env << result.out;
    size_t seen = 0;
    for (const auto& r : server.requests())
      if (has(r.body, kChildMark) && has(r.body, "tool_result")) {
        ++seen;
        EXPECT_TRUE(has(r.body, "VX:1:unset:parent")) << inline_env << r.body;
      }
    EXPECT_EQ(seen, 2u) << inline_env;
  }
}

// A subagent is told which files its parent has read, so it starts from them.
TEST(TaskPrint, SubagentsAreToldTheFilesTheParentRead) {
  test::TempDir elsewhere;
  const std::string notes = (elsewhere.path() / "notes.txt").string();
  test::write_file(notes, "the notes\n");
  TaskProvider provider;
  provider.jobs = {"alpha job", "beta job"};
  provider.read_first = notes;
  const TaskRun run = run_tasks(provider, "-p 'split the work'");
  ASSERT_EQ(run.result.status, 0) << run.result.out;
  size_t told = 0;
  for (const auto& r : run.requests)
    if (has(r.body, kChildMark)) {
      EXPECT_TRUE(has(r.body, "Files the parent has read")) << r.body;
      told += has(r.body, "\\n- " + notes + "</context>") ? 1 : 0;
    }
  EXPECT_EQ(told, 2u);
}

// A child program holds the key of the account it runs on and no other provider's: its
// model reads the child's own starting environment from /proc.
TEST(TaskPrint, AChildHoldsOnlyItsOwnAccountsKey) {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) {
    if (has(r.body, kChildMark)) {
      if (has(r.body, "tool_result"))
        return test::event_stream_answer(test::anthropic_reply({{"env read.", "", ""}}));
      return test::event_stream_answer(test::anthropic_calls(
          {{R"({"command":"tr '\\0' '\\n' < /proc/$PPID/environ | cut -d= -f1"})", "bash",
            "toolu_c"}}));
    }
    if (has(r.body, "tool_result"))
      return test::event_stream_answer(test::anthropic_reply({{"All answered.", "", ""}}));
    return test::event_stream_answer(
        test::anthropic_calls({{task_args("env job"), "task", "toolu_1"},
                               {task_args("env job too"), "task", "toolu_2"}}));
  });
  const auto result = test::run_command(
      "cd '" + project.path().string() +
      "' && ANTHROPIC_API_KEY=sk-ant-test OPENAI_API_KEY=sk-o GEMINI_API_KEY=g "
      "DEEPSEEK_API_KEY=d BRAVE_API_KEY=b '" +
      test::program_path() + "' --provider anthropic --model claude-sonnet-4-5 --url '" +
      server.url("/v1/messages") + "' --permission yolo -p 'look' 2>&1");
  ASSERT_EQ(result.status, 0) << result.out;
  std::string seen;
  for (const auto& r : server.requests())
    if (has(r.body, kChildMark) && has(r.body, "toolu_c")) seen = r.body;
  ASSERT_TRUE(has(seen, "VEXMOOR_TASK_PARENT")) << result.out << "\n" << seen;
  EXPECT_TRUE(has(seen, "ANTHROPIC_API_KEY")) << seen;
  EXPECT_TRUE(has(seen, "BRAVE_API_KEY")) << seen;  // a web service's, no account's
  for (const char* other : {"OPENAI_API_KEY", "GEMINI_API_KEY", "DEEPSEEK_API_KEY"})
    EXPECT_FALSE(has(seen, other)) << other << "\n" << seen;
}

TEST(TaskPrint, JsonLinesCarryTheChildrensEventsAsNested) {
  if (test::run_command("command -v jq >/dev/null").status != 0) GTEST_SKIP() << "jq is missing";
  TaskProvider provider;
  provider.jobs = {"alpha job", "beta job"};
  test::TempDir out;
  const std::string file = (out.path() / "events.jsonl").string();
  const TaskRun run = run_tasks(provider, "-p --json 'split the work' > '" + file + "'");
  ASSERT_EQ(run.result.status, 0) << run.result.out << test::read_file(file);
  const auto jq = test::run_command("jq -c . '" + file + "' >/dev/null 2>&1");
  EXPECT_EQ(jq.status, 0) << test::read_file(file);
  const auto nested = test::run_command(
      "jq -r 'select(.type==\"nested\") | .inner.type + \":\" + (.inner.text // \"\")' '" + file +
      "'");
  EXPECT_TRUE(has(nested.out, "text:alpha job done.")) << nested.out;
  EXPECT_TRUE(has(nested.out, "text:beta job done.")) << nested.out;
}

TEST(TaskPrint, LanesBoundTheChildrenRunningAtOnce) {
  TaskProvider provider;
  provider.jobs = {"alpha job", "beta job", "gamma job"};
  // Long enough for three children started at once to meet at the provider.
  provider.hold = std::chrono::milliseconds(1000);
  const TaskRun run = run_tasks(provider, "-p 'split the work'", "", "task_lanes = 2\n");
  ASSERT_EQ(run.result.status, 0) << run.result.out;
  EXPECT_LE(provider.most.load(), 2);
  const std::string& last = run.requests.back().body;
  const size_t a = last.find("alpha job done."), b = last.find("beta job done."),
               c = last.find("gamma job done.");
  ASSERT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos) << last;
  EXPECT_TRUE(a < b && b < c) << last;
}

TEST(TaskPrint, AQuietChildStopsAtItsIdleLimit) {
  TaskProvider provider;
  provider.jobs = {"alpha job", "stalled job"};
  provider.stall_job = "stalled job";
  // The timeout text, not the run's length, shows the limit: a loaded machine may take
  // longer than the stalled answer's 3 s to get there.
  const TaskRun run = run_tasks(provider, "-p 'split the work'", "", "subagent_idle = 1\n");
  ASSERT_EQ(run.result.status, 0) << run.result.out;
  const std::string& last = run.requests.back().body;
  // Only the stalled child is sure to time out: a slow machine may take the other one's start
  // for quiet too.
  EXPECT_TRUE(has(last, "timeout: no tokens for 1s")) << last;
}

// The depth a session reads from its environment decides whether it may start subagents
// (how the variable is read is covered beside the command line).
TEST(TaskPrint, TaskIsOfferedBelowTheThirdLevelOnly) {
  struct Case {
    const char* depth;
    bool offered;
  };
  for (const Case& k : {Case{"' 2 '", true}, Case{"3", false}}) {
    test::TempHome home;
    test::TempDir project;
    test::ScriptedHttpServer server;
    server.push(test::event_stream_answer(test::anthropic_reply({{"Hello.", "", ""}})));
    const auto r =
        test::run_command("cd '" + project.path().string() + "' && VEXMOOR_TASK_DEPTH=" + k.depth +
                          " ANTHROPIC_API_KEY=sk-ant-test '" + test::program_path() +
                          "' --provider anthropic --model claude-sonnet-4-5 --url '" +
                          server.url("/v1/messages") + "' -p hi 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << r.out;
    EXPECT_EQ(has(requests[0].body, "\"name\":\"task\""), k.offered) << k.depth;
  }
}

// Every process below `pid`, children first found, by `pgrep -P`.
std::vector<std::string> descendants(const std::string& pid) {
  std::vector<std::string> out;
  std::vector<std::string> todo = {pid};
  while (!todo.empty()) {
    const std::string p = todo.back();
    todo.pop_back();
    const auto r = test::run_command("pgrep -P " + p);
    for (size_t at = 0; at < r.out.size();) {
      const size_t nl = r.out.find('\n', at);
      std::string child = r.out.substr(at, nl - at);
      at = nl == std::string::npos ? r.out.size() : nl + 1;
      if (child.empty()) continue;
      out.push_back(child);
      todo.push_back(child);
    }
  }
  return out;
}

// Whether the process exists and has not ended: an orphan that ended may wait as a zombie
// for a reaper that never comes.
bool running(const std::string& pid) {
  const auto r = test::run_command("ps -o stat= -p " + pid);
  return r.status == 0 && !r.out.empty() && r.out[0] != 'Z';
}

// Whether every one of the processes has ended within 3 s: well before the stalled answer
// would have let them finish by themselves (a sanitizer build under load is slow to exit).
bool all_end_soon(const std::vector<std::string>& pids) {
  for (int i = 0; i < 30; ++i) {
    if (std::none_of(pids.begin(), pids.end(), running)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Stops the parent with `sig` once both its children wait on a stalled answer, and checks
// that none of their processes is left soon after; gives the parent's exit status.
std::string stop_parent_while_children_wait(const std::string& sig) {
  TaskProvider provider;
  provider.jobs = {"stalled job", "other stalled job"};
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) {
    if (has(r.body, kChildMark)) {
      test::ScriptedAnswer a = test::event_stream_answer(test::anthropic_reply({{"late", "", ""}}));
      a.first_byte_delay = std::chrono::seconds(30);
      return a;
    }
    return provider.answer(r);
  });
  const std::string dir = project.path().string();
  const auto started = test::run_command(
      "cd '" + dir + "' && (ANTHROPIC_API_KEY=sk-ant-test '" + test::program_path() +
      "' --provider anthropic --model claude-sonnet-4-5 --url '" + server.url("/v1/messages") +
      "' --permission yolo -p 'split the work' >out.txt 2>&1 & echo $! >pid; wait $!; "
      "echo $? >status) >/dev/null 2>&1 &");
  EXPECT_EQ(started.status, 0);
  // Three program starts; a loaded machine takes seconds for each.
  if (!server.wait_for_requests(3, std::chrono::seconds(25))) return "no requests";
  const std::string pid = test::read_file(project.path() / "pid");
  const std::string parent = pid.substr(0, pid.find('\n'));
  const std::vector<std::string> below = descendants(parent);
  EXPECT_GE(below.size(), 2u);
  // A child is at its stalled answer once its watch over the parent's channel runs.
  for (const std::string& p : below)
    for (int i = 0;
         i < 40 && !has(test::run_command("cat /proc/" + p + "/task/*/comm").out, "task-watch");
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(test::run_command("kill -" + sig + " " + parent).status, 0);
  EXPECT_TRUE(all_end_soon(below)) << sig;
  for (int i = 0; i < 50 && !std::filesystem::exists(project.path() / "status"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return test::read_file(project.path() / "status");
}

TEST(TaskPrint, AKilledParentLeavesNoChildBehind) {
  EXPECT_EQ(stop_parent_while_children_wait("KILL"), "137\n");
}

TEST(TaskPrint, AnInterruptedParentStopsItsChildrenAndEndsWith130) {
  EXPECT_EQ(stop_parent_while_children_wait("INT"), "130\n");
}

// A subagent that took its task on standard input has no channel to its parent; it ends its
// run all the same once the parent that started it is gone.
TEST(TaskPrint, AChildWithItsTaskOnStandardInputStopsWhenItsParentDies) {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest&) {
    test::ScriptedAnswer a = test::event_stream_answer(test::anthropic_reply({{"late", "", ""}}));
    // Longer than any start on a loaded machine: the answer must not end
    // the child before its parent is killed.
    a.first_byte_delay = std::chrono::seconds(60);
    return a;
  });
  const std::string dir = project.path().string();
  const auto started = test::run_command(
      "cd '" + dir +
      "' && sh -c 'echo $$ >parent; printf \"a question\" | VEXMOOR_TASK_PARENT=$$ "
      "ANTHROPIC_API_KEY=sk-ant-test \"$0\" -p --json --provider anthropic --model "
      "claude-sonnet-4-5 --url \"$1\" >out.txt 2>&1 & echo $! >child; wait' '" +
      test::program_path() + "' '" + server.url("/v1/messages") + "' >/dev/null 2>&1 &");
  ASSERT_EQ(started.status, 0);
  ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(30)));
  auto first_line = [&](const char* name) {
    const std::string text = test::read_file(project.path() / name);
    return text.substr(0, text.find('\n'));
  };
  const std::string child = first_line("child");
  ASSERT_TRUE(running(child));
  ASSERT_EQ(test::run_command("kill -KILL " + first_line("parent")).status, 0);
  EXPECT_TRUE(all_end_soon({child})) << test::read_file(project.path() / "out.txt");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
