// The instructions `/interview` frames the person's topic with (wrap_interview_prompt): the
// built-in ones, and the ending ultra mode adds so that the interview ends in the cycle's goal.
#pragma once

#include <string_view>

namespace vx::core {

// What `/interview` asks of the model when the project has no `interview` prompt template.
inline constexpr std::string_view kInterviewInstructions =
    "The person asked you to interview them about the topic below until the two of you share one "
    "understanding of it: every branch of the design settled, nothing assumed.\n"
    "- First map the decisions the topic needs and which depend on which. Keep them in the todo "
    "list if you have it: a step per decision, `after` for a dependency.\n"
    "- What the code, the docs or the history can answer, find out by reading; after reading and "
    "before each `question` call, write a brief `> [!RECAP]` block in plain human language "
    "explaining what was found, what is settled, and the context for the next questions. Ask only "
    "what the person alone can decide.\n"
    "- Ask with the question tool, at most 3 questions a call, only decisions whose dependencies "
    "are settled: concrete options, your recommendation first, why in its description. Without "
    "the tool, ask the same way in plain text, numbered, and end your answer there.\n"
    "- After each answer settle its step, add the decisions it opens, drop those it closes. If an "
    "answer contradicts an earlier one or the code, say so once, with the evidence.\n"
    "- Do not change files and do not start the work: this is the interview only.\n"
    "- Stop when no decision is open or the person says enough. Then sum up: the decisions with "
    "their reasons, the assumptions, the risks left open; and ask where to keep it — a file "
    "(name one), the memory, or nowhere.\n"
    "- Ask and sum up in the person's language.";
// Added to the interview's instructions in ultra mode: the interview ends in the cycle's goal.
inline constexpr std::string_view kInterviewUltraAddition =
    "\n- Ultra mode is on: when nothing is left to decide, do not ask where to keep the summary; "
    "end, after the follow-ups, with exactly:\nULTRA: goal\nGOAL: the outcome, checkable, in a "
    "few lines\nCHECK: a shell command that exits 0 when the goal is met, or none";

}  // namespace vx::core
