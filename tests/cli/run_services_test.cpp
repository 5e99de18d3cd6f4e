// Run services: side-model choices on the session's account, the catalogue's refresh time,
// the environment a child run sees, and a subagent's time-out note.
#include "cli/run_services.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/permit/state.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace {

TEST(RunServices, ChoiceTakesTheSessionsAccountWhenItNamesNone) {
  auto own = choice_with_default_account("small-1", "openrouter/work");
  ASSERT_TRUE(own.has_value()) << own.error();
  EXPECT_EQ(own->text(), "small-1@openrouter/work");
  auto named = choice_with_default_account("small-1@deepseek", "openrouter/work");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->text(), "small-1@deepseek");
  EXPECT_FALSE(choice_with_default_account("small-1", "work/a/b").has_value());
}

TEST(RunServices, CatalogueRefreshAfterSixHours) {
  platform::FakeClock clock;
  const int64_t now = 1'800'000'000;
  clock.set_wall_ns(now * 1'000'000'000);
  auto catalog_at = [](std::string name, uint64_t updated) {
    core::ModelCatalog c;
    core::ModelCatalogAccount a;
    a.name = std::move(name);
    a.updated = updated;
    c.accounts.push_back(a);
    return c;
  };
  struct Case {
    std::string account;
    core::ModelCatalog catalog;
    bool due;
  };
  const std::vector<Case> cases = {
      {"deepseek", catalog_at("deepseek", now - 5 * 3600), false},
      {"deepseek", catalog_at("deepseek", now - 7 * 3600), true},
      {"deepseek", catalog_at("deepseek", 0), true},
      // A provider's entry does not stand for its aliased account.
      {"deepseek/work", catalog_at("deepseek", now - 3600), true},
      {"claude-code/me", catalog_at("other", 0), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(catalog_refresh_due(c.catalog, c.account, clock), c.due) << c.account;

  test::TempDir dir;
  int refreshed = 0;
  auto refresh = [&](std::string_view) { return ++refreshed > 0; };
  EXPECT_TRUE(refresh_stale_catalog(dir.path(), "deepseek", refresh, clock));
  EXPECT_EQ(refreshed, 1);
}

TEST(RunServices, OverridesReplaceAndRemoveVariables) {
  platform::PairListEnv inner(
      std::vector<platform::EnvPair>{{"HOME", "/home/p"}, {"PATH", "/bin"}});
  OverrideEnv env(inner, {{"HOME", std::nullopt}, {"CODEX_HOME", "/c"}});
  EXPECT_EQ(env.lookup("HOME"), std::nullopt);
  EXPECT_EQ(env.lookup("PATH"), "/bin");
  bool home = false, depth = false;
  const platform::EnvPairs snapshot = env.snapshot();
  for (const auto& [name, value] : *snapshot) {
    home = home || name == "HOME";
    depth = depth || (name == "CODEX_HOME" && value == "/c");
  }
  EXPECT_FALSE(home);
  EXPECT_TRUE(depth);
}

TEST(RunServices, TimeoutNote) {
  EXPECT_EQ(task_timeout_note(1, "  "), "ran out of its 1 minute; done so far: nothing");
  EXPECT_EQ(task_timeout_note(5, " read two files\n"),
            "ran out of its 5 minutes; done so far: read two files");
}

TEST(RunServices, AnotherAccountForgetsTheWindow) {
  core::AgentSession s;
  s.account = "deepseek";
  s.context_window.known = true;
  set_run_account(s, core::AccountAddress{"deepseek", std::nullopt});
  EXPECT_TRUE(s.context_window.known);
  set_run_account(s, core::AccountAddress{"openrouter", "work"});
  EXPECT_EQ(s.account, "openrouter/work");
  EXPECT_FALSE(s.context_window.known);
}

}  // namespace
}  // namespace vx::cli

namespace vx::cli {
namespace {

TEST(RunServices, CompactorOnTheSessionsAccount) {
  platform::PairListEnv env(std::vector<platform::EnvPair>{{"DEEPSEEK_API_KEY", "sk"}});
  core::Settings settings;
  CliOptions options;
  ResolvedAccount account;
  account.account = core::AccountAddress{"deepseek", "env"};
  EXPECT_FALSE(compactor_connection(options, settings, account, env).has_value());
  settings.compactor = "small-1";
  options.replay = "scenario.jsonl";
  EXPECT_FALSE(compactor_connection(options, settings, account, env).has_value());
  options.replay.reset();
  auto c = compactor_connection(options, settings, account, env);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->role, "small-1");
  auto writer = c->connect(c->role, "deepseek/env");
  ASSERT_TRUE(writer.has_value()) << writer.error();
  EXPECT_EQ((*writer)->model_name(), "small-1");
  EXPECT_EQ((*writer)->account_name(), "deepseek/env");
  auto refused = c->connect("small-1@nosuch", "deepseek/env");
  EXPECT_FALSE(refused.has_value());
}

}  // namespace
}  // namespace vx::cli

namespace vx::cli {
namespace {

TEST(RunServices, TaskWatchOnlyUnderTheParentWithStandardInputFree) {
  const std::string parent = std::to_string(::getppid());
  struct Case {
    std::string watch_var, ask_var;
    bool stdin_attached;
    bool started, relay;
  };
  const std::vector<Case> cases = {
      {parent, "1", false, true, true},
      {" " + parent, "yes", false, true, false},
      {std::to_string(::getppid() + 100000), "1", false, false, false},
      {parent, "1", true, false, false},
  };
  for (const Case& c : cases) {
    platform::PairListEnv env(std::vector<platform::EnvPair>{{"VEXMOOR_TASK_WATCH", c.watch_var},
                                                             {"VEXMOOR_TASK_ASK", c.ask_var}});
    CliOptions o;
    if (c.stdin_attached) o.attachments = {"-"};
    core::AgentSession s;
    s.permit = std::make_shared<core::permit::PermitState>();
    platform::CancelFlag interrupt;
    std::optional<bool> relayed;
    std::optional<platform::CancelFlag> watched;
    const bool started = start_task_watch(
        s, o, env, interrupt,
        [&](platform::CancelFlag cancel, std::shared_ptr<core::TurnQueue> queue, bool relay) {
          watched = cancel;
          relayed = relay;
          EXPECT_EQ(queue, s.queue);
        });
    EXPECT_EQ(started, c.started) << c.watch_var;
    // The run shares the process's interrupt flag either way.
    ASSERT_TRUE(s.cancel.has_value());
    EXPECT_EQ(*s.cancel, interrupt);
    if (!c.started) continue;
    EXPECT_EQ(watched, interrupt);
    EXPECT_EQ(relayed, c.relay) << c.ask_var;
  }
}

}  // namespace
}  // namespace vx::cli
