// The choice list of a workflow's ask step: the question, then two to four lines
// "- Label — description", indented lines continuing a description.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vx::core::workflow {

struct AskOption {
  std::string label;
  std::string description;
};

struct AskChoices {
  std::string question;
  std::vector<AskOption> options;
};

[[nodiscard]] std::expected<AskChoices, std::string> parse_ask_choices(std::string_view prompt);

// What an ask step puts to the person: its choice list; when the prompt holds none, the
// parser's error for a `required` step, else the whole prompt with one "Go on" option.
[[nodiscard]] std::expected<AskChoices, std::string> ask_step_question(std::string_view prompt,
                                                                       bool required);

// One reply of the person: the options marked (bit i = option i) and their own words.
struct AskReply {
  uint8_t marked = 0;
  std::string text;
};

// Whether the reply answers the question: no option past the list (nor more than 4
// options), one option at most on a one-choice question; a `required` question takes
// exactly one option and no words of the person's own.
[[nodiscard]] bool ask_answer_valid(const AskChoices& question, bool required, bool several,
                                    const AskReply& reply);

// The step's answer for one reply of a one-choice question: the chosen labels in option
// order, then the person's trimmed words, a line each; the failure text for a reply that
// answers nothing or is not valid.
[[nodiscard]] std::expected<std::string, std::string> ask_step_answer(const AskChoices& question,
                                                                      bool required,
                                                                      const AskReply& reply);

}  // namespace vx::core::workflow
