// Only a plain approval counts: a typed answer or a second choice means the
// person said more than yes.
#include "tui/prompts/approve_check.h"

#include <bit>
#include <string_view>

namespace vx::tui {

namespace {

bool trimmed_char(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '`';
}

bool is_none(std::string_view s) {
  if (s.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (c != "none"[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> approved_check(const std::vector<core::Question>& questions,
                                          const std::vector<core::QuestionAnswer>& answers) {
  int chosen = 0;
  std::size_t at = 0, option = 0;
  for (std::size_t i = 0; i < answers.size() && i < questions.size(); ++i) {
    if (!answers[i].own_text.empty()) return std::nullopt;
    const std::uint8_t marked = answers[i].marked;
    if (marked == 0) continue;
    chosen += std::popcount(marked);
    if (chosen == 1) {
      at = i;
      option = static_cast<std::size_t>(std::countr_zero(marked));
    }
  }
  if (chosen != 1 || option >= questions[at].options.size() ||
      questions[at].options[option].label != "Approve") {
    return std::nullopt;
  }
  const std::string_view text = questions[at].question;
  const std::size_t mark = text.find("CHECK:");
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view cmd = text.substr(mark + 6);
  while (!cmd.empty() && trimmed_char(cmd.front())) cmd.remove_prefix(1);
  while (!cmd.empty() && trimmed_char(cmd.back())) cmd.remove_suffix(1);
  if (cmd.empty() || is_none(cmd)) return std::nullopt;
  return std::string(cmd);
}

}  // namespace vx::tui
