// The judge: a second model asked after a goal turn whether the goal holds.
// Its input fences every text the agent or the person shaped; its answer is
// one JSON object, read tolerantly; a "met" needs evidence for every
// requirement, and a passing check may be overruled only with a reason.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/backend.h"
#include "ai/money/usage.h"
#include "core/agent_session.h"
#include "core/session/goal_record.h"

namespace vx::core {

// What a goal round is judged against, copied from the goal before the turn.
struct GoalRoundInput {
  std::string text;
  std::optional<std::string> check;
  bool check_by_model = false;
  uint32_t turns = 0, minutes = 0, cents = 0, pr = 0;
  std::vector<session::ProvenItem> proven;
  std::string preamble;
  uint32_t turn = 0;
  bool may_veto = true;     // fewer than 3 vetoes so far
  bool left_to_pr = false;  // a pull request's checks decide
};

GoalRoundInput snapshot_goal_for_prompt(const session::GoalState& goal, std::string preamble,
                                        bool left_to_pr);

// The judge's input; `todo` is the todo list's text, empty for none.
std::string build_judge_input(const GoalRoundInput& input, std::string_view evidence,
                              std::string_view todo, bool check_passed);

struct JudgeAuditItem {
  std::string req;
  std::string evidence;
};
struct JudgeAnswer {
  session::GoalVerdict verdict = session::GoalVerdict::NotYet;
  std::string reason;
  std::vector<std::string> blockers;
  std::optional<std::vector<JudgeAuditItem>> audit;  // none: the key was missing
};
// The one object between the first "{" and the last "}"; none when there is
// no such object or it gives no known verdict.
std::optional<JudgeAnswer> read_judge_answer(std::string_view answer);

bool has_evidence(std::string_view evidence);

// The proven list after this answer: new evidence added, refuted and blocked
// items dropped, the newest 12 kept.
std::vector<session::ProvenItem> merge_proven_items(std::vector<session::ProvenItem> proven,
                                                    const JudgeAnswer& answer);

// The answer's verdict and reason after the evidence rule; `proven_before`:
// the input held proven items.
void settle_judge_verdict(JudgeAnswer& answer, bool proven_before);

struct JudgeReply {
  std::string text;
  std::string model;  // NAME@account
  ai::Usage usage;
};
// One request to the judge: the checker role's model when one is set and can
// weigh free text, else the session's own model over `backend`. The error is
// a sentence.
[[nodiscard]] std::expected<JudgeReply, std::string> ask_judge(AgentSession& s,
                                                               ai::ModelBackend& backend,
                                                               std::string_view input);

// Asks the judge and folds its answer into `round`. A judge that fails or
// gives no verdict never fails the turn: a passing check's Met stands, else
// the round is NotYet with judge_failed set.
void judge_goal(AgentSession& s, ai::ModelBackend& backend, const GoalRoundInput& input,
                std::string_view evidence, session::GoalRound& round);

}  // namespace vx::core
