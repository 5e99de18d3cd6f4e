// The login family through the real program in a temporary home of its own: `env -i` leaves
// it nothing of the person's environment, and a scripted server on 127.0.0.1 plays the
// provider.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/login/dispatch.h"
#include "cli/options.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;
  std::string out;
};

// `input` is piped in (none: standard input is /dev/null); `vars` go after HOME.
Ran vexmoor(const fs::path& home, const std::string& args, std::optional<std::string> input = {},
            const std::string& vars = "") {
  std::string feed = input ? fmt::format("printf '%b' '{}' | ", *input) : std::string();
  auto r = test::run_command(fmt::format("umask 000; {}env -i HOME='{}' {} '{}' {} 2>&1{}", feed,
                                         home.string(), vars, test::program_path(), args,
                                         input ? "" : " </dev/null"));
  return {r.status, r.out};
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(LoginProgram, AKeyIsCheckedWrittenPrivatelyAndForgotten) {
  test::TempDir home;
  test::ScriptedHttpServer server;
  server.push(test::http_answer(200, R"({"data":[]})"));
  const std::string url = server.url("");
  const fs::path config = home.path() / ".config" / "vexmoor";

  Ran first = vexmoor(home.path(), "login deepseek --key - --url " + url, "sk-t\\n");
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(first.out, fmt::format("key accepted\nsigned in: DeepSeek → {}\nto run: vexmoor "
                                   "--provider deepseek (deepseek-flash)\n",
                                   (config / "auth.json").string()));
  ASSERT_TRUE(server.wait_for_requests(1));
  const auto asked = server.requests().at(0);
  EXPECT_EQ(asked.target, "/v1/models");
  EXPECT_EQ(asked.header("authorization"), "Bearer sk-t");
  EXPECT_EQ(mode_of(config / "auth.json"), 0600u);
  EXPECT_EQ(mode_of(config), 0700u);
  const std::string stored = test::read_file(config / "auth.json");
  EXPECT_NE(stored.find(R"("key":"sk-t")"), std::string::npos) << stored;
  EXPECT_NE(stored.find(url), std::string::npos) << stored;

  Ran gone = vexmoor(home.path(), "logout deepseek");
  EXPECT_EQ(gone.out, "forgotten: deepseek\n");
  Ran again = vexmoor(home.path(), "logout deepseek");
  EXPECT_EQ(again.out, "vexmoor: `deepseek` was not saved anyway\n");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(mode_of(config / "auth.json"), 0600u);
}

// An Anthropic account given its own address is checked there, where its base is kept, and
// never at the provider's public one.
TEST(LoginProgram, AnAnthropicKeyIsCheckedAtTheAddressGiven) {
  test::TempDir home;
  test::ScriptedHttpServer server;
  server.push(test::http_answer(200, R"({"data":[],"has_more":false})"));
  const std::string url = server.url("");
  Ran in = vexmoor(home.path(), "login anthropic/a1 --key - --url " + url, "sk-local\\n");
  EXPECT_EQ(in.status, 0) << in.out;
  EXPECT_TRUE(in.out.starts_with("key accepted\nsigned in: Anthropic (a1) → ")) << in.out;
  ASSERT_TRUE(server.wait_for_requests(1));
  const auto asked = server.requests().at(0);
  EXPECT_EQ(asked.target, "/v1/models");
  EXPECT_EQ(asked.header("x-api-key"), "sk-local");
  const std::string stored = test::read_file(home.path() / ".config" / "vexmoor" / "auth.json");
  EXPECT_NE(stored.find(url), std::string::npos) << stored;
}

// One run of the dispatcher as the interface or a script would make it: no terminal.
struct Dispatched {
  int status = 0;
  std::string out;
};
Dispatched dispatch(const platform::EnvLookup& env, std::vector<std::string> words) {
  auto options = parse_args(words);
  if (!options) return {2, options.error()};
  Dispatched d;
  BufferConsole console(d.out);
  d.status = login_dispatch(options->login, env, console, false).status;
  return d;
}

TEST(LoginDispatch, RefusedKeysAliasesAndPromotions) {
  test::TempDir home;
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest& r) {
    return test::http_answer(r.header("authorization") == "Bearer good" ? 200 : 401, "{}");
  });
  platform::PairListEnv env(std::vector<platform::EnvPair>{{"HOME", home.path().string()}});
  const std::string url = server.url("");

  // A refused key is a warning: the account is still written and the status is 0.
  Dispatched refused = dispatch(env, {"login", "deepseek/work", "--key", "bad", "--url", url});
  EXPECT_EQ(refused.status, 0) << refused.out;
  EXPECT_NE(refused.out.find("next time pass it on standard input: --key -\n"), std::string::npos);
  EXPECT_NE(refused.out.find("attention: key rejected (401): check that it has not been revoked\n"),
            std::string::npos)
      << refused.out;
  EXPECT_TRUE(
      refused.out.ends_with("to start from it without flags: vexmoor auth use deepseek/work\n"))
      << refused.out;
  ASSERT_EQ(dispatch(env, {"login", "deepseek", "--key", "good", "--url", url}).status, 0);
  ASSERT_EQ(
      dispatch(env, {"login", "deepseek/home", "--no-check", "--key", "k", "--url", url}).status,
      0);
  ASSERT_EQ(dispatch(env, {"auth", "use", "deepseek/work"}).status, 0);

  Dispatched checked = dispatch(env, {"auth", "check", "deepseek"});
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.out,
            "deepseek             key accepted\n"
            "deepseek/work        key rejected (401): check that it has not been revoked\n"
            "deepseek/home        key rejected (401): check that it has not been revoked\n")
      << checked.out;

  // Several accounts and no terminal: name one. Inside the interface the primary one goes
  // and the next takes its name, the start mark with it.
  Dispatched several = dispatch(env, {"logout", "deepseek"});
  EXPECT_EQ(several.status, 2);
  EXPECT_EQ(several.out,
            "vexmoor: deepseek has several accounts: deepseek (primary), deepseek/work, "
            "deepseek/home — name one or `logout deepseek --all`\n");
  LoginArgs typed;
  typed.kind = LoginKind::Logout;
  typed.account = "deepseek";
  typed.from_interface = true;
  std::string out;
  BufferConsole console(out);
  EXPECT_EQ(login_dispatch(typed, env, console, false).status, 0);
  EXPECT_EQ(out, "forgotten: deepseek; deepseek/work became the primary one\n");
  const std::string stored = test::read_file(home.path() / ".config/vexmoor/auth.json");
  EXPECT_NE(stored.find(R"("use":"deepseek")"), std::string::npos) << stored;
  EXPECT_EQ(dispatch(env, {"logout", "deepseek/work"}).out,
            "vexmoor: `deepseek/work` was not saved anyway; deepseek has: deepseek (primary), "
            "deepseek/home\n");
  Dispatched all = dispatch(env, {"logout", "deepseek", "--all"});
  EXPECT_EQ(all.out, "forgotten: deepseek, deepseek/home\n");
}

