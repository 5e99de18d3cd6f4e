// The services the command layer lends the interface: the slots this build
// serves answer as the accounts and settings windows expect, each called
// through the object the real binder makes, against a scripted provider.
#include "cli/run/tui_services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/accounts/import_command.h"
#include "cli/codex_context/homes.h"
#include "cli/login/account_actions.h"
#include "cli/login/commands.h"
#include "core/accounts/auth.h"
#include "core/catalog/catalog.h"
#include "core/lang/lang.h"
#include "core/worker/types.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

TEST(TuiServices, PoolsAndTheOtherSide) {
  const platform::PairListEnv bare({{"HOME", ""}, {"XDG_CONFIG_HOME", ""}});
  core::TuiServices s = make_tui_services(bare);
  ASSERT_TRUE(s.save_pools_job && s.other_side_name);
  auto saved = s.save_pools_job("[pool]\n")();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "no configuration directory");
  EXPECT_EQ(s.other_side_name(), "");
  // The update slots wait for their bodies; callers skip them.
  EXPECT_FALSE(s.update_job);
  auto imported = s.import_other_side_job()();
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), "nowhere to keep the accounts: set HOME or XDG_CONFIG_HOME");

  test::TempDir dir;
  const platform::PairListEnv home(
      {{"XDG_CONFIG_HOME", dir.path().string()}, {"WSL_DISTRO_NAME", "Debian"}});
  core::TuiServices w = make_tui_services(home);
  std::filesystem::create_directories(dir.path() / "vexmoor");
  auto written = w.save_pools_job("[pool]\n")();
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, "pools.toml written");
  EXPECT_EQ(test::read_file(dir.path() / "vexmoor" / "pools.toml"), "[pool]\n");
  EXPECT_EQ(w.other_side_name(), "Windows");
}

void store_accounts(const fs::path& config,
                    const std::vector<std::pair<std::string, core::AccountCredential>>& accounts) {
  fs::create_directories(config);
  auto store = core::read_auth_json(config).value();
  for (const auto& [name, credential] : accounts)
    ASSERT_TRUE(core::upsert_account(store, core::parse_account_address(name).value(), credential));
  ASSERT_TRUE(core::write_auth_json(store));
}

// A channel that keeps what it was sent.
struct KeptNotices final : core::UiChannel {
  std::vector<std::string> texts;
  bool send(core::UiEvent event) override {
    if (event.kind == core::UiEvent::Kind::Notice) texts.push_back(event.text);
    return true;
  }
  std::optional<size_t> ask(const core::ScreenQuestion&) override { return std::nullopt; }
};

TEST(TuiServices, CodexNoticesGoToTheInterfaceWhileItIsOpen) {
  const platform::PairListEnv bare(std::vector<platform::EnvPair>{{"HOME", ""}});
  core::TuiServices s = make_tui_services(bare);
  ASSERT_TRUE(s.watch_codex_home);
  auto ui = std::make_shared<KeptNotices>();
  s.watch_codex_home(ui);
  post_notice("codex/work: the renewed sign-in was not written");
  s.watch_codex_home(nullptr);
  testing::internal::CaptureStderr();
  post_notice("after");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "after\n");
  EXPECT_EQ(ui->texts, std::vector<std::string>{"codex/work: the renewed sign-in was not written"});
}

