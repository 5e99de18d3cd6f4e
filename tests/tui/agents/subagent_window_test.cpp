// A subagent's entry as the interface keeps it: its steps from its own events, what it spent,
// how it ended, and the window `/agents N` opens on it with that window's keys.
#include "tui/agents/subagent_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/crew/crew.h"
#include "platform/env.h"
#include "tui/app/app.h"
#include "tui/crew_app.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

using crew_fixture::crew_app;

const platform::MonoTime t0{std::chrono::seconds(1000)};

core::TurnEvent event(core::TurnEventKind kind, std::string text = {}) {
  return core::TurnEvent::notice(kind, std::move(text));
}

core::TurnEvent task_start(const std::string& id, const std::string& description) {
  return crew_fixture::task_start(id, description, "look around");
}

// The subagent's own event as its `task` call's nested event.
TurnProgress nested(const std::string& id, core::TurnEvent inner) {
  core::TurnEvent e = event(core::TurnEventKind::Nested);
  e.id = id;
  e.inner = std::make_shared<const core::TurnEvent>(std::move(inner));
  return TurnProgress{std::move(e)};
}

std::string pager_text(const App& app) {
  std::string out;
  for (const auto& l : app.text.pager.lines) out += l.text + "\n";
  return out;
}

std::string rows_text(const App& app) {
  std::string out;
  for (const auto& r : app.transcript.pending_rows) out += r + "\n";
  return out;
}

TEST(SubagentSteps, TextAndThinkingDeltasMakeRows) {
  SubagentEntry s;
  (void)append_subagent_text(s, true, "a\n\nb");
  EXPECT_EQ(s.steps, (std::vector<std::string>{"› a", "› b"}));
  EXPECT_EQ(append_subagent_text(s, true, "c"), StepChange::Extended);
  (void)append_subagent_text(s, false, "hmm");
  EXPECT_EQ(s.steps, (std::vector<std::string>{"› a", "› bc", "✻ hmm"}));
  // A delta that ends its line closes the row: the next delta's words are a row of their own.
  (void)append_subagent_text(s, true, "one\n");
  (void)append_subagent_text(s, true, "two");
  EXPECT_EQ(s.steps.back(), "› two");
  // A row stops growing near 2,000 bytes; a control never reaches the terminal.
  (void)append_subagent_text(s, true, std::string(5000, 'x') + "\x1b[2J");
  EXPECT_LE(s.steps.back().size(), 2000u);
  EXPECT_EQ(s.steps.back().find('\x1b'), std::string::npos);
}

TEST(SubagentSteps, VerdictsFailuresLettersAndSpend) {
  SubagentEntry s;
  s.started = t0;
  core::TurnEvent verdict = event(core::TurnEventKind::Permission);
  verdict.id = "c1";
  verdict.decided_by = "judge";
  verdict.checker = "small-model";
  verdict.reason = " reads the project ";
  (void)crew_rows(s, verdict);
  core::TurnEvent unnamed = verdict;
  unnamed.id = "c2";
  unnamed.checker.reset();
  (void)crew_rows(s, unnamed);
  // A verdict the person gave is not the checker's: nothing is kept.
  core::TurnEvent person = verdict;
  person.id = "c3";
  person.decided_by = "user";
  person.checker.reset();
  (void)crew_rows(s, person);
  EXPECT_EQ(s.approvals, 2u);

  core::TurnEvent call = event(core::TurnEventKind::ToolStart, R"({"path":"src/a.cpp"})");
  call.id = "c1";
  call.name = "read";
  EXPECT_EQ(crew_rows(s, call), StepChange::Added);
  EXPECT_TRUE(s.steps.back().starts_with("√ auto approved")) << s.steps.back();
  EXPECT_TRUE(s.steps.back().ends_with(" · [small-model]: reads the project")) << s.steps.back();
  call.id = "c2";
  (void)crew_rows(s, call);
  EXPECT_TRUE(s.steps.back().ends_with(" · [unknown model]: reads the project")) << s.steps.back();
  call.id = "c3";
  (void)crew_rows(s, call);
  EXPECT_TRUE(s.steps.back().starts_with("read ")) << s.steps.back();

  core::TurnEvent failed = event(core::TurnEventKind::ToolDone, "exit 2\nmore output");
  failed.name = "bash";
  failed.failed = true;
  (void)crew_rows(s, failed);
  EXPECT_EQ(s.steps.back(), "× bash: exit 2");
  core::TurnEvent steered = event(core::TurnEventKind::Steered, "look in src\nplease");
  (void)crew_rows(s, steered);
  EXPECT_EQ(s.steps.back(), "✉ you: look in src");

  ai::Usage u;
  u.input = 300;
  u.output = 1200;
  (void)crew_rows(s, core::TurnEvent::step_end(ai::StopReason::None, u));
  EXPECT_EQ(s.step_count, 1u);
  std::string text;
  subagent_usage_text(s, text, t0 + 2s);
  EXPECT_EQ(text, "1.5k tok · 600 tps · 2 approved");
  text.clear();
  subagent_usage_text(s, text, t0 + 999ms);
  EXPECT_EQ(text, "1.5k tok · 2 approved");
  s.usage.input = 999;
  s.usage.output = 0;
  s.approvals = 0;
  text.clear();
  subagent_usage_text(s, text, t0 + 5s);
  EXPECT_EQ(text, "999 tok");
  // A web search without a price leaves the spend partial.
  core::TurnEvent search = event(core::TurnEventKind::ToolDone);
  search.name = "web_search";
  (void)crew_rows(s, search);
  EXPECT_TRUE(s.usage.cost_partial);
}