// The refusals at the dispatcher, with a home of their own and no terminal: each is one
// sentence and a status, and nothing is written.
TEST(LoginDispatch, RefusalsWriteNothing) {
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out_start;
  };
  const std::vector<Case> cases = {
      {{"login", "deepseek/env", "--key", "k"}, 2, "vexmoor: `deepseek/env` is a key"},
      {{"login", "nosuch", "--key", "k"},
       2,
       "vexmoor: unknown provider `nosuch`; the known ones: deepseek, "},
      {{"login", "deepseek", "--key", "   "}, 1, "attention: a key typed after --key"},
      {{"login", "deepseek", "--url", "https://api.openai.com/v1", "--key", "k"},
       2,
       "attention: a key typed after --key"},
      {{"login", "deepseek", "--api", "openai", "--key", "k"}, 2, "attention: a key typed"},
      {{"login", "brave"},
       2,
       "brave: pass --key - (the key on stdin) or sign in from a terminal\n"},
      {{"login", "brave", "--model", "m"}, 2, "brave: web services accept an API key only"},
      {{"login", "deepseek", "--access-key"}, 2, "vexmoor: --access-key is Alibaba Cloud's"},
      {{"login", "alibaba/work", "--access-key"},
       2,
       "vexmoor: no account alibaba/work: vexmoor login alibaba/work first\n"},
      {{"auth", "use"}, 2, "vexmoor: name the account: vexmoor auth use provider[/alias]\n"},
      {{"auth", "use", "deepseek/work"},
       2,
       "vexmoor: there is no account \"deepseek/work\" in the store: sign in `vexmoor login "
       "deepseek/work`\n"},
      {{"auth", "use", "deepseek/env"}, 2, "vexmoor: `deepseek/env` is a key"},
      {{"auth", "models", "brave"}, 2, "brave: web-only account; no chat models"},
      {{"auth", "check", "firecrawl"}, 1, "firecrawl: no key; add one with vexmoor login\n"},
      {{"logout", "deepseek/work", "--all"},
       2,
       "vexmoor: --all forgets every account of a provider"},
      {{"logout", "deepseek/env"}, 2, "vexmoor: `deepseek/env` is a key"},
      {{"logout"}, 0, "there were no credentials\n"},
      {{"logout", "--all"}, 0, "there were no credentials\n"},
      {{"logout", "deepseek", "--all"}, 0, "deepseek had no accounts\n"},
      // No PATH: nothing named `claude` can start, and the staged directory goes again.
      {{"login", "claude-code/work"},
       1,
       "Claude Code: `claude auth login --claudeai`\nClaude Code did not start ("},
      // No PATH: no Codex CLI to sign in with, and nothing is kept.
      {{"login", "codex/work"}, 1, "`codex` is not on PATH: `npm install -g @openai/codex`\n"},
      {{"logout", "codex"}, 1, "the bare codex is your own `codex`: `codex logout`\n"},
      // A flag that the sign-in of its account would not read is refused, never dropped.
      {{"login", "codex/work", "--key", "k"},
       2,
       "vexmoor: `--key` does nothing when signing in to codex/work: nothing was done\n"},
      {{"login", "claude-code/work", "--model", "m"},
       2,
       "vexmoor: `--model` does nothing when signing in to claude-code/work: nothing was done\n"},
      {{"login", "antigravity", "--url", "https://h/v1"},
       2,
       "vexmoor: `--url` does nothing when signing in to antigravity: nothing was done\n"},
      {{"login", "brave", "--key", "k", "--api", "openai"},
       2,
       "vexmoor: --api is only for the custom provider\n"},
      {{"login", "brave", "--key", "k", "--all"},
       2,
       "vexmoor: `--all` does nothing when signing in to brave: nothing was done\n"},
      {{"login", "deepseek", "--key", "k", "--all"},
       2,
       "vexmoor: `--all` does nothing when signing in to deepseek: nothing was done\n"},
      {{"login", "alibaba/work", "--access-key", "--url", "https://h/v1"},
       2,
       "vexmoor: `--url` does nothing when signing in to alibaba/work: nothing was done\n"},
  };
  test::TempDir home;
  platform::PairListEnv env(
      std::vector<platform::EnvPair>{{"HOME", home.path().string()}, {"FIRECRAWL_API_KEY", "  "}});
  for (const auto& c : cases) {
    std::vector<std::string> args = c.words;
    auto options = parse_args(args);
    ASSERT_TRUE(options) << c.words[0];
    std::string out;
    BufferConsole console(out);
    LoginOutcome outcome = login_dispatch(options->login, env, console, false);
    const std::string what = fmt::format("{}", fmt::join(c.words, " "));
    EXPECT_EQ(outcome.status, c.status) << what << "\n" << out;
    EXPECT_TRUE(out.starts_with(c.out_start)) << what << "\n" << out;
    EXPECT_FALSE(fs::exists(home.path() / ".config" / "vexmoor" / "auth.json")) << what;
  }
  std::string out;
  BufferConsole console(out);
  LoginArgs chooser;
  EXPECT_EQ(login_dispatch(chooser, env, console, false).status, 2);
  const std::string names = out.substr(out.find(": ", 8) + 2);
  EXPECT_TRUE(out.starts_with("vexmoor: name the provider: deepseek, perplexity, anthropic, "));
  EXPECT_EQ(std::count(names.begin(), names.end(), ',') + 1, 42) << names;
  EXPECT_TRUE(names.ends_with("exa, onion, context.dev, rucaptcha\n")) << names;

  platform::PairListEnv homeless(std::vector<platform::EnvPair>{{"XDG_CONFIG_HOME", ""}});
  out.clear();
  LoginArgs list;
  list.kind = LoginKind::AuthList;
  EXPECT_EQ(login_dispatch(list, homeless, console, false).status, 2);
  EXPECT_EQ(out, "vexmoor: nowhere to keep the credentials: set HOME or XDG_CONFIG_HOME\n");
}

