// The session facts around the input box: the status line's segments on the
// goal, schedules, letters, speed tier, rotation and the answer's pace; the
// subagent rows; the sidebar's goal, queue, jobs, schedule, index and MCP
// sections.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/agent_session.h"
#include "core/catalog/catalog.h"
#include "core/schedule/list.h"
#include "core/session/schedule_record.h"
#include "core/turn/event.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "tools/shell/jobs.h"
#include "tui/agents/subagent_rows.h"
#include "tui/app/app.h"
#include "tui/app/event.h"
#include "tui/app/state.h"
#include "tui/main/sidebar.h"
#include "tui/main/status.h"
#include "tui/main/status_facts.h"
#include "tui/main/stream_pace.h"
#include "tui/schedule/schedule.h"
#include "tui/services/peer_letters.h"
#include "tui/term/fold.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

App facts_app(std::uint16_t columns = 200) {
  std::vector<platform::EnvPair> env{{"NO_COLOR", "1"}};
  platform::PairListEnv lookup(std::move(env));
  AppOptions options;
  options.columns = columns;
  options.rows = 30;
  options.account = "anthropic";
  options.model = "claude-x";
  App app = new_app(options, lookup);
  app.furniture.sidebar_mode = 0;
  app.screen.clock = platform::MonoTime(100s);
  return app;
}

std::string status_of(App& app) {
  refresh_status_facts(app);
  std::string row;
  status_line(app, row);
  return row;
}

core::TurnEvent event(core::TurnEventKind kind, std::string id = {}, std::string name = {},
                      std::string text = {}) {
  core::TurnEvent e;
  e.kind = kind;
  e.id = std::move(id);
  e.name = std::move(name);
  e.text = std::move(text);
  return e;
}

core::TurnEvent nested(std::string id, core::TurnEvent inner) {
  core::TurnEvent e = event(core::TurnEventKind::Nested, std::move(id));
  e.inner = std::make_shared<const core::TurnEvent>(std::move(inner));
  return e;
}

TEST(StatusSegments, GoalAutoScheduleLettersTierAndRotationInTheirOrder) {
  App app = facts_app();
  const std::string head = "claude-x@anthropic · ready";
  const std::string hint = " · Ctrl+P commands · F1 keys";
  EXPECT_EQ(status_of(app), head + hint);
  core::session::GoalState goal;
  goal.text = "make the tests pass";
  goal.done = 2;
  app.ultra.auto_turns.goal = goal;
  app.ultra.auto_turns.off = true;
  app.session.status_facts.letters = {1, 0, 0, 3, 3};
  app.session.status_facts.rotation = {"other@x", "claude-x@anthropic"};
  app.session.status_facts.speed_word = "stale";  // worked out again, as on connecting
  app.session.status_facts.speed_for.clear();
  EXPECT_EQ(status_of(app),
            head + " · goal 2 · auto off · ⊠ 1 · peer turns ran out" + " · rotation 2/2" + hint);
  // A paused goal says so; letters held for the person follow.
  app.session.status_facts.letters = {1, 1, 2, 0, std::nullopt};
  app.ultra.auto_turns.goal->state = core::session::GoalRunState::Paused;
  app.ultra.auto_turns.off = false;
  EXPECT_EQ(status_of(app), head + " · goal paused · ⊠ 4 held · rotation 2/2" + hint);
  // A speed tier the model takes is named after the effort.
  App fast = facts_app();
  fast.session.model = "claude-opus-4-8";
  fast.session.status_facts.service_tier = "priority";
  fast.session.status_facts.catalog = std::make_shared<const core::ModelCatalog>();
  EXPECT_EQ(status_of(fast), "claude-opus-4-8@anthropic · ready · fast" + hint);
  fast.session.status_facts.service_tier = "ultrafast";  // not for this provider
  fast.session.model = "claude-opus-4-9";
  EXPECT_EQ(status_of(fast), "claude-opus-4-9@anthropic · ready" + hint);
  // The goal and the schedule live in the sidebar when it is on screen.
  App side = facts_app(140);
  side.furniture.sidebar_mode = 3;
  side.ultra.auto_turns.goal = goal;
  ASSERT_TRUE(sidebar_on_screen(side));
  EXPECT_EQ(status_of(side), head + hint);
  // While recall is open the line is the query, not a message to queue.
  app.turn.run_state = RunState::Working;
  app.line.input = "more";
  EXPECT_NE(status_of(app).find("Enter queue"), std::string::npos);
  app.line.recall.open = true;
  EXPECT_EQ(status_of(app).find("Enter queue"), std::string::npos);
}

