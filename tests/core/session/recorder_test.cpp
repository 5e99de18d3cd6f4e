// The recorder on real files: what a run leaves in the log, resuming it, the
// branch loader's repairs, and the catalogue it feeds.
#include "core/session/recorder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/session/catalog.h"
#include "core/session/export.h"
#include "core/session/load.h"
#include "core/session/repair.h"
#include "core/session/tree.h"
#include "support/temp_home.h"

namespace vx::core::session {
namespace VX_UNITY_ID {

using test::read_file;
using test::TempDir;
using test::write_file;

ai::Message text_msg(ai::Role role, std::string t) {
  ai::Message m;
  m.role = role;
  m.items.push_back(ai::ContentItem::make_text(std::move(t)));
  return m;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::string text = read_file(path), cur;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  return out;
}

TEST(SessionRecorder, RecordsARunAndResumesIt) {
  TempDir d;
  const std::string dir = (d.path() / "sessions" / "0123456789abcdef").string();
  const std::string path = dir + "/20260101-000000.jsonl";
  {
    auto r = new_session_recorder(path, "/work", "m1");
    ASSERT_TRUE(finish_session(r));
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "nothing appended, nothing created";

    std::vector<ai::Message> conv{text_msg(ai::Role::User, "fix the tests"),
                                  text_msg(ai::Role::Assistant, "done")};
    note_session_model(r, "m1", ai::EffortLevel::High);
    add_reply_usage(r, PricedUsage{std::nullopt, 10, 5});
    add_reply_usage(r, PricedUsage{std::nullopt, UINT64_MAX, 1});
    ASSERT_TRUE(recorder_append(r, conv, 2));
    conv.push_back(text_msg(ai::Role::User, "and again"));
    ASSERT_TRUE(recorder_append(r, conv, 3));  // same model: no second model record
    note_session_model(r, "m1", ai::EffortLevel::Low);
    conv.push_back(text_msg(ai::Role::Assistant, "again done"));
    ASSERT_TRUE(recorder_append(r, conv, 4));
    ASSERT_TRUE(record_commit(r, CommitRecord{"abc", "fix", {"a.cpp"}}));
    ASSERT_TRUE(sync_session_log(r));
    ASSERT_TRUE(finish_session(r));
  }
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto lines = lines_of(path);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_NE(lines[0].find("\"kind\":\"meta\",\"cwd\":\"/work\",\"model\":\"m1\""),
            std::string::npos);
  EXPECT_NE(lines[1].find("\"parent\":1,"), std::string::npos);
  EXPECT_NE(lines[1].find("\"kind\":\"model\",\"model\":\"m1\",\"effort\":\"high\""),
            std::string::npos);
  EXPECT_EQ(lines[2].find("usage"), std::string::npos) << "usage never lands on a user message";
  EXPECT_NE(lines[3].find(",\"usage\":{\"in\":18446744073709551615,\"out\":6}}"),
            std::string::npos);
  EXPECT_NE(lines[5].find("\"effort\":\"low\""), std::string::npos);
  EXPECT_NE(lines[7].find("\"kind\":\"commit\",\"commit\":{\"sha\":\"abc\""), std::string::npos);

  auto resumed = resume_session_log(path);
  ASSERT_TRUE(resumed) << resumed.error().message;
  const auto& loaded = resumed->loaded;
  ASSERT_EQ(loaded.messages.size(), 4u);
  EXPECT_EQ(loaded.messages[3].items[0].text, "again done");
  EXPECT_EQ(loaded.state.model, "m1");
  EXPECT_EQ(loaded.state.effort, ai::EffortLevel::Low);
  ASSERT_EQ(resumed->recorder.commits.size(), 1u);
  EXPECT_EQ(resumed->recorder.commits[0].first, 4u);
  EXPECT_EQ(resumed->recorder.cwd, "/work");
  EXPECT_EQ(resumed->recorder.recorded, 4u);
  EXPECT_EQ(loaded.breaks, 0u);

  auto cat = refresh_catalog(dir, 10, false);
  ASSERT_EQ(cat.size(), 1u);
  EXPECT_EQ(cat[0].title, "fix the tests");
  EXPECT_EQ(cat[0].asked, "and again");
  EXPECT_EQ(cat[0].answered, "again done");
  EXPECT_EQ(cat[0].model, "m1");
  EXPECT_EQ(cat[0].requests, 2u);
  EXPECT_EQ(cat[0].records, 8u);
  EXPECT_EQ(most_recent_session(dir), path);
}

TEST(SessionRecorder, FinishTwiceUpdatesTheCatalogueOnce) {
  TempDir d;
  const std::string path = (d.path() / "20260101-000000.jsonl").string();
  auto r = new_session_recorder(path, "/w", "m");
  std::vector<ai::Message> conv{text_msg(ai::Role::User, "hi")};
  ASSERT_TRUE(recorder_append(r, conv, 1));
  ASSERT_TRUE(finish_session(r));
  ASSERT_TRUE(finish_session(r));
  auto cat = lines_of((d.path() / "catalog").string());
  ASSERT_EQ(cat.size(), 2u);  // the stub and one full line
  EXPECT_NE(cat[0].find("\"dir\":["), std::string::npos);
  EXPECT_NE(cat[1].find("\"size\":"), std::string::npos);
}

TEST(SessionRecorder, CriticalUnknownRecordMovesTheSessionToANewLog) {
  TempDir d;
  const std::string path = (d.path() / "20200101-000000.jsonl").string();
  {
    auto r = new_session_recorder(path, "/w", "m");
    std::vector<ai::Message> conv{text_msg(ai::Role::User, "one")};
    ASSERT_TRUE(recorder_append(r, conv, 1));
    ASSERT_TRUE(finish_session(r));
  }
  const std::string before =
      read_file(path) + "{\"id\":3,\"parent\":2,\"time\":0,\"kind\":\"later\",\"crit\":1}\n";
  write_file(path, before);
  auto resumed = resume_session_log(path);
  ASSERT_TRUE(resumed) << resumed.error().message;
  auto& r = resumed->recorder;
  EXPECT_FALSE(r.log);
  std::vector<ai::Message> conv = resumed->loaded.messages;
  conv.push_back(text_msg(ai::Role::Assistant, "two"));
  ASSERT_TRUE(recorder_append(r, conv, conv.size()));
  ASSERT_TRUE(finish_session(r));
  ASSERT_TRUE(r.log);
  EXPECT_NE(r.log->path, path);
  EXPECT_EQ(read_file(path), before) << "the old log is left untouched";
  auto lines = lines_of(r.log->path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("\"kind\":\"meta\""), std::string::npos);
  EXPECT_NE(lines[1].find("\"text\":\"one\""), std::string::npos);
  EXPECT_NE(lines[2].find("\"text\":\"two\""), std::string::npos);
}

// Builds a log from hand-made lines (ids and parents as written).
SessionTree tree_of(const TempDir& d, const std::vector<std::string>& lines) {
  const std::string path = (d.path() / "t.jsonl").string();
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  write_file(path, text);
  auto t = open_session_tree(path);
  EXPECT_TRUE(t);
  return *t;
}

TEST(SessionLoad, RepairsTheConversation) {
  TempDir d;
  auto tree = tree_of(
      d,
      {R"({"id":1,"time":0,"kind":"meta","cwd":"/","model":"m"})",
       R"({"id":2,"parent":1,"time":0,"kind":"message","role":"user","blocks":[{"t":"text","text":"go"}]})",
       R"({"id":3,"parent":2,"time":0,"kind":"message","role":"assistant","blocks":[{"t":"tool_use","id":"a","name":"read","args":"{}"}]})",
       R"({"id":4,"parent":3,"time":0,"kind":"message","role":"user","blocks":[{"t":"tool_result","id":"a","content":"x"}]})",
       R"({"id":5,"parent":4,"time":0,"kind":"message","role":"assistant","blocks":[{"t":"tool_use","id":"b","name":"x","args":""},{"t":"tool_use","id":"c","name":"y","args":""}]})",
       R"({"id":6,"parent":5,"time":0,"kind":"goal","goal":null})"});
  auto s = load_session_log(tree, 6);
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_EQ(s->messages.size(), 5u);
  const auto& last = s->messages[4];
  ASSERT_EQ(last.items.size(), 2u);
  EXPECT_EQ(last.items[0].id, "b");
  EXPECT_EQ(last.items[1].id, "c");
  EXPECT_TRUE(last.items[1].is_error());
  EXPECT_EQ(last.items[1].text, kUnrecordedCall);
  EXPECT_FALSE(s->state.goal);
}

TEST(SessionLoad, BrokenLineIsCountedAndItsResultsDropped) {
  TempDir d;
  auto tree = tree_of(
      d,
      {R"({"id":1,"time":0,"kind":"summary","text":"before"})",
       R"({"id":2,"parent":1,"time":0,"kind":"message","role":"assistant","blocks":[{"t":"tool_use","id":"a","name":"r","args":""}],"x":[})",
       R"({"id":3,"parent":2,"time":0,"kind":"message","role":"user","blocks":[{"t":"tool_result","id":"a","content":"x"}]})",
       R"({"id":4,"parent":3,"time":0,"kind":"commit","commit":{"sha":"s","files":[]}})",
       R"({"id":5,"parent":4,"time":0,"kind":"message","role":"assistant","blocks":[{"t":"text","text":"ok"}]})"});
  // The broken line has no index entry: the walk steps over the gap.
  auto s = load_session_log(tree, 5);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->breaks, 1u);
  EXPECT_TRUE(s->summarized);
  ASSERT_EQ(s->messages.size(), 2u);
  EXPECT_EQ(s->messages[0].items[0].text, "before");
  EXPECT_EQ(s->messages[1].items[0].text, "ok");
  ASSERT_EQ(s->commits.size(), 1u);
  EXPECT_EQ(s->commits[0].first, 1u);
}

// The sentence says "invalid compact snapshot" once, whatever the parser's
// own words.
TEST(SessionLoad, UnparsableCompactFailsTheLoad) {
  const struct {
    std::string_view payload;
    std::string_view error;
  } cases[] = {
      {"[]", "invalid compact snapshot: incomplete compact snapshot; resume its parent 1"},
      {R"([{"id":1,"kind":"todo","items":[]},{"id":1,"kind":"summary","text":"s"},)"
       R"({"id":1,"kind":"goal","goal":null},{"id":1,"kind":"schedule","schedules":[]}])",
       "invalid compact snapshot; resume its parent 1"},
      {R"([{"id":1,"kind":"head"}])",
       "invalid compact snapshot: invalid compact entry; resume its parent 1"},
  };
  for (const auto& c : cases) {
    TempDir d;
    auto tree = tree_of(d, {R"({"id":1,"time":0,"kind":"meta","cwd":"/","model":"m"})",
                            R"({"id":2,"parent":1,"time":0,"kind":"compact","crit":1,"compact":)" +
                                std::string(c.payload) + "}"});
    auto s = load_session_log(tree, 2);
    ASSERT_FALSE(s) << c.payload;
    EXPECT_EQ(s.error().message, c.error);
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::session

namespace vx::core::session {
namespace VX_UNITY_ID {

// Lines a later version wrote: kept as they are, skipped by the loader
// without counting as breaks, and the session goes on in the same log.
TEST(SessionLoad, RecordsOfANewerVersionAreKept) {
  TempDir d;
  const std::string path = (d.path() / "20200101-000000.jsonl").string();
  const std::string newer =
      "{\"id\":1,\"time\":0,\"kind\":\"meta\",\"cwd\":\"/\",\"model\":\"m\"}\n"
      "{\"id\":2,\"parent\":1,\"time\":0,\"kind\":\"message\",\"role\":\"user\",\"blocks\":[{\"t\":"
      "\"text\",\"text\":\"hi\"}],\"mood\":{\"x\":[1]}}\n"
      "{\"id\":3,\"parent\":2,\"time\":0,\"kind\":\"hologram\",\"crit\":false,\"data\":[]}\n";
  write_file(path, newer);
  {
    auto resumed = resume_session_log(path);
    ASSERT_TRUE(resumed) << resumed.error().message;
    EXPECT_EQ(resumed->loaded.breaks, 0u);
    ASSERT_EQ(resumed->loaded.messages.size(), 1u);
    auto& r = resumed->recorder;
    ASSERT_TRUE(r.log);
    EXPECT_EQ(r.log->path, path);
    auto conv = resumed->loaded.messages;
    conv.push_back(text_msg(ai::Role::Assistant, "hello"));
    ASSERT_TRUE(recorder_append(r, conv, 2));
    ASSERT_TRUE(finish_session(r));
  }
  const std::string after = read_file(path);
  EXPECT_TRUE(after.starts_with(newer)) << "the newer lines are untouched";
  EXPECT_NE(after.find("{\"id\":4,\"parent\":3,"), std::string::npos);
  auto idx = unpack_index_entries(read_file(session_index_path(path)));
  ASSERT_EQ(idx.size(), 4u);
  EXPECT_EQ(idx[2].kind, kKindUnknown);
  EXPECT_EQ(kind_tag_of_code(idx[2].kind), 0xFF);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::session

namespace vx::core::session {
namespace VX_UNITY_ID {

// Compaction replaces the history: resuming reads the snapshot and what
// followed it, nothing older.
TEST(SessionRecorder, CompactionIsWhatAResumeStartsFrom) {
  TempDir d;
  const std::string path = (d.path() / "20260101-000000.jsonl").string();
  {
    auto r = new_session_recorder(path, "/w", "m");
    std::vector<ai::Message> conv{text_msg(ai::Role::User, "old question"),
                                  text_msg(ai::Role::Assistant, "old answer")};
    ASSERT_TRUE(recorder_append(r, conv, 2));
    ASSERT_TRUE(record_commit(r, CommitRecord{"c1", "", {}}));

    LogRecord compact;
    compact.kind = RecordKind::Compact;
    LogRecord todo;
    todo.kind = RecordKind::Todo;
    LogRecord goal;
    goal.kind = RecordKind::Goal;
    goal.goal = GoalState{};
    goal.goal->text = "tests pass";
    LogRecord schedule;
    schedule.kind = RecordKind::Schedule;
    compact.compact = {LogRecord::summary("what happened"),
                       todo,
                       goal,
                       schedule,
                       LogRecord::model_change("m2", ai::EffortLevel::Max),
                       LogRecord::of_message(text_msg(ai::Role::Assistant, "kept answer"))};
    ASSERT_TRUE(record_compaction(r, compact, 2));
    EXPECT_TRUE(r.commits.empty());
    EXPECT_EQ(r.recorded_goal->text, "tests pass");

    std::vector<ai::Message> after{text_msg(ai::Role::User, "what happened"),
                                   text_msg(ai::Role::Assistant, "kept answer"),
                                   text_msg(ai::Role::User, "new question")};
    ASSERT_TRUE(recorder_append(r, after, 3));
    ASSERT_TRUE(finish_session(r));
  }
  auto resumed = resume_session_log(path);
  ASSERT_TRUE(resumed) << resumed.error().message;
  const auto& l = resumed->loaded;
  ASSERT_EQ(l.messages.size(), 3u);
  EXPECT_EQ(l.messages[0].items[0].text, "what happened");
  EXPECT_EQ(l.messages[1].items[0].text, "kept answer");
  EXPECT_EQ(l.messages[2].items[0].text, "new question");
  EXPECT_TRUE(l.summarized);
  EXPECT_TRUE(l.commits.empty());
  EXPECT_EQ(l.state.model, "m2");
  EXPECT_EQ(l.state.effort, ai::EffortLevel::Max);
  ASSERT_TRUE(l.state.goal);
  EXPECT_EQ(l.state.goal->text, "tests pass");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::session

namespace vx::core::session {
namespace VX_UNITY_ID {

// An fsync that failed leaves the bytes behind it in doubt: it is reported
// and nothing more is written to that log.
TEST(SessionRecorder, FailedFsyncBreaksTheLog) {
  TempDir d;
  auto r = new_session_recorder((d.path() / "20260101-000000.jsonl").string(), "/w", "m");
  std::vector<ai::Message> conv{text_msg(ai::Role::User, "one")};
  ASSERT_TRUE(recorder_append(r, conv, 1));
  ASSERT_TRUE(sync_session_log(r));
  ASSERT_TRUE(r.sync);
  {
    std::unique_lock lk(r.sync->mu);
    r.sync->cv.wait(lk, [&] { return r.sync->done >= r.sync->asked; });
    r.sync->error = SessionError{SessionErrorKind::Io, "cannot force the session log to disk: EIO"};
  }
  conv.push_back(text_msg(ai::Role::Assistant, "two"));
  ASSERT_TRUE(recorder_append(r, conv, 2));
  auto failed = sync_session_log(r);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("could not be forced to disk"), std::string::npos);
  conv.push_back(text_msg(ai::Role::User, "three"));
  ASSERT_TRUE(recorder_append(r, conv, 3));
  EXPECT_FALSE(sync_session_log(r)) << "a broken log takes no more bytes";
}

// Writes to the log's descriptor fail from here on as on a full disk.
void fill_the_disk(SessionRecorder& r) {
  ASSERT_TRUE(r.log);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  ASSERT_GE(::dup2(full, r.log->fd->get()), 0);
  ::close(full);
}

// A log that cannot be written is said once, at its first failed write; a new
// log of which nothing reached the disk goes with its index; the note at the
// end says what was written: nothing, all but the last records, or all of it
// with only its forcing to disk in doubt.
TEST(SessionRecorder, ALogThatCannotBeWrittenIsSaidAndWordedByWhatReachedIt) {
  TempDir d;
  const std::string path = (d.path() / "20260101-000000.jsonl").string();
  std::vector<ai::Message> conv{text_msg(ai::Role::User, "one")};
  {
    auto r = new_session_recorder(path, "/w", "m");
    EXPECT_FALSE(take_unsaved_notice(r));
    ASSERT_TRUE(recorder_append(r, conv, 1));
    fill_the_disk(r);
    EXPECT_FALSE(take_unsaved_notice(r)) << "nothing was written yet";
    auto flushed = flush_recorder(r);
    ASSERT_FALSE(flushed);
    EXPECT_EQ(take_unsaved_notice(r),
              "this session is not being saved: cannot write the session log: No space left on "
              "device");
    EXPECT_FALSE(take_unsaved_notice(r)) << "said once";
    auto finished = finish_session(r);
    ASSERT_FALSE(finished);
    EXPECT_EQ(unfinished_log_note(r, finished.error()),
              "the session was not written: cannot write the session log: No space left on device");
    EXPECT_TRUE(close_recorder(r));
  }
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  EXPECT_NE(::access(session_index_path(path).c_str(), F_OK), 0);

  // Continued (as `-c` does): the records written before stay, the last do not.
  {
    auto r = new_session_recorder(path, "/w", "m");
    ASSERT_TRUE(recorder_append(r, conv, 1));
    ASSERT_TRUE(finish_session(r));
    close_recorder(r);
  }
  const std::string before = read_file(path);
  ASSERT_FALSE(before.empty());
  auto resumed = resume_session_log(path);
  ASSERT_TRUE(resumed) << resumed.error().message;
  SessionRecorder& r = resumed->recorder;
  conv.push_back(text_msg(ai::Role::Assistant, "two"));
  ASSERT_TRUE(recorder_append(r, conv, 2));
  fill_the_disk(r);
  auto finished = finish_session(r);
  ASSERT_FALSE(finished);
  EXPECT_EQ(unfinished_log_note(r, finished.error()),
            "the session's last records were not written: cannot write the session log: No space "
            "left on device");
  EXPECT_FALSE(close_recorder(r)) << "a continued log is never removed";
  EXPECT_EQ(read_file(path), before);

  // Every byte written, only the forcing to disk failed.
  auto again = resume_session_log(path);
  ASSERT_TRUE(again);
  const SessionError fsync{SessionErrorKind::Io, "cannot force the session log to disk: EIO"};
  EXPECT_EQ(unfinished_log_note(again->recorder, fsync),
            "the session's last lines may not have reached the disk: cannot force the session log "
            "to disk: EIO");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::session

namespace vx::core::session {
namespace VX_UNITY_ID {

ai::Message calls_msg(std::initializer_list<const char*> ids) {
  ai::Message m{ai::Role::Assistant, {}};
  for (const char* id : ids) m.items.push_back(ai::ContentItem::make_tool_use(id, "bash", "{}"));
  return m;
}

// Results go to the log as their calls end; a process that dies between two
// calls leaves every finished result on record, and the one it lost is
// worded as possibly run. Completed later, the message reads back as the
// one message it was, the note added to its last result included.
TEST(SessionRecorder, ResultsRecordedAsTheirCallsEndReadBackWhole) {
  TempDir d;
  const std::string path = (d.path() / "s" / "20260101-000000.jsonl").string();
  std::vector<ai::Message> conv{text_msg(ai::Role::User, "go"), calls_msg({"a", "b", "c"})};
  std::vector<ai::ContentItem> results{ai::ContentItem::make_tool_result("a", "ran-a", false),
                                       ai::ContentItem::make_tool_result("b", "ran-b", false)};
  {
    auto r = new_session_recorder(path, "/w", "m");
    ASSERT_TRUE(recorder_append(r, conv, 1));  // the person's words at the opening
    ASSERT_TRUE(recorder_append(r, conv, 2));
    ASSERT_TRUE(recorder_append_results(r, 2, std::span(results).first(1)));
    ASSERT_TRUE(recorder_append_results(r, 2, results));
    ASSERT_TRUE(flush_session_log(*r.log));
  }  // the process ends here, during call c
  auto resumed = resume_session_log(path);
  ASSERT_TRUE(resumed) << resumed.error().message;
  auto& loaded = resumed->loaded;
  ASSERT_EQ(loaded.messages.size(), 3u);
  const auto& answered = loaded.messages[2].items;
  ASSERT_EQ(answered.size(), 3u);
  EXPECT_EQ(answered[0].text, "ran-a");
  EXPECT_EQ(answered[1].text, "ran-b");
  EXPECT_EQ(answered[2].id, "c");
  EXPECT_EQ(answered[2].text, kUnrecordedCall);

  // The resumed session goes on: the made-up result reaches the log, a note
  // joins the last result, and a new message of the person stays apart.
  auto& r = resumed->recorder;
  conv = loaded.messages;
  conv[2].items.back().text += "\n\njob 1 ended";
  conv.push_back(text_msg(ai::Role::User, "next words"));
  ASSERT_TRUE(recorder_append(r, conv, conv.size()));
  ASSERT_TRUE(finish_session(r));
  close_recorder(r);
  auto tree = open_session_tree(path);
  ASSERT_TRUE(tree);
  auto again = load_session_log(*tree, tree->entries.back().id);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->breaks, 0u);
  ASSERT_EQ(again->messages.size(), conv.size());
  for (size_t i = 0; i < conv.size(); ++i) {
    EXPECT_EQ(again->messages[i].role, conv[i].role) << i;
    EXPECT_EQ(again->messages[i].items, conv[i].items) << i;
  }
}

// A log damaged in the ways a crash or a stray tool leaves it; every reader
// goes on with what it can read and says what it passed over.
TEST(SessionReaders, DamagedLogsAreReadAsFarAsTheyGo) {
  struct Case {
    const char* name;
    std::function<void(const std::string& log, const std::string& idx)> damage;
    bool lost;  // a record is gone for good
  };
  auto cut_line = [](const std::string& log, int n) {
    std::string text = read_file(log);
    size_t start = 0;
    for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
    const size_t end = text.find('\n', start);
    text.erase(start + (end - start) / 2, end - start - (end - start) / 2);
    write_file(log, text);
  };
  const Case cases[] = {
      {"a line cut in half in the middle", [&](const auto& log, const auto&) { cut_line(log, 3); },
       true},
      {"an index missing a middle entry",
       [](const auto&, const auto& idx) {
         std::string b = read_file(idx);
         b.erase(3 * 20, 20);
         write_file(idx, b);
       },
       false},
      {"a foreign index",
       [](const auto&, const auto& idx) {
         std::string b = read_file(idx);
         std::string swapped = b.substr(20, 20) + b.substr(0, 20) + b.substr(40);
         write_file(idx, swapped);
       },
       false},
      {"a zero-length index", [](const auto&, const auto& idx) { write_file(idx, ""); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const std::string dir = (d.path() / "s").string();
    const std::string path = dir + "/20260101-000000.jsonl";
    {
      auto r = new_session_recorder(path, "/w", "m1@anthropic");
      note_session_model(r, "m1@anthropic", ai::EffortLevel::Off);
      std::vector<ai::Message> conv{
          text_msg(ai::Role::User, "first words"), text_msg(ai::Role::Assistant, "first answer"),
          text_msg(ai::Role::User, "second words"), text_msg(ai::Role::Assistant, "last answer")};
      add_reply_usage(r, PricedUsage{std::nullopt, 100, 10});
      ASSERT_TRUE(recorder_append(r, conv, 2));
      add_reply_usage(r, PricedUsage{std::nullopt, 200, 20});
      ASSERT_TRUE(recorder_append(r, conv, 4));
      ASSERT_TRUE(finish_session(r));
    }
    // meta, model, first words, first answer, second words, last answer
    c.damage(path, session_index_path(path));

    auto tree = open_session_tree(path);
    ASSERT_TRUE(tree) << tree.error().message;
    auto loaded = load_session_log(*tree, tree->entries.back().id);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->breaks > 0, c.lost);
    ASSERT_FALSE(loaded->messages.empty());
    EXPECT_EQ(loaded->messages.front().items[0].text, "first words");
    EXPECT_EQ(loaded->messages.back().items[0].text, "last answer");
    EXPECT_EQ(loaded->messages.size(), c.lost ? 3u : 4u);

    auto exported = export_session(*tree, tree->entries.back().id, false);
    ASSERT_TRUE(exported) << exported.error().message;
    EXPECT_NE(exported->find("first words"), std::string::npos);
    EXPECT_NE(exported->find("last answer"), std::string::npos);
    EXPECT_EQ(exported->find("gap: part of the session log could not be read") != std::string::npos,
              c.lost)
        << *exported;

    auto usage = read_branch_with_usage(*tree, tree->entries.back().id);
    ASSERT_TRUE(usage) << usage.error().message;
    EXPECT_EQ(usage->passed_over > 0, c.lost);
    size_t requests = 0;
    for (const auto& rec : usage->records) requests += rec.usage ? 1 : 0;
    EXPECT_EQ(requests, c.lost ? 1u : 2u);
    EXPECT_EQ(usage->records.front().line.record.kind, RecordKind::Meta);

    auto listed = refresh_catalog(dir, 10, true);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].answered, "last answer");
    EXPECT_EQ(listed[0].asked, "second words");

    // The index on disk now agrees with the log, line for line.
    size_t lines = 0;
    for (char ch : read_file(path)) lines += ch == '\n';
    EXPECT_EQ(read_file(session_index_path(path)).size(), (lines - (c.lost ? 1 : 0)) * 20);
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::session
