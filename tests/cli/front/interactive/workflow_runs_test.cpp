// The session's workflow runs in the interface, end to end: `/workflow` lists the saved
// files, the plan sheet saves without overwriting another workflow, a run's steps stand in
// the todo list, `/workflow status` stops the run once and runs a step again, and a
// continued session offers the run it left unfinished (never from a damaged record). The
// real program in tmux against the scripted provider on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;
using test::have_tmux;
using test::TmuxOptions;
using test::TmuxRun;
using test::type_line;

constexpr std::string_view kChild = "You are a subagent";

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

size_t count_of(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<std::filesystem::path> records_under(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".workflow") out.push_back(it->path());
  return out;
}

// `a` asks the model; `b` waits for the file `go` (a minute at most, so that a killed
// session leaves nothing running for long); `c` follows `b`.
constexpr std::string_view kDemo =
    "---\nname: demo\n---\n## a\nWrite alpha.\n\n"
    "## b\nkind: check\nafter: a\n"
    "command: touch b-started; for i in $(seq 600); do [ -f go ] && break; sleep 0.1; done; "
    "[ -f go ] && echo b passed\n\n"
    "## c\nkind: check\nafter: b\ncommand: echo c passed\n";

void answer_children(test::ScriptedHttpServer& server) {
  server.set_handler([](const test::ReceivedRequest& r) {
    if (contains(r.body, kChild))
      return test::event_stream_answer(test::anthropic_reply({{"alpha written.", "", ""}}));
    return test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Noted."), "", ""}}));
  });
}

size_t child_requests(const test::ScriptedHttpServer& server) {
  size_t n = 0;
  for (const auto& r : server.requests()) n += contains(r.body, kChild) ? 1 : 0;
  return n;
}

TEST(InteractiveWorkflowRuns, ListSaveMirrorStopAndRunAgain) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  answer_children(server);
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  const auto dir = t.project() / ".vexmoor" / "workflows";
  test::write_file(dir / "demo.md", std::string(kDemo));
  // Another workflow of the same name with other step ids, and a file the picker skips.
  test::write_file(dir / "other.md", "---\nname: demo\n---\n## x\nWrite x.\n");
  test::write_file(dir / "My Flow.md", "## a\nWrite.\n");

  type_line(t, "/workflow");
  ASSERT_TRUE(t.wait_for_text("saved: .vexmoor/workflows/demo.md")) << t.screen();
  EXPECT_TRUE(contains(t.screen(), "workflow · saved and templates")) << t.screen();
  EXPECT_FALSE(contains(t.screen(), "My Flow")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "saved: .vexmoor/workflows/demo.md")) << t.screen();

  for (const char* bad : {"0", "+", "-1", "x"}) {
    type_line(t, std::string("/workflow open ") + bad);
    ASSERT_TRUE(
        t.wait_for_text(std::string("there is no run `") + bad + "`: `/workflow runs` — the list"))
        << t.screen();
  }

  // Saving the sheet of `other` (named demo, other ids) goes beside demo.md, never over it.
  type_line(t, "/workflow other");
  ASSERT_TRUE(t.wait_for_text("s save · Enter run")) << t.screen();
  t.send_keys("s");
  ASSERT_TRUE(t.wait_for_text("demo-2.md")) << t.screen();
  EXPECT_EQ(test::read_file(dir / "demo.md"), kDemo);
  ASSERT_TRUE(std::filesystem::exists(dir / "demo-2.md"));
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "s save · Enter run")) << t.screen();

  type_line(t, "/workflow demo");
  ASSERT_TRUE(t.wait_for_text("s save · Enter run")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("demo runs as wf1")) << t.screen();
  // The steps stand in the todo list.
  ASSERT_TRUE(t.wait_for_text("a: Write alpha.")) << t.screen();
  ASSERT_TRUE(t.wait_for([&] { return std::filesystem::exists(t.project() / "b-started"); }, 60s));

  type_line(t, "/workflow status");
  ASSERT_TRUE(t.wait_for_text("X stop run")) << t.screen();
  t.send_keys("X");
  ASSERT_TRUE(t.wait_for_text("workflow demo: stopped in", 30s)) << t.screen();
  t.send_keys("X");
  // b again, and what follows it; `a` keeps its answer.
  t.send_keys("Down");
  t.send_keys("r");
  ASSERT_TRUE(t.wait_for_text("step b and what comes after it run again")) << t.screen();
  test::write_file(t.project() / "go", "");
  ASSERT_TRUE(t.wait_for_text("workflow demo: done in", 60s)) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  EXPECT_EQ(child_requests(server), 1u);
  // One stop, however often X was pressed.
  EXPECT_EQ(count_of(t.screen(), "workflow demo: stopped in"), 1u) << t.screen();
}

