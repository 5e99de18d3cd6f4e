// The frames come from the engine's harness texts so that the views which tell the person's
// words from the harness's recognise them.
#include "tui/commands/pov_command.h"

#include <expected>
#include <optional>
#include <string>

#include "core/context/template_read.h"
#include "core/goal/interview.h"
#include "core/goal/ultra.h"
#include "core/lang/lang.h"
#include "core/turn/harness_texts.h"
#include "platform/text/unicode_space.h"
#include "tui/input/steering.h"
#include "tui/input/submit.h"
#include "tui/transcript/rows.h"
#include "tui/ultra/step.h"

namespace vx::tui {
namespace {

bool turn_or_queue(const App& app) {
  return app.turn.run_state != RunState::Idle || !app.turn.queue.empty();
}

bool goal_runs(const App& app) {
  const auto& goal = app.ultra.auto_turns.goal;
  return goal && goal->state == core::session::GoalRunState::Running;
}

CommandOutcome pov_command_notice(App& app, std::string_view text) {
  push_notice(app, core::translate(text), StyleSlot::text);
  return OutDone{};
}

CommandOutcome framed_turn(App& app, std::string message, std::string frame,
                           platform::MonoTime now) {
  CommandOutcome out = submit_turn(app, std::move(message), take_input_attachments(app), now);
  if (auto* turn = std::get_if<OutSubmit>(&out)) turn->request.frame = std::move(frame);
  return out;
}

// The project's `interview` template's text, trimmed; none without one; an error sentence
// when its file cannot be read.
std::optional<std::expected<std::string, std::string>> interview_template(const App& app) {
  for (const core::PromptTemplateFile& t : app.session.prompt_templates) {
    if (t.name != "interview") continue;
    std::expected<std::string, std::string> text = core::read_prompt_template(t);
    if (text) *text = std::string(platform::trim_unicode_space(*text));
    return text;
  }
  return std::nullopt;
}

}  // namespace

CommandOutcome pov_command(App& app, std::string_view args, platform::MonoTime now) {
  args = platform::trim_unicode_space(args);
  if (args.empty())
    return pov_command_notice(
        app, "pov: `/pov PROMPT` — how the model understood the prompt, then proceed or not");
  if (goal_runs(app) || turn_or_queue(app))
    return pov_command_notice(app, "pov: it starts between turns, with no goal running");
  return framed_turn(app, std::string(args), core::pov_prompt_prefix(), now);
}

CommandOutcome interview_command(App& app, std::string_view args, platform::MonoTime now) {
  if (goal_runs(app))
    return pov_command_notice(
        app,
        "interview: a goal is running — `/goal pause` first; an interview needs you, "
        "not the loop");
  if (turn_or_queue(app))
    return pov_command_notice(
        app, "interview: it starts between turns — when this one ends, or after Esc");
  std::string instructions(core::kInterviewInstructions);
  if (auto own = interview_template(app)) {
    if (!*own) {
      push_notice(app, own->error(), StyleSlot::text);
      return OutDone{};
    }
    if (!(*own)->empty()) instructions = std::move(**own);
  }
  UltraCycle& cycle = app.ultra.cycle;
  const bool ultra = cycle.on && cycle.phase == core::UltraPhase::none;
  if (ultra) instructions += core::kInterviewUltraAddition;
  args = platform::trim_unicode_space(args);
  std::string topic = args.empty() ? std::string("Interview me about the plan in this conversation.")
                                   : std::string(args);
  CommandOutcome out =
      framed_turn(app, std::move(topic), core::wrap_interview_prompt(instructions), now);
  // The cycle reads the interview's end: its goal line opens the cycle's goal.
  if (ultra && std::holds_alternative<OutSubmit>(out)) set_ultra_phase(app, core::UltraPhase::asking);
  return out;
}

}  // namespace vx::tui
