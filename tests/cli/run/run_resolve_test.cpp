// Account and model resolution, endpoints and backend refusals, seen through a fixed
// environment and a private configuration directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "cli/agents/programs.h"
#include "cli/run/backend_open.h"
#include "cli/run/endpoint.h"
#include "cli/run/resolve.h"
#include "core/accounts/auth.h"
#include "core/providers/providers.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using platform::EnvPair;
using Vars = std::vector<EnvPair>;

struct Fixture {
  test::TempDir dir;
  std::vector<EnvPair> vars;
  std::unique_ptr<platform::PairListEnv> env;

  explicit Fixture(std::vector<EnvPair> extra = {}) {
    vars = {{"XDG_CONFIG_HOME", (dir.path() / "config").string()},
            {"HOME", (dir.path() / "home").string()},
            {"PATH", (dir.path() / "bin").string()}};
    for (auto& e : extra) vars.push_back(e);
    env = std::make_unique<platform::PairListEnv>(vars);
    set_claude_program_setting(std::nullopt);
  }
  std::filesystem::path config() const { return dir.path() / "config" / "vexmoor"; }
  void store(std::string_view name, core::AccountCredential cred,
             std::vector<std::string> models = {}) {
    std::filesystem::create_directories(config());
    auto s = core::read_auth_json(config()).value();
    auto address = core::parse_account_address(name).value();
    ASSERT_TRUE(core::upsert_account(s, address, std::move(cred)).has_value());
    for (auto& a : s.accounts)
      if (a.name == name) a.models = models;
    ASSERT_TRUE(core::write_auth_json(s).has_value());
  }
};

CliOptions opts(std::optional<std::string> model = {}, std::optional<std::string> provider = {},
                std::optional<std::string> url = {}) {
  CliOptions o;
  o.model = std::move(model);
  o.provider = std::move(provider);
  o.url = std::move(url);
  o.command = CliCommand::Print;
  return o;
}

TEST(Resolve, AccountAndModelTable) {
  struct Case {
    const char* what;
    std::vector<EnvPair> env;
    CliOptions options;
    std::string account;
    std::optional<std::string> model;
    bool named_outright;
    bool override_applies;
  };
  const auto* deepseek = core::find_provider("deepseek");
  std::string ds_model(deepseek->default_model.value_or(""));
  std::vector<Case> cases = {
      {"key in the environment",
       {{"DEEPSEEK_API_KEY", "sk-1"}},
       opts(),
       "deepseek/env",
       ds_model,
       false,
       false},
      {"second key variable",
       {{"GOOGLE_API_KEY", "g"}},
       opts(),
       "google/env",
       std::string(core::find_provider("google")->default_model.value_or("")),
       false,
       false},
      {"nothing configured", {}, opts(), "deepseek", ds_model, false, false},
      {"local server, nothing else",
       {},
       opts({}, {}, "http://127.0.0.1:9/v1"),
       "deepseek",
       ds_model,
       false,
       true},
      {"local server and a key",
       {{"DEEPSEEK_API_KEY", "sk"}},
       opts({}, {}, "http://127.0.0.1:9/v1"),
       "deepseek/env",
       ds_model,
       false,
       false},
      {"blank VEXMOOR_MODEL ignored",
       {{"VEXMOOR_MODEL", "   "}},
       opts(),
       "deepseek",
       ds_model,
       false,
       false},
      {"VEXMOOR_MODEL names the account",
       {{"VEXMOOR_MODEL", "m1@openrouter"}},
       opts(),
       "openrouter",
       "m1",
       true,
       true},
      {"flag beats the variable",
       {{"VEXMOOR_MODEL", "m1@openrouter"}},
       opts("m2@deepseek"),
       "deepseek",
       "m2",
       true,
       true},
      {"provider and model agree", {}, opts("x@deepseek", "deepseek"), "deepseek", "x", true, true},
      {"clef is cloudflare", {}, opts("m@clef"), "clef", "m", true, true},
      {"effort suffix dropped",
       {},
       opts("gemini-3.8-flash-high@antigravity"),
       "antigravity",
       "gemini-3.8-flash",
       true,
       true},
      {"model without account on the key's account",
       {{"DEEPSEEK_API_KEY", "sk"}},
       opts("mine"),
       "deepseek/env",
       "mine",
       false,
       false},
  };
  for (auto& c : cases) {
    Fixture f(c.env);
    AuthStoreCache cache(*f.env);
    auto r = resolve_account(c.options, std::nullopt, std::nullopt, cache);
    ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
    EXPECT_EQ(r->account.text(), c.account) << c.what;
    EXPECT_EQ(r->model, c.model) << c.what;
    EXPECT_EQ(r->named_outright, c.named_outright) << c.what;
    EXPECT_EQ(r->base_override_applies, c.override_applies) << c.what;
  }
  Fixture f;
  AuthStoreCache cache(*f.env);
  auto clef = resolve_account(opts("m@clef"), std::nullopt, std::nullopt, cache);
  EXPECT_EQ(clef->row->name, "cloudflare");
}