// While the run goes, the run window answers a stop of a finished step and a run again of a
// step whose follower runs; stopping the check that closes a loop ends the loop there, rather
// than starting its next round.
TEST(InteractiveWorkflowRuns, AStoppedLoopCheckEndsTheLoopAndFinishedStepsSaySo) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  answer_children(server);
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::write_file(t.project() / ".vexmoor" / "workflows" / "fix.md",
                   "---\nname: fix\n---\n## mend\nWrite alpha.\n\n"
                   "## gate\nkind: check\nafter: mend\n"
                   "command: touch gate-started; for i in $(seq 600); do [ -f go ] && break; "
                   "sleep 0.1; done; exit 1\n\n"
                   "## again\nkind: loop\nsteps: mend, gate\n");
  type_line(t, "/workflow fix");
  ASSERT_TRUE(t.wait_for_text("s save · Enter run")) << t.screen();
  t.send_keys("F");  // no answer cache: a second round would ask the model again
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("fix runs as wf1")) << t.screen();
  ASSERT_TRUE(
      t.wait_for([&] { return std::filesystem::exists(t.project() / "gate-started"); }, 60s));

  type_line(t, "/workflow status");
  ASSERT_TRUE(t.wait_for_text("X stop run")) << t.screen();
  t.send_keys("x");  // on `mend`, done
  ASSERT_TRUE(t.wait_for_text("`mend` has already ended: nothing to stop")) << t.screen();
  t.send_keys("r");
  ASSERT_TRUE(t.wait_for_text("`gate` is running: stop it first")) << t.screen();
  t.send_keys("Down");
  t.send_keys("x");
  ASSERT_TRUE(t.wait_for_text("fix: failed in", 60s)) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  const std::string screen = t.screen();
  EXPECT_TRUE(contains(screen, "gate · check · failed: cancelled: the person stopped this"))
      << screen;
  EXPECT_TRUE(contains(screen, "again · loop · skipped")) << screen;
  EXPECT_FALSE(contains(screen, "still failed after")) << screen;
  EXPECT_EQ(child_requests(server), 1u);
}

// A first session runs `demo` until `b` has started and is killed there.
struct KilledRun {
  test::ScriptedHttpServer server;
  std::unique_ptr<TmuxRun> first;
  std::filesystem::path record;
  std::string env;

