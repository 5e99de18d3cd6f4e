// What one-shot runs show beside the answer and what they count: events in text and JSONL
// mode, the final error with sign-in help, and the run tally and recorder spend.
#include "cli/run/output.h"

#include <gtest/gtest.h>

#include <limits>

namespace vx::cli {
namespace VX_UNITY_ID {

namespace session = core::session;
using core::TurnEvent;
using core::TurnEventKind;

class StringSink final : public PrinterSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void write(std::string_view bytes) override { out_ += bytes; }
  void flush() override {}

 private:
  std::string& out_;
};

struct Capture {
  std::string out;
  std::vector<std::string> errors;
  EventPrinter printer;
  RunOutput run;
  Capture(bool json, bool verbose)
      : printer(std::make_unique<StringSink>(out), json, false),
        run{printer, verbose, [this](std::string_view t) { errors.emplace_back(t); }} {}
};

TurnEvent tool_start(std::string name, std::string args) {
  TurnEvent e;
  e.kind = TurnEventKind::ToolStart;
  e.name = std::move(name);
  e.text = std::move(args);
  return e;
}

TurnEvent tool_done(std::string name, std::string reason) {
  TurnEvent e;
  e.kind = TurnEventKind::ToolDone;
  e.name = std::move(name);
  e.failed = true;
  e.text = std::move(reason);
  return e;
}

TurnEvent decision(std::string by, std::optional<std::string> checker, bool refused) {
  TurnEvent e;
  e.kind = TurnEventKind::Permission;
  e.name = "bash";
  e.decided_by = std::move(by);
  e.checker = std::move(checker);
  e.failed = refused;
  e.reason = "why";
  return e;
}

TurnEvent nested(TurnEvent inner) {
  TurnEvent e;
  e.kind = TurnEventKind::Nested;
  e.inner = std::make_shared<TurnEvent>(std::move(inner));
  return e;
}

TEST(RunOutput, EventsInTextAndJsonMode) {
  const std::string key_query = R"({"query":"sk-ant-api03-)" + std::string(40, 'a') + R"( docs"})";
  struct Case {
    std::string what;
    TurnEvent event;
    bool json, verbose;
    std::string out;                  // written to the printer
    std::vector<std::string> errors;  // standard-error lines
  };
  const std::vector<Case> cases = {
      {"secret query, JSONL", tool_start("web_search", key_query), true, true, "", {}},
      {"secret query, text",
       tool_start("web_search", key_query),
       false,
       false,
       "· web_search: credential-containing arguments redacted\n",
       {}},
      {"nested secret query", nested(tool_start("web_search", key_query)), true, false, "", {}},
      {"call, verbose",
       tool_start("bash", R"({"command":"ls -la"})"),
       false,
       true,
       "· bash ls -la\n",
       {}},
      {"nested call, verbose",
       nested(tool_start("bash", R"({"command":"ls"})")),
       false,
       true,
       "·   bash ls\n",
       {}},
      {"call, quiet", tool_start("bash", R"({"command":"ls"})"), false, false, "", {}},
      {"refused, quiet",
       tool_done("bash", "not allowed: a deny rule"),
       false,
       false,
       "",
       {"bash: not allowed: a deny rule"}},
      {"failed, quiet", tool_done("bash", "exit status 1"), false, false, "", {}},
      {"refused, verbose",
       tool_done("bash", "not allowed: a deny rule"),
       false,
       true,
       "· bash: not allowed: a deny rule\n",
       {}},
      {"judge without model",
       decision("judge", std::nullopt, false),
       false,
       true,
       "· auto approve [unknown model] bash: why\n",
       {}},
      {"cached checker refusal",
       decision("cache", "m-small", true),
       false,
       true,
       "· cached deny [m-small] bash: why\n",
       {}},
      {"rule decision", decision("rule", std::nullopt, true), false, true, "", {}},
      {"person's decision", decision("human", std::nullopt, false), false, true, "", {}},
  };
  for (const Case& c : cases) {
    Capture cap(c.json, c.verbose);
    print_turn_event(cap.run, c.event);
    EXPECT_EQ(cap.out, c.out) << c.what;
    EXPECT_EQ(cap.errors, c.errors) << c.what;
  }
}

TEST(RunOutput, ErrorWithSignInHelp) {
  const std::string need = "deepseek/work: the account needs a sign-in";
  struct Case {
    bool json;
    std::string account, message, out;
    bool sign_in;
  };
  const std::vector<Case> cases = {
      {true, "deepseek/work", need,
       R"({"type":"error","message":"deepseek/work: the account needs a sign-in",)"
       R"("cause":"sign_in","account":"deepseek/work","how":"vexmoor login deepseek/work"})"
       "\n",
       true},
      {false, "deepseek/work", need,
       "error: deepseek/work: the account needs a sign-in\nsign in: vexmoor login deepseek/work\n",
       true},
      {false, "claude-code", "the account needs a sign-in",
       "error: the account needs a sign-in\nsign in: run `claude`, then /login\n", true},
      {false, "deepseek/work", need + " (vexmoor login deepseek/work)",
       "error: " + need + " (vexmoor login deepseek/work)\n", true},
      {true, "deepseek/work", "the network is down",
       R"({"type":"error","message":"the network is down"})"
       "\n",
       false},
  };
  for (const Case& c : cases) {
    Capture cap(c.json, false);
    const RunError error = run_error_of(c.message);
    EXPECT_EQ(error.kind, c.sign_in ? RunError::Kind::SignIn : RunError::Kind::Failed);
    report_run_error(cap.run, c.account, error);
    // The text-mode error prefix is the printer's; only what follows it is compared.
    std::string out = cap.out;
    if (!c.json) {
      const size_t at = out.find(c.message);
      ASSERT_NE(at, std::string::npos) << out;
      out = "error: " + out.substr(at);
    }
    EXPECT_EQ(out, c.out);
  }
}

class StaySession final : public core::LimitSession {
 public:
  std::string account() const override { return "deepseek/limit-test"; }
  std::string model() const override { return "chat-x"; }
  std::expected<void, std::string> switch_to(const core::ModelChoice&) override { return {}; }
};

TEST(RunOutput, UsageLimitNoticesGoBesideTheAnswer) {
  StaySession session;
  core::LimitFailure failure;
  failure.error_class = core::ProviderErrorClass::UsageLimit;
  failure.new_turn = true;
  const std::string notice =
      "limits: the switch asks first, and nobody is here to answer — the account stays";
  for (bool json : {false, true}) {
    Capture cap(json, false);
    EXPECT_FALSE(usage_limit(cap.run, nullptr, session, failure, nullptr, ai::EffortLevel::Off));
    EXPECT_EQ(cap.out, "");
    core::LimitSwitch ls;
    ls.config.mode = core::SwitchMode::Ask;
    EXPECT_FALSE(usage_limit(cap.run, &ls, session, failure, nullptr, ai::EffortLevel::Off));
    if (json) {
      EXPECT_EQ(cap.out, R"({"type":"note","text":")" + notice + "\"}\n");
      EXPECT_TRUE(cap.errors.empty());
    } else {
      EXPECT_EQ(cap.errors, std::vector<std::string>{notice});
    }
  }
}