TEST(TuiServices, ProviderRows) {
  test::TempDir home;
  const fs::path config = home.path() / ".config" / "vexmoor";
  store_accounts(config, {{"deepseek", core::ApiKey{"a"}},
                          {"deepseek/w", core::ApiKey{"b"}},
                          {"cloudflare", core::ApiKey{"c"}},
                          {"clef/x", core::ApiKey{"d"}},
                          {"mistral", core::ApiKey{"e"}}});
  const platform::PairListEnv env({{"HOME", home.path().string()},
                                   {"PERPLEXITY_API_KEY", "pk"},
                                   {"MOONSHOT_API_KEY", "   "},
                                   {"PATH", ""}});
  const auto rows = make_tui_services(env).provider_rows();
  ASSERT_EQ(rows.size(), 42u);
  auto row = [&](std::string_view name) {
    for (const auto& r : rows)
      if (r.name == name) return r;
    ADD_FAILURE() << name;
    return core::ProviderServiceRow{};
  };
  EXPECT_EQ(row("deepseek").label,
            "DeepSeek — key: the service has no OAuth · signed in, 2 accounts");
  EXPECT_TRUE(row("cloudflare").label.ends_with(" · signed in, 2 accounts"));
  EXPECT_TRUE(row("mistral").label.ends_with(" · signed in"));
  EXPECT_TRUE(row("perplexity").label.ends_with(" · key in the environment"));
  EXPECT_EQ(row("moonshot").label.find(" · "), std::string::npos) << row("moonshot").label;
  EXPECT_EQ(row("codex").label,
            "Codex (your ChatGPT subscription) — `codex login` · `codex` not found on PATH");
  EXPECT_EQ(row("codex").hint, "— your own `codex` (~/.codex)");
  EXPECT_TRUE(row("muse").label.ends_with(" · `muse` not found on PATH"));
  EXPECT_EQ(row("muse").missing, "`muse` is not found: put it on PATH or name it in VEXMOOR_MUSE");
  EXPECT_TRUE(row("claude-code").label.ends_with(" · `claude` not found on PATH"));
  struct Flags {
    std::string name;
    bool sign_in, browser, outside;
  };
  for (const Flags& f :
       {Flags{"xai", true, false, false}, Flags{"openai", true, false, false},
        Flags{"openrouter", true, true, false}, Flags{"cursor", true, true, false},
        Flags{"deepseek", false, false, false}, Flags{"claude-code", false, false, true}}) {
    const auto r = row(f.name);
    EXPECT_EQ(r.offers_sign_in, f.sign_in) << f.name;
    EXPECT_EQ(r.browser_sign_in, f.browser) << f.name;
    EXPECT_EQ(r.outside_program, f.outside) << f.name;
  }
  EXPECT_EQ(rows[35].name, "firecrawl");
  EXPECT_EQ(rows[40].label, "context.dev — web service, API key only (no chat models)");
  EXPECT_EQ(rows[41].name, "rucaptcha");
}

TEST(TuiServices, UsageLine) {
  ai::BalanceReport report;
  report.limit_resets = 2;
  report.left = ai::MoneyAmount{4'200'000, ai::Currency::Usd};
  report.spent = ai::MoneyAmount{1'500'000, ai::Currency::Usd};
  ai::UsageLine meter;
  meter.permille = 425;
  meter.resets_at = 1'700'000'000;
  meter.label = "5 h\twindow\n";
  report.usage_lines.push_back(meter);
  meter.resets_at.reset();
  meter.label = "week\xC2\x85";
  report.usage_lines.push_back(meter);
  EXPECT_EQ(usage_line(report, "p@x.org\x1f"),
            "\x1eusage\te=p@x.org \tr=2\tm=4.20 USD left\ts=1.50 USD spent"
            "\tw=425,1700000000,5 h window \tw=425,0,week \n");
  report = {};
  report.spent = ai::MoneyAmount{1'500'000, ai::Currency::Usd};
  EXPECT_EQ(usage_line(report, ""), "\x1eusage\tm=1.50 USD spent\n");
}

// A home with two deepseek accounts on a scripted provider: one whose key it
// takes, one it refuses.
struct ProviderHome {
  test::TempDir home;
  fs::path config = home.path() / ".config" / "vexmoor";
  test::ScriptedHttpServer server;
  platform::PairListEnv env{std::vector<platform::EnvPair>{{"HOME", home.path().string()}}};
  core::TuiServices services = make_tui_services(env);

  ProviderHome() {
    server.set_handler([](const test::ReceivedRequest& r) {
      if (r.header("authorization") != "Bearer good") return test::http_answer(401, "{}");
      if (r.target.ends_with("/models"))
        return test::http_answer(200, R"({"data":[{"id":"chat-a"},{"id":"chat-b"}]})");
      return test::http_answer(200, R"({"is_available":true,"balance_infos":[{"currency":"USD",)"
                                    R"("total_balance":"4.20","granted_balance":"1.00",)"
                                    R"("topped_up_balance":"3.20"}]})");
    });
    auto save = [&](std::string alias, std::string key) {
      auto job = services.save_custom_account_job("deepseek", alias, key, server.url(""), "");
      core::JobReport saved = job();
      ASSERT_FALSE(saved.failed) << saved.text;
      EXPECT_TRUE(saved.text.starts_with("key written down: ")) << saved.text;
    };
    save("", "good");
    save("b", "bad");
  }
};