  void run() {
    answer_children(server);
    first =
        std::make_unique<TmuxRun>(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
    TmuxRun& t = *first;
    ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
    // A turn, so that the session keeps a log for `-c` to continue.
    type_line(t, "hello");
    ASSERT_TRUE(t.wait_for_text("Noted.")) << t.screen();
    test::write_file(t.project() / ".vexmoor" / "workflows" / "demo.md", std::string(kDemo));
    type_line(t, "/workflow demo");
    ASSERT_TRUE(t.wait_for_text("s save · Enter run")) << t.screen();
    t.send_keys("Enter");
    ASSERT_TRUE(
        t.wait_for([&] { return std::filesystem::exists(t.project() / "b-started"); }, 60s));
    const std::string pid = t.program_pid();
    ASSERT_FALSE(pid.empty());
    ::kill(std::stoi(pid), SIGKILL);
    ASSERT_TRUE(t.wait_for([&] { return t.ended(); }, 30s)) << t.screen();
    const auto records = records_under(t.home().root());
    ASSERT_EQ(records.size(), 1u);
    record = records[0];
    const auto& h = t.home();
    env = "NO_COLOR=1 HOME=" + test::shell_quoted(h.home().string()) +
          " XDG_CONFIG_HOME=" + test::shell_quoted((h.root() / "config").string()) +
          " XDG_DATA_HOME=" + test::shell_quoted((h.root() / "data").string()) +
          " XDG_STATE_HOME=" + test::shell_quoted((h.root() / "state").string());
  }
  std::unique_ptr<TmuxRun> continued() {
    TmuxOptions options;
    options.directory = first->project();
    return std::make_unique<TmuxRun>(server.url("/v1/messages"), "-c --permission yolo", env,
                                     options);
  }
};

// A step whose agent names a model of its own is shown with that model, which
// its requests go to; the run's model stays on a step without one.
TEST(InteractiveWorkflowRuns, AStepRowShowsItsAgentsModel) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  answer_children(server);
  TmuxOptions options;
  options.config_files = {{"settings.toml", "sidebar = \"off\"\n"},
                          {"agents/quick.md",
                           "---\nname: quick\ndescription: quick work\nmodel: claude-y@anthropic\n"
                           "---\nBe quick.\n"}};
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::write_file(t.project() / ".vexmoor" / "workflows" / "two.md",
                   "---\nname: two\n---\n## fast\nagent: quick\nWrite alpha.\n\n"
                   "## slow\nafter: fast\nWrite beta.\n");
  type_line(t, "/workflow two");
  ASSERT_TRUE(t.wait_for_text("s save · Enter run")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("workflow two: done in", 60s)) << t.screen();
  EXPECT_TRUE(t.wait_for_text("fast · agent · done · claude-y@anthropic")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("slow · agent · done · claude-x@anthropic")) << t.screen();
  type_line(t, "/workflow status");
  // The step names are on the screen already (the run's summary): wait for the window itself.
  ASSERT_TRUE(t.wait_for_text("r again · Esc close")) << t.screen();
  const std::string screen = t.screen();
  auto row_of = [&](std::string_view step) {
    const size_t at = screen.rfind(std::string(step) + " ");
    if (at == std::string::npos) return std::string();
    const size_t from = screen.rfind('\n', at) + 1;
    return screen.substr(from, screen.find('\n', at) - from);
  };
  EXPECT_TRUE(contains(row_of("fast"), " y ")) << screen;
  EXPECT_TRUE(contains(row_of("slow"), " x ")) << screen;
  std::string quick;
  for (const auto& r : server.requests())
    if (contains(r.body, "Be quick.")) quick = r.body;
  EXPECT_TRUE(contains(quick, R"("model":"claude-y")")) << quick;
  test::press_escape(t);
  test::quit(t);
}

// A running step's processes write a status line into the file the run gives them; the runs
// window shows it on the step's row while the step runs, and not after.
TEST(InteractiveWorkflowRuns, ARunningStepShowsTheStatusItsProcessWrote) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  answer_children(server);
  TmuxOptions options;
  options.config_files = {{"settings.toml", "sidebar = \"off\"\n"}};
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::write_file(
      t.project() / ".vexmoor" / "workflows" / "slot.md",
      "---\nname: slot\n---\n## build\nkind: check\n"
      "command: printf '\\n  waiting for slot  \\nlater\\n' > \"$VEXMOOR_STEP_STATUS\"; "
      "for i in $(seq 600); do [ -f go ] && break; sleep 0.1; done; "
      "[ -f go ] && echo built\n");
  type_line(t, "/workflow slot");
  ASSERT_TRUE(t.wait_for_text("s save · Enter run")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("slot runs as wf1")) << t.screen();
  type_line(t, "/workflow status");
  ASSERT_TRUE(t.wait_for_text("X stop run")) << t.screen();
  // The first line with text, trimmed, on the step's own row.
  ASSERT_TRUE(t.wait_for(
      [&] {
        const std::string screen = t.screen();
        const size_t at = screen.find("waiting for slot");
        if (at == std::string::npos) return false;
        const size_t from = screen.rfind('\n', at) + 1;
        return contains(screen.substr(from, at - from), "build");
      },
      30s))
      << t.screen();
  EXPECT_FALSE(contains(t.screen(), "later")) << t.screen();
  test::write_file(t.project() / "go", "");
  ASSERT_TRUE(t.wait_for_text("workflow slot: done in", 60s)) << t.screen();
  ASSERT_TRUE(test::gone(t, "waiting for slot")) << t.screen();
  test::press_escape(t);
  test::quit(t);
}