TEST(Resolve, Refusals) {
  struct Case {
    std::vector<EnvPair> env;
    CliOptions options;
    std::optional<SubagentModel> subagent;
    std::string starts;
  };
  std::vector<Case> cases = {
      {{},
       opts({}, "nosuch"),
       {},
       "unknown provider `nosuch`: available are " + core::provider_names_joined(", ")},
      {{},
       opts("x@openrouter", "deepseek"),
       {},
       "--provider deepseek and --model …@openrouter name different accounts: keep one of them"},
      {{{"VEXMOOR_MODEL", "@"}}, opts(), {}, "VEXMOOR_MODEL: "},
      {{}, opts("@"), {}, "--model: "},
      {{}, opts(), SubagentModel{"scout", "@"}, "subagent type `scout`, model: "},
  };
  for (auto& c : cases) {
    Fixture f(c.env);
    AuthStoreCache cache(*f.env);
    auto r = resolve_account(c.options, c.subagent, std::nullopt, cache);
    ASSERT_FALSE(r.has_value()) << c.starts;
    EXPECT_TRUE(r.error().starts_with(c.starts)) << r.error();
    if (c.starts.starts_with("unknown")) {
      EXPECT_EQ(r.error(), c.starts);
      EXPECT_TRUE(r.error().find("available are deepseek,") != std::string::npos);
    }
  }
}

TEST(Resolve, SavedAccountsAndSessionChoice) {
  Fixture f;
  f.store("openai", core::OAuthCredential{"at", "rt", "acc", "", "", 0});
  f.store("openrouter/home", core::ApiKey{"k"}, {"first-model", "second"});
  {
    AuthStoreCache cache(*f.env);
    auto r = resolve_account(opts({}, "openai"), std::nullopt, std::nullopt, cache);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->model, "gpt-6-astra");
  }
  {
    AuthStoreCache cache(*f.env);
    auto r = resolve_account(opts({}, "openrouter/home"), std::nullopt, std::nullopt, cache);
    EXPECT_EQ(r->model, "first-model");
  }
  {
    // A remembered session choice wins over the saved accounts when usable.
    AuthStoreCache cache(*f.env);
    SessionChoice s{"openrouter", "home", "kept"};
    auto r = resolve_account(opts(), std::nullopt, s, cache);
    EXPECT_EQ(r->account.text(), "openrouter/home");
    EXPECT_EQ(r->model, "kept");
    EXPECT_FALSE(r->named_outright);
    // A --model without account still names the model.
    auto m = resolve_account(opts("flagged"), std::nullopt, s, cache);
    EXPECT_EQ(m->model, "flagged");
  }
  {
    // An unusable session account is stepped over for the first saved account.
    AuthStoreCache cache(*f.env);
    SessionChoice s{"openrouter", "gone", "kept"};
    auto r = resolve_account(opts(), std::nullopt, s, cache);
    EXPECT_EQ(r->account.text(), "openai");
  }
}

