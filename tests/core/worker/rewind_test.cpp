// /rewind on the worker's side: the choices, the refusals, the journal moved
// back with a head record in a real log in a temporary directory (and left
// alone when the log was never begun), the files put back by the snapshot
// journal in each of its groups, and the report line's wording.
#include "core/worker/rewind.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/session/recorder.h"
#include "core/session/store.h"
#include "core/session/tree.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

ai::Message text(ai::Role role, std::string t) {
  ai::Message m;
  m.role = role;
  m.items.push_back(ai::ContentItem::make_text(std::move(t)));
  return m;
}

// "one", its answer, "two", its answer; a <todo> block and a tool result
// between them count as no message of the person.
std::vector<ai::Message> four_messages() {
  ai::Message results;
  results.items.push_back(ai::ContentItem::make_tool_result("t1", "ok", false));
  return {text(ai::Role::User, "one"),
          text(ai::Role::Assistant, "first answer"),
          text(ai::Role::User, "<todo>\n[]\n</todo>"),
          text(ai::Role::Assistant, "noted"),
          text(ai::Role::User, "two"),
          text(ai::Role::Assistant, "second answer")};
}

TEST(Rewind, ChoicesAndTheRefusalsOfNumbersThatNameNoMessage) {
  AgentSession s;
  EXPECT_TRUE(rewind_choices(s).empty());
  EXPECT_EQ(rewind_session(s, nullptr, std::nullopt).kind, UiEvent::Kind::RewindChoices);
  s.conversation.history = four_messages();
  const std::vector<RewindChoice> choices = rewind_choices(s);
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].text, "one");
  EXPECT_EQ(choices[1].position, 4u);
  for (uint64_t n : {0u, 3u}) {
    const UiEvent e = rewind_session(s, nullptr, n);
    EXPECT_EQ(e.kind, UiEvent::Kind::Notice);
    EXPECT_EQ(e.text, "rewind: there is no message " + std::to_string(n) +
                          " of yours; `/rewind` \xE2\x80\x94 the list");
  }
  EXPECT_EQ(s.conversation.history.size(), 6u);
}

TEST(Rewind, ALogNeverBegunGoesBackToTheFirstMessageOnlyWithoutTheJournal) {
  test::TempDir dir;
  AgentSession s;
  s.conversation.history = four_messages();
  session::SessionRecorder r =
      session::new_session_recorder((dir.path() / "s.jsonl").string(), "/p", "m");
  const UiEvent refused = rewind_session(s, &r, 2);
  EXPECT_EQ(refused.text,
            "rewind: the session's journal would not go back: the session's log holds no "
            "message 4 to go back to");
  EXPECT_EQ(s.conversation.history.size(), 6u);
  const UiEvent back = rewind_session(s, &r, 1);
  ASSERT_EQ(back.kind, UiEvent::Kind::Rewound) << back.text;
  EXPECT_EQ(back.prompt, "one");
  EXPECT_TRUE(s.conversation.history.empty());
  EXPECT_FALSE(r.log.has_value());
  EXPECT_EQ(back.text,
            "back to before your message 1: no file the model wrote since then \xC2\xB7 what bash "
            "changed stays as it is");
}

TEST(Rewind, TheJournalGoesBackWithAHeadRecordAndTheCommitsSinceAreNamed) {
  test::TempDir dir;
  const std::string path = (dir.path() / "s.jsonl").string();
  AgentSession s;
  s.conversation.history = four_messages();
  session::SessionRecorder r = session::new_session_recorder(path, "/p", "m");
  ASSERT_TRUE(session::recorder_append(r, s.conversation.history, 5));
  ASSERT_TRUE(session::record_commit(r, {"abc1234def", "a change", {"a.txt"}}));
  ASSERT_TRUE(session::recorder_append(r, s.conversation.history, 6));
  ASSERT_TRUE(session::sync_session_log(r));

  const UiEvent e = rewind_session(s, &r, 2);
  ASSERT_EQ(e.kind, UiEvent::Kind::Rewound) << e.text;
  EXPECT_EQ(e.text,
            "back to before your message 2: no file the model wrote since then \xC2\xB7 what bash "
            "changed stays as it is \xC2\xB7 abc1234 commit stays; `git reset --soft abc1234~1` "
            "brings it back");
  EXPECT_EQ(e.prompt, "two");
  EXPECT_EQ(s.conversation.history.size(), 4u);
  EXPECT_EQ(e.shown.size(), 4u);
  EXPECT_TRUE(r.commits.empty());
  ASSERT_TRUE(r.log && r.log->head);
  const uint32_t head = *r.log->head;
  EXPECT_EQ(r.log->entries.back().kind, session::kKindHead);

  // Going back to the same place again writes no second head record.
  s.conversation.history = four_messages();
  ASSERT_EQ(rewind_session(s, &r, 2).kind, UiEvent::Kind::Rewound);
  EXPECT_EQ(*r.log->head, head);

  // What is written next continues the new branch; read back, the log holds
  // the four messages and the new one.
  s.conversation.history.push_back(text(ai::Role::User, "two again"));
  ASSERT_TRUE(session::recorder_append(r, s.conversation.history, 5));
  ASSERT_TRUE(session::finish_session(r));
  session::close_recorder(r);
  auto resumed = session::resume_session_log(path);
  ASSERT_TRUE(resumed) << resumed.error().message;
  ASSERT_EQ(resumed->loaded.messages.size(), 5u);
  EXPECT_EQ(resumed->loaded.messages[4].items[0].text, "two again");
  EXPECT_EQ(resumed->loaded.messages[3].items[0].text, "noted");
}

