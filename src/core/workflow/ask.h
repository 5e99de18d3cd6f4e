// The choice list of a workflow's ask step: the question, then two to four lines
// "- Label — description", indented lines continuing a description.
#pragma once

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

}  // namespace vx::core::workflow
