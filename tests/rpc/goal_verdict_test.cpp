// The goal verdict members, exactly as the front ends write them.
#include "rpc/serve/goal_verdict.h"

#include <gtest/gtest.h>

namespace vx::rpc {
namespace VX_UNITY_ID {

std::string written(const GoalCheckRecord& c) {
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  json::jsonw_string(json::jsonw_key(w, "type"), "goal");
  write_goal_verdict_fields(c, w);
  json::jsonw_end_object(w);
  return w.buf;
}

TEST(GoalVerdict, Members) {
  using V = GoalCheckRecord::Verdict;
  using B = GoalCheckRecord::By;
  struct Case {
    GoalCheckRecord check;
    std::string json;
  } cases[] = {
      {{3, V::Impossible, B::Judge, "j", GoalCheckRecord::CommandRun{1, 5, 0, "t"}, 7, "no"},
       R"({"type":"goal","state":"checked","turn":3,"verdict":"impossible","by":"model","exit":1,"took_ms":5,"tail":"t","judge_ms":7,"reason":"no"})"},
      {{1, V::Met, B::Checks, "", std::nullopt, std::nullopt, "ok"},
       R"({"type":"goal","state":"checked","turn":1,"verdict":"met","by":"checks","reason":"ok"})"},
      {{2, V::NotYet, B::Command, "", GoalCheckRecord::CommandRun{std::nullopt, 9, 4, "x\n"},
        std::nullopt, "r"},
       R"({"type":"goal","state":"checked","turn":2,"verdict":"not_yet","by":"command","exit":null,"took_ms":9,"queued_ms":4,"tail":"x\n","reason":"r"})"},
      {{4, V::NotYet, B::Judge, "m2", std::nullopt, 120, ""},
       R"({"type":"goal","state":"checked","turn":4,"verdict":"not_yet","by":"judge","judge":"m2","judge_ms":120,"reason":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.check), c.json);
}

}  // namespace
}  // namespace vx::rpc
