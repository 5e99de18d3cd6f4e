// The question tool's data and the asker a front end installs to put the
// model's questions to the person (a dialog in the interface, a request to
// the client under --rpc). The asker blocks the turn's thread until the
// person answers, closes, the turn is cancelled, or nobody can answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/toolset/types.h"

namespace vx::core {

struct QuestionOption {
  std::string label;
  std::string description;  // may be empty
  friend bool operator==(const QuestionOption&, const QuestionOption&) = default;
};

struct Question {
  std::string question;
  std::string header;                   // "Q<n>" when the model gave none
  std::vector<QuestionOption> options;  // 2 to 4
  bool multi_select = false;
  friend bool operator==(const Question&, const Question&) = default;
};

// One question's answer: the marked options (bit i = option i) and what the
// person typed in their own words.
struct QuestionAnswer {
  uint8_t marked = 0;
  std::string own_text;
  friend bool operator==(const QuestionAnswer&, const QuestionAnswer&) = default;
};

enum class AskOutcomeKind : uint8_t {
  Answered = 0,   // the answers, in question order (may be shorter)
  Closed = 1,     // the person closed the questions; the answers so far
  Cancelled = 2,  // the turn was cancelled while waiting
  Nobody = 3,     // no person can answer; `reason` says why
};

struct AskOutcome {
  AskOutcomeKind kind = AskOutcomeKind::Nobody;
  std::vector<QuestionAnswer> answers;
  std::string reason;
};

class QuestionAsker {
 public:
  virtual ~QuestionAsker() = default;
  // Blocks until an outcome; `cancelled` is polled while waiting.
  virtual AskOutcome ask(const std::vector<Question>& questions,
                         const std::function<bool()>& cancelled) = 0;
};

struct AgentSession;

// A question call as the model sent it, checked: 1 to 4 questions of 2 to 4
// options each, texts and labels non-empty and distinct.
struct QuestionCall {
  std::string call_id;
  std::vector<Question> questions;
};
// The refusal is the text the model reads as the call's error result.
[[nodiscard]] std::expected<QuestionCall, std::string> parse_question_call(
    std::string_view call_id, std::string_view arguments);

// "<n>. [<header>] <question> → <answer>" and a line feed; `answer` null or
// empty reads "not answered".
[[nodiscard]] std::string format_answer_line(size_t number, const Question& question,
                                             const QuestionAnswer* answer);
// Whether the person marked an option or typed something.
[[nodiscard]] bool is_answered(const QuestionAnswer& answer);
// The text for a person who closed the questions, with what they had chosen.
[[nodiscard]] std::string questions_closed_note(const std::vector<Question>& questions,
                                                const std::vector<QuestionAnswer>& answers);
// The text the model reads for an outcome, and whether it is an error.
[[nodiscard]] ToolOutput question_outcome_output(const std::vector<Question>& questions,
                                                 const AskOutcome& outcome);

// Keeps the asker, offers the `question` tool and lets the turn nudge a model
// that wrote a question call as text, when the session allows questions;
// otherwise the asker is dropped and nothing changes.
void install_question_asker(AgentSession& s, std::shared_ptr<QuestionAsker> asker);

// Answers a `question` call through the session's asker (which must be set):
// waits until an outcome or the turn's cancellation, and words the result.
[[nodiscard]] ToolOutput answer_question_call(AgentSession& s, std::string_view call_id,
                                              std::string_view arguments);

}  // namespace vx::core