// With `peer_turns` unset the gate still stops letters after its default ceiling: the
// status line says they ran out then, and not a turn earlier.
TEST(StatusSegments, AnUnsetPeerTurnsRunsOutAtTheDefaultCeiling) {
  App app = facts_app();
  auto link = std::make_shared<PeerLink>();
  link->inbox = std::make_shared<core::PeerInbox>();
  app.services.peers = link;
  app.session.status_facts.letters.taken = 1;
  app.services.peer_turns_in_row = 19;
  EXPECT_EQ(status_of(app).find("peer turns ran out"), std::string::npos);
  app.services.peer_turns_in_row = 20;
  EXPECT_NE(status_of(app).find("⊠ 1 · peer turns ran out"), std::string::npos);
}

TEST(StatusSegments, ScheduleSummaryNamesTheNextArmedEntry) {
  using Entry = core::session::ScheduleEntry;
  std::vector<Entry> list(3);
  list[0].when.kind = core::session::ScheduleWhen::Kind::Every;
  list[0].next = 1000 + 3600;
  list[1].remind = true;
  list[1].next = 1000 + 90;
  list[2].state = Entry::State::Paused;
  list[2].next = 1000 + 5;
  std::string out;
  schedule_summary(list, 1000, out);
  EXPECT_EQ(out, "remind in 1m");
  list[1].next = 999;
  schedule_summary(list, 1000, out);
  EXPECT_EQ(out, "remind now");
  list[1].state = Entry::State::Done;
  schedule_summary(list, 1000, out);
  EXPECT_EQ(out, "every in 1h");
  list[0].state = Entry::State::Expired;
  schedule_summary(list, 1000, out);
  EXPECT_EQ(out, "");
}

// The time to first token and the speed, live while the answer streams, then
// the provider's count; the mean shows once it differs from the last by more
// than a tenth.
TEST(StatusSegments, TheAnswersPaceLiveAndAfter) {
  App app = facts_app();
  const platform::MonoTime t0(100s);
  app.turn.turn_start = t0;
  follow_turn_facts(app, event(core::TurnEventKind::Thinking, {}, {}, std::string(400, 'x')),
                    t0 + 500ms);
  // No figure in the first second: one piece tells no pace.
  app.screen.clock = t0 + 1400ms;
  EXPECT_EQ(status_of(app).find(" tps"), std::string::npos) << status_of(app);
  // 400 bytes are about 100 tokens, in one second; the figure is taken once a second, so
  // it stays between the pieces of that second.
  follow_turn_facts(app, event(core::TurnEventKind::Text, {}, {}, std::string(40, 'y')),
                    t0 + 1500ms);
  EXPECT_NE(status_of(app).find(" · ~100 tps · ttft 0.5s"), std::string::npos) << status_of(app);
  follow_turn_facts(app, event(core::TurnEventKind::Text, {}, {}, std::string(4000, 'y')),
                    t0 + 1900ms);
  app.screen.clock = t0 + 1950ms;
  EXPECT_NE(status_of(app).find(" · ~100 tps · ttft 0.5s"), std::string::npos) << status_of(app);
  core::TurnEvent end = event(core::TurnEventKind::StepEnd);
  end.usage.output = 300;
  follow_turn_facts(app, end, t0 + 2500ms);
  EXPECT_NE(status_of(app).find(" · 150 tps · ttft 0.5s"), std::string::npos) << status_of(app);
  // The step's calls ran for a second; the next answer starts 50 ms after them.
  follow_turn_facts(app, event(core::TurnEventKind::ToolDone, "t1"), t0 + 3500ms);
  follow_turn_facts(app, event(core::TurnEventKind::Text, {}, {}, "ok"), t0 + 3550ms);
  end.usage.output = 0;
  follow_turn_facts(app, end, t0 + 4550ms);
  end_turn_facts(app, t0 + 4600ms);
  EXPECT_NE(status_of(app).find(" · ~1 tps · ttft 50ms (avg 0.2s)"), std::string::npos)
      << status_of(app);
}

