// Run services: side-model choices on the session's account, the checker built on demand, the
// context-window lookup, the catalogue's refresh time, the environment a child run sees, and a
// subagent's time-out note.
#include "cli/run/services.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "cli/run/session_setup.h"
#include "core/permit/checker/side_model.h"
#include "core/permit/state.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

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
  clock.set_wall_ns_for_tests(now * 1'000'000'000);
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

TEST(RunServices, RunAccountDecidesWhetherAttachmentsAreReadBack) {
  struct Case {
    std::optional<std::string> provider;  // none: no resolved account
    bool url_flag, url_variable;
    bool attachment_files;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false, false, true},
      {"anthropic", false, false, true},    // its row keeps attachments
      {"perplexity", false, false, false},  // its row does not
      {"perplexity", true, false, true},    // an address of the person's own does
      {"perplexity", false, true, true},
  };
  for (const Case& c : cases) {
    std::vector<platform::EnvPair> vars;
    if (c.url_variable) vars.emplace_back("VEXMOOR_BASE_URL", "http://127.0.0.1:9/v1");
    platform::PairListEnv env(vars);
    CliOptions o;
    if (c.url_flag) o.url = "http://127.0.0.1:9/v1";
    core::AgentSession s;
    ResolvedAccount account;
    if (c.provider) {
      account.row = core::find_provider(*c.provider);
      account.account = core::AccountAddress{*c.provider, std::nullopt};
    }
    set_run_account(s, o, env, c.provider ? &account : nullptr);
    EXPECT_EQ(s.tooling.attachment_files, c.attachment_files) << c.provider.value_or("none");
    EXPECT_EQ(s.choice.account, c.provider.value_or(""));
  }
}

TEST(RunServices, AnotherAccountForgetsTheWindow) {
  core::AgentSession s;
  s.choice.account = "deepseek";
  s.request.context_window.known = true;
  set_run_account(s, core::AccountAddress{"deepseek", std::nullopt});
  EXPECT_TRUE(s.request.context_window.known);
  set_run_account(s, core::AccountAddress{"openrouter", "work"});
  EXPECT_EQ(s.choice.account, "openrouter/work");
  EXPECT_FALSE(s.request.context_window.known);
}

}  // namespace
}  // namespace vx::cli