// A message inside a compacted block: a shortened copy of the block takes
// its place, and the log read back holds the messages before it.
TEST(Rewind, AMessageInsideACompactedBlockShortensTheBlock) {
  test::TempDir dir;
  const std::string path = (dir.path() / "s.jsonl").string();
  AgentSession s;
  s.conversation.history = {text(ai::Role::User, "the summary"), text(ai::Role::User, "one"),
                            text(ai::Role::Assistant, "first answer"), text(ai::Role::User, "two"),
                            text(ai::Role::Assistant, "second answer")};
  s.conversation.history_starts_with_summary = true;
  session::SessionRecorder r = session::new_session_recorder(path, "/p", "m");
  session::LogRecord compact;
  compact.kind = session::RecordKind::Compact;
  compact.compact.push_back(session::LogRecord::summary("the summary"));
  for (session::RecordKind k :
       {session::RecordKind::Todo, session::RecordKind::Goal, session::RecordKind::Schedule}) {
    session::LogRecord state;
    state.kind = k;
    compact.compact.push_back(std::move(state));
  }
  compact.compact.push_back(session::LogRecord::model_change("m", ai::EffortLevel::Off));
  for (size_t i = 1; i < s.conversation.history.size(); ++i)
    compact.compact.push_back(session::LogRecord::of_message(s.conversation.history[i]));
  ASSERT_TRUE(session::record_compaction(r, compact, 5));
  s.conversation.history.push_back(text(ai::Role::User, "three"));
  s.conversation.history.push_back(text(ai::Role::Assistant, "third answer"));
  ASSERT_TRUE(session::recorder_append(r, s.conversation.history, 7));

  const UiEvent e = rewind_session(s, &r, 2);
  ASSERT_EQ(e.kind, UiEvent::Kind::Rewound) << e.text;
  EXPECT_EQ(e.prompt, "two");
  EXPECT_EQ(s.conversation.history.size(), 3u);
  EXPECT_TRUE(s.conversation.history_starts_with_summary);
  ASSERT_TRUE(session::finish_session(r));
  session::close_recorder(r);
  auto resumed = session::resume_session_log(path);
  ASSERT_TRUE(resumed) << resumed.error().message;
  ASSERT_EQ(resumed->loaded.messages.size(), 3u);
  EXPECT_EQ(resumed->loaded.messages[2].items[0].text, "first answer");
}

uint64_t hash_of(const std::string& t) {
  return XXH64(t.data(), t.size(), 0);
}

TEST(Rewind, FilesComeBackByGroup) {
  test::TempDir dir;
  const auto p = [&](const char* name) { return (dir.path() / name).string(); };
  test::write_file(p("edited.txt"), "before\n");
  test::write_file(p("touched.txt"), "before\n");
  test::write_file(p("big.txt"), std::string(64, 'x'));
  AgentSession s;
  s.tooling.working_dir = dir.path().string();
  s.services.snapshots = std::make_shared<SnapshotJournal>(32);
  std::vector<std::string> forgotten;
  s.services.forget_file_read = [&](const std::string& f) { forgotten.push_back(f); };
  s.conversation.history = four_messages();
  // The model's turn of message 2 (ordinal 1).
  SnapshotJournal& j = *s.services.snapshots;
  j.set_mark(1);
  auto write = [&](const char* name, const std::string& content) {
    j.snapshot_before_write(p(name));
    test::write_file(p(name), content);
    j.note_snapshot_after(p(name), hash_of(content));
  };
  write("created.txt", "new\n");
  write("edited.txt", "after\n");
  write("touched.txt", "after\n");
  write("big.txt", "small\n");
  test::write_file(p("touched.txt"), "the person's\n");
  // The list promises what the rewind does: two files go back, one too large
  // to have been kept is named, the one changed since is left out.
  EXPECT_EQ(rewind_choices(s)[1].changed, 2u);
  EXPECT_EQ(rewind_choices(s)[1].not_kept, std::vector<std::string>{"big.txt"});

  const UiEvent e = rewind_session(s, nullptr, 2);
  EXPECT_EQ(e.text,
            "back to before your message 2: restored edited.txt; removed created.txt; left "
            "touched.txt \xE2\x80\x94 changed since the model wrote them; could not bring back "
            "big.txt \xE2\x80\x94 too large to keep \xC2\xB7 what bash changed stays as it is");
  EXPECT_EQ(test::read_file(p("edited.txt")), "before\n");
  EXPECT_FALSE(std::filesystem::exists(p("created.txt")));
  EXPECT_EQ(test::read_file(p("touched.txt")), "the person's\n");
  EXPECT_EQ(forgotten, (std::vector<std::string>{p("edited.txt"), p("created.txt")}));
  EXPECT_TRUE(j.entries().empty());
}

TEST(Rewind, TheReportSaysWhyAWriteBackFailedAndNamesSeveralCommits) {
  RewindFilesReport files;
  files.failed = {"/p/a.txt: Permission denied"};
  const std::vector<session::CommitRecord> commits = {{"1111111aaaa", "x", {}},
                                                      {"2222222bbbb", "y", {}}};
  EXPECT_EQ(rewind_report(3, files, commits, "/p"),
            "back to before your message 3: could not write back a.txt: Permission denied "
            "\xC2\xB7 what bash changed stays as it is \xC2\xB7 1111111, 2222222 commits stay; "
            "`git reset --soft 1111111~1` brings them back");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
