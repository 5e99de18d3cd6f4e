// The session log and its index: line format, repair on open, the lock, and
// a writer killed at random points.
#include "core/session/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "core/session/fileio.h"
#include "core/session/repair.h"
#include "core/session/tree.h"
#include "support/temp_home.h"

namespace vx::core::session {
namespace VX_UNITY_ID {

using test::read_file;
using test::TempDir;
using test::write_file;

ai::Message user_text(std::string t) {
  ai::Message m;
  m.items.push_back(ai::ContentItem::make_text(std::move(t)));
  return m;
}

std::string log_in(const TempDir& d) {
  return (d.path() / "20260101-000000.jsonl").string();
}

// Writes a meta record and `n` user messages "m1".."mn", flushed.
void write_log(const std::string& path, int n) {
  auto log = create_session_log(path);
  ASSERT_TRUE(log) << log.error().message;
  session_log_append(*log, std::nullopt, LogRecord::meta("/p", "m"));
  for (int i = 1; i <= n; ++i)
    session_log_append(*log, log->head, LogRecord::of_message(user_text("m" + std::to_string(i))));
  ASSERT_TRUE(flush_session_log(*log));
}

// The entries a fresh scan of the whole log gives.
std::vector<LogIndexEntry> scanned(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  auto size = static_cast<uint64_t>(::lseek(fd, 0, SEEK_END));
  auto r = repair_index_prefix(fd, size, "");
  ::close(fd);
  return r ? r->entries : std::vector<LogIndexEntry>{};
}

TEST(SessionLog, LinesAndIndexAgree) {
  TempDir d;
  const std::string path = log_in(d);
  write_log(path, 2);
  std::string text = read_file(path);
  ASSERT_TRUE(text.starts_with("{\"id\":1,\"time\":"));
  EXPECT_NE(text.find(",\"kind\":\"meta\",\"cwd\":\"/p\",\"model\":\"m\"}\n"), std::string::npos);
  EXPECT_NE(text.find("{\"id\":2,\"parent\":1,\"time\":"), std::string::npos);
  EXPECT_NE(text.find("\"kind\":\"message\",\"role\":\"user\",\"blocks\":[{\"t\":\"text\","
                      "\"text\":\"m1\"}]}\n"),
            std::string::npos);
  auto idx = unpack_index_entries(read_file(session_index_path(path)));
  EXPECT_EQ(idx, scanned(path));
  ASSERT_EQ(idx.size(), 3u);
  EXPECT_EQ(idx[0].kind, kKindMeta);
  EXPECT_EQ(idx[2].parent, 2u);
  EXPECT_EQ(idx[2].kind, kKindUserMessage);
  EXPECT_EQ(::access(session_index_path(path).c_str(), F_OK), 0);
}

// A long text goes to the file while its line is written: the pending bytes
// stay small, and the line, its index entry and its text are as ever.
TEST(SessionLog, LongLineGoesOutInPieces) {
  TempDir d;
  const std::string path = log_in(d);
  auto log = create_session_log(path);
  ASSERT_TRUE(log) << log.error().message;
  session_log_append(*log, std::nullopt, LogRecord::meta("/p", "m"));
  std::string text;
  while (text.size() < 3 * 1024 * 1024) text += "caf\xC3\xA9 \"quoted\"\n\xE2\x82\xAC ";
  session_log_append(*log, log->head, LogRecord::of_message(user_text(text)));
  EXPECT_LT(log->pending_log.size(), 1024u * 1024);
  EXPECT_GT(read_file(path).size(), 2u * 1024 * 1024);
  session_log_append(*log, log->head, LogRecord::of_message(user_text("after")));
  ASSERT_TRUE(flush_session_log(*log));

  json::JsonWriter whole;
  jsonw_string_lossy(whole, text);
  const std::string file = read_file(path);
  EXPECT_NE(file.find("\"text\":" + whole.buf + "}]}\n{\"id\":3,"), std::string::npos);
  auto idx = unpack_index_entries(read_file(session_index_path(path)));
  EXPECT_EQ(idx, scanned(path));
  ASSERT_EQ(idx.size(), 3u);
  EXPECT_EQ(idx[2].offset + idx[2].length + 1, file.size());
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string buf;
  auto rec = read_record_at(fd, idx[1].offset, idx[1].length, buf);
  ::close(fd);
  ASSERT_TRUE(rec) << rec.error().message;
  ASSERT_EQ(rec->record.message.items.size(), 1u);
  EXPECT_EQ(rec->record.message.items[0].text, text);
}

TEST(SessionLog, KindCodesAndTags) {
  struct Case {
    std::string line;
    uint8_t code;
  } cases[] = {
      {R"({"id":1,"kind":"compact","crit":1,"compact":[]})", kKindCompact},
      {R"({"id":1,"kind":"later","crit":1})", kKindUnknownCritical},
      {R"({"id":1,"kind":"later","crit":false})", kKindUnknown},
      {R"({"id":1,"kind":"later","crit":0})", kKindUnknown},
      {R"({"id":1})", kKindUnknown},
      {R"({"id":1,"blocks":[{"t":"text"}],"role":"assistant","kind":"message"})", kKindAssistant},
      {R"({"id":1,"kind":"message","blocks":[{"t":"tool_result","id":"a"}]})", kKindToolResults},
      {R"({"id":1,"kind":"mess\u0061ge"})", kKindUserMessage},
  };
  for (const auto& c : cases) {
    auto env = read_line_envelope(c.line);
    ASSERT_TRUE(env) << c.line;
    EXPECT_EQ(env->kind, c.code) << c.line;
  }
  EXPECT_EQ(kind_tag_of_code(kKindCompact), 0x80);
  EXPECT_EQ(kind_tag_of_code(kKindUnknownCritical), 0xFE);
  EXPECT_EQ(kind_tag_of_code(kKindUnknown), 0xFF);
  EXPECT_EQ(kind_code_of_tag(0x0E), kKindUnknown);
  EXPECT_EQ(kind_code_of_tag(0x81), kKindUnknownCritical);
  EXPECT_FALSE(read_line_envelope(R"({"id":4294967296,"kind":"head"})"));
  EXPECT_FALSE(read_line_envelope(R"({"kind":"head"})"));
  EXPECT_FALSE(read_line_envelope(R"({"id":1,"kind":"message","blocks":[{]})"));
}

// Damage to the log or its index, repaired on open.
TEST(SessionLog, RepairOnOpen) {
  struct Case {
    const char* name;
    void (*damage)(const std::string& log);
    size_t entries;      // after opening
    size_t index_bytes;  // index file size after opening
  } cases[] = {
      {"torn index entry",
       [](const std::string& log) {
         std::string idx = read_file(session_index_path(log)).substr(0, 40) + "x";
         write_file(session_index_path(log), idx);
       },
       3, 60},
      {"torn last line",
       [](const std::string& log) {
         std::string t = read_file(log);
         write_file(log, t.substr(0, t.size() - 5));
       },
       2, 40},
      {"no line feed at all", [](const std::string& log) { write_file(log, "{\"id\":1"); }, 0, 0},
      {"missing index", [](const std::string& log) { ::unlink(session_index_path(log).c_str()); },
       3, 60},
      {"index lacks its last entries",
       [](const std::string& log) {
         write_file(session_index_path(log), read_file(session_index_path(log)).substr(0, 20));
       },
       3, 60},
      {"zero tag ends the trusted part",
       [](const std::string& log) {
         std::string idx = read_file(session_index_path(log));
         idx[20 + 15] = 0;  // top byte of the second entry's offset field
         write_file(session_index_path(log), idx);
       },
       3, 60},
      {"an id that does not rise",
       [](const std::string& log) {
         // Each entry fits its line; the second repeats the first one's id.
         std::vector<LogIndexEntry> all = unpack_index_entries(read_file(session_index_path(log)));
         all[1].id = all[0].id;
         std::string idx;
         for (const auto& e : all) pack_index_entry(e, idx);
         write_file(session_index_path(log), idx);
       },
       3, 60},
      {"index of another log",
       [](const std::string& log) {
         // Entries that fit this log's length but name ids the log continues past.
         std::string idx;
         LogIndexEntry e{0, 5, 0, 10, kKindMeta};
         pack_index_entry(e, idx);
         write_file(session_index_path(log), idx);
       },
       3, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const std::string path = log_in(d);
    write_log(path, 2);
    c.damage(path);
    auto opened = open_session_log_locked(path);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->log.entries.size(), c.entries);
    EXPECT_EQ(opened->log.entries, scanned(path));
    EXPECT_EQ(read_file(session_index_path(path)).size(), c.index_bytes);
    EXPECT_EQ(opened->log.next_id, c.entries + 1);
    const std::string text = read_file(path);
    EXPECT_TRUE(text.empty() || text.back() == '\n');
  }
}

TEST(SessionLog, LinesLongerThanTheHeldPieceAreIndexedFromTheLog) {
  TempDir d;
  const std::string path = log_in(d);
  {
    auto log = create_session_log(path);
    ASSERT_TRUE(log) << log.error().message;
    session_log_append(*log, std::nullopt, LogRecord::meta("/p", "m"));
    session_log_append(*log, log->head,
                       LogRecord::of_message(user_text(std::string(40 << 20, 'x'))));
    session_log_append(*log, log->head, LogRecord::of_message(user_text("after")));
    ASSERT_TRUE(flush_session_log(*log));
  }
  const auto written = unpack_index_entries(read_file(session_index_path(path)));
  ASSERT_EQ(written.size(), 3u);
  ::unlink(session_index_path(path).c_str());
  auto tree = open_session_tree(path);
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_EQ(tree->entries, written);
}

TEST(SessionLog, AStretchLongerThanAnyLineIsDamageNotATornLine) {
  TempDir d;
  const std::string path = log_in(d);
  write_log(path, 2);
  const auto whole = static_cast<off_t>(read_file(path).size());
  // Sparse: the stretch takes no room on the disk.
  ASSERT_EQ(::truncate(path.c_str(), whole + static_cast<off_t>(kLongestLogLine) + 2), 0);
  const off_t damaged = whole + static_cast<off_t>(kLongestLogLine) + 2;
  for (bool drop_index : {false, true}) {
    SCOPED_TRACE(drop_index ? "no index" : "index");
    if (drop_index) ::unlink(session_index_path(path).c_str());
    auto tree = open_session_tree(path);
    ASSERT_FALSE(tree);
    EXPECT_NE(tree.error().message.find("damaged"), std::string::npos) << tree.error().message;
    auto opened = open_session_log_locked(path);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().message.find("damaged"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, damaged);  // not cut as if it were a torn line
  }
}

TEST(SessionLog, OpeningALooseLogMakesItAndItsFolderPrivate) {
  TempDir d;
  const std::string path = log_in(d);
  write_log(path, 1);
  for (const std::string& p : {path, session_index_path(path)}) ::chmod(p.c_str(), 0644);
  ::chmod(d.path().c_str(), 0755);
  auto opened = open_session_log_locked(path);
  ASSERT_TRUE(opened) << opened.error().message;
  auto mode = [](const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(path), 0600u);
  EXPECT_EQ(mode(session_index_path(path)), 0600u);
  EXPECT_EQ(mode(d.path().string()), 0700u);
}

TEST(SessionLog, SecondOpenerFailsAfterBackoff) {
  TempDir d;
  const std::string path = log_in(d);
  write_log(path, 1);
  auto first = open_session_log_locked(path);
  ASSERT_TRUE(first);
  auto t0 = std::chrono::steady_clock::now();
  auto second = open_session_log_locked(path);
  auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, SessionErrorKind::WouldBlock);
  EXPECT_EQ(second.error().message,
            "the session is open in another vexmoor process: finish it there, or open another "
            "session");
  EXPECT_GE(waited, std::chrono::milliseconds(31));
}

TEST(SessionLog, DescriptorsAreCloseOnExec) {
  TempDir d;
  const std::string path = log_in(d);
  auto log = create_session_log(path);
  ASSERT_TRUE(log);
  EXPECT_TRUE(::fcntl(log->fd->get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(log->index_fd.get(), F_GETFD) & FD_CLOEXEC);
}

TEST(SessionLog, NewLogEmptiesAStaleIndex) {
  TempDir d;
  const std::string path = log_in(d);
  write_log(path, 3);
  ::unlink(path.c_str());  // the log goes, its index stays behind
  write_log(path, 1);
  auto tree = open_session_tree(path);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->entries.size(), 2u);
  EXPECT_EQ(read_file(session_index_path(path)).size(), 40u);
}

// A durable append whose write fails is rolled back out of both files.
TEST(SessionLog, DurableAppendRollsBack) {
  TempDir d;
  const std::string path = log_in(d);
  write_log(path, 1);
  pid_t pid = ::fork();
  if (pid == 0) {
    auto opened = open_session_log_locked(path);
    if (!opened) _exit(10);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {
      static_cast<rlim_t>(opened->log.length + 4), static_cast<rlim_t>(opened->log.length + 4)
    };
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto r = append_record_durably(opened->log, LogRecord::summary(std::string(100, 's')));
    if (r || opened->log.broken || opened->log.next_id != 3) _exit(11);
    _exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(unpack_index_entries(read_file(session_index_path(path))).size(), 2u);
  EXPECT_EQ(scanned(path).size(), 2u);
}

// A durable append whose rollback fails too: the failure names both errors, and every
// later write is refused with the one sentence that says why.
TEST(SessionLog, FailedRollbackBreaksTheLog) {
  TempDir d;
  const std::string path = log_in(d);
  write_log(path, 1);
  auto opened = open_session_log_locked(path);
  ASSERT_TRUE(opened) << opened.error().message;
  // The index can no longer be written nor cut: the append fails, and so does its undoing.
  const int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  ASSERT_GE(::dup2(read_only, opened->log.index_fd.get()), 0);
  ::close(read_only);
  auto r = append_record_durably(opened->log, LogRecord::summary("s"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("compaction failed (")) << r.error().message;
  EXPECT_NE(r.error().message.find("); rollback failed (cannot cut the session index"),
            std::string::npos)
      << r.error().message;
  EXPECT_TRUE(opened->log.broken);
  session_log_append(opened->log, opened->log.head, LogRecord::of_message(user_text("later")));
  auto later = flush_session_log(opened->log);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, "session rollback failed; reopen the session before writing");
}

// The child appends records "k<id>" one at a time, flushing each and telling
// the parent the id it acknowledged; the parent kills it at a random moment.
[[noreturn]] void writer_child(const std::string& path, int ack_fd) {
  auto opened = open_session_log_locked(path);
  if (!opened) _exit(20);
  LogFile& log = opened->log;
  for (;;) {
    const uint32_t id = log.next_id;
    // Lines of varied length so kills land inside lines and inside entries.
    std::string text = "k" + std::to_string(id) + std::string(id * 37 % 700, 'x');
    session_log_append(log, log.head, LogRecord::of_message(user_text(text)));
    if (!flush_session_log(log)) _exit(21);
    if (::write(ack_fd, &id, sizeof id) != sizeof id) _exit(22);
  }
}

TEST(SessionLog, SurvivesWriterKilledAtRandomPoints) {
  TempDir d;
  const std::string path = log_in(d);
  std::mt19937 rng(12345);
  write_log(path, 0);
  uint32_t acked = 1;
  size_t verified = 0;
  for (int round = 0; round < 40; ++round) {
    int pipefd[2];
    ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipefd[0]);
      writer_child(path, pipefd[1]);
    }
    ::close(pipefd[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 8000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended with " << WEXITSTATUS(status);
    uint32_t id;
    while (::read(pipefd[0], &id, sizeof id) == sizeof id) acked = id;
    ::close(pipefd[0]);

    auto opened = open_session_log_locked(path);
    ASSERT_TRUE(opened) << opened.error().message;
    const auto& entries = opened->log.entries;
    // A prefix: ids dense from 1, each line whole and holding its own id.
    ASSERT_GE(entries.size(), acked) << "round " << round;
    const std::string text = read_file(path);
    ASSERT_TRUE(text.empty() || text.back() == '\n');
    for (size_t i = 0; i < entries.size(); ++i) {
      ASSERT_EQ(entries[i].id, i + 1);
      ASSERT_EQ(entries[i].parent, i);
      // Earlier rounds checked the older lines; a later round may only cut
      // a torn tail, never touch them.
      if (i + 1 < verified) continue;
      auto line =
          parse_session_line(std::string_view(text).substr(entries[i].offset, entries[i].length));
      ASSERT_TRUE(line) << line.error();
      if (i > 0) {
        ASSERT_EQ(line->record.message.items.at(0).text.substr(0, 1 + std::to_string(i + 1).size()),
                  "k" + std::to_string(i + 1));
      }
    }
    ASSERT_EQ(entries.empty() ? 0 : entries.back().line_end(), text.size());
    verified = entries.size();
    ASSERT_EQ(unpack_index_entries(read_file(session_index_path(path))), entries);
    ASSERT_EQ(read_file(session_index_path(path)).size(), entries.size() * kIndexEntrySize);
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::session