TEST(Endpoint, Addresses) {
  const auto& custom = *core::find_provider("custom");
  const auto* anthropic_custom = custom_dialect_row(custom, "Anthropic");
  struct Case {
    const core::ProviderRow* row;
    std::string base;
    std::string want;
  };
  std::vector<Case> cases = {
      {&custom, "https://gw.example/v1", "https://gw.example/v1/chat/completions"},
      {&custom, "gw.example", "https://gw.example/v1/chat/completions"},
      {&custom, "https://gw.example/openai", "https://gw.example/openai/chat/completions"},
      {&custom, "https://gw.example/v1///", "https://gw.example/v1/chat/completions"},
      {anthropic_custom, "https://gw.example", "https://gw.example/v1/messages"},
  };
  for (auto& c : cases) EXPECT_EQ(endpoint_url(*c.row, c.base, "m"), c.want) << c.base;
  EXPECT_EQ(fill_model_placeholder("a/{model}/b/{model}", "x"), "a/x/b/{model}");
  // The run path fills a model name in as one path segment, as every front end does.
  const auto& google = *core::find_provider("google");
  EXPECT_EQ(endpoint_url(google, "", "../x?y#z"), core::provider_endpoint_for(google, "../x?y#z"));
  EXPECT_NE(endpoint_url(google, "", "../x?y#z").find("/models/..%2Fx%3Fy%23z:streamGenerate"),
            std::string::npos);

  std::string id(32, 'a');
  EXPECT_EQ(cloudflare_account_id_in_url(std::string(kCloudflareAccounts) + "/" + id + "/ai"), id);
  for (std::string bad : {std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "g"})
    EXPECT_FALSE(cloudflare_account_id_in_url(std::string(kCloudflareAccounts) + "/" + bad)) << bad;
  platform::PairListEnv env(Vars{{"CLOUDFLARE_ACCOUNT_ID", " " + std::string(32, 'B') + " "}});
  const auto& cf = *core::find_provider("cloudflare");
  auto done = cloudflare_account_id(cf.endpoint, AccountCredential{}, env);
  EXPECT_EQ(done.base, std::string(kCloudflareAccounts) + "/" + std::string(32, 'B'));
  EXPECT_EQ(endpoint_url(cf, done.base, "m").find("{account_id}"), std::string::npos);
}

TEST(Endpoint, PlainHttpOnlyToThisMachine) {
  enum Answer { Ok, HttpsOnly, Unreadable, BadPort, UserInfo };
  struct Case {
    std::string address;
    bool allow;
    Answer answer;
  };
  std::vector<Case> cases = {
      {"https://api.example/v1", false, Ok},
      {"http://127.0.0.1:8080/v1", false, Ok},
      {"http://localhost/v1", false, Ok},
      {"http://[::1]:9/v1", false, Ok},
      {"http://api.example/v1", true, HttpsOnly},
      {"http://8.8.8.8/v1", true, HttpsOnly},
      {"http://192.168.1.5/v1", false, HttpsOnly},
      {"http://192.168.1.5/v1", true, Ok},
      {"http://10.1.2.3/v1", true, Ok},
      {"http://172.32.0.1/v1", true, HttpsOnly},
      {"http://[fd00::1]/v1", true, Ok},
      // No switch makes these readable: what is wrong with them is said instead.
      {"ftp://127.0.0.1/", true, Unreadable},
      {"ftp://x", false, Unreadable},
      {"http://127.0.0.1:80 /v1", true, Unreadable},
      {"http://localhost:abc", false, BadPort},
      {"http://127.0.0.1:", true, BadPort},
      {"http://127.0.0.1:99999/v1", false, BadPort},
      {"https://api.example:65536/v1", false, BadPort},
      {"http://[::1]:0/v1", false, BadPort},
      {"http://user:pw@127.0.0.1:18711/", false, UserInfo},
      {"https://user@api.example/v1", false, UserInfo},
      {"http://user@localhost:0/v1", false, UserInfo},
  };
  for (auto& c : cases) {
    auto r = check_endpoint_url(c.address, c.allow);
    EXPECT_EQ(r.has_value(), c.answer == Ok) << c.address << " allow=" << c.allow;
    if (r) continue;
    if (c.answer == HttpsOnly)
      EXPECT_EQ(r.error(), c.address +
                               ": credentials go over https only (or http to localhost); for a "
                               "gateway on your own network set VEXMOOR_ALLOW_HTTP=1");
    else if (c.answer == UserInfo) {
      // The name and password are not shown back.
      std::string shown = c.address;
      const std::size_t from = shown.find("//") + 2;
      shown.replace(from, shown.find('@') - from, "…");
      EXPECT_EQ(r.error(), "unreadable address: " + shown +
                               " — an address carries no user information (a name or password "
                               "before \"@\")");
      EXPECT_EQ(r.error().find("pw"), std::string::npos);
    }
    else
      EXPECT_EQ(r.error(),
                "unreadable address: " + c.address +
                    (c.answer == BadPort ? " — the port must be a number from 1 to 65535" : ""));
  }
}

