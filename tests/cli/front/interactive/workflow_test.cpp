// `/workflow NAME` in the interactive session, end to end: the saved file opens in the plan
// sheet, Enter runs it in the background (two agent steps at once as child programs, then the
// check), the transcript gets the summary and the report, and the next request carries the
// end note. A file that does not check is named with its line. The real program in tmux
// against the scripted provider on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::have_tmux;
using test::TmuxRun;
using test::type_line;

constexpr std::string_view kChild = "You are a subagent";

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

size_t records_under(const std::filesystem::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    n += it->path().extension() == ".workflow" ? 1 : 0;
  return n;
}

// The children write alpha or beta as their prompt says; the session notes the result.
void answer_alpha_and_beta(test::ScriptedHttpServer& server) {
  server.set_handler([](const test::ReceivedRequest& r) {
    if (contains(r.body, kChild)) {
      const std::string job = contains(r.body, "Write alpha") ? "alpha" : "beta";
      return test::event_stream_answer(test::anthropic_reply({{job + " written.", "", ""}}));
    }
    return test::event_stream_answer(
        test::anthropic_reply({{test::ultra_done("Noted the result."), "", ""}}));
  });
}

TEST(InteractiveWorkflow, ThePlanSheetRunsTheWorkflowAndItsResultReachesTheModel) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  answer_alpha_and_beta(server);
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::write_file(t.project() / ".vexmoor" / "workflows" / "demo.md",
                   "---\nname: demo\n---\n## a\nWrite alpha.\n\n## b\nWrite beta.\n\n"
                   "## gate\nkind: check\nafter: a, b\n"
                   "command: while [ ! -f go ]; do sleep 0.1; done; echo gate passed\n");
  test::write_file(t.project() / ".vexmoor" / "workflows" / "bad.md",
                   "## a\nafter: zz\n\nWrite.\n");

  type_line(t, "/workflow bad");
  ASSERT_TRUE(t.wait_for_text(".vexmoor/workflows/bad.md: line 1: `a` names no step `zz`"))
      << t.screen();

  type_line(t, "/workflow demo");
  ASSERT_TRUE(t.wait_for_text("F no cache · Esc cancel")) << t.screen();
  const std::string sheet = t.screen();
  EXPECT_TRUE(contains(sheet, "planner")) << sheet;
  EXPECT_TRUE(contains(sheet, "[ ] off")) << sheet;
  EXPECT_TRUE(contains(sheet, "$ while [ ! -f go ]")) << sheet;
  EXPECT_TRUE(contains(sheet, "[current] claude-x")) << sheet;
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("demo runs as wf1")) << t.screen();
  // The session waits for input while the run goes on, and says it is at work.
  ASSERT_TRUE(t.wait_for_text("· working")) << t.screen();
  const auto children = [&] {
    int n = 0;
    for (const auto& r : server.requests()) n += contains(r.body, kChild) ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(t.wait_for([&] { return children() == 2; }, std::chrono::seconds(60)));
  test::write_file(t.project() / "go", "");
  ASSERT_TRUE(t.wait_for_text("demo: done in", std::chrono::seconds(30))) << t.screen();
  ASSERT_TRUE(t.wait_for_text("demo — the result:")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  EXPECT_EQ(children(), 2);
  EXPECT_EQ(records_under(t.home().root()), 0u);

  type_line(t, "what came of it?");
  ASSERT_TRUE(t.wait_for_text("Noted the result.")) << t.screen();
  const std::string last = server.requests().back().body;
  EXPECT_TRUE(contains(last, "subagent wf1 (workflow demo: its result)")) << last;
  EXPECT_TRUE(contains(last, "gate passed")) << last;
}

// Run again on an unchanged work tree (a git repository), the read-only agent steps are
// answered from the answer cache: no request goes out for them and the summary says so; run
// from the wizard with F, every step is asked again.
TEST(InteractiveWorkflow, ASecondRunAnswersReadOnlyStepsFromTheCache) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  answer_alpha_and_beta(server);
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::write_file(t.project() / ".vexmoor" / "workflows" / "demo.md",
                   "---\nname: demo\n---\n## a\nWrite alpha.\n\n## b\nWrite beta.\n\n"
                   "## gate\nkind: check\nafter: a, b\ncommand: echo gate passed\n");
  test::write_file(t.project() / ".gitignore", "target/\n");
  ASSERT_EQ(test::run_command("cd '" + t.project().string() +
                              "' && git init -q && git add -A && git -c user.name=t -c "
                              "user.email=t@t commit -qm init && echo ok")
                .out,
            "ok\n");
  const auto children = [&] {
    int n = 0;
    for (const auto& r : server.requests()) n += contains(r.body, kChild) ? 1 : 0;
    return n;
  };
  for (const char* label : {"wf1", "wf2"}) {
    type_line(t, "/workflow demo");
    ASSERT_TRUE(t.wait_for_text("F no cache · Esc cancel")) << t.screen();
    t.send_keys("Enter");
    ASSERT_TRUE(t.wait_for_text(std::string("demo runs as ") + label)) << t.screen();
    // The first run's summary says done; the second's, cached.
    const bool second = std::string_view(label) == "wf2";
    ASSERT_TRUE(t.wait_for(
        [&] {
          const std::string screen = t.screen();
          return records_under(t.home().root()) == 0 && contains(screen, "· ready") &&
                 contains(screen, second ? "b · agent · cached" : "gate · check · done");
        },
        std::chrono::seconds(60)))
        << t.screen();
  }
  EXPECT_EQ(children(), 2);
  EXPECT_TRUE(contains(t.screen(), "a · agent · cached")) << t.screen();

  // The wizard's keys change the plan before it runs; F runs it with no answer from the cache.
  type_line(t, "/workflow demo");
  ASSERT_TRUE(t.wait_for_text("F no cache · Esc cancel")) << t.screen();
  t.send_keys("d");
  ASSERT_TRUE(t.wait_for_text("[x] on")) << t.screen();
  t.send_keys("d");
  ASSERT_TRUE(t.wait_for_text("[ ] off")) << t.screen();
  t.send_keys("Down");
  t.send_keys("Down");
  t.send_keys("m");
  ASSERT_TRUE(t.wait_for_text("/workflow model 2 current")) << t.screen();
  EXPECT_TRUE(contains(t.screen(), "follow the session's model")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "/workflow model 2 current")) << t.screen();
  EXPECT_TRUE(contains(t.screen(), "F no cache · Esc cancel")) << t.screen();
  t.send_keys("F");
  ASSERT_TRUE(t.wait_for_text("demo runs as wf3")) << t.screen();
  ASSERT_TRUE(t.wait_for(
      [&] {
        return children() == 4 && records_under(t.home().root()) == 0 &&
               contains(t.screen(), "· ready");
      },
      std::chrono::seconds(60)))
      << t.screen();
}