namespace vx::cli {
namespace VX_UNITY_ID {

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
namespace VX_UNITY_ID {

TEST(RunServices, TaskWatchOnlyUnderTheParentWithStandardInputFree) {
  const std::string parent = std::to_string(::getppid());
  struct Case {
    std::string watch_var, ask_var;
    bool stdin_attached;
    bool started, relay;
    bool yolo = false;
  };
  const std::vector<Case> cases = {
      {parent, "1", false, true, true},
      {"+" + parent, "yes", false, true, false},
      {parent, "true", false, true, false},
      // No question is ever put in yolo, but letters still come.
      {parent, "1", false, true, false, true},
      {" " + parent, "1", false, false, false},
      {std::to_string(::getppid() + 100000), "1", false, false, false},
      {parent, "1", true, false, false},
  };
  for (const Case& c : cases) {
    platform::PairListEnv env(std::vector<platform::EnvPair>{{"VEXMOOR_TASK_WATCH", c.watch_var},
                                                             {"VEXMOOR_TASK_ASK", c.ask_var}});
    CliOptions o;
    if (c.stdin_attached) o.attachments = {"-"};
    core::AgentSession s;
    s.services.permit = std::make_shared<core::permit::PermitState>();
    s.services.permit->mode = std::make_shared<core::permit::ModeCell>(
        c.yolo ? uint8_t{2 | core::permit::kModeExplicit} : uint8_t{0});
    platform::CancelFlag interrupt;
    std::optional<bool> relayed;
    std::optional<platform::CancelFlag> watched;
    const bool started = start_task_watch(
        s, o, env, interrupt,
        [&](platform::CancelFlag cancel, std::shared_ptr<core::TurnQueue> queue,
            std::shared_ptr<AnswerChannel> answers) {
          watched = cancel;
          relayed = answers != nullptr;
          EXPECT_EQ(queue, s.services.queue);
        });
    EXPECT_EQ(started, c.started) << c.watch_var;
    // The run shares the process's interrupt flag either way.
    ASSERT_TRUE(s.services.cancel.has_value());
    EXPECT_EQ(*s.services.cancel, interrupt);
    if (!c.started) continue;
    EXPECT_EQ(watched, interrupt);
    EXPECT_EQ(relayed, c.relay) << c.ask_var;
    // The relay is the run's asker, and it has somebody to ask.
    const auto& permit = *s.services.permit;
    const bool asks = permit.asker_slot ? permit.asker_slot->has_human()
                                        : permit.asker && permit.asker->has_human();
    EXPECT_EQ(asks, c.relay) << c.ask_var;
  }
}

}  // namespace
}  // namespace vx::cli

namespace vx::cli {
namespace VX_UNITY_ID {

std::string sse(std::string_view data) {
  return "data: " + std::string(data) + "\n\n";
}

// The checker is built from the settings' role when a call first needs judging: on the run's
// account it takes the run's address too, and its answers come back as text.
TEST(RunServices, CheckerConnectsFromTheSettingsRoleWhenFirstNeeded) {
  test::TempDir dir;
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      sse(R"({"type":"message_start","message":{"model":"judge-1","usage":{"input_tokens":3,"output_tokens":1}}})") +
      sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
      sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"c1 allow"}})") +
      sse(R"({"type":"content_block_stop","index":0})") +
      sse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":2}})") +
      sse(R"({"type":"message_stop"})")));
  platform::PairListEnv env(
      std::vector<platform::EnvPair>{{"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                     {"HOME", (dir.path() / "home").string()},
                                     {"ANTHROPIC_API_KEY", "sk-ant"}});
  test::write_file(dir.path() / "config" / "vexmoor" / "settings.toml",
                   "checker = \" judge-1@anthropic \"\nchecker_effort = \"low\"\n"
                   "compactor = \"small-1\"\n");
  CliOptions options;
  options.command = CliCommand::Print;
  options.model = "claude-x@anthropic";
  options.url = server.url("/v1/messages");
  AuthStoreCache cache(env);
  auto setup = assemble_session(options, cache, (dir.path() / "project").string());
  ASSERT_TRUE(setup.has_value()) << setup.error();
  // The compactor is kept for the run's folds, on the session's account.
  ASSERT_TRUE(setup->compactor.has_value());
  EXPECT_EQ(setup->compactor->role, "small-1");
  EXPECT_TRUE(setup->session->request.has_compactor);
  core::permit::SideModelSlot& slot =
      core::permit::checker_slot_of(*setup->session->services.permit);
  EXPECT_EQ(slot.choice, "judge-1@anthropic");
  EXPECT_EQ(slot.effort, static_cast<uint8_t>(ai::EffortLevel::Low));
  EXPECT_FALSE(slot.connection.has_value());
  EXPECT_TRUE(server.requests().empty());

  ASSERT_TRUE(core::permit::connect_side_model(slot).has_value());
  ASSERT_TRUE(slot.connection.has_value());
  EXPECT_EQ(slot.connection->model, "judge-1");
  EXPECT_EQ(slot.connection->account, "anthropic");
  core::permit::CheckerTextRequest request;
  request.model = "judge-1";
  request.provider = "anthropic";
  request.system = "judge";
  request.user = "c1: read notes.txt";
  auto reply =
      slot.connection->link->send_text(request, std::chrono::seconds(5), std::chrono::seconds(5));
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->text, "c1 allow");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("x-api-key"), "sk-ant");
  EXPECT_NE(requests[0].body.find("\"judge-1\""), std::string::npos);

  // A choice that cannot be built is the checker's failure, with the resolver's sentence.
  core::permit::cache_rule_source(slot, "judge-1@nosuch");
  auto failed = core::permit::connect_side_model(slot);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with(
      "checker judge-1@nosuch: unknown provider `nosuch`: available are "))
      << failed.error();
}