std::expected<std::unique_ptr<ai::BackendRecord>, std::string> open(Fixture& f,
                                                                    const CliOptions& o) {
  AuthStoreCache cache(*f.env);
  auto r = resolve_account(o, std::nullopt, std::nullopt, cache);
  if (!r) return std::unexpected(r.error());
  return open_run_backend(o, *r, cache);
}

ai::HttpSession& http_session(ai::BackendRecord& b) {
  return static_cast<ai::HttpSession&>(*std::get<ai::HttpApiBackend>(b.variant()).session);
}

TEST(Backend, OverridesAndKeys) {
  ::setenv("VEXMOOR_ALLOW_HTTP", "1", 1);
  {
    // A key over plain http to another machine is refused even with the allow switch.
    Fixture f(Vars{{"DEEPSEEK_API_KEY", "sk-1"}});
    auto b = open(f, opts({}, "deepseek", "http://api.example/v1/chat/completions"));
    ASSERT_FALSE(b.has_value());
    EXPECT_TRUE(
        b.error().starts_with("http://api.example/v1/chat/completions: credentials go "
                              "over https only"))
        << b.error();
  }
  ::unsetenv("VEXMOOR_ALLOW_HTTP");
  {
    Fixture f(Vars{{"DEEPSEEK_API_KEY", "sk-1"}});
    auto b = open(f, opts({}, {}, "http://127.0.0.1:9/v1/chat/completions"));
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error(),
              "a custom address (--url or VEXMOOR_BASE_URL) is used only with an account named "
              "outright, and none was: `deepseek/env` was picked by the key in the environment. "
              "Name the provider: --provider NAME, or --model MODEL@NAME");
    auto named = open(f, opts({}, "deepseek", "http://127.0.0.1:9/v1/chat/completions"));
    ASSERT_TRUE(named.has_value()) << named.error();
    auto& s = http_session(**named);
    EXPECT_EQ(s.client().url.host, "127.0.0.1");
    EXPECT_EQ(s.session_current_token(), "sk-1");
    EXPECT_EQ(s.wire(), ai::Wire::ChatCompletions);
  }
  {
    // Nothing configured and a local server: the keyless credential, no authorization.
    Fixture f;
    auto b = open(f, opts({}, {}, "http://127.0.0.1:9/v1/chat/completions"));
    ASSERT_TRUE(b.has_value()) << b.error();
    EXPECT_TRUE(http_session(**b).headers().empty());
  }
  {
    // An OpenAI key on the table's endpoint goes to the Responses address.
    Fixture f(Vars{{"OPENAI_API_KEY", "sk-o"}});
    auto b = open(f, opts("gpt-x", "openai"));
    ASSERT_TRUE(b.has_value()) << b.error();
    EXPECT_EQ(http_session(**b).wire(), ai::Wire::Responses);
    EXPECT_TRUE(http_session(**b).client().url.path.ends_with("/v1/responses"));
  }
}