TEST(SubagentRows, FollowedFromTheTaskCallsEvents) {
  App app = facts_app();
  const platform::MonoTime t0(100s);
  follow_turn_facts(app,
                    event(core::TurnEventKind::ToolStart, "c1", "task",
                          R"({"subagent_type":"explore","description":"find the parser"})"),
                    t0);
  follow_turn_facts(
      app, event(core::TurnEventKind::ToolStart, "c2", "task", R"({"description":"second"})"), t0);
  follow_turn_facts(
      app,
      nested("c1", event(core::TurnEventKind::ToolStart, "x", "read", R"({"path":"src/a.cpp"})")),
      t0 + 1s);
  follow_turn_facts(app, nested("c1", event(core::TurnEventKind::Text, {}, {}, "Found it\n")),
                    t0 + 1s);
  follow_turn_facts(app, event(core::TurnEventKind::ToolDone, "c2", "task"), t0 + 2s);
  const SubagentList& list = app.session.status_facts.subagents;
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[1].type, "general");
  EXPECT_EQ(list.entries[1].state, 2);
  std::size_t pos = 0, number = 0;
  const auto live = next_live_subagent(list, pos, number);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->entry->id, "c1");
  EXPECT_FALSE(next_live_subagent(list, pos, number));
  SubagentRowContext ctx;
  ctx.now = t0 + 3s + 250ms;  // phase 2 of the bar
  ctx.width = 80;
  std::string row;
  subagent_row(*live->entry, ctx, {}, live->entry->status, subagent_last_line(*live->entry), row);
  EXPECT_EQ(row, "▱▱▰▱ ▶ explore · find the parser · 3s · read src/a.cpp ‹ Found it");
  // Under 40 columns the bar has two cells and the tail gives way.
  ctx.width = 30;
  row.clear();
  subagent_row(*live->entry, ctx, {}, live->entry->status, subagent_last_line(*live->entry), row);
  EXPECT_EQ(row, "▱▰ ▶ explore · find t… · 3s");
  EXPECT_LE(styled_width(row), 30u);
  // The turn's end stops what did not report.
  end_turn_facts(app, t0 + 4s);
  EXPECT_EQ(list.entries[0].state, 4);
  EXPECT_EQ(list.entries[0].ran, 4s);
}

std::vector<std::string> sidebar_text(const SidebarModel& m, std::size_t width = 30) {
  const Theme theme = facts_app().screen.theme;
  SidebarRows rows;
  (void)render_sidebar(m, theme, width, 60, false, false, rows);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < rows.count; ++i) {
    EXPECT_LE(styled_width(rows.rows[i]), width) << rows.rows[i];
    out.push_back(rows.rows[i]);
  }
  return out;
}

bool has_row(const std::vector<std::string>& rows, std::string_view row) {
  for (const auto& r : rows)
    if (r == row) return true;
  return false;
}

TEST(SidebarSections, GoalQueueJobsScheduleIndexAndMcpFromTheApp) {
  App app = facts_app(140);
  core::session::GoalState goal;
  goal.text = "a goal whose text is longer than the column";
  goal.done = 3;
  goal.turns = 10;
  app.ultra.auto_turns.goal = goal;
  app.turn.queue.push_back({"first queued\nsecond line", {}});
  app.turn.steer.push_back("steer this");
  app.jobs.table = std::make_shared<tools::JobTable>();
  app.jobs.table->jobs.emplace_back().command = "make -j8";
  app.jobs.table->jobs.back().started = *app.screen.clock - 12s;
  auto& done = app.jobs.table->jobs.emplace_back();
  done.command = "false";
  done.ended = *app.screen.clock;
  done.exit_code_known = true;
  done.exit_code = 1;
  app.session.status_facts.mcp_names = {"files"};
  SidebarModel m;
  build_sidebar_model(app, m);
  m.index = SidebarIndex{1, false, 40, 100, {}};
  const auto rows = sidebar_text(m);
  for (const char* want :
       {"Goal running", "a goal whose text is longer t…", "▰▰▰▱▱▱▱▱▱▱ turn 3/10", "Queue 2",
        "⏎ steer this", "⏎ first queued", "Jobs 2", "▸ make -j8 · 12s", "× false · exit 1",
        "Index building 40%", "MCP 1", "◆ files"})
    EXPECT_TRUE(has_row(rows, want)) << want;
  // Without data a section is not there; the sections keep their order.
  SidebarModel bare;
  build_sidebar_model(facts_app(140), bare);
  for (const auto& r : sidebar_text(bare))
    for (const char* gone : {"Goal", "Queue", "Jobs", "Schedule", "Index", "MCP", "Workflow"})
      EXPECT_FALSE(r.starts_with(gone)) << r;
  std::size_t goal_at = 0, index_at = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] == "Goal running") goal_at = i;
    if (rows[i] == "Index building 40%") index_at = i;
  }
  EXPECT_LT(goal_at, index_at);
  // A built index shows its file count and its size, one file in the singular.
  struct Built {
    std::uint32_t files;
    std::uint64_t bytes;
    const char* row;
  };
  for (const Built& b : {Built{12345, uint64_t{3} << 20, "12.3k files · 3 MiB"},
                         Built{1, 400, "1 file · 400 bytes"}}) {
    SidebarModel built = m;
    built.index = SidebarIndex{2, false, 0, 0, {}, b.files, b.bytes};
    const auto built_rows = sidebar_text(built);
    EXPECT_TRUE(has_row(built_rows, "Index ready")) << testing::PrintToString(built_rows);
    EXPECT_TRUE(has_row(built_rows, b.row)) << testing::PrintToString(built_rows);
  }
  // A changed queue changes the hash the layout is kept by.
  std::string scratch;
  const std::uint64_t before = sidebar_model_hash(m, app.screen.theme, scratch);
  m.queue[0] = "changed";
  EXPECT_NE(sidebar_model_hash(m, app.screen.theme, scratch), before);
}

