// The frame's row helpers, the status line, the tips, the question window,
// the todo layout and the sidebar, rendered to text at fixed widths.
#include "tui/transcript/rows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/permit/state.h"
#include "core/todo/list.h"
#include "platform/env.h"
#include "tui/app/frame.h"
#include "tui/app/screen.h"
#include "tui/app/state.h"
#include "tui/main/sidebar.h"
#include "tui/main/status.h"
#include "tui/main/tips.h"
#include "tui/prompts/question_window.h"
#include "tui/term/fold.h"
#include "tui/term/fullscreen.h"
#include "tui/todo/view.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

App rows_app(bool colour, std::uint16_t columns = 100, std::uint16_t rows = 30) {
  std::vector<platform::EnvPair> env;
  if (!colour) env.push_back({"NO_COLOR", "1"});
  platform::PairListEnv lookup(std::move(env));
  AppOptions options;
  options.columns = columns;
  options.rows = rows;
  options.account = "anthropic";
  options.model = "claude-x";
  return new_app(options, lookup);
}

// The row with its escapes taken out.
std::string plain(std::string_view row) {
  std::string out;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '\x1b') {
      while (i < row.size() && !(row[i] >= '@' && row[i] <= '~' && row[i] != '[')) ++i;
      continue;
    }
    out += row[i];
  }
  return out;
}

// ---- Frames and segments ----

TEST(FrameRows, BordersKeepTheirCornersAndDropALabelWithNoRuleBeforeIt) {
  const App app = rows_app(false);
  FrameRows f;
  // inner 18: " ab " takes 4, the label 12 + 2 leaves no "─": dropped.
  frame_top_border(app.screen.theme, f, 20, "ab", "twelve chars");
  frame_top_border(app.screen.theme, f, 20, "ab", "label");
  frame_top_border(app.screen.theme, f, 10, "a very long title", "");
  frame_text_row("", StyleSlot::text, app.screen.theme, 10, f);
  frame_bottom_border(app.screen.theme, 6, "├", "┤", f);
  ASSERT_EQ(f.index, 5u);
  EXPECT_EQ(f.rows[0], "┌ ab ──────────────┐");
  EXPECT_EQ(f.rows[1], "┌ ab ─────── label ┐");
  EXPECT_EQ(f.rows[2], "┌ a very…┐");
  EXPECT_EQ(f.rows[3], "│        │");
  EXPECT_EQ(f.rows[4], "├────┤");
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(styled_width(f.rows[i]), i == 2 ? 10u : 20u);
  // The next frame reuses the rows.
  f.index = 0;
  frame_text_row("x", StyleSlot::text, app.screen.theme, 6, f);
  EXPECT_EQ(f.rows[0], "│ x  │");
  EXPECT_EQ(f.rows.size(), 5u);
}

TEST(FrameRows, AConfirmationCutsItsSubjectAndKeepsBothButtons) {
  const App app = rows_app(false);
  FrameRows f;
  frame_key_row({"delete", true}, app.screen.theme, 50, "a subject far wider than the room it has",
                f);
  frame_key_row({"delete", false}, app.screen.theme, 80, "x", f);
  EXPECT_EQ(f.rows[0], "│ delete «a subject f…»?  [ delete ]  [ cancel ] │");
  EXPECT_EQ(f.rows[1],
            "│ delete «x»?  [ delete ]  [ cancel ]  ←/→ choose · Enter                      │");
}

