// The end-of-run write of a session log: new messages, then a todo or goal
// record only when it changed, read back as a continued session sees them.
#include "core/goal/log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

TEST(GoalLogWrite, WritesWhatChangedAndReadsBack) {
  test::TempDir dir;
  const std::string path = (dir.path() / "s.jsonl").string();
  std::vector<ai::Message> history{{ai::Role::User, {ai::ContentItem::make_text("hi")}}};
  session::GoalState goal;
  goal.text = "tests pass";
  goal.turns = 3;
  {
    session::SessionRecorder r = session::new_session_recorder(path, dir.path().string(), "m");
    ASSERT_TRUE(goal_log_write(r, history, "[]", goal));
    const auto size = std::filesystem::file_size(path);
    // Nothing changed: nothing is written.
    ASSERT_TRUE(goal_log_write(r, history, "[]", goal));
    ASSERT_TRUE(goal_log_write(r, history, "[]", std::nullopt));
    EXPECT_EQ(std::filesystem::file_size(path), size);

    history.push_back({ai::Role::Assistant, {ai::ContentItem::make_text("done")}});
    goal.state = session::GoalRunState::Met;
    goal.done = 2;
    ASSERT_TRUE(goal_log_write(
        r, history, R"([{"id":1,"text":"run the tests","state":"done","by":"model"}])", goal));
    session::close_recorder(r);
  }
  auto resumed = session::resume_session_log(path);
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_EQ(resumed->loaded.messages.size(), 2u);
  ASSERT_TRUE(resumed->loaded.state.goal);
  EXPECT_TRUE(session::goal_record_equal(*resumed->loaded.state.goal, goal));
  EXPECT_NE(resumed->loaded.state.todo_json.find("run the tests"), std::string::npos);
}

// A goal removed between turns is recorded as gone, once, and its goal.log emptied; a
// continued session has no goal.
TEST(GoalLogWrite, ARemovedGoalIsRecordedGone) {
  test::TempDir dir;
  const std::string path = (dir.path() / "s.jsonl").string();
  std::vector<ai::Message> history{{ai::Role::User, {ai::ContentItem::make_text("hi")}}};
  session::GoalState goal;
  goal.text = "zz.txt exists";
  goal.trail.log.push_back(session::GoalTurnEntry{});
  goal.trail.log.back().turn = 1;
  goal.trail.log.back().h = "missing";
  {
    session::SessionRecorder r = session::new_session_recorder(path, dir.path().string(), "m");
    ASSERT_TRUE(goal_log_write_current(r, history, "[]", goal));
    const auto notes = goal_log_path(path);
    // The file keeps the entry's fields as they are: the empty result and outcome stay empty.
    EXPECT_EQ(test::read_file(notes), "#1 missing \xE2\x86\x92  \xC2\xB7 \n");
    ASSERT_TRUE(goal_log_write_current(r, history, "[]", std::nullopt));
    EXPECT_EQ(std::filesystem::file_size(notes), 0u);
    const auto size = std::filesystem::file_size(path);
    ASSERT_TRUE(goal_log_write_current(r, history, "[]", std::nullopt));
    EXPECT_EQ(std::filesystem::file_size(path), size);
    session::close_recorder(r);
  }
  auto resumed = session::resume_session_log(path);
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_FALSE(resumed->loaded.state.goal);
}

TEST(GoalLogWrite, AnUnwritableLogIsAnError) {
  test::TempDir dir;
  test::write_file(dir.path() / "blocked", "");
  session::SessionRecorder r = session::new_session_recorder(
      (dir.path() / "blocked" / "s.jsonl").string(), dir.path().string(), "m");
  session::GoalState goal;
  goal.text = "x";
  EXPECT_FALSE(goal_log_write(r, {}, "[]", goal));
  session::close_recorder(r);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
