// The goal verdict members, exactly as the front ends write them.
#include "rpc/serve/goal_verdict.h"

#include <gtest/gtest.h>

namespace vx::rpc {
namespace VX_UNITY_ID {

using core::session::GoalCheckOutcome;
using core::session::GoalRound;

std::string written(const GoalRound& c) {
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  json::jsonw_string(json::jsonw_key(w, "type"), "goal");
  write_goal_verdict_fields(c, w);
  json::jsonw_end_object(w);
  return w.buf;
}

GoalRound round_of(uint32_t turn, core::session::GoalVerdict v, core::session::GoalDecider by,
                   std::string judge, std::optional<GoalCheckOutcome> check,
                   std::optional<uint32_t> judge_ms, std::string reason) {
  GoalRound r;
  r.turn = turn;
  r.verdict = v;
  r.by = by;
  r.judge_model = std::move(judge);
  r.check = std::move(check);
  r.judge_asked = judge_ms.has_value();
  r.judge_ms = judge_ms.value_or(0);
  r.reason = std::move(reason);
  return r;
}

GoalCheckOutcome outcome(std::optional<int32_t> exit, uint32_t took, uint32_t queued,
                         std::string tail) {
  GoalCheckOutcome o;
  o.exit = exit;
  o.took_ms = took;
  o.queued_ms = queued;
  o.tail = std::move(tail);
  return o;
}

TEST(GoalVerdict, Members) {
  using V = core::session::GoalVerdict;
  using B = core::session::GoalDecider;
  struct Case {
    GoalRound check;
    std::string json;
  } cases[] = {
      {round_of(3, V::Impossible, B::Judge, "j", outcome(1, 5, 0, "t"), 7, "no"),
       R"({"type":"goal","state":"checked","turn":3,"verdict":"impossible","by":"model","exit":1,"took_ms":5,"tail":"t","judge_ms":7,"reason":"no"})"},
      {round_of(1, V::Met, B::Checks, "", std::nullopt, std::nullopt, "ok"),
       R"({"type":"goal","state":"checked","turn":1,"verdict":"met","by":"checks","reason":"ok"})"},
      {round_of(2, V::NotYet, B::Command, "", outcome(std::nullopt, 9, 4, "x\n"), std::nullopt,
                "r"),
       R"({"type":"goal","state":"checked","turn":2,"verdict":"not_yet","by":"command","exit":null,"took_ms":9,"queued_ms":4,"tail":"x\n","reason":"r"})"},
      {round_of(4, V::NotYet, B::Judge, "m2", std::nullopt, 120, ""),
       R"({"type":"goal","state":"checked","turn":4,"verdict":"not_yet","by":"judge","judge":"m2","judge_ms":120,"reason":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.check), c.json);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::rpc
