// Ultra mode in the interactive session, end to end: the person's messages reach the model
// with their frames, a missing `ULTRA:` line is asked for once, `ULTRA: goal` opens the goal,
// the built-in `deep` workflow splits it (its steps as child programs), the plan and its
// critique are the model's turns, and the plan waits for the person: Esc ends the cycle. The
// real program in tmux against the scripted provider on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/goal/ultra.h"
#include "json/jsonw.h"
#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::have_tmux;
using test::TmuxRun;
using test::type_line;

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The frame as the request body carries it.
std::string in_body(core::UltraFrame frame) {
  std::string out;
  json::json_escape_append(out, core::ultra_frame(frame));
  return out;
}

test::ScriptedAnswer reply(std::string text) {
  return test::event_stream_answer(test::anthropic_reply({{std::move(text), "", ""}}));
}

// The deep template's five steps, each a child program's request.
constexpr std::string_view kSteps[] = {
    "Find the code this task touches", "Split this task into 2 to 7 parts",
    "Split this part of the task", "Split this step into 1 to 4", "Put these edits together"};
constexpr std::string_view kStepAnswers[] = {
    "reader.c:1 reads the pages", "Cache — the reader's pages", "Cache › add — reader.c — a test",
    "Cache › add › map — reader.c:1 — a map — a test", "PLAN: add the page cache, then its test"};

// The step a request is for: its first message opens with the step's prompt.
std::optional<size_t> step_of(const std::string& body) {
  const size_t at =
      body.find("\"messages\":[{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"");
  if (at == std::string::npos) return std::nullopt;
  for (size_t i = 0; i < std::size(kSteps); ++i)
    if (body.compare(body.find("\"text\":\"", at) + 8, kSteps[i].size(), kSteps[i]) == 0) return i;
  return std::nullopt;
}

// The session's own turns answer by the newest text the harness or the person sent.
test::ScriptedAnswer answer_for(const test::ReceivedRequest& r) {
  const std::string& b = r.body;
  if (auto step = step_of(b)) return reply(std::string(kStepAnswers[*step]));
  if (contains(b, "Answer with the corrected workflow file only")) return reply("**Keep.**");
  if (contains(b, "Plan the workflow that reaches this goal"))
    return reply(
        "```\n---\ndynamic: on\n---\n## cache\nAdd the page cache.\n\n## review\n"
        "after: cache\nalways: on\nReview the cache against the goal.\n```");
  if (contains(b, "ended without an `ULTRA:` line"))
    return reply("ULTRA: goal\nGOAL: the reader caches its pages\nCHECK: test -f cache.txt");
  if (contains(b, "the person answered your question")) return reply("Noted, the json reader.");
  if (contains(b, "starts a cycle")) return reply("Which reader?\nULTRA: wait");
  return reply("Pushed.\nULTRA: done");
}

TEST(InteractiveUltra, FramesTheSplitThePlanAndItsConfirmation) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler(answer_for);
  test::TmuxOptions asks;
  asks.marker_asked = true;
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", asks);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  // The first request that carried the frame, which must be the one of these words.
  const auto sent_with = [&](core::UltraFrame frame, std::string_view words) {
    for (const auto& r : server.requests())
      if (contains(r.body, in_body(frame))) return contains(r.body, words);
    return false;
  };
  const auto children = [&] {
    int n = 0;
    for (const auto& r : server.requests()) n += step_of(r.body) ? 1 : 0;
    return n;
  };

  type_line(t, "push the branch");
  ASSERT_TRUE(t.wait_for_text("◇ ultra · done", std::chrono::seconds(30))) << t.screen();
  EXPECT_TRUE(sent_with(core::UltraFrame::SmallTask, "push the branch"));
  EXPECT_EQ(core::ultra_frame(core::UltraFrame::SmallTask).size(), 304u + 30u);

  type_line(t, "make the reader cache its pages");
  ASSERT_TRUE(t.wait_for_text("Which reader?", std::chrono::seconds(30))) << t.screen();
  EXPECT_TRUE(sent_with(core::UltraFrame::CycleStart, "make the reader cache its pages"));
  EXPECT_EQ(core::ultra_frame(core::UltraFrame::CycleStart).size(), 963u + 30u);

  // The answer to the model's question goes with the interview frame; the answer without a
  // line gets the reminder, and its answer opens the goal.
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "the json one");
  ASSERT_TRUE(t.wait_for_text("◇ ultra · asking for the marker", std::chrono::seconds(30)))
      << t.screen();
  ASSERT_TRUE(t.wait_for_text("◇ ultra · splitting the goal: parts, steps, edits",
                              std::chrono::seconds(30)))
      << t.screen();
  EXPECT_TRUE(sent_with(core::UltraFrame::InterviewAnswer, "the json one"));
  EXPECT_TRUE(sent_with(core::UltraFrame::MissingLine, "Noted, the json reader."));
  EXPECT_EQ(core::ultra_frame(core::UltraFrame::InterviewAnswer).size(), 673u + 30u);
  EXPECT_EQ(core::ultra_frame(core::UltraFrame::MissingLine).size(), 351u + 30u);

  // The split runs as the deep workflow's five steps, then the plan and the critique.
  ASSERT_TRUE(t.wait_for_text("F no cache · Esc cancel", std::chrono::seconds(90))) << t.screen();
  std::string planning;
  for (const auto& r : server.requests())
    if (contains(r.body, "Plan the workflow that reaches this goal") &&
        !contains(r.body, "Answer with the corrected workflow file only"))
      planning = r.body;
  EXPECT_EQ(children(), 5);
  EXPECT_TRUE(contains(planning, "PLAN: add the page cache, then its test")) << planning;
  EXPECT_TRUE(contains(planning, "the reader caches its pages")) << planning;
  const std::string sheet = t.screen();
  EXPECT_TRUE(contains(sheet, "[x] on")) << sheet;
  EXPECT_TRUE(contains(sheet, "cache")) << sheet;

  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("◇ ultra · the workflow was not run")) << t.screen();
  const std::string after = t.screen();
  EXPECT_TRUE(contains(after, "◇ ultra · the plan stands")) << after;
  EXPECT_TRUE(contains(after, "◇ ultra · confirm the workflow: Enter runs it, Esc ends the cycle"))
      << after;
  EXPECT_TRUE(contains(after, "◎ goal")) << after;
  // The plan ran nothing: no child beyond the split's.
  EXPECT_EQ(children(), 5);
  test::quit(t);
  EXPECT_EQ(t.file("status"), "0\n");
}

