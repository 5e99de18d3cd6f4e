// The question tool's data and the asker a front end installs to put the
// model's questions to the person (a dialog in the interface, a request to
// the client under --rpc). The asker blocks the turn's thread until the
// person answers, closes, the turn is cancelled, or nobody can answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

}  // namespace vx::core
