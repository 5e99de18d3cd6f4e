// The limits switch (candidates, eligibility, the step-boundary check and its texts) and
// the usage-limit handler with the fallback chain.
#include "core/limits/limits_switch.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

using Names = std::vector<std::string>;
constexpr uint64_t kNow = 1'000'000;

// A table where the account's only window stands at `used` tenths of a percent.
void set_used(LimitTable& t, const std::string& account, uint16_t used,
              std::optional<uint64_t> reset = std::nullopt) {
  t.set_account_windows(account, {{reset, "5h", used}}, kNow);
}

Names accounts_of(const std::vector<SwitchCandidate>& c) {
  Names out;
  for (const SwitchCandidate& x : c) out.push_back(x.account);
  return out;
}

class LimitsSwitch : public ::testing::Test {
 protected:
  void SetUp() override { set_pools_dir(dir.path()); }
  void TearDown() override { set_pools_dir(std::nullopt); }
  vx::test::TempDir dir;
};

TEST_F(LimitsSwitch, Thresholds) {
  struct Case {
    uint8_t threshold;
    std::optional<uint16_t> used;  // none: no known window
    bool eligible;
  };
  const Case cases[] = {
      {90, 799, true},         {90, 800, false}, {90, std::nullopt, true}, {100, 899, true},
      {0, std::nullopt, true}, {0, 0, false},    {255, 899, true},
  };
  for (const Case& c : cases) {
    LimitTable t;
    if (c.used) set_used(t, "codex/b", *c.used);
    EXPECT_EQ(switch_candidate_eligible(c.threshold, "codex/b", kNow, {}, t), c.eligible)
        << int(c.threshold) << " " << c.used.value_or(0);
  }
  // Excluded, limited, held or marked accounts are never eligible.
  LimitTable t;
  EXPECT_FALSE(switch_candidate_eligible(90, "x", kNow, {"x"}, t));
  t.set_account_cooldown("l", kNow + 10, kNow);
  t.hold_account_until("h", kNow + 1);
  t.set_limit_mark("m");
  for (std::string_view a : {"l", "h", "m"})
    EXPECT_FALSE(switch_candidate_eligible(90, a, kNow, {}, t)) << a;

  // The session's own account must be at the threshold before a switch is looked for.
  SwitchConfig config;
  config.plan_accounts = {"codex/a", "codex/b"};
  set_used(t, "codex/a", 890);
  EXPECT_EQ(choose_switch_target(config, "gpt", "codex/a", kNow, {}, t).kind,
            SwitchTarget::Kind::NoSwitch);
  set_used(t, "codex/a", 900);
  SwitchTarget found = choose_switch_target(config, "gpt", "codex/a", kNow, {}, t);
  ASSERT_EQ(found.kind, SwitchTarget::Kind::Found);
  EXPECT_EQ(found.target, (SwitchCandidate{"codex/b", "gpt", false}));
  config.mode = SwitchMode::Off;
  EXPECT_EQ(choose_switch_target(config, "gpt", "codex/a", kNow, {}, t).kind,
            SwitchTarget::Kind::NoSwitch);
}