// A session begun with `/goal` is named by its goal in the sidebar: the frame
// of the plan's request, which is its first request, is the harness's, never
// a title.
TEST(InteractiveUltra, AGoalsFirstFrameNeverTitlesTheSession) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler(answer_for);
  test::TmuxOptions wide;
  wide.settings = "sidebar = \"on\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", wide);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/goal cache the pages");
  ASSERT_TRUE(t.wait_for_text("F no cache · Esc cancel", std::chrono::seconds(60))) << t.screen();
  const std::string screen = t.screen();
  EXPECT_FALSE(contains(screen, "<ultra")) << screen;
  EXPECT_TRUE(contains(screen, "│ cache the pages")) << screen;
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("◇ ultra · the workflow was not run")) << t.screen();
  test::quit(t);
}

// A session left while the model's interview waited for the person: continued with `-c`, it
// takes the cycle over, and the next words go as the interview's answer.
TEST(InteractiveUltra, AContinuedSessionTakesTheWaitingInterviewOver) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler(answer_for);
  std::string env;
  std::filesystem::path project;
  {
    TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
    ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
    type_line(t, "make the reader cache its pages");
    ASSERT_TRUE(t.wait_for_text("Which reader?", std::chrono::seconds(30))) << t.screen();
    ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
    test::quit(t);
    const auto& h = t.home();
    env = "NO_COLOR=1 HOME=" + test::shell_quoted(h.home().string()) +
          " XDG_CONFIG_HOME=" + test::shell_quoted((h.root() / "config").string()) +
          " XDG_DATA_HOME=" + test::shell_quoted((h.root() / "data").string()) +
          " XDG_STATE_HOME=" + test::shell_quoted((h.root() / "state").string());
    project = t.project();
    test::TmuxOptions options;
    options.directory = project;
    // The interview's answer lacks its line: the session may ask for it before the run ends.
    options.marker_asked = true;
    TmuxRun again(server.url("/v1/messages"), "-c --permission yolo", env, options);
    ASSERT_TRUE(again.wait_for_text(
        "◇ ultra · the cycle of the previous session: the interview goes on: your next words "
        "answer it",
        std::chrono::seconds(30)))
        << again.screen();
    const size_t before = server.requests().size();
    type_line(again, "the json one");
    // The words reach the model framed as the interview's answer.
    std::string body;
    ASSERT_TRUE(again.wait_for(
        [&] {
          const auto requests = server.requests();
          for (size_t i = before; i < requests.size(); ++i)
            if (contains(requests[i].body, "the json one")) body = requests[i].body;
          return !body.empty();
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(contains(body, in_body(core::UltraFrame::InterviewAnswer))) << body;
    test::quit(again);
  }
}

// One reply whose text streams in the given pieces.
test::ScriptedAnswer pieced_reply(const std::vector<std::string>& pieces) {
  std::string s = test::anthropic_reply({{"@@", "", ""}});
  const std::string one =
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"@@"}})";
  std::string many;
  for (const std::string& piece : pieces) {
    if (!many.empty()) many += "\n\ndata: ";
    std::string text;
    json::json_escape_append(text, piece);
    many += R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
            text + "\"}}";
  }
  s.replace(s.find(one), one.size(), many);
  return test::event_stream_answer(std::move(s));
}

