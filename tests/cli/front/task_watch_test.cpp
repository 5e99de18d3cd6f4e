// The child side of a subagent's link to its parent: letters read from
// standard input join the turn, answer lines are not letters, and the end of
// the input cancels the turn.
#include <gtest/gtest.h>
#include <unistd.h>

#include "cli/task/watch.h"

namespace vx::cli {
namespace VX_UNITY_ID {

TEST(TaskWatch, UnescapesTheParentsLines) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"two\\nlines\\r\\n", "two\nlines\r\n"},
      {"a \\\\ backslash", "a \\ backslash"},
      {"\\q kept", "q kept"},
      {"ends in a lone \\", "ends in a lone "},
      {"line ends go\r\n\n", "line ends go"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(unescape_line(c.in), c.out) << c.in;
}

TEST(TaskWatch, LettersJoinTheTurnAndTheEndOfInputCancelsIt) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string input =
      "look at\\nthe tests\n"
      "\\a1\tallow\t\n"      // an answer line, not a letter
      "   \n"                // blank: dropped
      "\\\\a is a letter\n"  // a letter's backslash is doubled
      "bad \xff byte\n"
      "last, without a line feed";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  platform::CancelFlag cancel;
  auto queue = std::make_shared<core::TurnQueue>();
  watch_task_channel(fds[0], cancel, queue);
  ::close(fds[0]);
  EXPECT_TRUE(cancel.is_set());
  const std::vector<std::string> want = {"look at\nthe tests", "\\a is a letter",
                                         "bad \xEF\xBF\xBD byte", "last, without a line feed"};
  EXPECT_EQ(queue->texts, want);
}

}  // namespace
}  // namespace vx::cli
