// The status, tip, rule and question rows of the frame, and the sidebar.
#include "tui/app/frame_parts.h"

#include <algorithm>

#include "tui/agents/subagent_rows.h"
#include "tui/app/screen.h"
#include "tui/app/state.h"
#include "tui/keys/sidebar_switch.h"
#include "tui/keys/windows.h"
#include "tui/main/follow_ups.h"
#include "tui/main/sidebar.h"
#include "tui/main/status.h"
#include "tui/main/status_facts.h"
#include "tui/main/tips.h"
#include "tui/prompts/inquiry.h"
#include "tui/prompts/question_window.h"
#include "tui/term/fullscreen.h"
#include "tui/transcript/fold_entry.h"

namespace vx::tui {

namespace {

// The sidebar's columns on screen: its text and the " │ " before it.
constexpr std::size_t kSidebarGap = 3;

void fit_main_area(App& app) {
  const bool side = sidebar_on_screen(app);
  // The inline display cuts its live rows a column short so that none wraps:
  // the boxes and the input are laid out within that, their right border kept.
  const std::uint16_t w =
      side ? static_cast<std::uint16_t>(app.screen.columns - sidebar_columns(app))
      : app.screen.full_screen
          ? app.screen.columns
          : static_cast<std::uint16_t>(std::max<int>(app.screen.columns - 1, 1));
  if (w == app.screen.content_width) return;
  app.screen.content_width = std::max<std::uint16_t>(w, 1);
  app.screen.wrap_width = std::max<std::uint64_t>(app.screen.content_width, 8);
  if (app.screen.renderers) answer_set_width(app, app.screen.wrap_width);
}

void hand_sidebar_to_painter(App& app) {
  if (!app.screen.renderers) return;
  ScreenPainter& p = screen_painter(app);
  if (!sidebar_on_screen(app)) {
    if (p.sidebar_count != 0) store_sidebar_rows(p, {}, {}, p.sidebar_width);
    return;
  }
  refresh_sidebar(app, app.furniture.sidebar, sidebar_columns(app) - kSidebarGap, app.screen.rows,
                  app.furniture.sidebar_mode == 1);
  // The wheel's scroll, kept inside the rows this layout made.
  const std::size_t count = app.furniture.sidebar.rows.count;
  app.furniture.sidebar.scroll =
      count > app.screen.rows
          ? std::min<std::size_t>(app.furniture.sidebar.scroll, count - app.screen.rows)
          : 0;
  const std::size_t first = app.furniture.sidebar.scroll;
  const std::size_t shown = std::min<std::size_t>(count - first, app.screen.rows);
  std::span<const std::string> shown_rows(app.furniture.sidebar.rows.rows.data() + first, shown);
  std::vector<std::string> marked;
  if (app.furniture.sidebar_focus) {
    // The focus counts rows from the top of the layout, not of the scroll.
    marked.assign(app.furniture.sidebar.rows.rows.begin(),
                  app.furniture.sidebar.rows.rows.begin() + count);
    mark_focused_sidebar_row(app, marked);
    shown_rows = std::span<const std::string>(marked.data() + first, shown);
  }
  store_sidebar_rows(p, shown_rows, app.screen.theme.style(StyleSlot::dim), sidebar_columns(app));
}

}  // namespace

void prepare_frame_parts(App& app) {
  // Each turn shows the next tip once it is over.
  if (app.turn.run_state == RunState::Working && !app.furniture.tip_turn_counted) {
    ++app.furniture.tip_counter;
    app.furniture.tip_turn_counted = true;
  } else if (app.turn.run_state == RunState::Idle) {
    app.furniture.tip_turn_counted = false;
  }
  app.screen.scrolled_rows =
      app.screen.renderers ? screen_painter(app).scrollback.scroll_offset : 0;
  fit_main_area(app);
  refresh_status_facts(app);
  hand_sidebar_to_painter(app);
}

void push_rule_row(const App& app, FrameRows& rows) {
  rule_row(app, next_frame_row(rows));
}

void push_rows_under_input(const App& app, FrameRows& rows) {
  push_follow_up_rows(app, rows);
  push_fold_row(app, rows);
  push_subagent_rows(app, rows);
  status_line(app, next_frame_row(rows));
  if (!app.line.input.empty() || app.prompts.consent || app.prompts.question) return;
  // `hints = "off"` asks for the row of tips to go.
  if (app.settings.session.hints == false) return;
  if (const auto tip = pick_tip(app.furniture.tip_counter, app.screen.content_width))
    tip_row(app, *tip, next_frame_row(rows));
}

std::optional<std::pair<std::size_t, std::size_t>> push_question_window(
    App& app, std::vector<std::string>& rows) {
  const QuestionDialog& d = *app.prompts.question;
  QuestionWindowView view;
  view.kind = QuestionKind::Questions;
  // The model's texts are drawn as the dialog holds them: "**" gone, made
  // terminal-safe, the header cut to its 12 columns.
  std::vector<QuestionState> states;
  states.reserve(d.request.questions.size());
  for (std::size_t i = 0; i < d.request.questions.size(); ++i) {
    const core::Question& q = d.request.questions[i];
    QuestionState s = build_question_state(q.header, q.question, q.options, q.multi_select, false);
    if (i < d.answers.size()) s.chosen = d.answers[i].marked;
    if (i < d.typed.size()) {
      s.answer = d.typed[i].text;
      s.cursor = d.typed[i].cursor;
    }
    s.row = i == d.current ? d.selected : 0;
    states.push_back(std::move(s));
  }
  for (const QuestionState& s : states) view.questions.push_back(question_view(s));
  view.current = std::min(d.current, view.questions.size());
  if (view.current == view.questions.size()) view.review_row = d.selected;
  FrameRows f;
  // The window leaves the input box and the rows under it their place.
  const std::size_t room = app.screen.rows > 6 ? app.screen.rows - 6 : 1;
  const CursorPlace at = render_question_window(view, app.screen.theme, app.screen.content_width,
                                                std::min<std::size_t>(room, 24), f);
  // The clicks of the next input find what this frame drew, counted from
  // the frame's first row.
  const std::size_t base = rows.size();
  for (ClickTarget& t : view.targets) t.line += base;
  app.prompts.question->targets = std::move(view.targets);
  for (std::size_t i = 0; i < f.index; ++i) rows.push_back(std::move(f.rows[i]));
  const bool typing = d.current < d.request.questions.size() &&
                      d.selected == d.request.questions[d.current].options.size();
  if (!typing) return std::nullopt;
  return std::pair(at.row, at.column);
}

}  // namespace vx::tui