// The marker line that ends an answer is the session's to read: it shows neither while the
// answer streams, though it comes in pieces, nor when the session is continued.
TEST(InteractiveUltra, TheMarkerLineStaysOffTheShownAnswer) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(pieced_reply({"Checked the parser.\n\nUL", "TRA: do", "ne\n"}));
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "check the parser");
  ASSERT_TRUE(t.wait_for_text("◇ ultra · done")) << t.screen();
  EXPECT_TRUE(contains(t.screen(), "Checked the parser.")) << t.screen();
  EXPECT_FALSE(contains(t.screen(), "ULTRA:")) << t.screen();
  test::quit(t);
  test::TmuxOptions options;
  options.directory = t.project();
  TmuxRun again(server.url("/v1/messages"), "-c --permission yolo",
                test::home_env_words(t.home()) + " NO_COLOR=1", options);
  ASSERT_TRUE(again.wait_for_text("Checked the parser.")) << again.screen();
  EXPECT_FALSE(contains(again.screen(), "ULTRA:")) << again.screen();
  test::quit(again);
}

// The transcript window reads as the transcript: the marker lines an answer ends with are held
// from it, live and after `-c`, and the line a marker became stands after its answer. An
// `ULTRA:` line inside a code block is the answer's own text.
TEST(InteractiveUltra, TheTranscriptWindowHoldsTheMarkerLinesToo) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(
      reply("The log said:\n\n```\nULTRA: done\n```\n\nChecked the parser.\n\nULTRA: done"));
  // A shipping task is a small one: the goal its answer names opens nothing.
  server.push(reply("Pushed.\nULTRA: goal\nGOAL: the branch is pushed\nCHECK: git status"));
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "check the parser");
  ASSERT_TRUE(t.wait_for_text("◇ ultra · done")) << t.screen();
  type_line(t, "push the branch");
  ASSERT_TRUE(t.wait_for_text("◇ ultra · a small task")) << t.screen();
  const auto count_of = [](const std::string& text, std::string_view part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  const auto window_holds_the_markers = [&](const TmuxRun& run) {
    run.send_keys("C-o");
    EXPECT_TRUE(run.wait_for_text("─ transcript")) << run.screen();
    EXPECT_TRUE(run.wait_for_text("Pushed.")) << run.screen();
    const std::string window = run.screen();
    EXPECT_TRUE(contains(window, "Checked the parser.")) << window;
    EXPECT_EQ(count_of(window, "ULTRA:"), 1u) << window;  // the one in the code block
    EXPECT_FALSE(contains(window, "GOAL:")) << window;
    EXPECT_FALSE(contains(window, "CHECK:")) << window;
    run.send_keys("Escape");
    EXPECT_TRUE(run.wait_for([&] { return !contains(run.screen(), "─ transcript"); }))
        << run.screen();
    return window;
  };
  const std::string live = window_holds_the_markers(t);
  const size_t done = live.find("◇ ultra · done");
  EXPECT_LT(live.find("Checked the parser."), done) << live;
  EXPECT_LT(done, live.find("push the branch")) << live;
  test::quit(t);

  test::TmuxOptions options;
  options.directory = t.project();
  TmuxRun again(server.url("/v1/messages"), "-c --permission yolo",
                test::home_env_words(t.home()) + " NO_COLOR=1", options);
  ASSERT_TRUE(again.wait_for_text("Pushed.")) << again.screen();
  (void)window_holds_the_markers(again);
  test::quit(again);
}

// `/workflow` lists the saved workflows and the five templates; a template's row waits in the
// input line for the task, and the filled template opens for review. A name in another case
// is no template.
TEST(InteractiveUltra, TheWorkflowListAndATemplateUnderReview) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::write_file(t.project() / ".vexmoor" / "workflows" / "demo.md", "## a\nWrite alpha.\n");
  test::write_file(t.project() / ".vexmoor" / "workflows" / "My Flow.md", "## a\nWrite.\n");

  type_line(t, "/workflow");
  ASSERT_TRUE(t.wait_for_text("workflow · saved and templates")) << t.screen();
  const std::string list = t.screen();
  for (std::string_view row :
       {"saved: .vexmoor/workflows/demo.md", "template: fix, run the checks until they pass",
        "template: list the files, change each one side by side",
        "template: two solutions written side by side", "template: look around, plan, implement",
        "template: split the task three levels down"})
    EXPECT_TRUE(contains(list, row)) << row << "\n" << list;
  EXPECT_FALSE(contains(list, "My Flow")) << list;
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for([&] { return !contains(t.screen(), "saved and templates"); }))
      << t.screen();

  type_line(t, "/workflow template Deep speed up");
  ASSERT_TRUE(t.wait_for_text("there is no template `Deep`: `/workflow` — the list")) << t.screen();
  type_line(t, "/workflow template deep speed up the reader");
  ASSERT_TRUE(t.wait_for_text("F no cache · Esc cancel")) << t.screen();
  const std::string sheet = t.screen();
  for (std::string_view step : {"scan", "parts", "subparts", "edits", "plan"})
    EXPECT_TRUE(contains(sheet, step)) << step << "\n" << sheet;
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