TEST(LoginProgram, BadInputOnTheCommandLine) {
  test::TempDir home;
  Ran bytes = vexmoor(home.path(), "login deepseek --key -", "\\377\\n");
  EXPECT_EQ(bytes.status, 1);
  EXPECT_EQ(
      bytes.out,
      "vexmoor: --key -: the key was not read from stdin: stream did not contain valid UTF-8\n");
  Ran words = vexmoor(home.path(), "auth foo");
  EXPECT_EQ(words.status, 2);
  EXPECT_EQ(
      words.out,
      "vexmoor: `auth` has no `foo` command; there are check, use, models, balance and import\n");
  EXPECT_FALSE(fs::exists(home.path() / ".config"));
}

// A custom login with no key off a terminal is a keyless endpoint: once a key is saved for the
// address it moves the endpoint and keeps that key rather than writing an empty one over it.
TEST(LoginProgram, AKeylessCustomLoginKeepsTheSavedKey) {
  test::TempDir home;
  const fs::path auth = home.path() / ".config/vexmoor/auth.json";
  ASSERT_EQ(vexmoor(home.path(),
                    "login custom/q --no-check --key - --api anthropic --url "
                    "http://127.0.0.1:9/v1",
                    "sk-one\\n")
                .status,
            0);
  Ran again =
      vexmoor(home.path(), "login custom/q --no-check --api anthropic --url http://127.0.0.1:9/v2");
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("no key given: the saved credential of custom/q is kept\n"),
            std::string::npos)
      << again.out;
  const std::string stored = test::read_file(auth);
  EXPECT_NE(
      stored.find(R"("custom/q":{"type":"api-key","key":"sk-one","base":"http://127.0.0.1:9/v2")"),
      std::string::npos)
      << stored;
  // A new address still becomes a keyless endpoint.
  ASSERT_EQ(
      vexmoor(home.path(), "login custom/n --no-check --api openai --url http://127.0.0.1:9/n")
          .status,
      0);
  EXPECT_NE(test::read_file(auth).find(R"("custom/n":{"type":"api-key","key":"")"),
            std::string::npos);
}