TEST(SubagentSteps, TheFourHundredAndFirstRowDropsTheFirst) {
  App app = crew_app();
  (void)handle_event(app, TurnProgress{task_start("toolu_a", "scan")}, t0);
  for (int i = 0; i < 401; ++i) {
    core::TurnEvent call = event(core::TurnEventKind::ToolStart, "{}");
    call.id = "c" + std::to_string(i);
    call.name = "tool" + std::to_string(i);
    (void)handle_event(app, nested("toolu_a", call), t0);
  }
  const SubagentEntry& s = app.session.status_facts.subagents.entries[0];
  ASSERT_EQ(s.steps.size(), 400u);
  EXPECT_TRUE(s.steps.front().starts_with("tool1 ")) << s.steps.front();
  (void)handle_event(app, InputBytes{"/agents 1\r"}, t0);
  EXPECT_NE(pager_text(app).find("its steps\n  … 1 earlier\n  tool1 "), std::string::npos)
      << pager_text(app);
}

TEST(SubagentEnd, TheCancelSentenceWholeIsAStop) {
  const std::string cancel(core::kStoppedByPerson);
  struct Case {
    std::uint8_t before;
    bool failed;
    std::string text;
    std::uint8_t after;
  };
  const Case cases[] = {{0, true, cancel, 4},
                        {0, true, cancel.substr(0, cancel.size() - 1), 3},
                        {0, false, "done", 2},
                        {1, false, "done anyway", 4}};
  for (const Case& c : cases) {
    SubagentEntry s;
    s.state = c.before;
    s.started = t0;
    mark_subagent_ended(s, c.failed, c.text, t0 + 3s);
    EXPECT_EQ(s.state, c.after) << c.text;
    EXPECT_EQ(s.answer, c.text);
    EXPECT_EQ(s.ran, std::chrono::nanoseconds(3s));
  }
  SubagentEntry s;
  mark_subagent_ended(s, false, std::string(70'000, 'a'), t0);
  EXPECT_EQ(s.answer.size(), 65'536u + 4);
  EXPECT_TRUE(s.answer.ends_with("\n…"));
}

TEST(SubagentWindow, NumbersKeyLineAndAnswer) {
  App app = crew_app();
  for (const char* id : {"t1", "t2", "t3", "t4", "t5", "t6"})
    (void)handle_event(app, TurnProgress{task_start(id, std::string("job ") + id)}, t0);
  // Two old entries gone: the numbers stay.
  SubagentList& list = app.session.status_facts.subagents;
  list.entries.erase(list.entries.begin(), list.entries.begin() + 2);
  list.dropped = 2;
  (void)handle_event(app, InputBytes{"/agents 7\r"}, t0);
  EXPECT_NE(rows_text(app).find("there is no subagent 7: `/agents` — the list"), std::string::npos)
      << rows_text(app);
  EXPECT_FALSE(app.text.pager.open);

  app.screen.clock = t0 + 42s;
  (void)handle_event(app, InputBytes{"/agents 3\r"}, t0 + 42s);
  ASSERT_TRUE(app.text.pager.open);
  EXPECT_EQ(app.text.pager.title, "subagent 3 · general · job t3");
  ASSERT_GE(app.text.pager.lines.size(), 2u);
  EXPECT_EQ(app.text.pager.lines[0].text, " 3 ◐ general · job t3 · 42s");
  EXPECT_EQ(app.text.pager.lines[1].text,
            "   t writes to it · Delete stops it · its steps come on below as it takes them");
  EXPECT_NE(pager_text(app).find("the task\nlook around\n\nits steps\n  none yet\n"),
            std::string::npos)
      << pager_text(app);

  // Its steps come on while the window follows; its end shows its answer.
  app.screen.clock = t0 + 50s;
  (void)handle_event(app, nested("t3", event(core::TurnEventKind::Text, "reading")), t0 + 43s);
  EXPECT_NE(pager_text(app).find("  › reading\n"), std::string::npos) << pager_text(app);
  // A result's first lines go with its count; the whole of it is the answer.
  core::TurnEvent done = event(core::TurnEventKind::ToolDone);
  done.detail = "found it";
  done.preview = "found";
  done.id = "t3";
  done.name = "task";
  (void)handle_event(app, TurnProgress{done}, t0 + 50s);
  EXPECT_EQ(app.text.pager.lines[0].text, " 3 ● general · job t3 · 50s");
  EXPECT_TRUE(pager_text(app).ends_with("\nits answer\nfound it\n")) << pager_text(app);
  EXPECT_EQ(pager_text(app).find("t writes to it"), std::string::npos);
}

// A description the model wrote on several lines is named by its first line alone.
TEST(SubagentWindow, TheDescriptionIsItsFirstLine) {
  App app = crew_app();
  (void)handle_event(app, TurnProgress{task_start("toolu_a", R"(  look around\r\nsecond line)")},
                     t0);
  app.screen.clock = t0;
  (void)handle_event(app, InputBytes{"/agents 1\r"}, t0);
  ASSERT_TRUE(app.text.pager.open);
  EXPECT_EQ(app.text.pager.title, "subagent 1 · general · look around");
  ASSERT_FALSE(app.text.pager.lines.empty());
  EXPECT_EQ(app.text.pager.lines[0].text, " 1 ◐ general · look around · 0s");
}

// `/agents` names the subagents of the session and the types the model may start.
TEST(SubagentWindow, AgentsListsTheSubagentsAndTheTypes) {
  App app = crew_app();
  (void)handle_event(app, InputBytes{"/agents\r"}, t0);
  ASSERT_TRUE(app.text.pager.open);
  EXPECT_NE(pager_text(app).find("this session has no subagents yet\n\nthere are no subagents: "
                                 "the tasks go on their own\n"),
            std::string::npos)
      << pager_text(app);
  app.text.pager.open = false;
  core::AgentType explore, general;
  explore.name = "explore";
  explore.description = "Reconnaissance over the code";
  general.name = "general";
  app.workflows.runs.control.agent_types = {explore, general};
  (void)handle_event(app, TurnProgress{task_start("toolu_a", "scan")}, t0);
  (void)handle_event(app, InputBytes{"/agents\r"}, t0);
  ASSERT_TRUE(app.text.pager.open);
  EXPECT_NE(pager_text(app).find("\n\nthe subagent types (the model calls them, with the task "
                                 "tool):\n  explore — Reconnaissance over the code\n  general\n"),
            std::string::npos)
      << pager_text(app);
  EXPECT_NE(pager_text(app).find("1 · general · scan"), std::string::npos) << pager_text(app);
}

TEST(SubagentWindow, DeleteStopsItAndTWritesToIt) {
  App app = crew_app();
  (void)handle_event(app, TurnProgress{task_start("toolu_a", "scan")}, t0);
  (void)handle_event(app, InputBytes{"/agents 1\r"}, t0);
  ASSERT_TRUE(app.text.pager.open);
  (void)handle_event(app, InputBytes{"t"}, t0);
  EXPECT_FALSE(app.text.pager.open);
  EXPECT_EQ(app.line.input, "/agents 1 tell ");
  app.line.input.clear();
  app.line.cursor = 0;
  (void)handle_event(app, InputBytes{"/agents 1\r"}, t0);
  (void)handle_event(app, InputBytes{"\x1b[3~"}, t0);  // Delete
  EXPECT_TRUE(core::is_subagent_stopped(*app.agents.crew, "toolu_a"));
  EXPECT_EQ(app.session.status_facts.subagents.entries[0].state, 1);
  EXPECT_NE(app.text.pager.lines[0].text.find(" · stopping"), std::string::npos)
      << app.text.pager.lines[0].text;
  // A stopping subagent takes no letter: "t" finds in the window as any letter does.
  (void)handle_event(app, InputBytes{"t"}, t0);
  EXPECT_TRUE(app.text.pager.open);
}

TEST(SubagentWindow, ALetGoSubagentsStepsReachItsEntry) {
  App app = crew_app();
  (void)handle_event(app, TurnProgress{task_start("toolu_a", "scan")}, t0);
  // Let go: its call's result is the note that it works on in the background.
  (void)core::build_background_note(*app.agents.crew, "toolu_a", "scan");
  core::TurnEvent note = event(core::TurnEventKind::ToolDone, "note");
  note.id = "toolu_a";
  note.name = "task";
  (void)handle_event(app, TurnProgress{note}, t0);
  core::TurnEvent call = event(core::TurnEventKind::ToolStart, R"({"command":"make"})");
  call.id = "c1";
  call.name = "bash";
  // Its row's clock goes on between turns.
  app.screen.clock = t0;
  EXPECT_EQ(app_next_wakeup(app, t0), t0 + 1s);
  (void)handle_event(app, SubagentStep{"toolu_a", call}, t0 + 1s);
  const SubagentEntry& s = app.session.status_facts.subagents.entries[0];
  ASSERT_EQ(s.steps.size(), 1u);
  EXPECT_TRUE(s.steps[0].starts_with("bash ")) << s.steps[0];
  EXPECT_TRUE(s.status.starts_with("bash ")) << s.status;
  (void)handle_event(app, SubagentFinished{"toolu_a", "built", 2}, t0 + 2s);
  EXPECT_EQ(s.state, 2);
  EXPECT_EQ(s.answer, "built");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
