// Shell command colouring: words by their kind, strings across lines and
// here-document bodies in the language of the program that reads them.
#include "tui/render/script_highlight.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::tui {
namespace VX_UNITY_ID {

// Escapes as readable marks: "{keyword:" ... "}".
Theme script_theme() {
  Theme t;
  for (std::size_t s = 0; s < kStyleSlots; ++s) {
    t.styles[s] = "{" + std::string(kStyleSlotNames[s]) + ":";
  }
  t.reset = "}";
  return t;
}

std::vector<std::string> script_lines(std::vector<std::string_view> lines) {
  const Theme theme = script_theme();
  ScriptState state;
  std::vector<std::string> out;
  for (std::string_view l : lines) {
    out.emplace_back();
    highlight_script_line(l, state, theme, out.back());
  }
  return out;
}

TEST(ScriptHighlight, WordsByTheirKind) {
  EXPECT_EQ(script_lines({"ls -la /tmp ~ 42 a#b # note here"})[0],
            "ls {code:-la} {heading:/tmp} {heading:~} {literal:42} a#b {comment:# note here}");
  EXPECT_EQ(script_lines({"for f in *; do echo \"$f\"; done"})[0],
            "{keyword:for} f {keyword:in} *; {keyword:do} echo {literal:\"$f\"}; {keyword:done}");
  EXPECT_EQ(script_lines({"cat <<< word"})[0], "cat <<< word");
  // A string opened on one line closes on the next; the rest is shell again.
  const auto open = script_lines({"echo \"one", "two\" done"});
  EXPECT_EQ(open[1], "{literal:two\"} {keyword:done}");
  // Escapes of the command never reach the terminal raw.
  EXPECT_EQ(script_lines({"echo \x1b[2J"})[0].find('\x1b'), std::string::npos);
}

TEST(ScriptHighlight, HereDocumentBodiesTakeTheirReadersLanguage) {
  // Written to a .py file: Python, the terminator a keyword, shell after it.
  const auto py = script_lines({"cat > x.py <<'EOF'", "def f():", "    return 1", "EOF", "ls -l"});
  EXPECT_EQ(py[0], "cat > x.py {keyword:<<'EOF'}");
  EXPECT_EQ(py[1], "{keyword:def} f():");
  EXPECT_EQ(py[3], "{keyword:EOF}");
  EXPECT_EQ(py[4], "ls {code:-l}");
  // The interpreter is found past its options.
  EXPECT_EQ(script_lines({"python3 - <<END", "import os", "END"})[1], "{keyword:import} os");
  // Two bodies announced on one line follow each other.
  const auto two = script_lines({"cmd <<A <<B", "a", "A", "b", "B", "done"});
  EXPECT_EQ(two[2], "{keyword:A}");
  EXPECT_EQ(two[4], "{keyword:B}");
  EXPECT_EQ(two[5], "{keyword:done}");
  // "<<-" lets tabs stand before the terminator, not spaces.
  const auto tabs = script_lines({"cat <<-X", "  X", "\tX", "fi"});
  EXPECT_EQ(tabs[1], "  X");
  EXPECT_EQ(tabs[2], "{keyword:    X}");
  EXPECT_EQ(tabs[3], "{keyword:fi}");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
