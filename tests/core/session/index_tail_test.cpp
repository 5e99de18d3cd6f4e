// Resuming from the end of the index: what a writer reads back of a long log
// is what the whole index gives, and an index that cannot be trusted there is
// read whole as before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "core/session/catalog.h"
#include "core/session/index.h"
#include "core/session/load.h"
#include "core/session/log.h"
#include "core/session/recorder.h"
#include "core/session/repair.h"
#include "core/session/tree.h"
#include "support/temp_home.h"

namespace vx::core::session {
namespace VX_UNITY_ID {

using test::read_file;
using test::TempDir;
using test::write_file;

// The entries held from the index's end start past id 1: an id is found
// there as in a whole index, and one not held is not found.
TEST(IndexTail, FindsAnEntryAmongThoseHeld) {
  std::vector<LogIndexEntry> held;
  for (uint32_t id : {5u, 6u, 7u, 9u, 10u}) held.push_back(LogIndexEntry{0, id, 0, 1, 2});
  const struct {
    uint32_t id;
    size_t at;
  } cases[] = {{5, 0}, {7, 2}, {9, 3}, {10, 4}, {8, 5}, {4, 5}, {11, 5}, {0, 5}, {1, 5}};
  for (const auto& c : cases) EXPECT_EQ(find_entry(held, c.id), c.at) << c.id;
  EXPECT_EQ(find_entry({}, 3), 0u);
}

// A log written line by line, ids and parents as given.
struct LogLines {
  std::string text;
  uint32_t next = 1;
  uint32_t last = 0;
  uint32_t add(std::string_view fields, std::optional<uint32_t> parent) {
    const uint32_t id = next++;
    text += "{\"id\":" + std::to_string(id);
    if (parent) text += ",\"parent\":" + std::to_string(*parent);
    text += ",\"time\":" + std::to_string(id) + "," + std::string(fields) + "}\n";
    return last = id;
  }
  uint32_t message(bool user, std::string_view words) {
    return add(std::string("\"kind\":\"message\",\"role\":\"") + (user ? "user" : "assistant") +
                   "\",\"blocks\":[{\"t\":\"text\",\"text\":\"" + std::string(words) + "\"}]",
               last);
  }
  void messages(int n, std::string_view words) {
    for (int i = 0; i < n; ++i) message(i % 2 == 0, std::string(words) + " " + std::to_string(i));
  }
  uint32_t summary(std::string_view words) {
    return add("\"kind\":\"summary\",\"text\":\"" + std::string(words) + "\"", last);
  }
};

ai::Message text_message(bool user, std::string words) {
  ai::Message m;
  m.role = user ? ai::Role::User : ai::Role::Assistant;
  m.items.push_back(ai::ContentItem::make_text(std::move(words)));
  return m;
}

void append_messages(LogFile& log, int n, std::string_view words) {
  for (int i = 0; i < n; ++i)
    session_log_append(log, log.head,
                       LogRecord::of_message(
                           text_message(i % 2 == 0, std::string(words) + " " + std::to_string(i))));
}

// A compaction as a fold records it: the summary, the todo list, the goal,
// the schedules and the model as they stand, then the messages kept.
LogRecord compaction(std::string summary, std::vector<ai::Message> kept) {
  LogRecord compact;
  compact.kind = RecordKind::Compact;
  compact.compact.push_back(LogRecord::summary(std::move(summary)));
  LogRecord todo;
  todo.kind = RecordKind::Todo;
  todo.todo_json = R"([{"text":"check the fold","done":false}])";
  compact.compact.push_back(std::move(todo));
  LogRecord goal;
  goal.kind = RecordKind::Goal;
  compact.compact.push_back(std::move(goal));
  LogRecord schedules;
  schedules.kind = RecordKind::Schedule;
  compact.compact.push_back(std::move(schedules));
  compact.compact.push_back(LogRecord::model_change("m2", ai::EffortLevel::High));
  for (auto& m : kept) compact.compact.push_back(LogRecord::of_message(std::move(m)));
  return compact;
}

void expect_same_load(const LoadedSession& a, const LoadedSession& b) {
  ASSERT_EQ(a.messages.size(), b.messages.size());
  for (size_t i = 0; i < a.messages.size(); ++i) {
    EXPECT_EQ(a.messages[i].role, b.messages[i].role) << i;
    EXPECT_EQ(a.messages[i].items, b.messages[i].items) << i;
  }
  EXPECT_EQ(a.breaks, b.breaks);
  EXPECT_EQ(a.summarized, b.summarized);
  EXPECT_EQ(a.state.model, b.state.model);
  EXPECT_EQ(a.state.todo_json, b.state.todo_json);
  EXPECT_EQ(a.commits.size(), b.commits.size());
}

// Logs with folds, summaries, damaged and lost lines, branches and records of
// a newer version; each read from the end of its index with windows of every
// size, against the whole index: the same conversation and the same summary
// for the catalogue, or, where the index cannot be trusted there, no tail.
TEST(IndexTail, ResumesTheSameConversationAsTheWholeIndex) {
  struct Case {
    const char* name;
    std::function<void(LogLines&)> write;
    std::function<void(const std::string& idx)> damage;
    bool tail;  // read from its end with the default window
    // Where set, the log is written by the session's own writer instead.
    std::function<void(LogFile&)> record = nullptr;
  };
  const auto meta = [](LogLines& l) {
    l.add(R"("kind":"meta","cwd":"/w","model":"m1")", std::nullopt);
  };
  const Case cases[] = {
      {"one long branch",
       [&](LogLines& l) {
         meta(l);
         l.messages(40, "plain");
       },
       nullptr, true},
      {"summaries",
       [&](LogLines& l) {
         meta(l);
         l.messages(12, "before");
         l.summary("first fold");
         l.messages(12, "between");
         l.summary("second fold");
         l.messages(7, "after");
       },
       nullptr, true},
      {"a rewind back across a summary",
       [&](LogLines& l) {
         meta(l);
         l.messages(10, "first");
         l.summary("fold");
         l.messages(8, "second");
         l.add(R"("kind":"head")", 6);
         l.messages(5, "again");
       },
       nullptr, true},
      {"a lost record in the branch",
       [&](LogLines& l) {
         meta(l);
         l.messages(10, "before");
         l.next++;  // its line never reached the log
         l.last = l.next - 1;
         l.messages(6, "after");
       },
       nullptr, true},
      {"a damaged line before the last summary",
       [&](LogLines& l) {
         meta(l);
         l.messages(6, "before");
         l.text += "{\"id\":99,\"kind\":\"mess\n";
         l.messages(6, "between");
         l.summary("fold");
         l.messages(6, "after");
       },
       nullptr, false},  // the window reaches the damaged line: read whole
      {"records of a newer version in the branch",
       [&](LogLines& l) {
         meta(l);
         l.messages(5, "before");
         l.add(R"("kind":"hologram","crit":false,"data":[1])", l.last);
         l.messages(5, "after");
       },
       nullptr, true},
      {"a critical record of a newer version early on",
       [&](LogLines& l) {
         meta(l);
         l.add(R"("kind":"hologram","crit":1)", l.last);
         l.summary("fold");
         l.messages(9, "after");
       },
       nullptr, false},
      {"a torn index",
       [&](LogLines& l) {
         meta(l);
         l.messages(9, "words");
       },
       [](const std::string& idx) {
         std::string b = read_file(idx);
         write_file(idx, b.substr(0, b.size() - 7));
       },
       false},
      {"an index missing its last entries",
       [&](LogLines& l) {
         meta(l);
         l.messages(9, "words");
       },
       [](const std::string& idx) {
         std::string b = read_file(idx);
         write_file(idx, b.substr(0, b.size() - 40));
       },
       false},
      {"an index with an untrusted entry",
       [&](LogLines& l) {
         meta(l);
         l.messages(9, "words");
       },
       [](const std::string& idx) {
         std::string b = read_file(idx);
         b[3 * 20 + 15] = 0;
         write_file(idx, b);
       },
       false},
      {"a compaction", nullptr, nullptr, true,
       [](LogFile& log) {
         session_log_append(log, std::nullopt, LogRecord::meta("/w", "m1"));
         append_messages(log, 14, "before");
         ASSERT_TRUE(append_record_durably(
             log, compaction("what came before", {text_message(true, "kept ask"),
                                                  text_message(false, "kept answer")})));
         append_messages(log, 7, "after");
       }},
      {"a compaction after a summary, the branch then rewound into it", nullptr, nullptr, true,
       [](LogFile& log) {
         session_log_append(log, std::nullopt, LogRecord::meta("/w", "m1"));
         append_messages(log, 6, "first");
         session_log_append(log, log.head, LogRecord::summary("an early fold"));
         append_messages(log, 6, "second");
         ASSERT_TRUE(
             append_record_durably(log, compaction("the fold", {text_message(true, "kept")})));
         const uint32_t compact = *log.head;
         append_messages(log, 5, "third");
         log.head = compact;
         session_log_append(log, log.head, LogRecord::head());
         append_messages(log, 3, "again");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const std::string dir = (d.path() / "s").string();
    const std::string path = dir + "/20260101-000000.jsonl";
    if (c.record) {
      std::filesystem::create_directories(dir);
      auto log = create_session_log(path);
      ASSERT_TRUE(log);
      c.record(*log);
      ASSERT_TRUE(flush_session_log(*log));
    } else {
      LogLines lines;
      c.write(lines);
      write_file(path, lines.text);
      ASSERT_TRUE(open_session_tree(path));  // writes the index beside the log
    }
    if (c.damage) c.damage(session_index_path(path));
    const std::string index = read_file(session_index_path(path));

    struct Read {
      size_t window;
      std::optional<IndexTail> tail;
    };
    std::vector<Read> reads;
    for (size_t window : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, kIndexTailWindow}) {
      const int log_fd = ::open(path.c_str(), O_RDONLY);
      const int index_fd = ::open(session_index_path(path).c_str(), O_RDONLY);
      auto tail = read_index_tail(log_fd, read_file(path).size(), index_fd, window);
      ::close(log_fd);
      ::close(index_fd);
      ASSERT_TRUE(tail) << tail.error().message;
      reads.push_back({window, std::move(*tail)});
    }
    EXPECT_EQ(reads.back().tail.has_value(), c.tail);
    EXPECT_EQ(read_file(session_index_path(path)), index) << "reading the tail writes nothing";

    auto whole = open_session_tree(path);
    ASSERT_TRUE(whole) << whole.error().message;
    const uint32_t last = whole->entries.back().id;
    auto want = load_session_log(*whole, last);
    ASSERT_TRUE(want) << want.error().message;
    if (c.record) {  // the compaction is what the branch starts from
      EXPECT_TRUE(want->summarized);
      EXPECT_EQ(want->state.model, "m2");
    }
    auto want_summary = summarize_log(path);
    ASSERT_TRUE(want_summary);
    for (Read& r : reads) {
      SCOPED_TRACE(r.window);
      if (!r.tail) continue;
      EXPECT_EQ(r.tail->start.before + r.tail->entries.size(), whole->entries.size());
      EXPECT_EQ(r.tail->entries.back().id, last);
      const SessionTree tree{path, r.tail->entries, r.tail->start};
      auto got = load_session_log(tree, last);
      ASSERT_TRUE(got) << got.error().message;
      expect_same_load(*got, *want);
      auto summary = summarize_log(path, &r.tail->entries, nullptr, &r.tail->start);
      ASSERT_TRUE(summary);
      const CatalogEntry &a = summary->second, &b = want_summary->second;
      EXPECT_EQ(a.records, b.records);
      EXPECT_EQ(a.title, b.title);
      EXPECT_EQ(a.asked, b.asked);
      EXPECT_EQ(a.answered, b.answered);
      EXPECT_EQ(a.model, b.model);
      EXPECT_EQ(a.summarized, b.summarized);
      EXPECT_EQ(a.requests, b.requests);
    }
  }
}

// Positions of the index entries whose tag carries the checked mark.
std::vector<size_t> marked_entries(const std::string& idx) {
  const std::string b = read_file(idx);
  std::vector<size_t> out;
  for (size_t i = 0; i * kIndexEntrySize < b.size(); ++i)
    if (tag_marks_checked(static_cast<uint8_t>(b[i * kIndexEntrySize + 15]))) out.push_back(i);
  return out;
}

std::optional<IndexTail> tail_of(const std::string& path, size_t window) {
  const int log_fd = ::open(path.c_str(), O_RDONLY);
  const int index_fd = ::open(session_index_path(path).c_str(), O_RDONLY);
  auto tail = read_index_tail(log_fd, read_file(path).size(), index_fd, window);
  ::close(log_fd);
  ::close(index_fd);
  EXPECT_TRUE(tail);
  return tail ? std::move(*tail) : std::nullopt;
}

// A writer that opened a checked index marks the first entry it appends
// past the index's first ones; the next opening looks over the tags from the
// last mark on: what lies before it is not looked at again, what follows it
// still sends the opening to the whole read.
TEST(IndexTail, TheTagsAreLookedOverBackToTheLastCheckedMark) {
  TempDir d;
  const std::string dir = (d.path() / "s").string();
  const std::string path = dir + "/20260101-000000.jsonl";
  const std::string idx = session_index_path(path);
  std::filesystem::create_directories(dir);
  {
    auto log = create_session_log(path);
    ASSERT_TRUE(log);
    session_log_append(*log, std::nullopt, LogRecord::meta("/w", "m1"));
    append_messages(*log, 30, "first");
    ASSERT_TRUE(flush_session_log(*log));
  }
  EXPECT_EQ(marked_entries(idx), std::vector<size_t>{kIndexHeadEntries});
  auto tree = open_session_tree(path);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->entries[kIndexHeadEntries].kind, kKindAssistant) << "the mark keeps the kind";

  // A log a version without marks wrote and indexed: no mark until a writer
  // resumes it and appends.
  LogLines lines;
  lines.add(R"("kind":"meta","cwd":"/w","model":"m1")", std::nullopt);
  lines.messages(30, "plain");
  lines.summary("fold");
  lines.messages(10, "after");
  write_file(path, lines.text);
  std::filesystem::remove(idx);
  ASSERT_TRUE(open_session_tree(path));
  EXPECT_TRUE(marked_entries(idx).empty());
  {
    auto resumed = resume_session_log(path);
    ASSERT_TRUE(resumed) << resumed.error().message;
    std::vector<ai::Message> conv = resumed->loaded.messages;
    conv.push_back(text_message(true, "one more"));
    ASSERT_TRUE(recorder_append(resumed->recorder, conv, conv.size()));
    ASSERT_TRUE(finish_session(resumed->recorder));
    close_recorder(resumed->recorder);
  }
  const std::vector<size_t> marks = marked_entries(idx);
  ASSERT_EQ(marks, std::vector<size_t>{lines.last}) << "the resumed writer's first entry";
  const size_t mark = marks[0];

  constexpr size_t kWindow = 5;  // the branch from the summary on: 20 entries
  const std::string log_text = read_file(path);
  const std::string index = read_file(idx);
  ASSERT_TRUE(tail_of(path, kWindow));

  // A critical record of a newer version after the mark is seen though it
  // lies before the entries held, and so is an untrusted tag on the mark.
  LogLines more;
  more.last = tail_of(path, kWindow)->entries.back().id;
  more.next = more.last + 1;
  more.add(R"("kind":"hologram","crit":1)", more.last);
  more.summary("a newer fold");
  more.messages(3, "newest");
  write_file(path, log_text + more.text);
  ASSERT_TRUE(open_session_tree(path));  // indexes the appended lines
  EXPECT_EQ(marked_entries(idx), marks);
  EXPECT_FALSE(tail_of(path, kWindow));
  write_file(path, log_text);
  std::string b = index;
  b[mark * kIndexEntrySize + 15] = 0;
  write_file(idx, b);
  EXPECT_FALSE(tail_of(path, kWindow));

  // An untrusted tag before the mark, outside the entries held, is past what
  // the look reads again; held, it is seen. The whole read repairs it (and
  // sets no mark) and gives the same conversation.
  b = index;
  b[20 * kIndexEntrySize + 15] = 0;
  write_file(idx, b);
  auto tail = tail_of(path, kWindow);
  ASSERT_TRUE(tail);
  EXPECT_GT(tail->start.before, 20u);
  EXPECT_FALSE(tail_of(path, 64));
  auto whole = open_session_tree(path);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(marked_entries(idx).empty());
  const uint32_t last = whole->entries.back().id;
  auto want = load_session_log(*whole, last);
  ASSERT_TRUE(want);
  auto got = load_session_log(SessionTree{path, tail->entries, tail->start}, last);
  ASSERT_TRUE(got);
  expect_same_load(*got, *want);
}

// Records longer than the read window are read on their own, the newest
// first: a longer one after a shorter one is read whole and no more.
TEST(IndexTail, RecordsLongerThanTheWindowComeBackWhole) {
  TempDir d;
  const std::string dir = (d.path() / "s").string();
  const std::string path = dir + "/20260101-000000.jsonl";
  std::filesystem::create_directories(dir);
  const std::vector<std::string> texts = {"first", std::string(400 * 1024, 'o'), "between",
                                          std::string(300 * 1024, 'n'), "last"};
  {
    auto log = create_session_log(path);
    ASSERT_TRUE(log);
    session_log_append(*log, std::nullopt, LogRecord::meta("/w", "m1"));
    for (size_t n = 0; n < texts.size(); ++n) {
      ai::Message m;
      m.role = n % 2 ? ai::Role::Assistant : ai::Role::User;
      m.items.push_back(ai::ContentItem::make_text(texts[n]));
      session_log_append(*log, log->head, LogRecord::of_message(m));
    }
    ASSERT_TRUE(flush_session_log(*log));
  }
  auto resumed = resume_session_log(path);
  ASSERT_TRUE(resumed) << resumed.error().message;
  ASSERT_EQ(resumed->loaded.messages.size(), texts.size());
  for (size_t n = 0; n < texts.size(); ++n)
    EXPECT_EQ(std::string_view(resumed->loaded.messages[n].items.at(0).text), texts[n]) << n;
  close_recorder(resumed->recorder);
}

// A long log resumed through the recorder holds only the end of its index,
// goes on where it stopped, and leaves the catalogue what a full read gives.
TEST(IndexTail, ALongLogIsResumedFromItsEnd) {
  TempDir d;
  const std::string dir = (d.path() / "s").string();
  const std::string path = dir + "/20260101-000000.jsonl";
  std::filesystem::create_directories(dir);
  {
    auto log = create_session_log(path);
    ASSERT_TRUE(log);
    session_log_append(*log, std::nullopt, LogRecord::meta("/w", "m1"));
    for (int n = 0; n < 3 * static_cast<int>(kIndexTailWindow); ++n) {
      if (n % 1000 == 999) {
        session_log_append(*log, log->head, LogRecord::summary("fold " + std::to_string(n)));
        continue;
      }
      ai::Message m;
      m.role = n % 2 ? ai::Role::Assistant : ai::Role::User;
      m.items.push_back(ai::ContentItem::make_text("words " + std::to_string(n)));
      session_log_append(*log, log->head, LogRecord::of_message(m));
    }
    ASSERT_TRUE(flush_session_log(*log));
  }
  auto whole = open_session_tree(path);
  ASSERT_TRUE(whole);
  auto want = load_session_log(*whole, whole->entries.back().id);
  ASSERT_TRUE(want);
  ASSERT_FALSE(want->messages.empty());

  auto resumed = resume_session_log(path);
  ASSERT_TRUE(resumed) << resumed.error().message;
  SessionRecorder& r = resumed->recorder;
  ASSERT_TRUE(r.log);
  EXPECT_LT(r.log->entries.size(), kIndexTailWindow + 1);
  EXPECT_EQ(r.log->start.before + r.log->entries.size(), whole->entries.size());
  expect_same_load(resumed->loaded, *want);

  std::vector<ai::Message> conv = resumed->loaded.messages;
  ai::Message more;
  more.role = ai::Role::User;
  more.items.push_back(ai::ContentItem::make_text("one more"));
  conv.push_back(more);
  ASSERT_TRUE(recorder_append(r, conv, conv.size()));
  ASSERT_TRUE(finish_session(r));
  close_recorder(r);

  auto listed = refresh_catalog(dir, 10, true);
  ASSERT_EQ(listed.size(), 1u);
  auto fresh = summarize_log(path);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(listed[0].records, whole->entries.size() + 1);
  EXPECT_EQ(listed[0].records, fresh->second.records);
  EXPECT_EQ(listed[0].title, fresh->second.title);
  EXPECT_EQ(listed[0].asked, "one more");
  EXPECT_EQ(listed[0].model, fresh->second.model);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::session
