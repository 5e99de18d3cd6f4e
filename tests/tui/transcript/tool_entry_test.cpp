// A tool call's entry as the turn begins it: verdict chips, the refusal's
// offered rule (taken by Ctrl+N), the advisor's label, and the check command
// a plan the person approved names.
#include "tui/transcript/tool_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"
#include "tui/app/app.h"
#include "tui/prompts/approve_check.h"
#include "tui/commands/goal_command.h"
#include "tui/prompts/consent.h"
#include "tui/app/keys.h"
#include "tui/transcript/turn.h"

namespace vx::tui {
namespace VX_UNITY_ID {

App entry_app() {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = 120;
  options.rows = 30;
  return new_app(options, lookup);
}

std::string rows_of(const App& app) {
  std::string out;
  for (const auto& r : app.transcript.pending_rows) out += r + "\n";
  return out;
}

core::TurnEvent verdict(std::string id, bool refused, std::string by, std::string reason,
                        std::optional<std::string> rule, std::uint64_t ms = 0) {
  core::TurnEvent e;
  e.kind = core::TurnEventKind::Permission;
  e.id = std::move(id);
  e.name = "bash";
  e.failed = refused;
  e.decided_by = std::move(by);
  e.reason = std::move(reason);
  e.offered_rule = std::move(rule);
  e.wait_ms = ms;
  return e;
}

core::TurnEvent call(core::TurnEventKind kind, std::string id, std::string name, std::string text,
                     bool failed = false) {
  core::TurnEvent e;
  e.kind = kind;
  e.id = std::move(id);
  e.name = std::move(name);
  e.text = std::move(text);
  e.failed = failed;
  return e;
}

TEST(VerdictChip, SaysWhoDecidedAndHowLong) {
  const struct {
    bool approved;
    const char* by;
    std::uint64_t ms;
    const char* chip;
  } cases[] = {
      {false, "cache", 0, " × cached denied · "},
      {true, "judge", 1234, " √ auto approved in 1.2s · "},
      {true, "judge", 42, " √ auto approved in 42ms · "},
      {false, "judge", 12'500, " × auto denied in 12s · "},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict_chip(c.approved, c.by, c.ms), c.chip) << c.by;
}

TEST(VerdictLine, NamesTheCheckerDomainOnlyWhenTheReasonBeginsWithOne) {
  EXPECT_EQ(verdict_line("exfiltration: sends the key away", "bash(curl *)"),
            "  why: exfiltration · next time bash(curl *) · Ctrl+N remembers it for the project");
  EXPECT_EQ(verdict_line("the person said no", "bash(make)"),
            "  next time bash(make) · Ctrl+N remembers it for the project");
  // A rule made of the model's words reaches the screen escaped.
  EXPECT_EQ(verdict_line("", "bash(a\x1b[2Jb)").find('\x1b'), std::string::npos);
}

// The refused call's entry says which rule would let it through and holds
// it for Ctrl+N; an approval by the checker shows its chip; a refusal with
// no rule to offer has no verdict line.
TEST(ToolEntry, RefusalOffersItsRuleAndApprovalShowsItsChip) {
  using K = core::TurnEventKind;
  App app = entry_app();
  apply_turn_event(app, verdict("c1", true, "human", "no", "bash(rm -r build/*)"), {});
  apply_turn_event(app, call(K::ToolStart, "c1", "bash", R"({"command":"rm -r build/x"})"), {});
  EXPECT_EQ(app.prompts.offered_rule.rule, "bash(rm -r build/*)");
  apply_turn_event(app, call(K::ToolDone, "c1", "bash", "not allowed: no", true), {});
  std::string rows = rows_of(app);
  EXPECT_NE(rows.find("× bash rm -r build/x — not allowed: no\n"
                      "  next time bash(rm -r build/*) · Ctrl+N remembers it for the project"),
            std::string::npos)
      << rows;

  app.transcript.pending_rows.clear();
  apply_turn_event(app, verdict("c2", false, "judge", "fine", std::nullopt, 1500), {});
  apply_turn_event(app, call(K::ToolStart, "c2", "bash", R"({"command":"ls"})"), {});
  apply_turn_event(app, call(K::ToolDone, "c2", "bash", "ok"), {});
  rows = rows_of(app);
  EXPECT_NE(rows.find("√ auto approved in 1.5s · bash ls"), std::string::npos) << rows;

  app.transcript.pending_rows.clear();
  apply_turn_event(app, verdict("c3", true, "cache", "", std::nullopt), {});
  apply_turn_event(app, call(K::ToolStart, "c3", "bash", R"({"command":"ls"})"), {});
  apply_turn_event(app, call(K::ToolDone, "c3", "bash", "not allowed: cached", true), {});
  rows = rows_of(app);
  EXPECT_NE(rows.find("× cached denied · bash ls"), std::string::npos) << rows;
  EXPECT_EQ(rows.find("next time"), std::string::npos) << rows;
  EXPECT_TRUE(app.turn.pending_verdicts.empty());
}

TEST(ToolEntry, AnAdvisorTaskIsLabelledAsTheAdvisors) {
  using K = core::TurnEventKind;
  App app = entry_app();
  apply_turn_event(
      app, call(K::ToolStart, "t1", "task", R"({"subagent_type":"advisor","prompt":"review"})"), {});
  apply_turn_event(
      app, call(K::ToolStart, "t2", "task", R"({"subagent_type":"explore","prompt":"look"})"), {});
  ASSERT_EQ(app.turn.tools.size(), 2u);
  EXPECT_TRUE(app.turn.tools[0].summary.starts_with("advisor ·")) << app.turn.tools[0].summary;
  EXPECT_TRUE(app.turn.tools[1].summary.starts_with("task")) << app.turn.tools[1].summary;
}

TEST(ApprovedCheck, OnlyAPlainApprovalNamesTheCheck) {
  auto question = [](std::string text) {
    core::Question q;
    q.question = std::move(text);
    q.options = {{"Approve", ""}, {"Change it", ""}};
    return q;
  };
  const std::vector<core::Question> plan = {question("Plan: fix it.\nCHECK: `make test`  "),
                                            question("Also this? CHECK: none")};
  using A = std::vector<core::QuestionAnswer>;
  const struct {
    std::vector<core::Question> questions;
    A answers;
    std::optional<std::string> check;
  } cases[] = {
      {plan, A{{1, ""}}, "make test"},
      {plan, A{{1, ""}, {0, ""}}, "make test"},
      {plan, A{{1, "but quickly"}}, std::nullopt},  // typed words say more than yes
      {plan, A{{1, ""}, {1, ""}}, std::nullopt},    // two choices
      {plan, A{{2, ""}}, std::nullopt},             // not the approval
      {plan, A{{0, ""}, {1, ""}}, std::nullopt},    // "none"
      {{question("no check here")}, A{{1, ""}}, std::nullopt},
      {{question("CHECK: `` ")}, A{{1, ""}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(approved_check(c.questions, c.answers), c.check);
}

// The model wrote the check: it is shown whole and marked as the model's, so
// it runs only as the permissions allow a `bash` call.
TEST(ApprovedCheck, AdoptedAsTheModelsCheckOnlyWithAGoal) {
  App app = entry_app();
  adopt_model_check(app, "make test");
  EXPECT_TRUE(app.transcript.pending_rows.empty());
  app.ultra.auto_turns.goal.emplace();
  app.ultra.auto_turns.goal->text = "tests pass";
  const std::string command = "make test && ./run-checks --all --verbose --with-a-very-long-tail-"
                              "that-a-four-row-question-would-cut-off";
  adopt_model_check(app, command);
  EXPECT_EQ(app.ultra.auto_turns.goal->check, command);
  EXPECT_TRUE(app.ultra.auto_turns.goal->check_by_model);
  EXPECT_NE(rows_of(app).find(command), std::string::npos) << rows_of(app);
  ASSERT_FALSE(app.turn.worker_outbox.empty());
  EXPECT_EQ(app.turn.worker_outbox.back().kind, core::WorkerCommandKind::GoalChanged);
}

// Through the dialog's keys: picking "Approve" on the model's plan adopts its
// check, and the asker still gets the answer.
TEST(ApprovedCheck, PickingApproveInTheDialogAdoptsTheCheck) {
  App app = entry_app();
  app.ultra.auto_turns.goal.emplace();
  app.ultra.auto_turns.goal->text = "tests pass";
  core::Question q;
  q.question = "Plan: fix the parser.\nCHECK: make check";
  q.options = {{"Approve", ""}, {"Change it", ""}};
  auto reply = std::make_shared<platform::Channel<core::AskOutcome>>();
  open_question(app, QuestionRequest{{q}, reply});
  ASSERT_TRUE(app.prompts.question);
  ASSERT_TRUE(handle_key(app, char_key('1'), platform::MonoTime{}));
  EXPECT_FALSE(app.prompts.question);
  EXPECT_EQ(app.ultra.auto_turns.goal->check, "make check");
  EXPECT_TRUE(app.ultra.auto_turns.goal->check_by_model);
  auto answer = reply->try_recv();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, core::AskOutcomeKind::Answered);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