// Leaving the session while a run goes on stops its steps and keeps its record for a walk on;
// the program ends cleanly.
TEST(InteractiveWorkflow, LeavingTheSessionStopsARunningWorkflowAndKeepsItsRecord) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::write_file(t.project() / ".vexmoor" / "workflows" / "wait.md",
                   "## gate\nkind: check\ncommand: touch started; while :; do sleep 0.1; done\n");
  type_line(t, "/workflow wait");
  ASSERT_TRUE(t.wait_for_text("F no cache · Esc cancel")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for([&] { return std::filesystem::exists(t.project() / "started"); },
                         std::chrono::seconds(30)));
  ASSERT_TRUE(t.wait_for_text("· working")) << t.screen();
  test::quit(t);
  EXPECT_EQ(t.file("status"), "0\n");
  EXPECT_EQ(records_under(t.home().root()), 1u);
}

// A step whose agent type names a model of its own runs on it: the plan sheet names that
// model, and "[current]" only for a step that runs on the session's.
TEST(InteractiveWorkflow, ThePlanSheetNamesTheAgentTypesOwnModel) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TmuxOptions options;
  options.config_files = {
      {"settings.toml", "sidebar = \"off\"\n"},
      {"agents/reviewer.md", "---\nname: reviewer\nmodel: claude-haiku-9\n---\nReview.\n"}};
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::write_file(t.project() / ".vexmoor" / "workflows" / "two.md",
                   "---\nname: two\n---\n## a\nWrite alpha.\n\n"
                   "## r\nagent: reviewer\nafter: a\n\nReview alpha.\n");
  type_line(t, "/workflow two");
  ASSERT_TRUE(t.wait_for_text("F no cache · Esc cancel")) << t.screen();
  const std::string sheet = t.screen();
  std::string a_row, r_row;
  for (std::size_t at = 0; at < sheet.size();) {
    const std::size_t nl = std::min(sheet.find('\n', at), sheet.size());
    const std::string row = sheet.substr(at, nl - at);
    if (contains(row, " a ") && contains(row, "agent")) a_row = row;
    if (contains(row, " r ") && contains(row, "reviewer")) r_row = row;
    at = nl + 1;
  }
  EXPECT_TRUE(contains(r_row, "claude-haiku-9")) << sheet;
  EXPECT_FALSE(contains(r_row, "[current]")) << sheet;
  EXPECT_TRUE(contains(a_row, "[current] claude-x")) << sheet;
  test::press_escape(t);
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
