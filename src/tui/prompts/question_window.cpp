// The question window's layouts, tabs, rows and key hints.
#include "tui/prompts/question_window.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text/unicode_space.h"
#include "tui/term/fold.h"

namespace vx::tui {

namespace {

bool answered(const QuestionStateView& q) {
  if (q.required) {
    const std::uint32_t c = q.chosen;
    return c != 0 && (c & (c - 1)) == 0 && c < (1u << q.options.size());
  }
  return q.chosen != 0 || !platform::trim_unicode_space(q.answer).empty();
}

std::size_t question_window_question_rows(const QuestionStateView& q) {
  return q.options.size() + (q.required ? 0 : 1);
}

// The description's lines, each made safe to show (a line feed ends a line; a carriage
// return before it goes).
std::vector<std::string> shown_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  for (;;) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string safe;
    push_shown_text(line, safe);
    if (!safe.empty()) lines.push_back(std::move(safe));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

std::size_t description_width(const QuestionStateView& q, std::size_t inner) {
  const std::size_t cut = q.multi ? 9 : 5;
  return std::max<std::size_t>(inner > cut ? inner - cut : 0, 1);
}

bool shows_description(const QuestionStateView& q, const QuestionLayout& l, std::size_t i) {
  if (q.options[i].second.empty()) return false;
  return l.descriptions == 0 || (l.descriptions == 1 && q.highlighted == i);
}

std::size_t description_rows(const QuestionStateView& q, const QuestionLayout& l, std::size_t inner,
                             std::size_t i) {
  if (!shows_description(q, l, i)) return 0;
  return std::min<std::size_t>(text_folded_rows(q.options[i].second, description_width(q, inner)),
                               2);
}

constexpr QuestionLayout kLayouts[5] = {
    {4, 0, true}, {4, 0, false}, {4, 1, false}, {2, 2, false}, {1, 2, false}};

QuestionLayout layout_at(std::size_t i, const QuestionWindowView& d, std::size_t width) {
  QuestionLayout l = kLayouts[i];
  if (i <= 2 && d.kind == QuestionKind::ExclusionOffer) l.text_rows = SIZE_MAX;
  if (i == 0) l.spacers = width >= 60;
  return l;
}

std::string_view too_small_text(const QuestionWindowView& d) {
  switch (d.kind) {
    case QuestionKind::Startup:
      return "startup: enlarge window · arrows/Enter choose · Esc exit";
    case QuestionKind::ExclusionOffer:
      return !d.questions.empty() && d.questions.front().multi
                 ? "index exclusions: enlarge window · Space check · Enter add checked rules + "
                   "rebuild · Esc skip"
                 : "make the window larger · digits pick · Esc closes";
    case QuestionKind::Questions:
      break;
  }
  for (const auto& q : d.questions) {
    if (q.required) return "question: enlarge window · Esc cancel";
  }
  return "question: make the window larger · Esc answers in the chat";
}

std::string_view hint_text(const QuestionWindowView& d, std::size_t width) {
  const bool wide = width >= 60;
  const bool review = d.current >= d.questions.size();
  switch (d.kind) {
    case QuestionKind::Startup:
      return "↑↓ choose · Enter confirm · digits · Esc exit";
    case QuestionKind::ExclusionOffer:
      if (!d.questions.empty() && d.questions.front().multi) {
        return wide ? "Space check · Enter add checked rules + rebuild · Esc skip"
                    : "Space check·Enter add/rebuild·Esc skip";
      }
      return "↑↓ choose · Enter pick · digits · Esc close";
    case QuestionKind::Questions:
      break;
  }
  if (!review && d.questions[d.current].required) {
    return wide ? "↑↓ choose · Enter answer · digits · Esc cancel" : "↑↓ Enter · Esc cancel";
  }
  if (!wide) return "↑↓ Enter · Tab next · Esc chat";
  if (review) return "↑↓ choose · Enter · digits back to a question · Esc answer in the chat";
  const QuestionStateView& q = d.questions[d.current];
  const bool one = d.questions.size() == 1;
  if (q.highlighted == q.options.size()) {
    return "Enter answer · Esc clear · ←→ in the text · Tab questions";
  }
  if (q.multi) {
    return one ? "Space tick · Enter done · digits · Esc answer in the chat"
               : "Space tick · Enter done · digits · Tab ←→ questions · Esc answer in the chat";
  }
  return one ? "↑↓ choose · Enter answer · digits · Esc answer in the chat"
             : "↑↓ choose · Enter pick · digits · Tab ←→ questions · Esc answer in the chat";
}

struct Drawing {
  const QuestionWindowView& d;
  const Theme& t;
  FrameRows& f;
  std::size_t width;
  std::size_t inner;
  std::size_t first_row;  // the frame index of the window's first row
  CursorPlace cursor;
  bool cursor_set = false;
};

std::size_t line_of(const Drawing& g) {
  return g.f.index - g.first_row;
}

void spacer(Drawing& g) {
  question_row_start(g.t, g.f);
}

void tab_row(Drawing& g, QuestionWindowView& d) {
  const std::size_t tabs = d.questions.size() + 1;
  std::size_t total = 0;
  for (const auto& q : d.questions) total += styled_width(q.header) + 6;
  auto mark = [&](std::size_t i) -> std::string_view {
    if (i == d.questions.size()) return "√ ";
    return answered(d.questions[i]) ? "● " : "○ ";
  };
  auto header = [&](std::size_t i) -> std::string_view {
    return i == d.questions.size() ? std::string_view("Submit") : d.questions[i].header;
  };
  std::string& row = question_row_start(g.t, g.f);
  if (g.width < 60 || g.inner < total + 16) {
    row += g.t.style(StyleSlot::prompt);
    row += "‹ ";
    push_decimal(std::min(d.current, tabs - 1) + 1, row);
    row += '/';
    push_decimal(tabs, row);
    row += " [";
    row += mark(d.current);
    push_fitted(header(d.current), g.width > 14 ? g.width - 14 : 0, row);
    row += "] ›";
    row += g.t.reset;
    return;
  }
  const std::size_t line = line_of(g) - 1;
  row += g.t.style(StyleSlot::dim);
  row += "← ";
  std::size_t col = 4;
  for (std::size_t i = 0; i < tabs; ++i) {
    if (i > 0) {
      row += "  ";
      col += 2;
    }
    const bool shown = i == d.current;
    row += g.t.style(shown ? StyleSlot::prompt : StyleSlot::dim);
    const std::size_t start = col;
    if (shown) {
      row += '[';
      ++col;
    }
    row += mark(i);
    row += header(i);
    col += 2 + styled_width(header(i));
    if (shown) {
      row += ']';
      ++col;
    }
    row += g.t.reset;
    d.targets.push_back({true, i, line, start, col});
  }
  row += g.t.style(StyleSlot::dim);
  row += " →";
  row += g.t.reset;
}

void option_row(Drawing& g, const QuestionStateView& q, std::size_t i, const QuestionLayout& l,
                std::size_t& left) {
  const bool hl = q.highlighted == i;
  std::string& row = question_row_start(g.t, g.f);
  row += g.t.style(hl ? StyleSlot::prompt : StyleSlot::text);
  std::string head = hl ? "› " : "  ";
  push_decimal(i + 1, head);
  head += ". ";
  if (q.multi) head += (q.chosen >> i) & 1 ? "[x] " : "[ ] ";
  row += head;
  const std::size_t used = styled_width(head);
  std::string label;
  push_shown_text(q.options[i].first, label);
  push_fitted(label, g.inner > used ? g.inner - used : 0, row);
  if (!q.multi && ((q.chosen >> i) & 1)) {
    row += g.t.style(StyleSlot::dim);
    row += " √";
  }
  row += g.t.reset;
  if (hl) {
    g.cursor = {g.f.index - 1, 2};
    g.cursor_set = true;
  }
  --left;
  if (!shows_description(q, l, i)) return;
  const std::size_t dw = description_width(q, g.inner);
  // A line feed in the description starts a row of its own, as in the question.
  const std::vector<std::string> lines = shown_lines(q.options[i].second);
  std::size_t total = 0;
  for (const std::string& line : lines)
    fold_line(line, dw, [&](std::size_t, std::size_t, std::size_t) { ++total; });
  std::size_t n = 0;
  const std::size_t most = std::min<std::size_t>({2, total, left});
  for (const std::string& line : lines) {
    fold_line(line, dw, [&](std::size_t s, std::size_t e, std::size_t) {
      if (n >= most) return;
      std::string& r = question_row_start(g.t, g.f);
      r.append(q.multi ? 9 : 5, ' ');
      r += g.t.style(StyleSlot::dim);
      const std::string_view piece = std::string_view(line).substr(s, e - s);
      if (n + 1 == most && total > most) {
        r += cut_to_width(piece, dw > 0 ? dw - 1 : 0).prefix;
        r += "…";
      } else {
        r += piece;
      }
      r += g.t.reset;
      ++n;
      --left;
    });
  }
}

void free_row(Drawing& g, const QuestionStateView& q, std::size_t i) {
  const bool hl = q.highlighted == i;
  std::string& row = question_row_start(g.t, g.f);
  row += g.t.style(hl ? StyleSlot::prompt : StyleSlot::dim);
  std::string head = hl ? "› " : "  ";
  if (g.d.kind != QuestionKind::ExclusionOffer) {
    push_decimal(i + 1, head);
    head += ". ";
  }
  row += head;
  const std::size_t used = styled_width(head);
  const std::size_t room = g.inner > used ? g.inner - used : 0;
  if (g.d.kind == QuestionKind::ExclusionOffer) {
    const std::string_view text = !q.multi        ? "Close"
                                  : q.chosen != 0 ? "Add checked rules + rebuild"
                                                  : "Skip exclusions";
    push_fitted(text, room, row);
  } else if (hl) {
    if (!q.answer.empty()) {
      const std::size_t from = field_scroll_start(q.answer, q.cursor, room > 0 ? room - 1 : 0);
      std::string safe;
      push_shown_text(q.answer.substr(from), safe);
      row += cut_to_width(safe, room).prefix;
      std::string before;
      push_shown_text(q.answer.substr(from, std::max(q.cursor, from) - from), before);
      g.cursor = {g.f.index - 1, 2 + used + styled_width(before)};
    } else {
      row += g.t.style(StyleSlot::dim);
      push_fitted(q.placeholder, room, row);
      g.cursor = {g.f.index - 1, 2 + used};
    }
    g.cursor_set = true;
  } else {
    row += g.t.style(StyleSlot::dim);
    if (!q.answer.empty()) {
      std::string safe = "¶ ";
      push_shown_text(q.answer, safe);
      push_fitted(safe, room, row);
    } else {
      push_fitted(q.free_label, room, row);
    }
  }
  row += g.t.reset;
  if (hl && !g.cursor_set) {
    g.cursor = {g.f.index - 1, 2};
    g.cursor_set = true;
  }
}

void question_body(Drawing& g, QuestionWindowView& d, const QuestionLayout& l, std::size_t h,
                   std::size_t needed) {
  const QuestionStateView& q = d.questions[d.current];
  question_text_rows(q.text, l.text_rows, g.inner, g.t, g.f);
  if (l.spacers) spacer(g);
  // The rows left for the options: everything the layout needs but them.
  std::size_t own = question_window_question_rows(q);
  for (std::size_t i = 0; i < q.options.size(); ++i) own += description_rows(q, l, g.inner, i);
  const std::size_t others = needed - own;
  std::size_t left = h > others ? h - others : 0;
  std::size_t first = 0;
  if (own > left && q.highlighted + 1 > left) first = q.highlighted + 1 - left;
  const std::size_t count = question_window_question_rows(q);
  for (std::size_t i = first; i < count && left > 0; ++i) {
    d.targets.push_back({false, i, line_of(g), 0, g.width});
    if (i < q.options.size()) {
      option_row(g, q, i, l, left);
    } else {
      free_row(g, q, i);
      --left;
    }
  }
  if (l.spacers) spacer(g);
}

void review_body(Drawing& g, QuestionWindowView& d, const QuestionLayout& l, std::size_t h,
                 std::size_t needed) {
  question_text_rows("Review your answers", 1, g.inner, g.t, g.f);
  if (l.spacers) spacer(g);
  const std::size_t count = d.questions.size() + 1;
  const std::size_t others = needed - count;
  const std::size_t left = h > others ? h - others : 0;
  const std::size_t first = count > left && d.review_row + 1 > left ? d.review_row + 1 - left : 0;
  std::size_t widest = 0;
  for (const auto& q : d.questions) widest = std::max(widest, styled_width(q.header));
  for (std::size_t i = first; i < count && i < first + left; ++i) {
    d.targets.push_back({false, i, line_of(g), 0, g.width});
    const bool hl = d.review_row == i;
    std::string& row = question_row_start(g.t, g.f);
    row += g.t.style(hl ? StyleSlot::prompt : StyleSlot::text);
    row += hl ? "› " : "  ";
    if (hl) {
      g.cursor = {g.f.index - 1, 2};
      g.cursor_set = true;
    }
    if (i == d.questions.size()) {
      push_fitted("Submit answers", g.inner > 2 ? g.inner - 2 : 0, row);
      row += g.t.reset;
      continue;
    }
    const QuestionStateView& q = d.questions[i];
    std::string head;
    push_decimal(i + 1, head);
    head += ". ";
    head += q.header;
    head.append(widest - styled_width(q.header) + 2, ' ');
    std::size_t used = 2 + push_fitted(head, g.inner > 2 ? g.inner - 2 : 0, row);
    row += g.t.reset;
    auto piece = [&](std::string_view text) {
      std::string safe;
      push_shown_text(text, safe);
      used += push_fitted(safe, g.inner > used ? g.inner - used : 0, row);
    };
    if (answered(q)) {
      bool any = false;
      for (std::size_t k = 0; k < q.options.size(); ++k) {
        if (!((q.chosen >> k) & 1)) continue;
        if (any) piece(", ");
        piece(q.options[k].first);
        any = true;
      }
      if (!q.answer.empty()) {
        if (any) piece(", ");
        piece("¶ ");
        piece(q.answer);
      }
    } else {
      row += g.t.style(StyleSlot::dim);
      piece(q.required ? "choose an option (required)"
                       : "not answered — the model will decide and say so");
      row += g.t.reset;
    }
  }
  if (l.spacers) spacer(g);
}

}  // namespace

std::size_t question_rows_needed(const QuestionWindowView& d, const QuestionLayout& l,
                                 std::size_t inner) {
  const std::size_t g = d.questions.size();
  const std::size_t s = l.spacers ? 1 : 0;
  const std::size_t t = g == 1 ? 0 : s + 1;
  if (d.current >= g) return g + t + 3 * s + 3;
  const QuestionStateView& q = d.questions[d.current];
  std::size_t text = text_folded_rows(q.text, std::max<std::size_t>(inner > 2 ? inner - 2 : 0, 1));
  text = std::min(text, l.text_rows);
  std::size_t desc = 0;
  for (std::size_t i = 0; i < q.options.size(); ++i) desc += description_rows(q, l, inner, i);
  return t + s + text + q.options.size() + desc + (q.required ? 0 : 1) + s + 1;
}

CursorPlace render_question_window(QuestionWindowView& d, const Theme& theme, std::size_t w,
                                   std::size_t h, FrameRows& f) {
  d.targets.clear();
  const std::size_t first_row = f.index;
  if (h < 4 || w < 16 || d.questions.empty()) {
    std::string& row = next_frame_row(f);
    push_fitted(too_small_text(d), w, row);
    return {first_row, 0};
  }
  const std::size_t inner = w - 2;
  QuestionLayout layout = layout_at(4, d, w);
  for (std::size_t i = 0; i < 4; ++i) {
    const QuestionLayout l = layout_at(i, d, w);
    if (question_rows_needed(d, l, inner) <= h) {
      layout = l;
      break;
    }
  }
  const std::size_t needed = question_rows_needed(d, layout, inner);
  Drawing g{d, theme, f, w, inner, first_row, {first_row, 2}, false};
  if (d.questions.size() >= 2) {
    tab_row(g, d);
    if (layout.spacers) spacer(g);
  }
  if (d.current < d.questions.size()) {
    question_body(g, d, layout, h, needed);
  } else {
    review_body(g, d, layout, h, needed);
  }
  std::string& hint = question_row_start(theme, f);
  hint += theme.style(StyleSlot::dim);
  push_fitted(hint_text(d, w), inner, hint);
  hint += theme.reset;
  return g.cursor;
}

}  // namespace vx::tui