TEST(InteractiveWorkflowRuns, AContinuedSessionOffersTheUnfinishedRunAndWalksOn) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  KilledRun k;
  ASSERT_NO_FATAL_FAILURE(k.run());
  auto again = k.continued();
  TmuxRun& t = *again;
  ASSERT_TRUE(
      t.wait_for_text("This session left the workflow `demo` unfinished: 1 of 3 steps "
                      "done.",
                      30s))
      << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("demo runs as wf")) << t.screen();
  test::write_file(k.first->project() / "go", "");
  ASSERT_TRUE(t.wait_for_text("workflow demo: done in", 60s)) << t.screen();
  // `a` was done before the kill: it is not asked again.
  EXPECT_EQ(child_requests(k.server), 1u);
}

TEST(InteractiveWorkflowRuns, ADamagedRunRecordIsNotOfferedNorRemoved) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  KilledRun k;
  ASSERT_NO_FATAL_FAILURE(k.run());
  test::write_file(k.first->project() / "go", "");
  std::string bytes = test::read_file(k.record);
  ASSERT_GT(bytes.size(), 10u);
  bytes.resize(bytes.size() - 3);
  test::write_file(k.record, bytes);
  auto again = k.continued();
  TmuxRun& t = *again;
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/workflow runs");
  ASSERT_TRUE(t.wait_for_text("no workflow has run in this session")) << t.screen();
  test::quit(t);
  EXPECT_FALSE(contains(t.log(), "unfinished:")) << t.log();
  EXPECT_EQ(test::read_file(k.record), bytes);
}

// A workflow run's summary counts the tokens its steps' subagents used:
// the real program in tmux, its step a child program, against the scripted
// provider on 127.0.0.1.

TEST(InteractiveWorkflowTokens, TheSummaryCountsTheStepsTokens) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest& r) {
    if (r.body.find("You are a subagent") != std::string::npos)
      return test::event_stream_answer(test::anthropic_reply({{"alpha written.", "", ""}}));
    return test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Noted."), "", ""}}));
  });
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::write_file(t.project() / ".vexmoor" / "workflows" / "demo.md",
                   "---\nname: demo\n---\n## a\nWrite alpha.\n");
  type_line(t, "/workflow demo");
  ASSERT_TRUE(t.wait_for_text("s save · Enter run")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("workflow demo: done in", 60s)) << t.screen();
  const std::string screen = t.screen();
  // One request of the step: 10 tokens in, 5 out.
  EXPECT_NE(screen.find(" · 15 tokens · "), std::string::npos) << screen;
  EXPECT_EQ(screen.find(" · 0 tokens · "), std::string::npos) << screen;
  test::press_escape(t);
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli

