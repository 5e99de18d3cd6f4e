// Resuming from the end of the index: what a writer reads back of a long log
// is what the whole index gives, and an index that cannot be trusted there is
// read whole as before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "core/session/catalog.h"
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

void expect_same_load(const LoadedSession& a, const LoadedSession& b) {
  ASSERT_EQ(a.messages.size(), b.messages.size());
  for (size_t i = 0; i < a.messages.size(); ++i) {
    EXPECT_EQ(a.messages[i].role, b.messages[i].role) << i;
    EXPECT_EQ(a.messages[i].items, b.messages[i].items) << i;
  }
  EXPECT_EQ(a.breaks, b.breaks);
  EXPECT_EQ(a.summarized, b.summarized);
  EXPECT_EQ(a.state.model, b.state.model);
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const std::string dir = (d.path() / "s").string();
    const std::string path = dir + "/20260101-000000.jsonl";
    LogLines lines;
    c.write(lines);
    write_file(path, lines.text);
    ASSERT_TRUE(open_session_tree(path));  // writes the index beside the log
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