TEST(TuiServices, BalanceStatusAndCatalogJobs) {
  ProviderHome h;
  core::JobReport good = h.services.accounts_job("deepseek")();
  EXPECT_FALSE(good.failed) << good.text;
  const size_t usage = good.text.find("\n\x1eusage\tm=");
  ASSERT_NE(usage, std::string::npos) << good.text;
  EXPECT_NE(good.text.find("4.2"), std::string::npos) << good.text;
  EXPECT_TRUE(good.text.ends_with("\n")) << good.text;

  // A refused key means a new sign-in: the balance and the status carry the mark.
  core::JobReport refused = h.services.accounts_job("deepseek/b")();
  EXPECT_TRUE(refused.failed);
  EXPECT_TRUE(refused.text.starts_with(kSignedOutMark)) << refused.text;
  core::JobReport status = h.services.account_status_job("deepseek/b")();
  EXPECT_TRUE(status.failed);
  EXPECT_TRUE(status.text.starts_with(std::string(kSignedOutMark) + "  account  deepseek/b"))
      << status.text;
  EXPECT_NE(status.text.find("\n           "), std::string::npos) << status.text;
  EXPECT_NE(status.text.find("\n  balance  key rejected (401)"), std::string::npos) << status.text;

  core::JobReport unknown = h.services.accounts_job("nosuch")();
  EXPECT_TRUE(unknown.failed);
  EXPECT_TRUE(unknown.text.starts_with("unknown provider `nosuch`")) << unknown.text;

  core::JobReport catalog = h.services.catalog_job("deepseek")();
  EXPECT_FALSE(catalog.failed) << catalog.text;
  EXPECT_EQ(core::catalog_models(core::read_model_catalog(h.config), "deepseek"),
            (std::vector<std::string>{"chat-a", "chat-b"}));

  auto reset = h.services.limit_reset_job("deepseek")();
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error(), "deepseek has no limit resets: only a ChatGPT plan gives them");

  // No key, token or code in any text a job hands back.
  for (const std::string& text : {good.text, refused.text, status.text, catalog.text})
    EXPECT_EQ(text.find("bad"), std::string::npos) << text;
}

// The card's "Refresh the catalog" on the account the run serves asks where the run sends
// that account's requests (its --url), not the provider's public address; the windows and
// prices the answer names reach models.toml. The card of a run started on a key in the
// environment is "anthropic/env", the run's account "anthropic": one account.
TEST(TuiServices, TheServedAccountsCatalogIsAskedAtTheRunsAddress) {
  for (const std::string card : {"anthropic", "anthropic/env"}) {
    SCOPED_TRACE(card);
    test::TempDir home;
    test::ScriptedHttpServer server;
    server.push(test::http_answer(
        200, R"({"data":[{"id":"claude-x","max_input_tokens":200000},{"id":"claude-y"}],)"
             R"("has_more":false})"));
    const platform::PairListEnv env(std::vector<platform::EnvPair>{{"HOME", home.path().string()},
                                                                   {"ANTHROPIC_API_KEY", "sk-a"}});
    CliOptions options;
    options.provider = "anthropic";
    options.url = server.url("");
    RunPicks picks;
    picks.account = core::AccountAddress{"anthropic", std::nullopt};
    picks.base = options.url;
    core::TuiServices s =
        make_tui_services(env, sign_in_run_state(options, picks, "anthropic", "claude-x", env));
    core::JobReport catalog = s.catalog_job(card)();
    EXPECT_FALSE(catalog.failed) << catalog.text;
    ASSERT_EQ(server.requests().size(), 1u) << catalog.text;
    EXPECT_EQ(server.requests()[0].target, "/v1/models?limit=1000");
    EXPECT_EQ(server.requests()[0].header("x-api-key"), "sk-a");
    const auto models = core::read_model_catalog(home.path() / ".config" / "vexmoor");
    EXPECT_EQ(core::catalog_models(models, card),
              (std::vector<std::string>{"claude-x", "claude-y"}));
    const auto info = core::catalog_model_info(models, card, "claude-x");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->windows, 200000u);
  }
}

