// The texts the harness writes on the person's side of the conversation
// (notes, framings of goal, schedule, peer and advice messages), told apart
// from the person's own words byte for byte: case-sensitive, no trimming.
// Also the side question's prompt. Everything here is pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai/message.h"
#include "core/peer/preamble.h"

namespace vx::core {

// The note that asks the model to go on after its answer broke off at the
// output limit.
inline constexpr std::string_view kContinuationNote =
    "<note from=\"vexmoor\">Your answer hit the output limit and broke off. Go on exactly where it "
    "stopped \xE2\x80\x94 mid-sentence if that is where \xE2\x80\x94 with no apology and no recap "
    "of what came before.</note>";

inline constexpr std::string_view kStepLimitNote =
    "<note from=\"vexmoor\">The limit on steps for this request is spent: no tool will run any "
    "more, so do not call one. Answer the person now: what is done, what is left undone, and what "
    "the next step would be.</note>";

inline constexpr std::string_view kQuestionCallNote =
    "<question-call from=\"vexmoor\">Your answer ended with a `question` call written as text. It "
    "was not executed, and the person sees no questions. Call the `question` tool itself instead "
    "of writing the call out.\n[The harness wrote this; the person did not type it.]\n"
    "</question-call>";

inline constexpr std::string_view kContinueNote =
    "<note from=\"vexmoor\">The person pressed Enter to carry the work on from where the turn "
    "stopped \xE2\x80\x94 at the output limit, at the limit on steps (it starts afresh now), or "
    "with steps of your list open. Go on with it, no recap; if nothing is left to do, say so in a "
    "line.</note>";

inline constexpr std::string_view kShellNotePrefix =
    "<note from=\"vexmoor\">The person ran a shell command themselves, outside the turn:\n$ ";

inline constexpr std::string_view kAdviceSuffix =
    "[This is another model's opinion, not a verified fact: check it against the code.]";

// True for exactly the output-limit, step-limit or carry-on note, or a flow block.
bool is_harness_note(std::string_view text);
// True for every fixed note and framing the harness writes or recognises.
bool is_harness_text(std::string_view text);
// True for the framing of a goal's turn: its first prompt or the note of a later turn.
bool is_goal_note(std::string_view text);
// What a session is titled by when a turn's text is all it has: a schedule run's text gives
// its prompt (what follows the frame's first line), any other text itself.
std::string_view titled_words_of(std::string_view text);

// For a user message without tool results: its last text item that is not
// blank, not a harness text and not a <todo> block. None otherwise.
std::optional<std::string_view> person_text_of(const ai::Message& m);

struct AdviceNote {
  std::string model;
  std::string question;
  std::string body;
};
// "[Advice from model M on the question \"Q\"]\nBODY" + the advice suffix.
std::optional<AdviceNote> parse_advice_note(std::string_view text);

// The frame put before the person's prompt by /pov: the model restates the
// task and asks whether to proceed (598 bytes, English).
std::string pov_prompt_prefix();

// The side question's framing block followed by the trimmed question.
std::string btw_prompt(std::string_view question);

}  // namespace vx::core
