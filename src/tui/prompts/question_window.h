// The question window: the model's questions, the start-up question and the
// index-exclusion offer drawn over the transcript, in the roomiest of five
// layouts that fits the rows it is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/prompts/question_state.h"
#include "tui/transcript/rows.h"
#include "tui/render/theme.h"

namespace vx::tui {

enum class QuestionKind : std::uint8_t { Questions = 0, Startup = 1, ExclusionOffer = 2 };

// One question as the window reads it; the views borrow from the dialog for
// one drawing.
struct QuestionStateView {
  std::string_view header;
  std::string_view text;
  std::vector<std::pair<std::string_view, std::string_view>> options;  // label, description
  std::string_view answer;                                             // the typed answer
  std::size_t cursor = 0;                                              // byte offset in the answer
  std::string_view free_label = "Type something else";
  std::string_view placeholder = "type your own answer";
  std::size_t highlighted = 0;
  bool multi = false;
  bool required = false;
  std::uint32_t chosen = 0;  // bit i: option i
};

struct QuestionWindowView {
  QuestionKind kind = QuestionKind::Questions;
  std::vector<QuestionStateView> questions;
  std::size_t current = 0;  // the number of questions: the review tab
  std::size_t review_row = 0;
  std::vector<ClickTarget> targets;  // emptied at every drawing
};

// The five layouts from the roomiest: text rows at most, descriptions (0 all,
// 1 the highlighted option's, 2 none) and spacer rows.
struct QuestionLayout {
  std::size_t text_rows = 4;
  std::uint8_t descriptions = 0;
  bool spacers = false;
};

[[nodiscard]] std::size_t question_rows_needed(const QuestionWindowView& dialog,
                                               const QuestionLayout& layout, std::size_t inner);

struct CursorPlace {
  std::size_t row = 0;  // index in the frame's rows
  std::size_t column = 0;
};

// Draws the window into the frame's rows within `width` columns and `rows`
// rows; returns where the terminal cursor belongs.
CursorPlace render_question_window(QuestionWindowView& dialog, const Theme& theme,
                                   std::size_t width, std::size_t rows, FrameRows& f);

}  // namespace vx::tui
