// The shared row builders: the decimal buffer, a todo step's row at widths
// that drop its parts, and the preview rows under a tool call.
#include "tui/transcript/row_builders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/todo/list.h"
#include "platform/env.h"
#include "tui/term/fold.h"

namespace vx::tui {
namespace VX_UNITY_ID {

Theme marked() {
  Theme t;
  t.styles[static_cast<std::size_t>(StyleSlot::dim)] = "<d>";
  t.styles[static_cast<std::size_t>(StyleSlot::text)] = "<t>";
  t.styles[static_cast<std::size_t>(StyleSlot::prompt)] = "<p>";
  t.styles[static_cast<std::size_t>(StyleSlot::error)] = "<e>";
  t.styles[static_cast<std::size_t>(StyleSlot::literal)] = "<l>";
  t.styles[static_cast<std::size_t>(StyleSlot::peer)] = "<n>";
  t.reset = "</>";
  return t;
}

TEST(WriteDecimal, WritesIntoTheFixedBuffer) {
  struct Case {
    std::size_t at;
    std::uint64_t value;
    std::string_view text;
    std::size_t end;
  } cases[] = {
      {0, 0, "0", 1},
      {1, 12, "12", 3},
      {20, UINT64_MAX, "184467440737", 32},  // the last eight digits fall off
      {31, 45, "4", 32},
      {32, 7, "", 32},
  };
  for (const Case& c : cases) {
    char buf[kDecimalBuffer];
    std::fill(std::begin(buf), std::end(buf), ' ');
    EXPECT_EQ(write_decimal(buf, c.at, c.value), c.end) << c.value;
    const std::size_t at = std::min(c.at, kDecimalBuffer);
    EXPECT_EQ(std::string_view(buf + at, c.end - at), c.text) << c.value;
    EXPECT_EQ(std::string_view(buf, at), std::string(at, ' '));
  }
}

TodoView laid_out(std::vector<core::todo::TodoItem> steps) {
  TodoView v;
  lay_out_todo(v, 1, steps);
  return v;
}

core::todo::TodoItem step(std::uint32_t id, std::string text, core::todo::TodoState state,
                          std::vector<std::uint32_t> after = {}) {
  core::todo::TodoItem s;
  s.id = id;
  s.text = std::move(text);
  s.state = state;
  s.after = std::move(after);
  return s;
}

TEST(TodoStepRow, GlyphIdColumnTitleAndWhatItWaitsFor) {
  using core::todo::TodoState;
  const TodoView v = laid_out(
      {step(3, "write the parser", TodoState::Doing), step(5, "test it", TodoState::Todo, {3}),
       step(7, "ship", TodoState::Done), step(12, "tell them", TodoState::Todo)});
  const Theme plain;
  struct Case {
    std::size_t index, width;
    std::string_view row;
  } cases[] = {
      // Ids up to 12: "#3" and two blanks, "#12" and one.
      {0, 80, "◐ #3  write the parser"},
      {3, 80, "○ #12 tell them"},
      {2, 80, "● #7  ship"},
      {1, 80, "◌ #5  test it  after #3"},
      // Too narrow for the dependency: the title alone, cut.
      {1, 20, "◌ #5  test it"},
      {0, 14, "◐ #3  write t…"},
      {0, 3, "◐ …"},
      {0, 0, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    const std::size_t used = todo_step_row(v, plain, c.width, c.index, out);
    EXPECT_EQ(out, c.row) << c.index << " at " << c.width;
    EXPECT_LE(used, c.width);
    EXPECT_EQ(used, cut_to_width(out, 1000).columns);
  }
  // The state's slot opens the row, the dependency is dim, and the caller
  // closes the row.
  std::string out;
  todo_step_row(v, marked(), 80, 1, out);
  EXPECT_EQ(out, "<d>◌ #5  test it<d>  after #3");
  out.clear();
  todo_step_row(v, marked(), 80, 0, out);
  EXPECT_EQ(out, "<p>◐ #3  write the parser");
}

TEST(ToolCallRows, PreviewLinesAndWhatIsLeftOut) {
  const Theme t = marked();
  using Rows = std::vector<std::string>;
  EXPECT_EQ(
      tool_call_rows("bash", "a\nb\nc", 10, t, 40),
      (Rows{"    <d>a</>", "    <d>b</>", "    <d>c</>", "    <d>… 7 more lines · Ctrl+O</>"}));
  EXPECT_EQ(tool_call_rows("bash", "a\nb\nc\nd", 5, t, 40).back(),
            "    <d>… 1 more line · Ctrl+O</>");
  // A preview that ends in a newline keeps its empty last line; the whole
  // output shown needs no count.
  EXPECT_EQ(tool_call_rows("grep", "x\n", 1, t, 40), (Rows{"    <d>x</>", "    <d></>"}));
  // Cut to the width less the indent, controls made visible.
  const Rows cut = tool_call_rows("bash", "abcdefghij\x1b[2J", 1, t, 10);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0], "    <d>abcde…</>");
  for (const char* quiet : {"question", "write", "read", "edit", "todo"})
    EXPECT_TRUE(tool_call_rows(quiet, "a\nb", 9, t, 40).empty()) << quiet;
  EXPECT_TRUE(tool_call_rows("bash", "", 9, t, 40).empty());
}

App app_at(std::uint16_t width) {
  platform::PairListEnv env(std::vector<platform::EnvPair>{});
  App app = new_app(AppOptions{}, env);
  app.screen.theme = marked();
  app.screen.content_width = width;
  return app;
}

TEST(LabelledRow, MarkLabelReasonAndSuffixOnTheColumnsThereAre) {
  struct Case {
    std::uint16_t width;
    std::uint8_t kind;
    std::string_view label, text, extra, suffix;
    std::string_view row;
    bool shown;
  } cases[] = {
      // A failure's reason beside the text while 16 columns stay for it.
      {120, 2, "deny: ", "bash rm x", "not allowed by rule.", "",
       "<e>deny: bash rm x — not allowed by rule.</>", true},
      {40, 2, "deny: ", "bash rm x", "not allowed by rule.", "", "<e>deny: bash rm x</>", false},
      {40, 1, "", "bash false", "exit code 1", "", "<l>! bash false — exit code 1</>", true},
      // A success never shows the extra text; its label is the prompt's.
      {40, 0, "", "bash ls", "ignored", "1.5s", "<d>✓ bash ls · 1.5s</>", true},
      {40, 0, "√ auto · ", "bash ls", "ignored", "", "<p>√ auto · </><d>bash ls</>", true},
      // Cut to the width, the suffix to what is left.
      {12, 0, "", "bash make all", "", "2s", "<d>✓ bash make…</>", true},
      // The recipient in the peer style, the rest in the row's own.
      {60, 0, "", "send_message → bob hello there", "", "",
       "<d>✓ send_message </><n>→ bob</><d> hello there</>", true},
  };
  for (const Case& c : cases) {
    const App app = app_at(c.width);
    const LabelledRow got = push_labelled_row(app, c.kind, c.label, c.text, c.extra, c.suffix);
    EXPECT_EQ(got.row, c.row) << c.text << " at " << c.width;
    EXPECT_EQ(got.extra_shown, c.shown) << c.text << " at " << c.width;
  }
  // Without a peer style the row is as any other.
  App plain = app_at(60);
  plain.screen.theme.styles[static_cast<std::size_t>(StyleSlot::peer)].clear();
  EXPECT_EQ(push_labelled_row(plain, 0, "", "send_message → bob hi", "", "").row,
            "<d>✓ send_message → bob hi</>");
}

TEST(WrappedRows, HardCutsNeverNarrowerThanEightColumns) {
  App app = app_at(5);
  push_wrapped_rows(app, "abcdefghijklmnopq\nr");
  EXPECT_EQ(app.transcript.pending_rows,
            (std::vector<std::string>{"<e>  abcdefgh</>", "<e>  ijklmnop</>", "<e>  q^Jr</>"}));
  app.transcript.pending_rows.clear();
  push_wrapped_rows(app, "");
  EXPECT_TRUE(app.transcript.pending_rows.empty());
  EXPECT_EQ(call_row_kind(false, "exit code 2"), 0);
  EXPECT_EQ(call_row_kind(true, "exit code 2"), 1);
  EXPECT_EQ(call_row_kind(true, "exit code"), 2);
}

// A shell command that exited non-zero is the mild row with its exit code, whatever it
// printed before; other failures keep their own text.
TEST(CallRowKind, AShellExitIsMildAndNamesItsCode) {
  const struct {
    std::string_view text;
    std::string_view reason;
    std::uint8_t kind;
  } cases[] = {
      {"out1\nout2\nexit code 4", "exit code 4", 1},
      {"\nexit code 4\n", "exit code 4", 1},
      {"exit code 4", "exit code 4", 1},
      {"no such file\n", "no such file\n", 2},
      {"out1\nexit code four", "out1\nexit code four", 2},
      {"out1\nthe command was killed by a signal", "out1\nthe command was killed by a signal", 2},
  };
  for (const auto& c : cases) {
    const std::string_view reason = failed_call_reason(c.text);
    EXPECT_EQ(reason, c.reason) << c.text;
    EXPECT_EQ(call_row_kind(true, reason), c.kind) << c.text;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
