// The log and goal of a run: a new log or the continued one, what a continued log hands to
// the session and warns about, the goal from --goal, and the announced session id.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/run/session_run.h"
#include "core/child_env.h"
#include "core/session/store.h"
#include "platform/files.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace session = core::session;
using Vars = std::vector<platform::EnvPair>;

struct Project {
  test::TempDir dir;
  std::string cwd = (dir.path() / "project").string();
  platform::PairListEnv env{Vars{{"XDG_DATA_HOME", (dir.path() / "data").string()}}};
  std::string sessions() const {
    return platform::sessions_dir(*platform::data_dir(env), cwd).string();
  }
};

ai::Message text_message(ai::Role role, std::string text) {
  ai::Message m;
  m.role = role;
  m.items.push_back(ai::ContentItem::make_text(std::move(text)));
  return m;
}

// A log of two exchanges, written the way a run writes it.
std::string write_log(const Project& p) {
  platform::FakeClock clock;
  auto log = new_session_for_run(std::nullopt, false, p.env, p.cwd, "m@x", clock);
  EXPECT_TRUE(log.has_value());
  session::SessionRecorder& r = log->recorder;
  std::vector<ai::Message> h = {
      text_message(ai::Role::User, "hello"), text_message(ai::Role::Assistant, "hi"),
      text_message(ai::Role::User, "again"), text_message(ai::Role::Assistant, "yes")};
  EXPECT_TRUE(session::recorder_append(r, h, h.size()).has_value());
  EXPECT_TRUE(session::finish_session(r).has_value());
  std::string path = r.log->path;
  session::close_recorder(r);
  return path;
}

TEST(RunLog, NewContinuedOrNone) {
  Project p;
  platform::FakeClock clock;
  clock.set_wall_ns_for_tests(int64_t{1767225600} * 1'000'000'000);  // 2026-01-01 00:00:00 UTC
  auto fresh = new_session_for_run(std::nullopt, false, p.env, p.cwd, "m", clock);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->recorder.planned_path, p.sessions() + "/20260101-000000.jsonl");
  EXPECT_FALSE(fresh->loaded.has_value());
  // Nothing is written before the first record.
  EXPECT_FALSE(std::filesystem::exists(p.sessions()));

  EXPECT_FALSE(new_session_for_run(std::nullopt, true, p.env, p.cwd, "m").has_value());
  platform::PairListEnv no_data{Vars{}};
  EXPECT_FALSE(new_session_for_run(std::nullopt, false, no_data, p.cwd, "m").has_value());

  // --no-session with --continue reads nothing and writes nothing.
  std::string path = write_log(p);
  CliOptions o;
  o.continue_last = true;
  o.no_session = true;
  auto none = find_session_to_resume(o, p.env, p.cwd);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // A continued log: its conversation and id go into the session.
  o.no_session = false;
  auto found = find_session_to_resume(o, p.env, p.cwd);
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_TRUE(resumed_log_warnings(**found).empty());
  auto log = new_session_for_run(std::move(*found), false, p.env, p.cwd, "m");
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->recorder.log->path, path);
  core::AgentSession s;
  s.request.session_id = "stale";
  restore_session_state(s, log);
  ASSERT_EQ(s.conversation.history.size(), 4u);
  EXPECT_EQ(s.conversation.history[3].items[0].text, "yes");
  EXPECT_EQ(s.request.session_id, std::filesystem::path(path).stem().string());
  session::close_recorder(log->recorder);

  std::optional<RunLog> nothing;
  restore_session_state(s, nothing);
  EXPECT_EQ(s.request.session_id, "");
}

TEST(RunLog, DamagedRecordsAreCountedInTheWarning) {
  for (int damaged : {1, 3}) {
    Project p;
    std::string path = write_log(p);
    // A message's text turned into a number in place: the line still indexes, but no longer
    // reads as a record.
    std::string text = test::read_file(path);
    int left = damaged;
    for (std::string_view word : {"\"hi\"", "\"again\"", "\"yes\""}) {
      if (left-- == 0) break;
      size_t at = text.find(word);
      ASSERT_NE(at, std::string::npos);
      std::fill(text.begin() + at, text.begin() + at + word.size(), '7');
    }
    test::write_file(path, text);
    CliOptions o;
    o.continue_last = true;
    auto found = find_session_to_resume(o, p.env, p.cwd);
    ASSERT_TRUE(found.has_value() && found->has_value()) << (found ? "" : found.error());
    auto warnings = resumed_log_warnings(**found);
    ASSERT_EQ(warnings.size(), 1u) << (*found)->recorder.gaps;
    const std::string count =
        damaged == 1 ? "1 damaged record of" : std::to_string(damaged) + " damaged records of";
    EXPECT_EQ(warnings[0], path + ": " + count +
                               " the history no longer read and passed over; the rest is resumed");
    session::close_recorder((*found)->recorder);
  }
}