TEST(LoginDispatch, WebServiceKeysUseAndCheck) {
  test::TempDir home;
  platform::PairListEnv env(std::vector<platform::EnvPair>{{"HOME", home.path().string()}});
  Dispatched brave = dispatch(env, {"login", "brave/work", "--key", "bk"});
  EXPECT_EQ(brave.status, 0) << brave.out;
  EXPECT_TRUE(brave.out.ends_with(
      fmt::format("web key written down: brave → {}\nnothing to check safely; no paid probe was "
                  "sent\n",
                  (home.path() / ".config/vexmoor/auth.json").string())))
      << brave.out;
  EXPECT_EQ(dispatch(env, {"auth", "check", "brave/work"}).out,
            "brave/work: nothing to check safely; no paid probe was sent\n");
  EXPECT_EQ(dispatch(env, {"auth", "check", "brave/other"}).status, 1);
  // `--url` is where the service is reached; an address with credentials, a query or a
  // fragment is refused, and a new key without --url keeps the address saved before: a
  // save erases nothing the person did not touch.
  const std::string auth = home.path() / ".config/vexmoor/auth.json";
  for (const char* bad : {"http://user:pw@127.0.0.1:9/b", "http://127.0.0.1:9/b?k=1",
                          "http://127.0.0.1:9/b#f", "ftp://127.0.0.1/b"}) {
    Dispatched refused = dispatch(env, {"login", "brave/work", "--key", "bk", "--url", bad});
    EXPECT_EQ(refused.out,
              "vexmoor: the endpoint must be a public HTTP(S) URL without credentials\n")
        << bad;
  }
  EXPECT_EQ(test::read_file(auth).find("127.0.0.1:9"), std::string::npos);
  ASSERT_EQ(
      dispatch(env, {"login", "brave/work", "--key", "bk", "--url", "http://127.0.0.1:9/b"}).status,
      0);
  EXPECT_NE(test::read_file(auth).find(R"("base":"http://127.0.0.1:9/b")"), std::string::npos);
  ASSERT_EQ(dispatch(env, {"login", "brave/work", "--key", "bk2"}).status, 0);
  const std::string saved = test::read_file(auth);
  EXPECT_NE(saved.find(R"("base":"http://127.0.0.1:9/b")"), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"("key":"bk2")"), std::string::npos) << saved;
  ASSERT_EQ(dispatch(env, {"login", "deepseek/a", "--no-check", "--key", "k", "--url",
                           "http://127.0.0.1:1"})
                .status,
            0);

  EXPECT_EQ(dispatch(env, {"auth", "use", "deepseek/a"}).out,
            "default start: deepseek/a (deepseek-flash)\n");
  platform::PairListEnv with_key(
      std::vector<platform::EnvPair>{{"HOME", home.path().string()}, {"OPENAI_API_KEY", "x"}});
  EXPECT_EQ(dispatch(with_key, {"auth", "use", "deepseek/a"}).out,
            "default start: deepseek/a (deepseek-flash)\nattention: OPENAI_API_KEY is set in the "
            "environment — while it is there, a run without flags starts from openai/env\n");
  EXPECT_NE(
      test::read_file(home.path() / ".config/vexmoor/auth.json").find(R"("use":"deepseek/a")"),
      std::string::npos);

  // The listing: a key in the environment takes the start mark from `auth use`.
  Dispatched listed = dispatch(with_key, {"auth"});
  EXPECT_NE(listed.out.find("● openai/env           key    OPENAI_API_KEY"), std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("  deepseek/a           key    auth.json"), std::string::npos);
  EXPECT_NE(
      listed.out.find("  brave/work           key    key · auth.json                  web only\n"),
      std::string::npos)
      << listed.out;
}

TEST(LoginProgram, TheListingShowsEveryProviderAndTheStartAccount) {
  test::TempDir home;
  platform::PairListEnv env(std::vector<platform::EnvPair>{{"HOME", home.path().string()}});
  ASSERT_EQ(dispatch(env, {"login", "deepseek/work", "--no-check", "--key", "k"}).status, 0);
  ASSERT_EQ(dispatch(env, {"auth", "use", "deepseek/work"}).status, 0);
  Ran list = vexmoor(home.path(), "auth");
  EXPECT_EQ(list.status, 0);
  const std::string expected_path =
      fmt::format("storage: {}\n", (home.path() / ".config/vexmoor/auth.json").string());
  EXPECT_TRUE(list.out.starts_with(
      "  account              login  source                           model\n"))
      << list.out;
  EXPECT_NE(list.out.find(
                "  deepseek             —      none                             deepseek-flash\n"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find(
                "● deepseek/work        key    auth.json                        deepseek-flash\n"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("● — `vexmoor` without flags starts from it"), std::string::npos);
  EXPECT_NE(list.out.find(expected_path), std::string::npos);
  EXPECT_TRUE(list.out.ends_with("start without flags: vexmoor auth use account\n"));

  // The listing only reads files: no socket is opened for it.
  if (test::run_command("command -v strace >/dev/null").status == 0) {
    const fs::path trace = home.path() / "trace";
    auto traced = test::run_command(fmt::format(
        "env -i HOME='{}' strace -f -qq -e trace=socket,connect -o '{}' '{}' auth >/dev/null 2>&1 "
        "</dev/null",
        home.path().string(), trace.string(), test::program_path()));
    if (traced.status == 0) {
      EXPECT_EQ(test::read_file(trace), "");
    }
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
