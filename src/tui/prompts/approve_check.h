// The check command of a plan the person approved: the model asks with an
// "Approve" option and names the goal's check after "CHECK:" in its question.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/turn/question.h"

namespace vx::tui {

// The command when every typed answer is empty, exactly one option is chosen
// over all questions and it is labelled "Approve": what follows the first
// "CHECK:" of that question, white space and backticks trimmed; none when
// that is empty or "none" in any case.
[[nodiscard]] std::optional<std::string> approved_check(
    const std::vector<core::Question>& questions, const std::vector<core::QuestionAnswer>& answers);

}  // namespace vx::tui