// Every pick after the start goes to the picked account's own address: the run's --url
// serves the start account alone (its `env` name included), a stored base is its account's
// on every wire, any other account reaches its provider's host, and an account without a key
// is refused rather than sent keyless to the run's address.
TEST(Backend, PicksGoToTheirOwnAccountsAddress) {
  Fixture f(Vars{{"ANTHROPIC_API_KEY", "sk-ant"}, {"OPENROUTER_API_KEY", "sk-or"}});
  f.store("custom/loc", core::ApiKey{"sk-loc"});
  f.store("anthropic/a1", core::ApiKey{"sk-a1"});
  {
    auto store = core::read_auth_json(f.config()).value();
    const auto loc = core::parse_account_address("custom/loc").value();
    const auto a1 = core::parse_account_address("anthropic/a1").value();
    core::set_account_base(store.accounts, loc, "http://127.0.0.1:7002/v1");
    core::set_account_api(store.accounts, loc, "openai");
    core::set_account_base(store.accounts, a1, "http://127.0.0.1:7003");
    ASSERT_TRUE(core::write_auth_json(store).has_value());
  }
  AuthStoreCache start_cache(*f.env);
  const CliOptions run = opts({}, "anthropic", "http://127.0.0.1:7001/v1/messages");
  auto start = resolve_account(run, std::nullopt, std::nullopt, start_cache);
  ASSERT_TRUE(start.has_value()) << start.error();
  const RunPicks picks = run_picks(run, *start, *f.env);
  ASSERT_EQ(picks.base, "http://127.0.0.1:7001/v1/messages");

  struct Case {
    std::string choice;
    std::string host;
    uint16_t port;
    std::string path;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"m@anthropic", "127.0.0.1", 7001, "/v1/messages", "sk-ant"},
      {"m@anthropic/env", "127.0.0.1", 7001, "/v1/messages", "sk-ant"},
      {"m", "127.0.0.1", 7001, "/v1/messages", "sk-ant"},  // a bare model stays on the account
      {"foo@openrouter", "openrouter.ai", 443, "/api/v1/chat/completions", "sk-or"},
      {"m1@custom/loc", "127.0.0.1", 7002, "/v1/chat/completions", "sk-loc"},
      {"m@anthropic/a1", "127.0.0.1", 7003, "/v1/messages", "sk-a1"},
  };
  ::setenv("VEXMOOR_ALLOW_HTTP", "1", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    AuthStoreCache cache(*f.env);
    auto picked = open_picked_backend(picks, cache, core::parse_model_choice(c.choice).value(),
                                      core::AccountAddress{"anthropic", std::nullopt});
    ASSERT_TRUE(picked.has_value()) << picked.error();
    auto& s = http_session(*picked->backend);
    EXPECT_EQ(s.client().url.host, c.host);
    EXPECT_EQ(s.client().url.port, c.port);
    EXPECT_EQ(s.client().url.path, c.path);
    EXPECT_EQ(s.session_current_token(), c.key);
    EXPECT_TRUE(picked->endpoint.find(c.host) != std::string::npos) << picked->endpoint;
  }
  ::unsetenv("VEXMOOR_ALLOW_HTTP");

  // No key for the picked account: refused with how to sign in, never tried keyless at --url.
  AuthStoreCache cache(*f.env);
  auto keyless = open_picked_backend(picks, cache, core::parse_model_choice("m@deepseek").value());
  ASSERT_FALSE(keyless.has_value());
  EXPECT_TRUE(keyless.error().starts_with("there is no key: sign in with `vexmoor login deepseek`"))
      << keyless.error();
  // A start account the address was refused to (picked by the key alone) lends it to no pick.
  const CliOptions unnamed = opts({}, {}, "http://127.0.0.1:7001/v1/messages");
  auto by_key = resolve_account(unnamed, std::nullopt, std::nullopt, cache);
  ASSERT_TRUE(by_key.has_value());
  EXPECT_FALSE(run_picks(unnamed, *by_key, *f.env).base);
}

TEST(Backend, CodexHomeSignInRunsOnChatgptsCodexBackend) {
  Fixture f;
  const auto home = f.dir.path() / "home" / ".codex";
  // Without a sign-in in the Codex home the account is not usable.
  AuthStoreCache empty(*f.env);
  EXPECT_FALSE(account_is_usable(core::AccountAddress{"codex", std::nullopt}, empty));
  test::write_file(home / "auth.json",
                   R"({"tokens":{"access_token":"at-c","refresh_token":"rt","id_token":"it",)"
                   R"("account_id":"acct-9"}})");
  auto b = open(f, opts("gpt-x", "codex"));
  ASSERT_TRUE(b.has_value()) << b.error();
  auto& s = http_session(**b);
  EXPECT_EQ(s.wire(), ai::Wire::Responses);
  EXPECT_EQ(s.client().url.host, "chatgpt.com");
  EXPECT_EQ(s.client().url.path, "/backend-api/codex/responses");
  EXPECT_EQ(s.session_current_token(), "at-c");
  bool account_header = false;
  for (const auto& h : s.headers())
    account_header |= h.name == "chatgpt-account-id" && h.value == "acct-9";
  EXPECT_TRUE(account_header);
}

