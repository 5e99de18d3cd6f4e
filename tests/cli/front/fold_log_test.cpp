// A fold recorded in the session log: resuming the log gives back the
// summary, the kept messages and what came after, nothing older.
#include "cli/restart/fold_log.h"

#include <gtest/gtest.h>

#include "core/session/store.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace session = core::session;

ai::Message text_message(ai::Role role, std::string text) {
  return {role, {ai::ContentItem::make_text(std::move(text))}};
}

std::string text_of(const ai::Message& m) {
  std::string out;
  for (const auto& item : m.items) out += item.text;
  return out;
}

TEST(FoldLog, ResumeStartsFromTheRecordedFold) {
  test::TempDir dir;
  const std::string path = (dir.path() / "20260101-000000.jsonl").string();
  {
    session::SessionRecorder r =
        session::new_session_recorder(path, dir.path().string(), "deepseek-chat@deepseek");
    core::AgentSession s;
    s.conversation.history = {text_message(ai::Role::User, "old question"),
                              text_message(ai::Role::Assistant, "old answer"),
                              text_message(ai::Role::User, "kept question")};
    LogFoldRecorder fold(r, s);
    ASSERT_TRUE(fold.check_history_loaded());
    ASSERT_TRUE(fold.sync_history(s.conversation.history));
    EXPECT_FALSE(fold.sync_history(std::vector<ai::Message>(s.conversation.history)))
        << "not the session's";
    ASSERT_TRUE(fold.append_compact(
        "SUMMARY", std::span<const ai::Message>(s.conversation.history).subspan(2)));
    s.conversation.history = {text_message(ai::Role::User, "SUMMARY"), s.conversation.history[2],
                              text_message(ai::Role::Assistant, "new answer")};
    auto appended =
        session::recorder_append(r, s.conversation.history, s.conversation.history.size());
    ASSERT_TRUE(appended) << appended.error().message;
    ASSERT_TRUE(session::finish_session(r));
    session::close_recorder(r);
  }
  auto resumed = session::resume_session_log(path);
  ASSERT_TRUE(resumed.has_value()) << resumed.error().message;
  const auto& messages = resumed->loaded.messages;
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(text_of(messages[0]), "SUMMARY");
  EXPECT_EQ(text_of(messages[1]), "kept question");
  EXPECT_EQ(text_of(messages[2]), "new answer");
  EXPECT_TRUE(resumed->loaded.summarized);
  EXPECT_EQ(resumed->loaded.state.model, "deepseek-chat@deepseek");
}

// A log resumed and folded before any turn: the snapshot holds the model and effort the
// session runs on now, not those the log recorded last nor the meta record's.
TEST(FoldLog, AFoldBeforeTheFirstTurnRecordsTheSessionsModel) {
  test::TempDir dir;
  const std::string path = (dir.path() / "20260101-000000.jsonl").string();
  {
    session::SessionRecorder r =
        session::new_session_recorder(path, dir.path().string(), "claude-opus-5@anthropic");
    session::note_session_model(r, "claude-opus-5@anthropic", ai::EffortLevel::Low);
    const std::vector<ai::Message> history = {text_message(ai::Role::User, "question"),
                                              text_message(ai::Role::Assistant, "answer")};
    ASSERT_TRUE(session::recorder_append(r, history, history.size()));
    ASSERT_TRUE(session::finish_session(r));
    session::close_recorder(r);
  }
  struct Case {
    std::string model;
    ai::EffortLevel effort;
  };
  for (const Case& c : {Case{"claude-opus-5", ai::EffortLevel::High},
                        Case{"claude-sonnet-5", ai::EffortLevel::Medium}}) {
    {
      auto resumed = session::resume_session_log(path);
      ASSERT_TRUE(resumed.has_value()) << resumed.error().message;
      core::AgentSession s;
      s.conversation.history = resumed->loaded.messages;
      s.choice.model = c.model;
      s.choice.account = "anthropic";
      s.choice.effort = c.effort;
      LogFoldRecorder fold(resumed->recorder, s);
      ASSERT_TRUE(fold.sync_history(s.conversation.history));
      ASSERT_TRUE(fold.append_compact("SUMMARY", {}));
      ASSERT_TRUE(session::finish_session(resumed->recorder));
      session::close_recorder(resumed->recorder);
    }
    auto again = session::resume_session_log(path);
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(again->loaded.state.model, c.model + "@anthropic");
    EXPECT_EQ(again->loaded.state.effort, c.effort) << c.model;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