// A model that only chooses between options cannot carry a session, but judging tool calls is
// what it is for: as the settings' checker it connects and speaks the checker service's wire. A
// wire no checker request is written for connects too, so that the checker names it.
TEST(RunServices, TheCheckerServiceConnectsAsTheChecker) {
  struct Case {
    std::string checker, model, account;
    ai::Wire wire;
  };
  for (const Case& c :
       {Case{"wux-latest@quorvane", "wux-latest", "quorvane", ai::Wire::CheckerService},
        Case{"quorvane/wux-1.13@openrouter", "quorvane/wux-1.13", "openrouter",
             ai::Wire::CheckerService},
        Case{"agent-1@cursor", "agent-1", "cursor", ai::Wire::Cursor}}) {
    SCOPED_TRACE(c.checker);
    test::TempDir dir;
    platform::PairListEnv env(
        std::vector<platform::EnvPair>{{"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                       {"HOME", (dir.path() / "home").string()},
                                       {"DEEPSEEK_API_KEY", "sk-d"},
                                       {"QUORVANE_API_KEY", "qk"},
                                       {"OPENROUTER_API_KEY", "or"},
                                       {"CURSOR_ACCESS_TOKEN", "ct"}});
    test::write_file(dir.path() / "config" / "vexmoor" / "settings.toml",
                     "checker = \"" + c.checker + "\"\ncompactor = \"" + c.checker + "\"\n");
    CliOptions options;
    options.command = CliCommand::Print;
    options.model = "deepseek-chat@deepseek";
    AuthStoreCache cache(env);
    auto setup = assemble_session(options, cache, (dir.path() / "project").string());
    ASSERT_TRUE(setup.has_value()) << setup.error();
    core::permit::SideModelSlot& slot =
        core::permit::checker_slot_of(*setup->session->services.permit);
    auto connected = core::permit::connect_side_model(slot);
    ASSERT_TRUE(connected.has_value()) << connected.error();
    ASSERT_TRUE(slot.connection.has_value());
    EXPECT_EQ(slot.connection->model, c.model);
    EXPECT_EQ(slot.connection->account, c.account);
    EXPECT_EQ(slot.connection->link->wire(), c.wire);
    // Any other side model keeps refusing it.
    ASSERT_TRUE(setup->compactor.has_value());
    EXPECT_FALSE(setup->compactor->connect(setup->compactor->role, "deepseek").has_value());
  }
}

TEST(RunServices, ContextWindowLookup) {
  test::TempDir dir;
  const auto config = dir.path() / "config" / "vexmoor";
  const auto codex_home = dir.path() / "codex";
  test::write_file(config / "models.toml",
                   "[\"deepseek\"]\nmodels = [\"seen-1\"]\nwindows = [64000]\n");
  test::write_file(codex_home / "config.toml",
                   "model = \"gpt-x\"  # the home's own model\nmodel_context_window = 272_000\n"
                   "model_auto_compact_token_limit = 200000\n[profiles.fast]\n"
                   "model_context_window = 1\n");
  platform::PairListEnv env(std::vector<platform::EnvPair>{
      {"XDG_CONFIG_HOME", (dir.path() / "config").string()}, {"CODEX_HOME", codex_home.string()}});
  core::Settings settings;
  settings.windows.push_back({"mine-1", 123000});
  core::AgentSession s;
  s.request.context_window.known = true;
  set_context_window_lookup(s, settings, env);
  EXPECT_FALSE(s.request.context_window.known);
  ASSERT_TRUE(s.services.observed_window_probe);

  struct Case {
    std::string account, model;
    bool known;
    uint64_t window, compact_at;
    bool learned;
  };
  const uint64_t tokens = core::kCompactAtTokens;
  const std::vector<Case> cases = {
      // A window the person set is kept even when a request outgrows it.
      {"deepseek", "mine-1", true, 123000, 80, false},
      {"deepseek", "seen-1", true, 64000, 80, true},
      // The Codex home's configuration counts for codex accounts only.
      {"codex", "gpt-x", true, 272000, tokens | 200000, false},
      {"deepseek", "gpt-x", false, 0, 80, false},
  };
  for (const Case& c : cases) {
    const core::WindowProbeAnswer a = s.services.observed_window_probe(c.account, c.model);
    EXPECT_EQ(a.known, c.known) << c.account << " " << c.model;
    if (c.known) {
      EXPECT_EQ(a.window, c.window) << c.account << " " << c.model;
    }
    EXPECT_EQ(a.compact_at, c.compact_at) << c.account << " " << c.model;
    EXPECT_EQ(a.learned, c.learned) << c.account << " " << c.model;
  }
}

}  // namespace
}  // namespace vx::cli