TEST(Backend, Refusals) {
  Fixture f;
  f.store("openrouter", core::ApiKey{"k1"});
  f.store("openrouter/home", core::ApiKey{"k2"});
  f.store("custom", core::ApiKey{""});
  struct Case {
    CliOptions options;
    std::vector<EnvPair> env;
    std::string error;
  };
  std::vector<Case> cases = {
      {opts({}, "openrouter/work"),
       {},
       "there is no account \"openrouter/work\" in auth.json: sign in with `vexmoor login "
       "openrouter/work`; openrouter has: openrouter, openrouter/home"},
      {opts("quorvane/wux-1.13@openrouter"),
       {},
       "quorvane/wux-1.13 answers by choosing between options, not with text: a session cannot "
       "be run with it. Its place is as a checker: /permissions checker "
       "quorvane/wux-1.13@openrouter"},
      {opts("quorvane/wux-1.13:free@openrouter"),
       {},
       "quorvane/wux-1.13:free answers by choosing between options, not with text: a session "
       "cannot be run with it. Its place is as a checker: /permissions checker "
       "quorvane/wux-1.13:free@openrouter"},
      {opts("m@custom"), {}, "custom requires a base URL: use --url or /accounts"},
      {opts("m@custom", {}, "https://gw.example/v1"),
       {},
       "custom requires a base URL: use --url or /accounts"},
      {opts("m@deepseek/env"),
       {},
       "there is no key: \"deepseek/env\" takes it only from the environment — set "
       "DEEPSEEK_API_KEY"},
      {opts("m@deepseek"),
       {},
       "there is no key: sign in with `vexmoor login deepseek` or set DEEPSEEK_API_KEY (another "
       "provider goes in the --provider flag: " +
           core::provider_names_joined(", ") + ")"},
      {opts("m@muse"), {}, "`muse` is not found: put it on PATH or name it in VEXMOOR_MUSE"},
      {opts("m@antigravity"),
       {{"VEXMOOR_AGY", "/nonexistent/agy"}},
       "`agy` is not found: put it on PATH or name it in VEXMOOR_AGY"},
  };
  for (auto& c : cases) {
    Fixture g(c.env);
    std::filesystem::create_directories(g.config());
    std::filesystem::copy_file(f.config() / "auth.json", g.config() / "auth.json");
    auto b = open(g, c.options);
    ASSERT_FALSE(b.has_value()) << c.error;
    EXPECT_EQ(b.error(), c.error);
  }
}

TEST(Programs, PathLookupSkipsEmptyAndRelativeEntries) {
  test::TempDir dir;
  auto bin = dir.path() / "bin";
  test::write_file(bin / "muse", "#!/bin/sh\n");
  std::filesystem::permissions(bin / "muse", std::filesystem::perms::owner_all);
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  platform::PairListEnv relative(Vars{{"PATH", "::bin:."}});
  EXPECT_FALSE(find_in_path("muse", relative));
  EXPECT_EQ(find_muse_candidates(relative), "muse");
  EXPECT_TRUE(find_muse_binary(relative).has_value());
  std::filesystem::current_path(cwd);
  platform::PairListEnv absolute(Vars{{"PATH", ":bin:" + bin.string()}});
  EXPECT_EQ(find_in_path("muse", absolute), bin / "muse");
  EXPECT_FALSE(find_muse_binary(absolute).has_value());
  // An explicit program that does not exist fails even with one on PATH.
  platform::PairListEnv named(Vars{{"PATH", bin.string()}, {"VEXMOOR_MUSE", "/nonexistent/muse"}});
  EXPECT_TRUE(find_muse_binary(named).has_value());
  // VEXMOOR_CLAUDE set to an empty text still names the program.
  set_claude_program_setting(std::nullopt);
  platform::PairListEnv claude(Vars{{"VEXMOOR_CLAUDE", ""}});
  EXPECT_TRUE(find_claude_binary(claude));
  set_claude_program_setting("~/bin/claude");
  platform::PairListEnv no_home(Vars{{"HOME", ""}});
  EXPECT_EQ(claude_config_override(no_home), "~/bin/claude");
  set_claude_program_setting(std::nullopt);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
