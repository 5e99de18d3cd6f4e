// Marks and the prompt history on real files.
#include "core/session/marks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_home.h"

namespace vx::core::session {
namespace VX_UNITY_ID {

using test::read_file;
using test::TempDir;
using test::write_file;

TEST(SessionMarks, ReadsAndWritesTheTabbedLines) {
  TempDir d;
  const std::string dir = d.path().string();
  write_file(d.path() / "marks", "a\nb\t1 \tx\nc\ttrue\td\n\t1\tno id\ne\t1\tnote\twith\ttabs\r\n");
  auto marks = read_marks(dir);
  ASSERT_EQ(marks.size(), 4u);
  EXPECT_EQ(marks[0], (SessionMark{"a", false, ""}));
  EXPECT_EQ(marks[1], (SessionMark{"b", false, "x"}));
  EXPECT_EQ(marks[2], (SessionMark{"c", false, "d"}));
  EXPECT_EQ(marks[3], (SessionMark{"e", true, "note\twith\ttabs"}));
  ASSERT_TRUE(write_marks(marks, dir));
  EXPECT_EQ(read_file(d.path() / "marks"), "b\t0\tx\nc\t0\td\ne\t1\tnote\twith\ttabs\n");

  ASSERT_TRUE(toggle_session_flag(dir, "new"));
  EXPECT_TRUE(read_file(d.path() / "marks").ends_with("new\t1\t\n"));
  ASSERT_TRUE(toggle_session_flag(dir, "new"));
  EXPECT_EQ(read_file(d.path() / "marks").find("new"), std::string::npos);

  // A line feed in a note cannot forge a mark of another session.
  ASSERT_TRUE(set_session_note(dir, "b", "one\nzzz\t1\tforged\r"));
  auto again = read_marks(dir);
  EXPECT_EQ(mark_for(again, "b").note, "one zzz\t1\tforged ");
  EXPECT_EQ(again.size(), 3u);

  auto missing = toggle_session_flag((d.path() / "nope").string(), "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, SessionErrorKind::NotFound);
}

TEST(PromptHistory, RecallsNeighboursOnceAndTheTail) {
  TempDir d;
  const std::string log = (d.path() / "s" / "x.jsonl").string();
  for (const char* p : {"A", "A", "A", "B", "A", "   ", "line\nfeed"}) record_prompt(log, p);
  auto h = read_prompt_history((d.path() / "s").string());
  EXPECT_EQ(h, (std::vector<std::string>{"A", "B", "A", "line\nfeed"}));

  std::string big;
  for (int i = 0; i < 600; ++i) big += "\"p" + std::to_string(i) + "\"\n";
  write_file(d.path() / "prompts", big);
  h = read_prompt_history(d.path().string());
  ASSERT_EQ(h.size(), 500u);
  EXPECT_EQ(h.front(), "p100");

  std::string huge = "\"" + std::string(300 * 1024, 'x') + "\"\n\"kept\"\n";
  write_file(d.path() / "prompts", huge);
  EXPECT_EQ(read_prompt_history(d.path().string()), (std::vector<std::string>{"kept"}));
}

// A named pipe in the history's place, or its lock's, is passed over at once:
// no open waits for a reader, and the pipe is left as it was.
TEST(PromptHistory, APipeInItsPlaceNeitherBlocksNorIsReplaced) {
  for (const char* name : {"prompts", "prompts.lock"}) {
    TempDir d;
    const std::filesystem::path pipe = d.path() / name;
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    record_prompt((d.path() / "x.jsonl").string(), "typed");
    EXPECT_TRUE(read_prompt_history(d.path().string()).empty()) << name;
    EXPECT_TRUE(std::filesystem::is_fifo(pipe)) << name;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::session
