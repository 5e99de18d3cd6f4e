#include "core/toolset/output_print.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vx::core {
namespace VX_UNITY_ID {

LinePrint whole(std::string_view text) {
  LinePrint p;
  p.add_text(text);
  return p;
}

// What the repeated-call note tells apart: outputs that differ only in ASCII
// digits are one result; any other byte, a line feed moved, added or taken
// away, or a longer text, makes another.
TEST(OutputPrint, DigitsAloneDoNotTellOutputsApart) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"3 matches at 12:01", "7 matches at 19:55", true},
      {"a.cpp:12:x\nb.cpp:9:y\n", "a.cpp:1200:x\nb.cpp:0:y\n", true},
      {"12\n", "\n", true},
      {"", "", true},
      {"", "0", true},
      {"a.cpp:12:x\n", "a.cpp:12:y\n", false},
      {"ab\n", "a\nb\n", false},
      {"a\nb", "a\nb\n", false},
      {"a\n\n", "a\n", false},
      {"x", "xx", false},
      {"a.cpp:1:x\nb.cpp:2:y\n", "b.cpp:2:y\na.cpp:1:x\n", false},
      {"\xC3\xA9", "\xC3\xA8", false},
      {std::string(5000, 'q') + "1", std::string(5000, 'q') + "2", true},
      {std::string(5000, 'q'), std::string(4999, 'q') + "r", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(whole(c.a) == whole(c.b), c.same) << c.a << " | " << c.b;
    EXPECT_EQ(call_print("grep", "{}", whole(c.a)) == call_print("grep", "{}", whole(c.b)), c.same)
        << c.a << " | " << c.b;
  }
  const LinePrint out = whole("x\n");
  EXPECT_NE(call_print("grep", "{\"pattern\":\"a\"}", out),
            call_print("grep", "{\"pattern\":\"b\"}", out));
  EXPECT_NE(call_print("grep", "{}", out), call_print("find", "{}", out));
  EXPECT_EQ(failure_print("bash", out), failure_print("bash", out));
  EXPECT_NE(failure_print("bash", out), failure_print("read", out));
  EXPECT_NE(failure_print("bash", whole("disk 7 full")),
            failure_print("bash", whole("disk full!")));
}

// A text printed in pieces, cut at line ends wherever a tool's threads cut
// it, joined in order, or a range taken out of prefix prints: always the
// print of the text read whole.
TEST(OutputPrint, PiecesJoinToThePrintOfTheWhole) {
  std::mt19937 random(11);
  const std::vector<std::string> lines = {"src/a.cpp:1:const int a = 0;\n", "\n", "x\n",
                                          "b.h:220:  return \"\\n\";\n", "\xE2\x82\xAC 9\n"};
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> text(random() % 30);
    std::string all;
    for (auto& l : text) {
      l = lines[random() % lines.size()];
      all += l;
    }
    // Prefix prints after each line, as a grep batch keeps them.
    std::vector<LinePrint> prefix{LinePrint{}};
    for (const auto& l : text) {
      prefix.push_back(prefix.back());
      prefix.back().add_line(l);
    }
    ASSERT_EQ(prefix.back(), whole(all));
    LinePrint joined;
    for (size_t from = 0; from < text.size();) {
      const size_t to = from + 1 + random() % (text.size() - from);
      joined.add(line_print_between(prefix[from], prefix[to]));
      from = to;
    }
    EXPECT_EQ(joined, whole(all)) << round;
  }
}

// Lines are read a word at a time where no digit can be in the word: a digit
// anywhere in a word, beside the bytes just below '0' and just above '9' or
// among bytes past ASCII, is left out as one read a byte at a time is, and a
// changed byte that is no digit still tells the lines apart.
TEST(OutputPrint, DigitsAreLeftOutWhereverTheyStandInALine) {
  std::mt19937 random(7);
  const std::string bytes = std::string("0123456789/:;.,aZ \t") + "\x80\xFF\xC3\xA9";
  for (int round = 0; round < 500; ++round) {
    std::string line(random() % 40, ' ');
    for (char& c : line) c = bytes[random() % bytes.size()];
    std::string digitless;
    for (char c : line)
      if (c < '0' || c > '9') digitless.push_back(c);
    EXPECT_EQ(whole(line + "\n"), whole(digitless + "\n")) << round;
    if (digitless.empty()) continue;
    std::string other = line;
    const size_t at = line.find(digitless[random() % digitless.size()]);
    other[at] = other[at] == '~' ? '!' : '~';
    EXPECT_NE(whole(line + "\n"), whole(other + "\n")) << round;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
