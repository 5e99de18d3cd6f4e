// The question dialog's record as every asker shares it: the questions as
// the dialog holds them, the open dialog, and what the asker receives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/turn/question.h"
#include "platform/channel.h"

namespace vx::tui {

// One question as the dialog holds it; texts are terminal-safe and free of "**".
struct QuestionState {
  std::string header;  // at most 12 columns
  std::string text;
  std::vector<std::pair<std::string, std::string>> options;  // label, description
  std::string answer;  // the typed answer
  std::string free_label = "Type something else";
  std::string placeholder = "type your own answer";
  std::size_t row = 0;     // options, then the typed-answer row
  std::size_t cursor = 0;  // byte offset in `answer`, on a character boundary
  bool multi = false;
  bool required = false;  // no typed-answer row
  std::uint8_t chosen = 0;  // bit i: option i
  [[nodiscard]] std::size_t rows() const { return options.size() + (required ? 0 : 1); }
  [[nodiscard]] bool on_typed_row() const { return !required && row == options.size(); }
};

// What the question window drew where: a tab or a row, its index, its line
// counted from the window's first row and its columns (the end not included).
struct ClickTarget {
  bool tab = false;
  std::size_t index = 0;
  std::size_t line = 0;
  std::size_t first = 0;
  std::size_t end = 0;
};

enum class DialogKind : std::uint8_t { Questions = 0, Startup = 1, ExclusionOffer = 2 };

// One (typed answer trimmed, chosen bits) pair per question.
using QuestionAnswers = std::vector<std::pair<std::string, std::uint8_t>>;

// What the asker receives: 0 submitted with the answers, 1 cancelled with the
// answers so far, 2 closed.
struct QuestionReply {
  std::uint8_t code = 2;
  QuestionAnswers answers;
};
using QuestionReplies = platform::Channel<QuestionReply>;

struct InquiryDialog {
  DialogKind kind = DialogKind::Questions;
  std::shared_ptr<QuestionReplies> reply;
  std::string id;
  std::vector<QuestionState> questions;
  std::size_t current = 0;
};

enum class QuestionStepKind : std::uint8_t { Submit, Cancel, Close, Stay, Interrupt };
struct QuestionStep {
  QuestionStepKind kind = QuestionStepKind::Stay;
  QuestionAnswers answers;
};

// A question with a required flag, as the start-up asks it.
struct AskedQuestion {
  core::Question question;
  bool required = false;
};

}  // namespace vx::tui
