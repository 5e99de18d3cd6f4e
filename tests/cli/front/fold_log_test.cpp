// A fold recorded in the session log: resuming the log gives back the
// summary, the kept messages and what came after, nothing older.
#include <gtest/gtest.h>

#include "cli/restart/fold_log.h"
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

}  // namespace
}  // namespace vx::cli
