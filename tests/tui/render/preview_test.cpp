#include "tui/render/preview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::tui {
namespace VX_UNITY_ID {

TEST(Preview, EditTextsFromArguments) {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    std::string_view tool, args;
    Pair want;
  } cases[] = {
      {"write", R"({"path":"a","content":"x\ny\n"})", Pair{{"", "x\ny\n"}}},
      {"write", R"({"path":"a","content":7})", std::nullopt},
      {"edit", R"({"path":"a","old":"p","new":"q"})", Pair{{"p", "q"}}},
      {"edit", R"({"path":"a","old":"p"})", std::nullopt},
      {"edit", R"(["old","new"])", std::nullopt},
      {"edit", "{not json", std::nullopt},
      {"bash", R"({"old":"p","new":"q"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(edit_texts_from_args(c.tool, c.args), c.want) << c.args;
}

TEST(Preview, EditStartLine) {
  struct Case {
    std::string_view tool, text;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"edit", "replaced 3 lines from line 42", 42},
      {"edit", "a.rs: replacements: 1, from line +7 \n", 7},
      {"edit", "from line 4x", std::nullopt},
      {"edit", "from line ", std::nullopt},
      {"edit", "", std::nullopt},
      {"edit", "from line 18446744073709551615", UINT64_MAX},
      {"edit", "from line 18446744073709551616", std::nullopt},
      {"write", "anything", 1},
      {"read", "from line 3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(edit_start_line(c.tool, c.text), c.want) << c.text;
}

TEST(Preview, ToolCallSummary) {
  const std::string long_name(45, 'n');
  struct Case {
    std::string tool, summary, want;
  } cases[] = {
      {"read", "src/tui/app.rs", "read app.rs"},
      {"grep", "fn main in src", "grep fn main"},
      {"find", "*.rs", "find *.rs"},
      {"read", "dir/", "read"},
      {"bash", "  ls -la  ", "bash ls -la"},
      {long_name, "x", std::string(40, 'n') + " "},
      {long_name, "", std::string(40, 'n')},
      {"bash", "echo \x1b[2J" + std::string(60, 'y'), "bash echo ^[[2J" + std::string(26, 'y')},
      {"edit", "ü/ñandú.txt", "edit ñandú.txt"},
  };
  for (const auto& c : cases) {
    std::string out;
    tool_call_summary(c.tool, c.summary, out);
    EXPECT_EQ(out, c.want) << c.summary;
  }
}

TEST(Preview, WrapCommandRows) {
  std::vector<std::string> rows;
  wrap_command_rows("abcdefghij", 6, rows);
  EXPECT_EQ(rows, (std::vector<std::string>{"abcdef", "  ↪ gh", "  ↪ ij"}));
  rows.clear();
  wrap_command_rows("abcdefghij", 3, rows);
  EXPECT_EQ(rows.size(), 3u);
  rows.clear();
  wrap_command_rows("", 40, rows);
  EXPECT_EQ(rows, (std::vector<std::string>{""}));
  // A style in force carries to the next row, and each cut row ends with a reset.
  rows.clear();
  wrap_command_rows("\x1b[36mabcdefgh\x1b[0m", 6, rows);
  EXPECT_EQ(rows, (std::vector<std::string>{"\x1b[36mabcdef\x1b[0m", "  ↪ \x1b[36mgh\x1b[0m"}));
  // A wide character that does not fit moves to the next row.
  rows.clear();
  wrap_command_rows("abcde中", 6, rows);
  EXPECT_EQ(rows, (std::vector<std::string>{"abcde", "  ↪ 中"}));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