session::GoalState stored_goal(session::GoalRunState state, session::GoalStopKind stop,
                               uint32_t turns, uint32_t done) {
  session::GoalState g;
  g.text = "tests pass";
  g.state = state;
  g.stop = stop;
  g.turns = turns;
  g.done = done;
  g.trail.press = 2;
  g.trail.idle = 4;
  g.trail.blocked = {"x"};
  return g;
}

TEST(RunGoal, FromOptionsSettingsAndTheContinuedSession) {
  core::Settings settings;
  settings.goal_turns = 30;
  settings.goal_minutes = 90;
  settings.goal_dollars = 250;
  auto opts = [](std::optional<std::string> goal, std::optional<std::string> check,
                 std::optional<uint32_t> turns = {}) {
    CliOptions o;
    o.goal = std::move(goal);
    o.check = std::move(check);
    o.goal_turns = turns;
    return o;
  };
  session::LoadedSession without_goal;
  session::LoadedSession stopped;
  stopped.state.goal =
      stored_goal(session::GoalRunState::Stopped, session::GoalStopKind::Turns, 10, 10);
  session::LoadedSession looping;
  looping.state.goal =
      stored_goal(session::GoalRunState::Paused, session::GoalStopKind::Looping, 10, 2);
  session::LoadedSession met;
  met.state.goal = stored_goal(session::GoalRunState::Met, session::GoalStopKind::Resumed, 0, 3);

  struct Case {
    CliOptions options;
    const session::LoadedSession* loaded;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> refused = {
      {opts(std::nullopt, "make test"), nullptr, "--check needs --goal"},
      {opts("  ", std::nullopt), nullptr,
       "a goal needs its condition: `/goal all tests in crates/auth pass`"},
      {opts(std::string(4097, 'g'), std::nullopt), nullptr,
       "a goal is a condition, not a spec: at most 4 KiB"},
      {opts("resume", std::nullopt), nullptr,
       "--goal resume: the session has no goal (continue one with -c or -r)"},
      {opts(" resume ", std::nullopt), &without_goal,
       "--goal resume: the session has no goal (continue one with -c or -r)"},
      {opts("resume", std::nullopt), &stopped,
       "the goal stopped: its turns are spent — raise the limit first"},
      {opts("resume", std::nullopt), &met, "the goal is met already"},
  };
  for (const Case& c : refused) {
    auto g = goal_of_run(c.options, c.loaded, settings);
    ASSERT_FALSE(g.has_value()) << c.error;
    EXPECT_EQ(g.error(), c.error);
  }

  auto none = goal_of_run(CliOptions{}, nullptr, settings);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // --goal-turns replaces the setting; the other ceilings still come from the settings.
  auto fresh = goal_of_run(opts(std::string(4096, 'g'), "  ", 5), nullptr, settings);
  ASSERT_TRUE(fresh.has_value() && fresh->has_value());
  EXPECT_EQ((*fresh)->turns, 5u);
  EXPECT_EQ((*fresh)->minutes, 90u);
  EXPECT_EQ((*fresh)->cents, 250u);
  EXPECT_EQ((*fresh)->check, std::nullopt);
  EXPECT_EQ((*fresh)->state, session::GoalRunState::Running);

  // Raising the spent ceiling lets the stopped goal run again.
  auto raised = goal_of_run(opts("resume", " npm test ", 20), &stopped, settings);
  ASSERT_TRUE(raised.has_value() && raised->has_value()) << raised.error();
  EXPECT_EQ((*raised)->state, session::GoalRunState::Running);
  EXPECT_EQ((*raised)->turns, 20u);
  EXPECT_EQ((*raised)->check, "npm test");

  // A goal paused by the session's end resumes with its trail; the pause of a loop does not.
  auto resumed = goal_of_run(opts("resume", std::nullopt), &looping, settings);
  ASSERT_TRUE(resumed.has_value() && resumed->has_value());
  EXPECT_EQ((*resumed)->state, session::GoalRunState::Running);
  EXPECT_EQ((*resumed)->trail.press, 2);
  EXPECT_EQ((*resumed)->trail.blocked.size(), 1u);
}

TEST(RunAnnounce, KeepsTheIdUnlessTheSessionIsNamedOutside) {
  Project p;
  auto log = new_session_for_run(std::nullopt, false, p.env, p.cwd, "m");
  std::vector<std::string> told;
  PaneReporter reporter = [&](const std::string& project, const std::string& id, uint8_t kind) {
    told.push_back(fmt::format("{} {} {}", project, id, kind));
  };
  announce_run_session(&reporter, p.env, p.cwd, &log->recorder);
  const std::string id = session::session_id_of(log->recorder);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], p.cwd + " " + id + " 0");
  EXPECT_EQ(announced_session_id(), id);
  EXPECT_EQ(core::announced_session_id(), id);  // what a shell call passes on

  platform::PairListEnv named{Vars{{"VEXMOOR_SESSION", "outer"}}};
  announce_run_session(&reporter, named, p.cwd, nullptr);
  EXPECT_EQ(told.size(), 1u);
  EXPECT_EQ(announced_session_id(), id);
}

}  // namespace
}  // namespace vx::cli