namespace vx::cli {
namespace VX_UNITY_ID {

// A saved workflow opened with words has the task in its steps from the start, and its
// `each` step counts its items as their subagents end: the real program in tmux against the
// scripted provider on 127.0.0.1.
TEST(InteractiveWorkflowEach, TheTaskIsFilledAtOpeningAndTheItemsAreCounted) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  // The items' subagents wait until the test has seen the count before them.
  std::atomic<bool> release{false};
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) {
    std::string answer = test::ultra_done("Noted.");
    if (!contains(r.body, kChild)) {
      // The main session's own turns.
    } else if (contains(r.body, "Change hinge.") || contains(r.body, "Change handle.") ||
               contains(r.body, "Change lock.")) {
      for (int i = 0; i < 6000 && !release; ++i) std::this_thread::sleep_for(10ms);
      answer = "changed.";
    } else if (contains(r.body, "List the door.")) {
      answer = "hinge\n\n  \nhandle\r\nlock";
    }
    return test::event_stream_answer(test::anthropic_reply({{answer, "", ""}}));
  });
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } released{release};
  TmuxOptions options;
  options.settings.clear();  // the sidebar shows the run's steps
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::write_file(t.project() / ".vexmoor" / "workflows" / "fan.md",
                   "---\nname: fan\n---\n## list\nList {{task}}.\n\n"
                   "## change\nkind: each\neach: list\nafter: list\nChange {{item}}.\n");
  type_line(t, "/workflow fan the door");
  ASSERT_TRUE(t.wait_for_text("s save · Enter run")) << t.screen();
  t.send_keys("Enter");
  // The list's answer names three items (the blank lines count none); none has ended.
  ASSERT_TRUE(t.wait_for_text("change · each 0/3", 60s)) << t.screen();
  {
    const std::string screen = t.screen();
    EXPECT_TRUE(contains(screen, "list: List the door.")) << screen;
    EXPECT_FALSE(contains(screen, "{{task}}")) << screen;
  }
  release = true;
  ASSERT_TRUE(t.wait_for_text("workflow fan: done in", 60s)) << t.screen();
  ASSERT_TRUE(t.wait_for_text("change · each 3/3")) << t.screen();
  EXPECT_FALSE(contains(t.screen(), "each 0/")) << t.screen();
  EXPECT_FALSE(contains(t.screen(), "/?")) << t.screen();
  // The model's todo note of the next turn carries the words, never the placeholder.
  const size_t before = server.requests().size();
  type_line(t, "thanks");
  ASSERT_TRUE(server.wait_for_requests(before + 1, 30s));
  ASSERT_TRUE(t.wait_for_text("Noted.")) << t.screen();
  bool noted = false;
  for (const auto& r : server.requests()) {
    const size_t open = r.body.find("<todo>");
    if (contains(r.body, kChild) || open == std::string::npos) continue;
    const std::string note = r.body.substr(open, r.body.find("</todo>", open) - open);
    noted = noted || contains(note, "list: List the door.");
    EXPECT_FALSE(contains(note, "{{task}}")) << note;
  }
  EXPECT_TRUE(noted);
  test::press_escape(t);
  test::quit(t);
}

// An `each` step in a loop counts the items of its round alone: the second round's three
// items read 3/3 again, not on from the first round's.
TEST(InteractiveWorkflowEach, ASecondRoundCountsItsItemsAfresh) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) {
    std::string answer = test::ultra_done("Noted.");
    if (contains(r.body, kChild))
      answer = contains(r.body, "List the door.") ? "hinge\nhandle\nlock" : "changed.";
    return test::event_stream_answer(test::anthropic_reply({{answer, "", ""}}));
  });
  TmuxOptions options;
  options.settings.clear();  // the sidebar shows the run's steps
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  // The gate fails its first round and passes its second.
  test::write_file(t.project() / ".vexmoor" / "workflows" / "twice.md",
                   "---\nname: twice\n---\n## list\nList {{task}}.\n\n"
                   "## change\nkind: each\neach: list\nafter: list\nChange {{item}}.\n\n"
                   "## gate\nkind: check\nafter: change\n"
                   "command: test -e seen || { touch seen; exit 1; }\n\n"
                   "## again\nkind: loop\nsteps: list, change, gate\n");
  type_line(t, "/workflow twice the door");
  ASSERT_TRUE(t.wait_for_text("s save · Enter run")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("workflow twice: done in", 60s)) << t.screen();
  ASSERT_TRUE(t.wait_for_text("change · each 3/3")) << t.screen();
  const std::string screen = t.screen();
  // The run's summary: the step ran in two rounds.
  const size_t row = screen.find("change · each · done · ");
  ASSERT_NE(row, std::string::npos) << screen;
  EXPECT_TRUE(screen.substr(row, screen.find('\n', row) - row).find(" · 2 rounds · ") !=
              std::string::npos)
      << screen;
  EXPECT_FALSE(contains(screen, "each 6/")) << screen;
  // The first item's subagent ran once in each round.
  size_t hinge = 0;
  for (const auto& r : server.requests()) hinge += contains(r.body, "Change hinge.") ? 1 : 0;
  EXPECT_EQ(hinge, 2u);
  test::press_escape(t);
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
