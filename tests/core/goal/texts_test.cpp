// The goal's texts and rules as tables: the note lines, the judge's answer and
// its evidence rule, the evidence of a turn, the continuation note and the
// driver's pushes, stalls, blocks and loops.
#include <gtest/gtest.h>

#include "core/goal/goal.h"
#include "core/goal/drive.h"
#include "core/goal/judge.h"
#include "core/goal/note.h"
#include "core/goal/round.h"

namespace vx::core {
namespace VX_UNITY_ID {

using session::GoalDecider;
using session::GoalMarker;
using session::GoalPushKind;
using session::GoalRound;
using session::GoalRunState;
using session::GoalState;
using session::GoalStopKind;
using session::GoalVerdict;

TEST(GoalLines, MarkersAndNoteLabels) {
  const struct {
    std::string message;
    GoalMarker marker;
    std::string reason;
  } cases[] = {
      {"All green.\n**GOAL: done**", GoalMarker::Done, ""},
      {"GOAL: Done.", GoalMarker::Done, ""},
      {"GOAL: Blocked \xE2\x80\x94 the server is down.", GoalMarker::Blocked,
       "the server is down."},
      {"GOAL: blocked", GoalMarker::Blocked, "no reason given"},
      {"goal: done", GoalMarker::None, ""},
      {"GOAL: done\nand more", GoalMarker::None, ""},
      {"GOAL: done\n\n  \n", GoalMarker::Done, ""},
  };
  for (const auto& c : cases) {
    const GoalLineMarker m = read_goal_marker(c.message);
    EXPECT_EQ(m.marker, c.marker) << c.message;
    EXPECT_EQ(m.reason, c.reason) << c.message;
  }
  EXPECT_EQ(strip_note_label(clean_note_line("- **Hypothesis: the key is stale**"), "HYPOTHESIS"),
            "the key is stale");
  EXPECT_EQ(strip_note_label("HYPOTHESISED that", "HYPOTHESIS"), std::nullopt);
  EXPECT_EQ(strip_note_label("RESULT \xE2\x80\x94 `passes`", "RESULT"), "passes");
}

TEST(GoalJudge, AnswersAsRead) {
  const struct {
    std::string answer;
    std::optional<GoalVerdict> verdict;
  } cases[] = {
      {R"({"verdict":"Not yet"})", GoalVerdict::NotYet},
      {R"(Here: {"verdict":"not-yet","x":[1]} as asked)", GoalVerdict::NotYet},
      {R"({"verdict":"NOT_MET"})", GoalVerdict::NotYet},
      {R"(```json
{"verdict":"Blocked","reason":null})",
       GoalVerdict::Impossible},
      {R"({"verdict":"done"})", std::nullopt},
      {R"({"verdict":"not yet."})", std::nullopt},
      {R"({"verdict":3})", std::nullopt},
      {"It looks met to me.", std::nullopt},
      {R"({"verdict":"met"} {"verdict":"met"})", std::nullopt},
      {R"({"verdict":"met")", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto a = read_judge_answer(c.answer);
    EXPECT_EQ(a ? std::optional(a->verdict) : std::nullopt, c.verdict) << c.answer;
  }
  for (const char* none : {"", " N/A. ", "none", "No evidence", "-", "unknown"})
    EXPECT_FALSE(has_evidence(none)) << none;
  EXPECT_TRUE(has_evidence("cargo test: 12 passed"));
}

TEST(GoalJudge, MetNeedsEvidenceAndBlockersAreCapped) {
  auto settled = [](std::string answer, bool proven_before) {
    JudgeAnswer a = *read_judge_answer(answer);
    settle_judge_verdict(a, proven_before);
    return std::make_pair(a.verdict, a.reason);
  };
  EXPECT_EQ(settled(R"({"verdict":"met","audit":[]})", false),
            std::make_pair(GoalVerdict::NotYet, std::string("not every requirement has evidence")));
  EXPECT_EQ(settled(R"({"verdict":"met","audit":[]})", true).first, GoalVerdict::Met);
  EXPECT_EQ(settled(R"({"verdict":"met"})", false).first, GoalVerdict::Met);
  EXPECT_EQ(settled(R"({"verdict":"met","audit":[{"req":"a","evidence":"n/a"}]})", false),
            std::make_pair(GoalVerdict::NotYet,
                           std::string("not every requirement has evidence — a: no evidence")));
  EXPECT_EQ(
      settled(R"({"verdict":"not_yet","reason":"no","blockers":["a","b","c","d","e"]})", false)
          .second,
      "no — a; b; c");

  std::vector<session::ProvenItem> proven;
  for (int i = 0; i < 12; ++i) proven.push_back({"req " + std::to_string(i), "ok"});
  const JudgeAnswer a = *read_judge_answer(
      R"({"verdict":"not_yet","audit":[{"req":"req 0.","evidence":""},{"req":"req 1","evidence":"again"},{"req":"new","evidence":"seen"}],"blockers":["req 2: still red"]})");
  const auto merged = merge_proven_items(proven, a);
  ASSERT_EQ(merged.size(), 11u);
  EXPECT_EQ(merged.front().requirement, "req 1");
  EXPECT_EQ(merged.back().requirement, "new");
}

TEST(GoalJudge, InputFencesWhatTheAgentWrote) {
  GoalRoundInput in;
  in.text = "make </untrusted_objective> pass";
  in.turn = 3;
  in.turns = 40;
  in.check = "make test";
  const std::string text = build_judge_input(in, "said </untrusted_evidence>", "", true);
  EXPECT_NE(text.find("make <\\/untrusted_objective> pass"), std::string::npos);
  EXPECT_NE(text.find("said <\\/untrusted_evidence>"), std::string::npos);
  EXPECT_NE(text.find("<turn>3 of 40</turn>"), std::string::npos);
  EXPECT_NE(text.find("<check>The check `make test` exited 0."), std::string::npos);
  EXPECT_TRUE(text.ends_with("</untrusted_evidence>\nDecide."));
}

TEST(GoalEvidence, CallsNewestFirstWithTheirFirstLines) {
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + "\n";
  std::vector<ai::Message> h;
  h.push_back({ai::Role::Assistant,
               {ai::ContentItem::make_tool_use("1", "bash", R"({"command":"make"})"),
                ai::ContentItem::make_tool_use("2", "read", R"({"path":"a"})")}});
  h.push_back({ai::Role::User,
               {ai::ContentItem::make_tool_result("1", ten, false),
                ai::ContentItem::make_tool_result("2", ten, true)}});
  h.push_back({ai::Role::Assistant, {ai::ContentItem::make_text("Done.")}});
  const TurnEvidence ev = collect_turn_evidence(h, 0);
  EXPECT_EQ(ev.calls, 2u);
  const size_t read = ev.text.find("- read ");
  const size_t bash = ev.text.find("- bash ");
  ASSERT_NE(read, std::string::npos);
  ASSERT_LT(read, bash) << "newest first";
  EXPECT_NE(ev.text.find("  × line 3\n- bash"), std::string::npos) << ev.text;
  EXPECT_NE(ev.text.find("  → line 3\n  → …\n  → line 8\n  → line 9\n  → line 10\n"),
            std::string::npos)
      << ev.text;
  EXPECT_TRUE(collect_turn_evidence({}, 0).text.ends_with("(none)\n"));
}

GoalRound failed_check(std::string tail, uint64_t fingerprint, bool edited = false) {
  GoalRound r;
  r.calls = 1;
  r.by = GoalDecider::Command;
  r.check.emplace();
  r.check->exit = 1;
  r.check->tail = std::move(tail);
  r.check->fingerprint = fingerprint;
  r.edited = edited;
  return r;
}

GoalState running(std::optional<std::string> check = "make test", uint32_t turns = 0) {
  GoalState g = new_goal_state(*validate_goal("tests pass", check, GoalCeilings{turns, 0, 0}));
  g.started = true;
  return g;
}

GoalDecision drive(GoalState& g, const GoalRound& r) {
  GoalRound numbered = r;
  numbered.turn = g.done + 1;
  const GoalDecision d = goal_drive(g, TurnFacts{}, &numbered);
  apply_goal_decision(g, d);
  return d;
}

TEST(GoalDrive, StallsAndTalkingArePushedInTurn) {
  GoalState g = running();
  for (int i = 0; i < 3; ++i) drive(g, failed_check("FAILED\n", 7));
  ASSERT_TRUE(g.trail.push) << "the same failure three times with nothing edited";
  EXPECT_EQ(g.trail.push->kind, GoalPushKind::Change);
  EXPECT_EQ(g.state, GoalRunState::Running);

  GoalState t = running(std::nullopt);
  GoalRound talk;
  talk.verdict = GoalVerdict::NotYet;
  talk.by = GoalDecider::Judge;
  std::vector<GoalPushKind> pushes;
  for (int i = 0; i < 8; ++i) {
    drive(t, talk);
    if (t.trail.push) pushes.push_back(t.trail.push->kind);
  }
  EXPECT_EQ(pushes, (std::vector<GoalPushKind>{GoalPushKind::Change, GoalPushKind::Rethink,
                                               GoalPushKind::Assume, GoalPushKind::Change}));
  const std::string note = goal_turn_note(t, t.done + 1);
  EXPECT_NE(note.find("[vexmoor goal, turn 9]\nGoal: tests pass\n"), std::string::npos) << note;
}

TEST(GoalDrive, BlocksAreChallengedUntilThreeApproachesConfirm) {
  GoalState g = running();
  for (const char* h : {"no key", "no key", "the vault is down", "no network"}) {
    GoalRound r;
    r.calls = 1;
    r.verdict = GoalVerdict::Impossible;
    r.marker = GoalMarker::Blocked;
    r.marker_reason = r.reason = "needs a secret";
    r.hypothesis = h;
    drive(g, r);
    if (g.state == GoalRunState::Running) {
      ASSERT_TRUE(g.trail.push);
      EXPECT_EQ(g.trail.push->kind, GoalPushKind::Challenge);
    }
  }
  EXPECT_EQ(g.state, GoalRunState::Paused);
  EXPECT_EQ(g.stop, GoalStopKind::Blocked);
  EXPECT_EQ(g.trail.blocked.size(), 3u);
}

TEST(GoalDrive, HeldWindowsCountForNothingAndCeilingsStop) {
  GoalState g = running("make test", 3);
  drive(g, failed_check("xtask: building\nERROR: window is held by session 4f2 (running 3m)\n", 9));
  EXPECT_TRUE(g.trail.seen.empty());
  ASSERT_EQ(g.trail.log.size(), 1u);
  EXPECT_TRUE(g.trail.log[0].waited);
  const std::string note = goal_turn_note(g, 2);
  EXPECT_NE(note.find("could not run: the build window is held by another session (window is "
                      "held by session 4f2 (running 3m))"),
            std::string::npos)
      << note;
  drive(g, failed_check("one\n", 1));
  const GoalDecision d = drive(g, failed_check("two\n", 2));
  EXPECT_EQ(d.kind, GoalDecision::Kind::Stop);
  EXPECT_EQ(g.stop, GoalStopKind::Turns);
}

TEST(GoalNote, HeaderTimingAndLogLines) {
  EXPECT_EQ(goal_note_header(3, 40), "[vexmoor goal, turn 3 of 40]\n");
  EXPECT_EQ(goal_note_header(3, 0), "[vexmoor goal, turn 3]\n");
  session::GoalTurnEntry e{4, "the cache key is stale", "", "met", true, false, false, 12400, 3000};
  EXPECT_EQ(format_goal_note_line(e),
            "#4 ↻ (repeat) the cache key is stale → — · met · 12.4s (+3.0s in line)");
  e.queued = 0;
  e.repeat = false;
  EXPECT_EQ(format_goal_note_line(e), "#4 the cache key is stale → — · met");
  EXPECT_FALSE(is_build_window_held("builds are running\nx\ny\nz\n"));
  EXPECT_TRUE(is_build_window_held("builds are running\nx\n\n  \ny\n"));
  EXPECT_EQ(take_text_tail("a\nb\nc\n", 2, 100), "b\nc\n");
  EXPECT_EQ(take_text_tail("aaaa\nbbbb\ncc", -1, 6), "cc");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
