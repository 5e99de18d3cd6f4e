// Ultra mode's words: the frames that wrap the model's turns in ultra mode,
// the plan, repair and critique prompts, and the line grammar by which an
// ultra answer decides (`ULTRA:`, `GOAL:`, `CHECK:`). The cycle itself (its
// phases and progress) belongs to the interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx::core {

// Where the ultra cycle stands. The words are those the session log keeps the phase under.
enum class UltraPhase : uint8_t {
  none = 0,
  asking = 1,
  splitting = 2,
  planning = 3,
  critique = 4,
  confirming = 5,
  working = 6,
  judging = 7,
};
// "asking" .. "judging"; empty for none.
[[nodiscard]] std::string_view ultra_phase_word(UltraPhase phase);
// The phase of an exact word; none for any other text.
[[nodiscard]] UltraPhase ultra_phase_code(std::string_view word);

// `<ultra from="vexmoor">`, the text, `</ultra>`, no line breaks added.
std::string wrap_ultra_tag(std::string_view text);

// The frames of an ultra turn, each wrapped.
enum class UltraFrame : uint8_t { SmallTask, CycleStart, InterviewAnswer, MissingLine };
std::string ultra_frame(UltraFrame frame);

// The plan prompt: the opening, the goal, the judge's remarks and the
// decomposition when there are any, the variant sentence, the file rules.
std::string build_ultra_plan_prompt(std::string_view opening, std::string_view goal,
                                    std::string_view remarks, std::string_view decomposition,
                                    std::string_view variant);
// The first plan of a cycle, or the wizard's plan following a decomposition.
std::string plan_prompt_for_goal(std::string_view goal, std::string_view decomposition);
// A repair round after the judge's remarks.
std::string repair_prompt_for_goal(std::string_view goal, std::string_view remarks);
// The critique of a planned workflow before the person confirms it.
std::string build_ultra_review_prompt(std::string_view goal, std::string_view workflow);

// What an ultra answer decided.
struct UltraLine {
  enum class Kind : uint8_t { None, Done, Wait, Goal };
  Kind kind = Kind::None;
  std::string goal;
  // The `CHECK:` line's command: written by the model, so it runs only as the
  // permission engine allows a `bash` call (the goal records its origin).
  std::optional<std::string> check;
};
UltraLine read_ultra_lines(std::string_view answer);

// The line without leading and trailing runs of `*` and backticks.
std::string_view strip_markdown_marks(std::string_view line);
// The command of a `CHECK:` line; none for an empty one or "none".
std::optional<std::string> check_line_value(std::string_view rest);

// A message of at most 2 lines and 12 words about shipping (commit, push,
// pull request, release ...) and not about writing code.
bool is_shipping_task(std::string_view message);
// A failed gate that only stood in line for the build slot.
bool is_gate_wait_text(std::string_view text);

// The message `/interview TOPIC` sends in the person's place.
std::string wrap_interview_prompt(std::string_view topic);

}  // namespace vx::core
