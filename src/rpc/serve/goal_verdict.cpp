// The goal verdict members.
#include "rpc/serve/goal_verdict.h"

namespace vx::rpc {

void write_goal_verdict_fields(const GoalCheckRecord& c, json::JsonWriter& w) {
  using namespace json;
  jsonw_string(jsonw_key(w, "state"), "checked");
  jsonw_u64(jsonw_key(w, "turn"), c.turn);
  const char* verdict = c.verdict == GoalCheckRecord::Verdict::Met          ? "met"
                        : c.verdict == GoalCheckRecord::Verdict::Impossible ? "impossible"
                                                                            : "not_yet";
  jsonw_string(jsonw_key(w, "verdict"), verdict);
  jsonw_key(w, "by");
  if (c.verdict == GoalCheckRecord::Verdict::Impossible) {
    jsonw_string(w, "model");
  } else if (c.by == GoalCheckRecord::By::Command) {
    jsonw_string(w, "command");
  } else if (c.by == GoalCheckRecord::By::Checks) {
    jsonw_string(w, "checks");
  } else {
    jsonw_string(w, "judge");
    jsonw_string(jsonw_key(w, "judge"), c.judge_model);
  }
  if (c.command) {
    jsonw_key(w, "exit");
    if (c.command->exit) {
      jsonw_i64(w, *c.command->exit);
    } else {
      jsonw_null(w);
    }
    jsonw_u64(jsonw_key(w, "took_ms"), c.command->took_ms);
    if (c.command->queued_ms) jsonw_u64(jsonw_key(w, "queued_ms"), c.command->queued_ms);
    jsonw_string_lossy(jsonw_key(w, "tail"), c.command->tail);
  }
  if (c.judge_ms) jsonw_u64(jsonw_key(w, "judge_ms"), *c.judge_ms);
  jsonw_string_lossy(jsonw_key(w, "reason"), c.reason);
}

}  // namespace vx::rpc