TEST(FrameRows, AnOptionalSegmentThatDoesNotFitTakesItsSeparatorAndAllAfter) {
  std::string row;
  SegmentWriter w{&row, 20};
  push_segment(w, "model");
  ASSERT_TRUE(open_segment(w));
  push_segment(w, "ok");
  ASSERT_TRUE(open_segment(w));
  push_segment(w, "far too long here");
  EXPECT_TRUE(w.full);
  EXPECT_FALSE(open_segment(w));
  push_segment(w, "x");
  EXPECT_EQ(row, "model · ok");
  EXPECT_EQ(w.budget, 10u);
  // Plain mode cuts without "…".
  std::string cut;
  SegmentWriter p{&cut, 4};
  push_segment_tokens(p, 123'456);
  push_segment(p, "zz");
  EXPECT_EQ(cut, "123k");
}

TEST(FrameRows, ShortForms) {
  struct Case {
    std::uint64_t value;
    std::string hms, tokens;
  };
  const Case cases[] = {{59'999, "59s", "59.9k"},     {60'000, "1m00s", "60.0k"},
                        {3'600'000, "1h00m", "3.6M"}, {999, "0s", "999"},
                        {3'900'000, "1h05m", "3.9M"}, {1'234'567, "20m34s", "1.2M"}};
  for (const Case& c : cases) {
    std::string hms, tokens;
    format_elapsed_hms(c.value, hms);
    push_token_count(c.value, tokens);
    EXPECT_EQ(hms, c.hms) << c.value;
    EXPECT_EQ(tokens, c.tokens) << c.value;
  }
  std::string d;
  push_duration_short(99ms, d);
  d += ' ';
  push_duration_short(9999ms, d);
  d += ' ';
  push_duration_short(12'345ms, d);
  EXPECT_EQ(d, "99ms 9.9s 12s");
  EXPECT_EQ(field_scroll_start("hello world", 0, 3), 0u);
  EXPECT_EQ(field_scroll_start("hello world", 11, 7), 4u);
  EXPECT_EQ(field_scroll_start("日本語", 9, 4), 3u);
}

// ---- The status line ----

std::string status_of(const App& app) {
  std::string row;
  status_line(app, row);
  return row;
}

TEST(StatusLine, IdleReadyThePermissionModeAndTheKeyHint) {
  App app = rows_app(false);
  app.session.permission_mode = std::make_shared<core::permit::ModeCell>(
      static_cast<std::uint8_t>(core::PermissionMode::Auto));
  EXPECT_EQ(status_of(app),
            "claude-x@anthropic · ready · permissions auto · Ctrl+P commands · F1 keys");
  app.turn.run_state = RunState::Working;
  app.line.input = "more";
  EXPECT_EQ(status_of(app),
            "claude-x@anthropic · working · permissions auto · Enter queue · Ctrl+Enter steer");
  app.session.permission_mode->set_byte(2);
  app.turn.run_state = RunState::Idle;
  app.line.input.clear();
  EXPECT_EQ(status_of(app),
            "claude-x@anthropic · ready · permissions  YOLO  · Ctrl+P commands · F1 keys");
  App colour = rows_app(true);
  colour.session.permission_mode = app.session.permission_mode;
  const std::string row = status_of(colour);
  EXPECT_NE(row.find("\x1b[1m\x1b[7m"), std::string::npos);
  EXPECT_EQ(plain(row), status_of(app));
}

TEST(StatusLine, TheContextGaugeAndItsDropWhenTheAreaIsNarrow) {
  struct Case {
    std::uint64_t in, fold;
    std::uint16_t width;
    std::string want;
  };
  const std::string head = "claude-x@anthropic · ready";
  const Case cases[] = {
      {180'000, 0, 100, head + " · context 180k/200k · 90% · /compact · 180k tokens"},
      {179'999, 0, 100,
       head + " · context 179k/200k · 89% · 179k tokens · Ctrl+P commands · F1 keys"},
      {180'000, 80, 100,
       head + " · context 180k/200k · 90% · 180k tokens · Ctrl+P commands · F1 keys"},
      {180'000, 0, 60, head},
      {0, 0, 100, head + " · context –/200k · Ctrl+P commands · F1 keys"},
  };
  for (const Case& c : cases) {
    App app = rows_app(false, c.width);
    app.session.window_known = true;
    app.session.context_window = 200'000;
    app.session.fold_at = c.fold;
    app.session.last_request_in = c.in;
    app.session.session_in = c.in;
    EXPECT_EQ(status_of(app), c.want) << c.in << " at " << c.width;
  }
}

TEST(StatusLine, TheSidebarTakesTheFiguresAndNoColourMeansNoEscapes) {
  App app = rows_app(true, 140);
  app.session.window_known = true;
  app.session.context_window = 200'000;
  app.session.last_request_in = 1000;
  app.session.session_in = 1000;
  ASSERT_TRUE(sidebar_on_screen(app));
  EXPECT_EQ(plain(status_of(app)), "claude-x@anthropic · ready · Ctrl+P commands · F1 keys");
  app.furniture.sidebar_mode = 0;
  EXPECT_NE(plain(status_of(app)).find("context 1.0k/200k"), std::string::npos);
  App bare = rows_app(false, 140);
  bare.furniture.sidebar_mode = 0;
  bare.session.last_request_in = 5;
  EXPECT_EQ(status_of(bare).find('\x1b'), std::string::npos);
  // A label wider than the area is cut at the width and nothing follows.
  App narrow = rows_app(false, 10);
  EXPECT_EQ(status_of(narrow), "claude-x@a");
}

// ---- Tips and visible text ----

TEST(Tips, TheSidebarTipsNeedAWideAreaAndTheMarksAreShown) {
  std::vector<std::string> narrow, wide;
  for (std::uint64_t c = 0; c < 113; ++c) {
    narrow.emplace_back(*pick_tip(c, 119));
    wide.emplace_back(*pick_tip(c, 120));
  }
  for (const auto& t : narrow) EXPECT_EQ(t.find("sidebar"), std::string::npos) << t;
  EXPECT_NE(wide[45].find("F4 goes round the sidebar"), std::string::npos);
  EXPECT_EQ(narrow[0], narrow[108]);  // 108 tips when narrow: the count wraps
  App app = rows_app(false, 30);
  std::string row;
  tip_row(app, "a tip that is longer than thirty columns", row);
  EXPECT_EQ(row, "💡 a tip that is longer than …");
  std::string shown;
  push_shown_text("x\U000E0069\x1b[31m", shown);
  EXPECT_EQ(shown, "x<U+E0069>^[[31m");
}

// ---- The question window ----

QuestionWindowView one_question(std::size_t options = 3) {
  QuestionWindowView v;
  QuestionStateView q;
  q.header = "Pick";
  q.text = "Which?";
  for (std::size_t i = 0; i < options; ++i) q.options.emplace_back("option", "what it does");
  v.questions.push_back(q);
  return v;
}

std::string window_text(const FrameRows& f) {
  std::string out;
  for (std::size_t i = 0; i < f.index; ++i) out += f.rows[i] + "\n";
  return out;
}

TEST(QuestionWindow, LayoutsFromTheRoomiestToTheTightest) {
  const App app = rows_app(false);
  QuestionWindowView v = one_question();
  v.questions[0].text = "Which one?";
  FrameRows f;
  render_question_window(v, app.screen.theme, 15, 20, f);
  EXPECT_EQ(window_text(f), "question: make…\n");
  f.index = 0;
  render_question_window(v, app.screen.theme, 70, 20, f);
  EXPECT_EQ(window_text(f),
            "▌ ? Which one?\n▌ \n▌ › 1. option\n▌      what it does\n▌   2. option\n"
            "▌      what it does\n▌   3. option\n▌      what it does\n▌   4. Type something else\n"
            "▌ \n▌ ↑↓ choose · Enter answer · digits · Esc answer in the chat\n");
  // Room for layout C only: the highlighted option's description alone.
  f.index = 0;
  v.questions[0].highlighted = 1;
  render_question_window(v, app.screen.theme, 70, 7, f);
  EXPECT_EQ(
      window_text(f),
      "▌ ? Which one?\n▌   1. option\n▌ › 2. option\n▌      what it does\n▌   3. option\n"
      "▌   4. Type something else\n▌ ↑↓ choose · Enter answer · digits · Esc answer in the chat\n");
  // Ten lines of text: four in layout A, the fourth ending in "…".
  QuestionWindowView tall = one_question(2);
  tall.questions[0].text = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10";
  f.index = 0;
  render_question_window(tall, app.screen.theme, 70, 30, f);
  EXPECT_EQ(window_text(f).find("▌ ? 1\n▌   2\n▌   3\n▌   4…\n▌ \n▌ › 1. option\n"), 0u)
      << window_text(f);
}

// The question folds in the room after the bar and "? ": no letter falls off
// the window's edge, and a text the layout cuts still ends in "…".
TEST(QuestionWindow, TheQuestionFoldsInsideTheWindow) {
  const App app = rows_app(false);
  QuestionWindowView v = one_question(1);
  v.questions[0].text =
      "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen "
      "sixteen seventeen";
  FrameRows f;
  render_question_window(v, app.screen.theme, 30, 20, f);
  EXPECT_EQ(window_text(f).find("▌ ? one two three four five\n"
                                "▌   six seven eight nine ten\n"
                                "▌   eleven twelve thirteen\n"
                                "▌   fourteen fifteen sixteen…\n"
                                "▌ › 1. option\n"),
            0u)
      << window_text(f);
  for (std::size_t i = 0; i < f.index; ++i) EXPECT_LE(styled_width(f.rows[i]), 30u) << f.rows[i];
}

// A description that runs onto a second line is drawn as two rows, never with the line
// feed shown as a control character.
TEST(QuestionWindow, ADescriptionsLineFeedStartsARow) {
  const App app = rows_app(false);
  QuestionWindowView v = one_question(1);
  v.questions[0].options[0].second = "warm\r\nand bright";
  FrameRows f;
  render_question_window(v, app.screen.theme, 70, 20, f);
  EXPECT_NE(window_text(f).find("▌ › 1. option\n▌      warm\n▌      and bright\n"),
            std::string::npos)
      << window_text(f);
  EXPECT_EQ(window_text(f).find("^J"), std::string::npos) << window_text(f);
}

TEST(QuestionWindow, TabsReviewAndTheTypedAnswer) {
  const App app = rows_app(false);
  QuestionWindowView v = one_question(2);
  v.questions[0].text = "First?";
  v.questions.push_back(v.questions[0]);
  v.questions[1].header = "Second";
  v.questions[0].chosen = 1;
  FrameRows f;
  render_question_window(v, app.screen.theme, 70, 20, f);
  EXPECT_EQ(f.rows[0], "▌ ← [● Pick]  ○ Second  √ Submit →");
  ASSERT_GE(v.targets.size(), 3u);
  EXPECT_TRUE(v.targets[0].tab);
  EXPECT_EQ(v.targets[0].first, 4u);
  EXPECT_EQ(v.targets[0].end, 12u);
  // Under 60 columns: the compact tab row and no tab targets.
  f.index = 0;
  render_question_window(v, app.screen.theme, 50, 20, f);
  EXPECT_EQ(f.rows[0], "▌ ‹ 1/3 [● Pick] ›");
  EXPECT_FALSE(v.targets.front().tab);
  // The review tab.
  v.current = 2;
  v.review_row = 1;
  f.index = 0;
  render_question_window(v, app.screen.theme, 70, 20, f);
  const std::string text = window_text(f);
  EXPECT_NE(text.find("▌   1. Pick    option"), std::string::npos) << text;
  EXPECT_NE(text.find("▌ › 2. Second  not answered — the model will decide and say so"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Submit answers"), std::string::npos);
  // A typed answer longer than the row scrolls to keep the cursor in view.
  QuestionWindowView typed = one_question(2);
  typed.questions[0].text = "Say";
  typed.questions[0].highlighted = 2;
  const std::string answer(60, 'a');
  typed.questions[0].answer = answer;
  typed.questions[0].cursor = 60;
  f.index = 0;
  const CursorPlace at = render_question_window(typed, app.screen.theme, 30, 20, f);
  // The room less one column: the cursor at the end still has its column.
  EXPECT_EQ(at.row, 5u);
  EXPECT_EQ(f.rows[at.row], "▌ › 3. " + std::string(22, 'a'));
  EXPECT_EQ(at.column, 29u);
}

// ---- The todo layout ----

core::todo::TodoItem step(std::uint32_t id, core::todo::TodoState state,
                          std::vector<std::uint32_t> after = {}) {
  core::todo::TodoItem s;
  s.id = id;
  s.state = state;
  s.text = "step " + std::to_string(id);
  s.after = std::move(after);
  return s;
}

TEST(TodoLayout, MarksStatesAndWaitingLinks) {
  using S = core::todo::TodoState;
  std::vector<core::todo::TodoItem> steps = {
      step(1, S::Done),
      step(2, S::Todo, {1}),
      step(3, S::Todo, {4}),
      step(4, S::Blocked),
      step(5, S::Todo, {99}),
      step(6, S::Todo, {6}),
      step(7, S::Todo, {2, 3, 4, 6, 5}),
      step(8, S::Doing),
  };
  TodoView v;
  lay_out_todo(v, 1, steps);
  const TodoMark want[] = {TodoMark::Done,    TodoMark::Pending, TodoMark::Waiting,
                           TodoMark::Blocked, TodoMark::Pending, TodoMark::Waiting,
                           TodoMark::Waiting, TodoMark::Doing};
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(v.rows[i].state, want[i]) << i;
  EXPECT_EQ(v.details[4].after_text, "");
  EXPECT_EQ(v.details[5].after_text, "#6");
  EXPECT_EQ(v.details[6].after_text, "#2,#3,#4+2");
  EXPECT_EQ(v.done_count, 1u);
  EXPECT_EQ(v.first_doing, 7u);
  steps[1].state = S::Done;
  lay_out_todo(v, 2, steps);
  EXPECT_EQ(v.rows[1].state, TodoMark::Done);
  EXPECT_EQ(v.details[6].after_text, "#3,#4,#6+1");
  steps.push_back(step(100000, S::Todo));
  lay_out_todo(v, 4, steps);
  EXPECT_EQ(v.id_width, 6u);
}

TEST(TodoLayout, SelectionAndScrollStayValid) {
  using S = core::todo::TodoState;
  std::vector<core::todo::TodoItem> steps;
  for (std::uint32_t i = 1; i <= 10; ++i) steps.push_back(step(i, S::Todo));
  TodoView v;
  v.height = 4;
  v.selected = 6;
  lay_out_todo(v, 1, steps);
  EXPECT_EQ(v.scroll, 3u);
  v.selected = 1;
  v.scroll = 5;
  lay_out_todo(v, 2, steps);
  EXPECT_EQ(v.scroll, 1u);
  steps.resize(3);
  v.selected = 7;
  EXPECT_EQ(lay_out_todo(v, 3, steps), 2u);
  v.selected = 7;
  v.mode = TodoMode::Add;
  EXPECT_EQ(lay_out_todo(v, 4, steps), 3u);
  lay_out_todo(v, 5, {});
  EXPECT_EQ(v.selected, 0u);
  EXPECT_EQ(v.id_width, 1u);
}

// ---- The sidebar ----

TodoRow todo_row(std::string text, TodoMark mark, std::optional<platform::MonoTime> since = {},
                 bool sub = false) {
  TodoRow r;
  r.text = std::move(text);
  r.state = mark;
  r.since = since;
  r.sub = sub;
  return r;
}

struct Side {
  App app = rows_app(false);
  SidebarRows r;
  explicit Side(std::size_t width = 30, bool colour = false) : app(rows_app(colour)) {
    r.theme = &app.screen.theme;
    r.width = width;
  }
  std::string row(std::size_t i) const { return r.rows[i]; }
};

TEST(SidebarRows, TheRowLimitSkipsEveryPieceAndSetsOverflow) {
  Side s;
  s.r.max_rows = 1;
  ASSERT_TRUE(push_section_heading(s.r, 3, "Todo", {3, 7, true}));
  EXPECT_EQ(s.row(0), "Todo 3/7");
  EXPECT_FALSE(s.r.overflow);
  EXPECT_FALSE(push_section_heading(s.r, 3, "Todo"));
  push_todo_row(s.r, 0, todo_row("x", TodoMark::Pending), std::nullopt);
  push_more_row(s.r, 3);
  EXPECT_TRUE(s.r.overflow);
  EXPECT_EQ(s.r.count, 1u);
  ASSERT_EQ(s.r.tags.size(), 1u);
  EXPECT_EQ(s.r.tags[0].kind, 3);
  // A heading's count stays inside a narrow column.
  Side narrow(6);
  push_section_heading(narrow.r, 3, "Todo", {3, 7, true});
  EXPECT_EQ(narrow.row(0), "T… 3/7");
  Side colour(30, true);
  push_section_heading(colour.r, 3, "Todo", {3, 7, true});
  EXPECT_NE(colour.row(0).find("\x1b[1m"), std::string::npos);
}

TEST(SidebarRows, TodoRowsClockAndIndent) {
  const platform::MonoTime now{std::chrono::seconds(10'000)};
  const TodoRow doing = todo_row("write the tests", TodoMark::Doing, now - 83s);
  Side wide(30);
  push_todo_row(wide.r, 0, doing, now);
  EXPECT_EQ(wide.row(0), "◐ write the tests        1m23s");
  Side narrow(18);
  push_todo_row(narrow.r, 0, doing, now);
  EXPECT_EQ(narrow.row(0), "◐ write the tests");
  const TodoRow sub = todo_row("child", TodoMark::Waiting, std::nullopt, true);
  Side sixteen(16), seventeen(17);
  push_todo_row(sixteen.r, 0, sub, now);
  push_todo_row(seventeen.r, 0, sub, now);
  EXPECT_EQ(sixteen.row(0), "◌ child");
  EXPECT_EQ(seventeen.row(0), "  ◌ child");
}

TEST(SidebarRows, AgesDurationsAndTheBranch) {
  struct Case {
    std::uint64_t s;
    std::string age;
  };
  const Case cases[] = {{59, "now"},         {60, "1m ago"},      {3660, "1h1m ago"},
                        {90000, "1d1h ago"}, {864000, "10d ago"}, {172800, "2d ago"}};
  for (const Case& c : cases) {
    std::string out;
    push_age(c.s, out);
    EXPECT_EQ(out, c.age);
    EXPECT_EQ(age_columns(c.s), styled_width(c.age));
  }
  Git git;
  git.head = "0123456789abc";
  std::string b;
  branch_label(git, 30, b);
  EXPECT_EQ(b, "detached 0123456");
  git.head = "01234";
  b.clear();
  branch_label(git, 30, b);
  EXPECT_EQ(b, "detached 01234");
}

TEST(SidebarRows, ModelEffortAndMemoryChanges) {
  Side s;
  SidebarModel m;
  std::string out;
  push_model_effort(m, 30, s.app.screen.theme, "", out);
  EXPECT_EQ(out, "effort off");
  m.model.second = "opus";
  m.model.effort = "high";
  m.model.note = "fast";
  Side colour(30, true);
  out.clear();
  push_model_effort(m, 30, colour.app.screen.theme, "", out);
  EXPECT_EQ(plain(out), "opus · high · fast");
  EXPECT_NE(out.find(effort_style(colour.app.screen.theme, "high")), std::string::npos);
  out.clear();
  EXPECT_EQ(push_memory_changes(out, s.app.screen.theme, {2, 0, 1}, 5, 30, ""), 5u + 3 + 2 + 2 + 1);
  EXPECT_EQ(out, " · +2 −1");
  out.clear();
  EXPECT_EQ(push_memory_changes(out, s.app.screen.theme, {2, 0, 1}, 25, 30, ""), 25u);
  EXPECT_EQ(out, "");
}

// The Memory section: the fact counts on the heading or a row of their own,
// who made this session's changes, and how long ago the last write was.
TEST(SidebarLayout, TheMemorySection) {
  struct Case {
    const char* name;
    Remembered mem;
    std::size_t width;
    std::string rows;
  };
  const Case cases[] = {
      {"project facts only, nothing changed", {4, 0, {}, {}, {}}, 31, "Memory 4\n"},
      {"both scopes fit the heading", {3, 2, {}, {}, {}}, 31, "Memory 5 · 3 project · 2 global\n"},
      {"or take a row of their own", {3, 2, {}, {}, {}}, 30, "Memory 5\n3 project · 2 global\n"},
      {"by the model and by hand, written an hour ago",
       {3, 0, {1, 0, 0}, {0, 2, 1}, 1'000'000 - 3660},
       34,
       "Memory 3 · +1 ~2 −1 this session\nmodel +1 · by hand ~2 −1\nlast 1h1m ago\n"},
      {"a narrow column keeps the age and cuts the rest",
       {1, 0, {}, {}, 1'000'000 - 90000},
       12,
       "Memory 1\nlast 1d1h a…\n"},
  };
  for (const Case& c : cases) {
    Side s;
    SidebarModel m;
    m.remembered = c.mem;
    m.allowance.epoch = 1'000'000;
    render_sidebar(m, s.app.screen.theme, c.width, 40, false, false, s.r);
    std::string text;
    for (std::size_t i = 0; i < s.r.count; ++i)
      if (plain(s.row(i)).starts_with("Memory") || (!text.empty() && i + 1 < s.r.count))
        text += plain(s.row(i)) + "\n";
    EXPECT_EQ(text, c.rows) << c.name;
  }
}

TEST(SidebarRows, UsageWindows) {
  struct Case {
    std::uint32_t used;
    std::string text;
  };
  const Case cases[] = {{5, "5h ▰▱▱▱▱▱▱▱▱▱ <1%"},
                        {0, "5h ▱▱▱▱▱▱▱▱▱▱ 0%"},
                        {101, "5h ▰▰▱▱▱▱▱▱▱▱ 10%"},
                        {100, "5h ▰▱▱▱▱▱▱▱▱▱ 10%"},
                        {899, "5h ▰▰▰▰▰▰▰▰▰▱ 89%"}};
  for (const Case& c : cases) {
    Side s;
    push_usage_window_row(s.r, "5h", 2, c.used, false, 0, 0);
    EXPECT_EQ(s.row(0), c.text);
  }
  Side colour(30, true);
  push_usage_window_row(colour.r, "5h", 2, 900, true, 90'000 + 10, 10);
  EXPECT_NE(colour.row(0).find(colour.app.screen.theme.style(StyleSlot::error) + "▰"),
            std::string::npos);
  EXPECT_EQ(plain(colour.row(0)), "5h ▰▰▰▰▰▰▰▰▰▱ 90% · 1d1h");
  // A Codex account puts the five hours first and calls the week weekly.
  Figure f;
  f.windows = {{"7d", 10, {}}, {"5h", 20, {}}};
  Allowance a;
  a.account = "codex/work";
  Side codex;
  codex.r.section_rows = 8;
  push_usage_windows(codex.r, usage_source(a.account, &f), &f, a);
  EXPECT_EQ(codex.row(0).substr(0, 7), "5h     ");
  EXPECT_EQ(codex.row(1).substr(0, 7), "weekly ");
  Side other;
  other.r.section_rows = 8;
  push_usage_windows(other.r, UsageSource::Other, &f, a);
  EXPECT_EQ(other.row(0).substr(0, 3), "7d ");
  // Five windows and three rows free: two shown, then "… 3 more"; two free: none.
  f.windows = {{"a", 1, {}}, {"b", 1, {}}, {"c", 1, {}}, {"d", 1, {}}, {"e", 1, {}}};
  Side three;
  three.r.section_rows = 8;
  three.r.max_rows = 3;
  push_usage_windows(three.r, UsageSource::Other, &f, a);
  EXPECT_EQ(three.r.count, 3u);
  EXPECT_EQ(three.row(2), "… 3 more");
  Side two;
  two.r.max_rows = 2;
  push_usage_windows(two.r, UsageSource::Other, &f, a);
  EXPECT_EQ(two.r.count, 0u);
  Figure money;
  money.money = "$4";
  EXPECT_EQ(usage_source("openai/alias", &f), UsageSource::Windowed);
  EXPECT_EQ(usage_source("openai/alias", &money), UsageSource::Balance);
  EXPECT_EQ(usage_source("deepseek", nullptr), UsageSource::Balance);
  EXPECT_EQ(usage_source("claude-code/x", nullptr), UsageSource::Subscription);
}

TEST(SidebarRows, GitStatusAndChecks) {
  Side s;
  Git git;
  std::string row;
  push_git_status(git, s.app.screen.theme, row, 0, 30);
  EXPECT_EQ(row, "clean");
  git.untracked = 3;
  row.clear();
  push_git_status(git, s.app.screen.theme, row, 0, 30);
  EXPECT_EQ(row, "● 3 untracked");
  row.clear();
  push_git_status(git, s.app.screen.theme, row, 0, 10);
  EXPECT_EQ(row, "● 3 new");
  git.modified = 2;
  git.conflicts = 1;
  row.clear();
  push_git_status(git, s.app.screen.theme, row, 0, 40);
  EXPECT_EQ(row, "● 1 conflicts · 2 modified · 3 untracked");
  Tally t{5, 3, 0, 1};
  row.clear();
  EXPECT_EQ(push_pr_checks(t, s.app.screen.theme, false, 0, 30, row), 15u);
  EXPECT_EQ(row, " · ◐ checks 3/5");
  t.failed = 1;
  row.clear();
  push_pr_checks(t, s.app.screen.theme, true, 0, 30, row);
  EXPECT_EQ(row, " ✗ 3/5");
  row.clear();
  push_line_changes(row, s.app.screen.theme, 12, 3);
  EXPECT_EQ(row, "+12 −3");
}

SidebarModel filled_model() {
  SidebarModel m;
  m.title = "fix the parser";
  m.model.first = "claude-x";
  m.model.second = "anthropic";
  m.model.effort = "high";
  m.git = Git{"main",
              "abc",
              "origin/main",
              1,
              0,
              0,
              2,
              1,
              0,
              Pull{12, "open", Tally{5, 4, 0, 1}, Review::None, true}};
  m.todo = {todo_row("read the code", TodoMark::Done), todo_row("write the fix", TodoMark::Doing),
            todo_row("a step whose words run far past the column", TodoMark::Pending)};
  m.todo_count = 3;
  m.todo_done = 1;
  m.window_known = true;
  m.window = 200'000;
  m.context_used = 45'210;
  m.fold_at = 80;
  m.tokens_in = 45'210;
  m.tokens_out = 1'200;
  m.remembered = Remembered{3, 2, {1, 0, 0}, {}, {}};
  m.allowance.account = "anthropic";
  m.allowance.figures = {Figure{"anthropic", "", {{"7d", 420, {}}, {"5h", 120, {}}}, "", "", {}}};
  m.files = {Touched{"src/parser/a_rather_long_file_name.cpp", 12, 3, 1}};
  return m;
}

TEST(SidebarLayout, SectionsInOrderAndEveryRowInsideItsColumn) {
  Side s;
  const SidebarModel m = filled_model();
  EXPECT_FALSE(render_sidebar(m, s.app.screen.theme, 31, 40, false, false, s.r));
  std::string text;
  for (std::size_t i = 0; i < s.r.count; ++i) {
    text += s.row(i) + "\n";
    EXPECT_LE(styled_width(s.row(i)), 31u) << s.row(i);
  }
  EXPECT_EQ(text,
            "fix the parser\n"
            "vexmoor\n"
            "⎇ main · origin/main\n"
            "claude-x · anthropic · high\n"
            "Todo 1/3\n"
            "● read the code\n"
            "◐ write the fix\n"
            "○ a step whose words run far p…\n"
            "Context\n"
            "▰▰▱▱▱▱▱▱▱▱ 22% · 45.2k/200k\n"
            "Memory 5 · +1 this session\n"
            "3 project · 2 global\n"
            "model +1\n"
            "Tokens\n"
            "in 45.2k · out 1.2k\n"
            "Usage\n"
            "5h ▰▰▱▱▱▱▱▱▱▱ 12%\n"
            "7d ▰▰▰▰▰▱▱▱▱▱ 42%\n"
            "Files 1\n"
            "src/parser/a_rather_lon… +12 −3\n"
            "Git\n"
            "● 2 modified · 1 untracked\n"
            "PR #12 · ◐ checks 4/5\n"
            "F4 · F6 rows · Shift+F4 fold\n");
  // Compact: every section folds to its heading row.
  Side compact;
  render_sidebar(m, compact.app.screen.theme, 31, 40, false, true, compact.r);
  std::string folded;
  for (std::size_t i = 4; i < compact.r.count; ++i) folded += compact.row(i) + "\n";
  EXPECT_EQ(folded,
            "Todo 1/3 ◐ write the fix\nContext\nMemory 5 · +1\nTokens\nUsage\n"
            "Files 1 · +12 −3\nGit ● 2 modified · 1 untracked\nPR #12 ◐ 4/5\nF4 · F6 rows · "
            "Shift+F4 fold\n");
}

TEST(SidebarLayout, LaidOutAgainOnlyWhenSomethingChanged) {
  App app = rows_app(false, 140, 40);
  refresh_sidebar(app, app.furniture.sidebar, 31, 40, false);
  EXPECT_EQ(app.furniture.sidebar.layouts, 1u);
  refresh_sidebar(app, app.furniture.sidebar, 31, 40, false);
  EXPECT_EQ(app.furniture.sidebar.layouts, 1u);
  app.session.session_in = 10;
  refresh_sidebar(app, app.furniture.sidebar, 31, 40, false);
  EXPECT_EQ(app.furniture.sidebar.layouts, 2u);
  refresh_sidebar(app, app.furniture.sidebar, 31, 41, false);
  EXPECT_EQ(app.furniture.sidebar.layouts, 3u);
  app.furniture.sidebar.force = true;
  refresh_sidebar(app, app.furniture.sidebar, 31, 41, false);
  EXPECT_EQ(app.furniture.sidebar.layouts, 4u);
  std::string scratch;
  const SidebarModel m = filled_model();
  SidebarModel other = m;
  other.todo[1].text = "write the fix!";
  EXPECT_NE(sidebar_model_hash(m, app.screen.theme, scratch),
            sidebar_model_hash(other, app.screen.theme, scratch));
}

TEST(SidebarLayout, TheFrameShowsItBesideTheTranscriptFrom120Columns) {
  App app = rows_app(false, 140, 30);
  render_frame(app);
  EXPECT_EQ(app.screen.content_width, 140 - kDefaultSidebarWidth);
  EXPECT_GT(screen_painter(app).sidebar_count, 0u);
  App narrow = rows_app(false, 119, 30);
  render_frame(narrow);
  EXPECT_EQ(narrow.screen.content_width, 119);
  EXPECT_EQ(screen_painter(narrow).sidebar_count, 0u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