TEST_F(LimitsSwitch, CandidateOrder) {
  LimitTable t;
  struct Case {
    std::string name;
    SwitchConfig config;
    std::string account;
    Names want;
  };
  const Names plan = {"codex/a", "codex/b", "codex/c", "codex/d", "kimi/x"};
  const Case cases[] = {
      {"pools alone, other providers never",
       {{},
        plan,
        {{"p", {"codex/a", "codex/c", "kimi/x", "codex/b"}, PoolPolicy::RoundRobin},
         {"q", {"codex/d", "codex/c"}, PoolPolicy::Sticky}},
        SwitchMode::Auto,
        90},
       "codex/c",
       {"codex/b", "codex/a", "codex/d"}},
      {"rotation walk from after the session",
       {{"gpt@codex/a", "gpt@codex/b", "gpt@codex/c"},
        {"codex/a", "codex/b", "codex/c"},
        {},
        SwitchMode::Auto,
        90},
       "codex/b",
       {"codex/c", "codex/a"}},
      {"rotation then the provider's plan accounts",
       {{"gpt@codex/d"}, plan, {}, SwitchMode::Auto, 90},
       "codex/b",
       {"codex/d", "codex/c", "codex/a"}},
      {"no plan accounts: nothing",
       {{"gpt@codex/a"},
        {},
        {{"p", {"codex/a", "codex/b"}, PoolPolicy::Sticky}},
        SwitchMode::Auto,
        90},
       "codex/b",
       {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(accounts_of(build_fallback_order(c.config, "gpt", c.account, kNow, t)), c.want)
        << c.name;
}

TEST_F(LimitsSwitch, RotationModelsAndCatalogues) {
  LimitTable t;
  vx::test::write_file(dir.path() / "models.toml",
                       "[codex/old]\nupdated = " + std::to_string(kNow - 2 * 86400) +
                           "\nmodels = [\"gpt-5\", \"o4\"]\n"
                           "[codex/new]\nupdated = " +
                           std::to_string(kNow - 100) + "\nmodels = [\"o4\"]\n");
  SwitchConfig config{{"o4@codex/old", "o4@codex/new", "o4@codex/any"},
                      {"codex/old", "codex/new", "codex/any", "codex/me"},
                      {},
                      SwitchMode::Auto,
                      90};
  std::vector<SwitchCandidate> c = build_fallback_order(config, "gpt-5", "codex/me", kNow, t);
  // old: a stale catalogue that lists gpt-5 keeps the session's model; new: a fresh
  // catalogue without it takes the choice's model; any: no catalogue keeps it.
  EXPECT_EQ(c, (std::vector<SwitchCandidate>{{"codex/old", "gpt-5", false},
                                             {"codex/new", "o4", true},
                                             {"codex/any", "gpt-5", false}}));
  EXPECT_TRUE(offers_model("claude-code/x", "opus"));
  EXPECT_FALSE(offers_model("claude-code/x", "claude-other"));
  EXPECT_FALSE(offers_model("codex/new", "gpt-5"));
}

TEST_F(LimitsSwitch, NoneEligibleNamesTheNextRoom) {
  LimitTable t;
  SwitchConfig config{{}, {"codex/a", "codex/b"}, {}, SwitchMode::Auto, 90};
  t.set_account_cooldown("codex/a", kNow + 3600, kNow);
  set_used(t, "codex/b", 950, kNow + 1800);
  SwitchTarget s = choose_switch_target(config, "gpt", "codex/a", kNow, {}, t);
  ASSERT_EQ(s.kind, SwitchTarget::Kind::NoneEligible);
  EXPECT_EQ(no_eligible_notice(s.view, s.next, kNow),
            "limits: codex/a is spent (retry in 1h), no eligible account to switch to — next "
            "recorded reset/retry: codex/b in 30m");
  EXPECT_TRUE(no_eligible_notice(s.view, std::nullopt, kNow)
                  .ends_with("to switch to — reset/retry time is unknown"));
  AccountLimitView at{false, 0, 0, LimitStatus{kNow + 7500, "5h", 912}, "work"};
  EXPECT_EQ(describe_account_limit(at, kNow), "work at 91% of 5h (resets in 2h05m)");
  EXPECT_EQ(switch_notice(at, {"codex/b", "o4", true}, kNow),
            "limits: work at 91% of 5h (resets in 2h05m) → o4@codex/b · another model · cache "
            "starts cold");
}

TEST_F(LimitsSwitch, StepBoundaryCheckAnnouncesOneSpellOnce) {
  LimitTable t;
  SwitchShared shared;
  shared.config = {{}, {"codex/a", "codex/b"}, {}, SwitchMode::Auto, 90};
  t.set_account_cooldown("codex/a", kNow + 600, kNow);
  t.set_account_cooldown("codex/b", kNow + 600, kNow);
  EXPECT_TRUE(switch_due(shared, "codex/a", "gpt", kNow, t));
  SwitchTarget s = next_pool_member(shared, "gpt", "codex/a", kNow, t);
  EXPECT_TRUE(note_limit_report(shared, s.view));
  EXPECT_FALSE(note_limit_report(shared, s.view));
  EXPECT_FALSE(switch_due(shared, "codex/a", "gpt", kNow + 1, t));
  t.set_account_cooldown("codex/a", kNow + 9000, kNow + 700);  // a new spell: more hits
  EXPECT_TRUE(switch_due(shared, "codex/a", "gpt", kNow + 700, t));

  mark_account_failed(shared, "codex/b", kNow + 10);
  mark_account_failed(shared, "codex/b", kNow + 20);
  EXPECT_EQ(cooling_accounts(shared, kNow + 15), Names{"codex/b"});
  EXPECT_TRUE(cooling_accounts(shared, kNow + 20).empty());
  shared.config.mode = SwitchMode::Ask;
  EXPECT_FALSE(retry_target(shared, "gpt", "codex/a", kNow, t));
  shared.config.mode = SwitchMode::Auto;
  LimitTable fresh;
  EXPECT_FALSE(retry_target(shared, "gpt", "codex/a", kNow, fresh));  // codex/b cools down
  EXPECT_EQ(retry_target(shared, "gpt", "codex/a", kNow + 20, fresh),
            (SwitchCandidate{"codex/b", "gpt", false}));
}

// A session whose backend switch can be made to fail per account.
struct FakeSession : LimitSession {
  std::string acc = "codex/a";
  std::string mod = "b";
  Names refuse;  // account texts whose switch fails
  Names switches;
  std::string account() const override { return acc; }
  std::string model() const override { return mod; }
  std::expected<void, std::string> switch_to(const ModelChoice& c) override {
    std::string a = c.account ? c.account->text() : acc;
    switches.push_back(c.text());
    if (std::find(refuse.begin(), refuse.end(), a) != refuse.end())
      return std::unexpected("cannot reach " + a);
    acc = a;
    if (c.model) mod = *c.model;
    return {};
  }
};

TEST(LimitHandler, FallbackChainWalk) {
  LimitTable t;
  LimitSwitch ls;
  ls.chain = {"a", "b", "c", "d", "e"};
  FakeSession s;
  Names lines;
  auto notify = [&](std::string_view l) { lines.emplace_back(l); };
  LimitFailure f{"overloaded", ProviderErrorClass::TransientType, 0, true};
  EXPECT_TRUE(handle_usage_limit(ls, s, f, notify, kNow, t));
  EXPECT_EQ(s.mod, "c");
  EXPECT_EQ(lines.back(), "↻ fallback: b@codex/a → c@codex/a — the provider is overloaded");
  f.new_turn = false;
  EXPECT_TRUE(handle_usage_limit(ls, s, f, notify, kNow, t));
  EXPECT_EQ(s.mod, "d");
  EXPECT_TRUE(handle_usage_limit(ls, s, f, notify, kNow, t));
  EXPECT_EQ(s.mod, "e");
  EXPECT_FALSE(handle_usage_limit(ls, s, f, notify, kNow, t));
  EXPECT_EQ(lines.back(), "fallback: 3 models were tried in this turn — the chain stops here");

  // A new turn on b: c, then a (the ring wraps), never b itself.
  LimitSwitch ring;
  ring.chain = {"a", "b", "c"};
  FakeSession r;
  f.new_turn = true;
  ASSERT_TRUE(handle_usage_limit(ring, r, f, notify, kNow, t));
  EXPECT_EQ(r.mod, "c");
  f.new_turn = false;
  ASSERT_TRUE(handle_usage_limit(ring, r, f, notify, kNow + 61, t));
  EXPECT_EQ(r.mod, "a");
  EXPECT_FALSE(handle_usage_limit(ring, r, f, notify, kNow + 122, t));
  EXPECT_EQ(lines.back(), "fallback: no model of the chain is left to go to");
}

TEST(LimitHandler, RecentlyFailedChoicesAgeOut) {
  LimitSwitch ls;
  ls.chain = {"x@codex/a", "y@codex/a"};
  remember_failed_choice(ls, "y@codex/a", kNow);
  EXPECT_EQ(next_fallback_choice(ls, "x", "codex/a", {}, kNow + 59), std::nullopt);
  EXPECT_EQ(next_fallback_choice(ls, "x", "codex/a", {}, kNow + 60)->text(), "y@codex/a");
  remember_failed_choice(ls, "z@q", kNow + 60);  // the old entry goes
  EXPECT_EQ(ls.recently_failed.size(), 1u);

  // A choice without an account matches the session's account; one without a model any model.
  ModelChoice no_account{std::nullopt, "m"};
  EXPECT_TRUE(choice_matches(no_account, "m", "codex/a", "codex/a"));
  EXPECT_FALSE(choice_matches(no_account, "m", "codex/b", "codex/a"));
  ModelChoice no_model{AccountAddress{"codex", "a"}, std::nullopt};
  EXPECT_TRUE(choice_matches(no_model, "anything", "codex/a", "codex/z"));
}

TEST(LimitHandler, UsageLimitRecordsACooldownAndSwitchesOnce) {
  vx::test::TempDir dir;
  set_pools_dir(dir.path());
  LimitTable t;
  LimitSwitch ls;
  int loads = 0;
  ls.loader = [&] {
    ++loads;
    return SwitchConfig{{}, {"codex/a", "codex/b", "codex/c"}, {}, SwitchMode::Auto, 90};
  };
  FakeSession s;
  s.refuse = {"codex/b"};
  Names lines;
  auto notify = [&](std::string_view l) { lines.emplace_back(l); };
  LimitFailure f{R"({"resets_in_seconds": 90})", ProviderErrorClass::UsageLimit, 0, true};
  ASSERT_TRUE(handle_usage_limit(ls, s, f, notify, kNow, t));
  EXPECT_EQ(t.account_limited_until("codex/a", kNow).second, kNow + 90);
  EXPECT_EQ(t.entry("codex/a")->hold_until, kNow + 90);
  EXPECT_EQ(s.acc, "codex/c");
  EXPECT_EQ(lines, (Names{"limits: cannot reach codex/b",
                          "limits: codex/a is spent (retry in 1m) → codex/c · cache starts cold"}));
  EXPECT_EQ(ls.excluded, Names{"codex/b"});
  // A second limit in the turn goes straight to the (empty) chain.
  f.new_turn = false;
  EXPECT_FALSE(handle_usage_limit(ls, s, f, notify, kNow, t));
  EXPECT_FALSE(t.account_limited_until("codex/c", kNow).first);
  EXPECT_EQ(loads, 1);

  // Ask mode tells the person and still walks the chain.
  LimitSwitch ask;
  ask.config.mode = SwitchMode::Ask;
  ask.chain = {"m@codex/z"};
  FakeSession a;
  lines.clear();
  f.new_turn = true;
  f.text = R"({"resets_at": 5, "resets_in_seconds": 90})";
  ASSERT_TRUE(handle_usage_limit(ask, a, f, notify, kNow, t));
  EXPECT_EQ(lines.front(),
            "limits: the switch asks first, and nobody is here to answer — the account stays");
  EXPECT_EQ(a.acc, "codex/z");
  EXPECT_EQ(t.account_limited_until("codex/a", kNow).second, kNow + 1);  // resets_at wins
  set_pools_dir(std::nullopt);
}

TEST(LimitHandler, ReasonTexts) {
  EXPECT_EQ(failure_reason_text(ProviderErrorClass::TransientStatus, 529),
            "the provider answered 529");
  EXPECT_EQ(failure_reason_text(ProviderErrorClass::SignInNeeded, 0),
            "the account needs a sign-in");
  EXPECT_EQ(choice_label("m", "a/b"), "m@a/b");
}

}  // namespace
}  // namespace vx::core