// A key saved from the window's form for the account the session runs on: the session goes
// on with it at once, as after a sign-in; a key for another account changes nothing.
TEST(TuiServices, AKeySavedForTheSessionsAccountRebuildsItsBackend) {
  test::TempDir home;
  const platform::PairListEnv env(std::vector<platform::EnvPair>{{"HOME", home.path().string()}});
  CliOptions options;
  options.provider = "deepseek";
  options.model = "deepseek-chat";
  RunPicks picks;
  picks.account = core::AccountAddress{"deepseek", std::nullopt};
  core::TuiServices s =
      make_tui_services(env, sign_in_run_state(options, picks, "deepseek", "deepseek-chat", env));
  core::JobReport other = s.save_custom_account_job("openrouter", "", "sk-or", "", "")();
  EXPECT_FALSE(other.failed) << other.text;
  EXPECT_EQ(other.text.find("the session"), std::string::npos) << other.text;
  EXPECT_EQ(other.backend, nullptr);

  core::JobReport own = s.save_custom_account_job("deepseek", "", "sk-ds", "", "")();
  EXPECT_FALSE(own.failed) << own.text;
  EXPECT_TRUE(own.text.starts_with("key written down: ")) << own.text;
  EXPECT_TRUE(own.text.ends_with("\ndeepseek: the session is already working with the new key\n"))
      << own.text;
  EXPECT_NE(own.backend, nullptr);

  // The same key again: nothing changed for the session.
  core::JobReport again = s.save_custom_account_job("deepseek", "", "sk-ds", "", "")();
  EXPECT_EQ(again.text.find("the session"), std::string::npos) << again.text;
  EXPECT_EQ(again.backend, nullptr);
}

// A new key saved from the window with the address field left empty keeps the address saved
// for the account (its API type too): only the key was typed. A save without a key is the
// change of the address alone, and there an empty one is the provider's own.
TEST(TuiServices, ANewKeyKeepsTheSavedAddress) {
  test::TempDir home;
  const platform::PairListEnv env(std::vector<platform::EnvPair>{{"HOME", home.path().string()}});
  const fs::path config = home.path() / ".config" / "vexmoor";
  struct Case {
    const char* provider;
    const char* alias;
    const char* api;  // the saved account's
  };
  for (const Case& c : {Case{"deepseek", "a", ""}, Case{"brave", "w", ""}}) {
    const std::string name = std::string(c.provider) + "/" + c.alias;
    const core::AccountAddress address{c.provider, std::string(c.alias)};
    ASSERT_FALSE(
        add_web_account(c.provider, c.alias, "sk-a", "http://127.0.0.1:9/v1", c.api, env).failed)
        << name;
    SaveAnswer saved = add_web_account(c.provider, c.alias, "sk-b", " ", "", env);
    ASSERT_FALSE(saved.failed) << name << ": " << saved.text;
    auto store = core::read_auth_json(config).value();
    EXPECT_EQ(core::account_base(store.accounts, address), "http://127.0.0.1:9/v1") << name;
    const core::AccountRecord* record = nullptr;
    for (const auto& a : store.accounts)
      if (a.name == name) record = &a;
    ASSERT_NE(record, nullptr) << name;
    EXPECT_EQ(record->api, c.api) << name;
    ASSERT_NE(record->api_key(), nullptr) << name;
    EXPECT_EQ(*record->api_key(), "sk-b") << name;
  }
  // Without a key the address itself changes.
  SaveAnswer cleared = add_web_account("deepseek", "a", "", "", "", env);
  ASSERT_FALSE(cleared.failed) << cleared.text;
  EXPECT_TRUE(cleared.text.starts_with("address changed: ")) << cleared.text;
  EXPECT_TRUE(cleared.text.ends_with(" → the provider's own address")) << cleared.text;
  EXPECT_EQ(core::account_base(core::read_auth_json(config)->accounts,
                               core::AccountAddress{"deepseek", std::string("a")}),
            "");
}

// The session moved to another account (the accounts window, /model): a key saved, or a
// sign-out, is judged against the account it is on now, not the one it started with.
TEST(TuiServices, TheSessionsAccountFollowsItsSwitch) {
  test::TempDir home;
  const platform::PairListEnv env(std::vector<platform::EnvPair>{{"HOME", home.path().string()}});
  CliOptions options;
  options.provider = "deepseek";
  options.model = "deepseek-chat";
  RunPicks picks;
  picks.account = core::AccountAddress{"deepseek", std::nullopt};
  core::TuiServices s =
      make_tui_services(env, sign_in_run_state(options, picks, "deepseek", "deepseek-chat", env));
  ASSERT_FALSE(s.save_custom_account_job("openrouter", "", "sk-or", "", "")().failed);
  ASSERT_TRUE(s.use_codex_profile);
  s.use_codex_profile("openrouter", "some/model");

  core::JobReport own = s.save_custom_account_job("openrouter", "", "sk-or-2", "", "")();
  EXPECT_FALSE(own.failed) << own.text;
  EXPECT_TRUE(own.text.ends_with("\nopenrouter: the session is already working with the new key\n"))
      << own.text;
  EXPECT_NE(own.backend, nullptr);
  core::JobReport left = s.save_custom_account_job("deepseek", "", "sk-ds", "", "")();
  EXPECT_EQ(left.text.find("the session"), std::string::npos) << left.text;
  EXPECT_EQ(left.backend, nullptr);

  core::SignInOutcome out = s.run_login_line("openrouter", true, false);
  EXPECT_NE(out.output.find("openrouter: there is no account"), std::string::npos) << out.output;
}