TEST(RunTally, SpendOfEventsAddsUp) {
  session::PricedUsage tally;
  TurnEvent search_step = TurnEvent::step_end(ai::StopReason::None, ai::Usage{});
  search_step.usage.input = 10;
  search_step.usage.web_search_requests = 2;
  session::PricedUsage priced_searches;
  TurnEvent costed = search_step;
  costed.usage.cost = 1;
  tally_turn_event(priced_searches, costed);
  EXPECT_FALSE(priced_searches.cost_partial);
  tally_turn_event(tally, search_step);
  // A tool's cost after searches that had none: the total stays known to be incomplete.
  TurnEvent priced = tool_done("web_fetch", "");
  priced.failed = false;
  priced.cost = 5;
  tally_turn_event(tally, priced);
  EXPECT_EQ(tally.cost, 5u);
  EXPECT_TRUE(tally.cost_partial);

  // A nested step counts; a turn signature does not; a fold signature does.
  TurnEvent inner = TurnEvent::step_end(ai::StopReason::None, ai::Usage{});
  inner.usage.output = 7;
  tally_turn_event(tally, nested(inner));
  auto signed_event = [](session::SignatureOfKind of) {
    TurnEvent e;
    e.kind = TurnEventKind::Signature;
    auto s = std::make_shared<session::Signature>();
    s->of = of;
    s->input = 100;
    s->output = 3;
    s->cost = 2;
    e.signature = s;
    return e;
  };
  tally_turn_event(tally, signed_event(session::SignatureOfKind::Turn));
  EXPECT_EQ(tally.input, 10u);
  tally_turn_event(tally, signed_event(session::SignatureOfKind::Fold));
  EXPECT_EQ(tally.input, 110u);
  EXPECT_EQ(tally.output, 10u);
  EXPECT_EQ(tally.cost, 7u);

  // Counts and costs stop at the largest value instead of wrapping.
  session::PricedUsage big;
  big.input = std::numeric_limits<uint64_t>::max() - 1;
  big.cost = std::numeric_limits<uint64_t>::max();
  session::PricedUsage more;
  more.input = 5;
  more.cost = 1;
  add_usage(big, more);
  EXPECT_EQ(big.input, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(big.cost, std::numeric_limits<uint64_t>::max());
}

TEST(RunTally, RecorderKeepsCostOnlyStepsApart) {
  session::SessionRecorder r;
  TurnEvent cost_only = TurnEvent::step_end(ai::StopReason::None, ai::Usage{});
  cost_only.usage.cost = 9;
  record_turn_event(&r, cost_only);
  EXPECT_FALSE(r.reply_usage.has_value());
  ASSERT_TRUE(r.side_usage.has_value());
  EXPECT_EQ(r.side_usage->cost, 9u);

  TurnEvent counted = TurnEvent::step_end(ai::StopReason::None, ai::Usage{});
  counted.usage.input = 4;
  counted.usage.cost = 1;
  record_turn_event(&r, counted);
  ASSERT_TRUE(r.reply_usage.has_value());
  EXPECT_EQ(r.reply_usage->input, 4u);

  TurnEvent fetched = tool_done("web_fetch", "");
  fetched.failed = false;
  fetched.cost = 3;
  record_turn_event(&r, nested(fetched));
  EXPECT_EQ(r.side_usage->cost, 12u);
  record_turn_event(nullptr, counted);  // without a recorder nothing happens
}

}  // namespace
}  // namespace vx::cli