// The sidebar's schedules: glyph, id and prompt on one line, then the state of a paused one
// or the fire time, then the last run's mark with what it cost; armed ones first, soonest
// first, paused ones after. A click on a row opens the schedule that row shows.
TEST(SidebarSections, ScheduleRowsInTheirOrderWithTimeAndLastRun) {
  using Entry = core::session::ScheduleEntry;
  App app = facts_app(140);
  app.schedules.handle = std::make_shared<core::schedule::ScheduleHandle>();
  const std::int64_t far = 4'102'444'800;  // 2100-01-01
  {
    auto& entries = app.schedules.handle->list.entries;
    entries.resize(4);
    entries[0].id = "s1";
    entries[0].state = Entry::State::Paused;
    entries[0].prompt = "p";
    entries[1].id = "s2";
    entries[1].when.kind = core::session::ScheduleWhen::Kind::Every;
    entries[1].prompt = "say\n  hello";
    entries[1].next = far + 7200;
    entries[1].history.push_back({0, 0, 1, "", 1234, 0});
    entries[2].id = "s3";
    entries[2].when.kind = core::session::ScheduleWhen::Kind::At;
    entries[2].remind = true;
    entries[2].prompt = "drink water";
    entries[2].next = far;
    entries[2].history.push_back({0, 0, 0, "", 0, 0});
    entries[3].id = "s4";
    entries[3].state = Entry::State::Done;
  }
  const std::int64_t now = platform::system_clock().wall_ns() / 1'000'000'000;
  const auto at = [&](std::int64_t t) {
    return core::schedule::format_fire_time(t, core::local_zone(), now);
  };
  SidebarModel m;
  build_sidebar_model(app, m);
  const auto rows = sidebar_text(m, 60);
  std::vector<std::string> shown;
  for (const auto& r : rows)
    if (r.starts_with("◷") || r.starts_with("↻")) shown.push_back(r);
  EXPECT_EQ(shown, (std::vector<std::string>{"◷ s3 drink water · " + at(far),
                                             "↻ s2 say hello · " + at(far + 7200) + " · √ $12.34",
                                             "◷ s1 p · paused"}))
      << testing::PrintToString(rows);
  EXPECT_EQ(waiting_schedule_id(app.schedules, 0), "s3");
  EXPECT_EQ(waiting_schedule_id(app.schedules, 2), "s1");
  EXPECT_EQ(waiting_schedule_id(app.schedules, 3), "");
}

// The other sessions the peer thread last told of: one row each with its
// state and what it is doing, cut to the column; the peer list event itself
// fills them, and a change of what a peer does changes the layout's hash.
TEST(SidebarSections, PeersShowTheirStateAndWhatTheyAreDoing) {
  App app = facts_app(140);
  app.services.peers = std::make_shared<PeerLink>();
  PeerList list;
  core::PeerRecord& api = list.peers.emplace_back();
  api.name = "api";
  api.state = core::PeerState::Busy;
  api.doing = "fix the failing parser tests\tnow";
  core::PeerRecord& web = list.peers.emplace_back();
  web.name = "web~main";
  core::PeerRecord& ops = list.peers.emplace_back();
  ops.name = "ops";
  ops.state = core::PeerState::Blocked;
  (void)handle_event(app, std::move(list), *app.screen.clock);
  SidebarModel m;
  build_sidebar_model(app, m);
  m.git.reset();
  SidebarRows rows_of;
  (void)render_sidebar(m, app.screen.theme, 30, 60, false, false, rows_of);
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < rows_of.count; ++i) {
    if (rows_of.tags[i].kind == 22 || rows_of.tags[i].kind == 23) rows.push_back(rows_of.rows[i]);
    EXPECT_LE(styled_width(rows_of.rows[i]), 30u) << rows_of.rows[i];
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"Peers 3", "● api · busy · fix the failin…",
                                            "○ web~main · idle", "● ops · blocked"}));
  std::string scratch;
  const std::uint64_t before = sidebar_model_hash(m, app.screen.theme, scratch);
  m.peers[0].doing = "something else";
  EXPECT_NE(sidebar_model_hash(m, app.screen.theme, scratch), before);
  // No peer: no section.
  app.services.peers->shown.clear();
  SidebarModel bare;
  build_sidebar_model(app, bare);
  for (const auto& r : sidebar_text(bare)) EXPECT_FALSE(r.starts_with("Peers")) << r;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
