// The goal verdict members.
#include "rpc/serve/goal_verdict.h"

namespace vx::rpc {

void write_goal_verdict_fields(const core::session::GoalRound& c, json::JsonWriter& w) {
  using namespace json;
  using Verdict = core::session::GoalVerdict;
  using By = core::session::GoalDecider;
  jsonw_string(jsonw_key(w, "state"), "checked");
  jsonw_u64(jsonw_key(w, "turn"), c.turn);
  const char* verdict = c.verdict == Verdict::Met          ? "met"
                        : c.verdict == Verdict::Impossible ? "impossible"
                                                           : "not_yet";
  jsonw_string(jsonw_key(w, "verdict"), verdict);
  jsonw_key(w, "by");
  if (c.verdict == Verdict::Impossible) {
    jsonw_string(w, "model");
  } else if (c.by == By::Command) {
    jsonw_string(w, "command");
  } else if (c.by == By::Checks) {
    jsonw_string(w, "checks");
  } else {
    jsonw_string(w, "judge");
    jsonw_string(jsonw_key(w, "judge"), c.judge_model);
  }
  if (c.check) {
    jsonw_key(w, "exit");
    if (c.check->exit) {
      jsonw_i64(w, *c.check->exit);
    } else {
      jsonw_null(w);
    }
    jsonw_u64(jsonw_key(w, "took_ms"), c.check->took_ms);
    if (c.check->queued_ms) jsonw_u64(jsonw_key(w, "queued_ms"), c.check->queued_ms);
    jsonw_string_lossy(jsonw_key(w, "tail"), c.check->tail);
  }
  if (c.judge_asked) jsonw_u64(jsonw_key(w, "judge_ms"), c.judge_ms);
  jsonw_string_lossy(jsonw_key(w, "reason"), c.reason);
}

}  // namespace vx::rpc