TEST(TuiServices, ForgettingAModelTouchesBothFiles) {
  ProviderHome h;
  {
    auto store = core::read_auth_json(h.config).value();
    store.accounts.front().models = {"chat-a", "chat-x"};
    ASSERT_TRUE(core::write_auth_json(store));
  }
  ASSERT_FALSE(h.services.catalog_job("deepseek")().failed);
  auto forget = [&](std::string account, std::string model) {
    return h.services.sign_in_result_job(std::move(account), std::move(model))();
  };
  auto both = forget("deepseek", "chat-a");
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(*both, "the model \"chat-a\" was removed from the list of account deepseek");
  EXPECT_EQ(core::read_auth_json(h.config)->accounts.front().models,
            std::vector<std::string>{"chat-x"});
  EXPECT_EQ(core::catalog_models(core::read_model_catalog(h.config), "deepseek"),
            std::vector<std::string>{"chat-b"});
  // Only models.toml lists it: still removed.
  EXPECT_EQ(forget("deepseek", "chat-b").value(),
            "the model \"chat-b\" was removed from the list of account deepseek");
  EXPECT_EQ(forget("deepseek", "chat-b").value(),
            "the model \"chat-b\" was not in the list of account deepseek to begin with");
  EXPECT_EQ(forget("deepseek/Work", "m").error(), "the account \"deepseek/Work\" cannot be parsed");
  struct stat st {};
  ASSERT_EQ(::stat(h.config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(TuiServices, AccessKeyPairs) {
  test::TempDir home;
  const fs::path config = home.path() / ".config" / "vexmoor";
  store_accounts(config, {{"alibaba", core::ApiKey{"sk"}}});
  const platform::PairListEnv env({{"HOME", home.path().string()}});
  core::TuiServices s = make_tui_services(env);
  auto save = [&](std::string account, std::string id, std::string secret) {
    return s.save_access_key_job(std::move(account), std::move(id), std::move(secret))();
  };
  EXPECT_EQ(save("deepseek", "i", "s").error(), "deepseek has no cloud AccessKey");
  EXPECT_EQ(save("alibaba", "", " s ").error(),
            "an AccessKey is a pair: both the ID and the secret");
  EXPECT_EQ(save("alibaba/w", "i", "s").error(), "no account alibaba/w in auth.json");
  auto kept = save("alibaba", " LTAI ", " secret ");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, "AccessKey kept with alibaba → " + (config / "auth.json").string() +
                       "; «Check the balance» asks with it");
  auto pair = core::read_auth_json(config)->accounts.front().access_key;
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->id, "LTAI");
  EXPECT_EQ(pair->secret, "secret");
  EXPECT_EQ(save("alibaba", " ", "").value(), "AccessKey of alibaba forgotten");
  EXPECT_FALSE(core::read_auth_json(config)->accounts.front().access_key);
  // The window shows the job's text in the interface language.
  const core::Language saved = core::interface_language();
  core::set_interface_language(core::Language::Russian);
  auto russian = save("alibaba", "i", "");
  core::set_interface_language(saved);
  EXPECT_EQ(russian.error(), "AccessKey — это пара: нужны и ID, и секрет");
  const platform::PairListEnv homeless(std::vector<platform::EnvPair>{{"HOME", ""}});
  EXPECT_EQ(make_tui_services(homeless).save_access_key_job("alibaba", "i", "s")().error(),
            "no home directory found: nowhere to write the AccessKey");
}

TEST(TuiServices, PricesAndOutsideAccounts) {
  test::TempDir home;
  const fs::path config = home.path() / ".config" / "vexmoor";
  fs::create_directories(config);
  core::ModelCatalogInfo priced;
  priced.name = "m-1";
  priced.input = 3'000'000;
  priced.output = 15'000'000;
  core::ModelCatalogInfo free_of;
  free_of.name = "m-2";
  ASSERT_TRUE(core::write_model_catalog(config, "deepseek", {priced, free_of}, 1));
  const platform::PairListEnv env({{"HOME", home.path().string()}});
  core::TuiServices s = make_tui_services(env);
  core::PriceLine line = s.model_price_job("deepseek", "m-1")();
  EXPECT_EQ(line.text, "m-1\t3000000\t15000000");
  // Another account finds the model's list price by its name.
  EXPECT_EQ(s.model_price_job("deepseek/w", "m-1")().text, "m-1\t3000000\t15000000");
  line = s.model_price_job("deepseek", "m-2")();
  EXPECT_EQ(line.text, "m-2\tno list price");
  auto outside = s.external_cli_job()();
  EXPECT_TRUE(outside.has_value());
}

TEST(TuiServices, SignInsRunTheLoginCommands) {
  ProviderHome h;
  // Without the terminal a sign-in reads its key as `vexmoor login` does from a pipe.
  core::SignInOutcome asked = h.services.run_login_words("deepseek", "w", false, false);
  EXPECT_NE(asked.output.find("vexmoor: "), std::string::npos) << asked.output;
  EXPECT_EQ(asked.backend, nullptr);
  // The typed line signs out.
  core::SignInOutcome out = h.services.run_login_line("deepseek/b", true, false);
  EXPECT_NE(out.output.find("deepseek/b"), std::string::npos) << out.output;
  const auto names = core::account_names(*core::read_auth_json(h.config));
  EXPECT_EQ(names, std::vector<std::string>{"deepseek"});
  core::SignInOutcome bad = h.services.run_login_words_alt("nosuch", "", false, false);
  EXPECT_NE(bad.output.find("unknown provider `nosuch`"), std::string::npos) << bad.output;
}

// Slot lines (a name, "?", a typed sign-out) go to the Claude Code slot actions, here with
// the stand-in `claude` of tests/stubs.
TEST(TuiServices, ClaudeCodeSlotLinesRunTheSlotActions) {
  test::TempHome home;
  const fs::path scenario = home.root() / "scenario.json";
  test::write_file(
      scenario,
      R"({"auth_email":"a@x.io","init_from_home":true,"usage":)"
      R"({"rate_limits_available":true,"rate_limits":{"five_hour":{"utilization":0.25}}}})");
  const fs::path claude = home.root() / "claude";
  test::write_file(claude, "#!/bin/sh\nFAKE_CLAUDE_SCENARIO='" + scenario.string() + "' exec '" +
                               std::string(VX_SOURCE_DIR) + "/tests/stubs/fake-claude' \"$@\"\n");
  ::chmod(claude.c_str(), 0755);
  const platform::PairListEnv env(
      std::vector<platform::EnvPair>{{"HOME", home.home().string()},
                                     {"XDG_CONFIG_HOME", (home.root() / "config").string()},
                                     {"XDG_DATA_HOME", (home.root() / "data").string()},
                                     {"VEXMOOR_CLAUDE", claude.string()},
                                     {"PATH", "/usr/bin:/bin"}});
  core::TuiServices s = make_tui_services(env);
  const core::SignInOutcome in = s.run_login_words("claude-code", "work", false, false);
  EXPECT_NE(in.output.find("signed in: claude-code/work → a@x.io"), std::string::npos) << in.output;
  EXPECT_EQ(s.run_login_words("claude-code", "?", false, false).output,
            "claude-code/work  a@x.io  signed in\n1 slots, 0 signed out\n");
  EXPECT_EQ(s.run_login_line("claude-code/work", true, false).output,
            "signed out: claude-code/work (a@x.io)\n");
  EXPECT_EQ(s.run_login_words("claude-code", "?", false, false).output, "0 slots, 0 signed out\n");
}

TEST(AuthImport, OneWindowsProfileOrTheDirectoryByHand) {
  test::TempDir users;
  EXPECT_FALSE(windows_profile_dir(users.path()));
  auto profile = [&](std::string name) {
    const fs::path dir = core::windows_appdata_dir(users.path(), name);
    fs::create_directories(dir);
    test::write_file(dir / "settings.toml", "");
    return dir;
  };
  profile("Public");
  const fs::path ann = profile("ann");
  EXPECT_EQ(windows_profile_dir(users.path()).value(), ann);
  fs::create_directories(core::windows_appdata_dir(users.path(), "empty"));
  EXPECT_EQ(windows_profile_dir(users.path()).value(), ann);
  profile("bob");
  EXPECT_EQ(windows_profile_dir(users.path()).error(),
            "more than one Windows profile has vexmoor's files (ann, bob); name the directory by "
            "hand: `vexmoor auth import DIR`");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
