// The browser and pasted-token sign-ins (OpenAI, Cursor, Devin, OpenRouter) against scripted
// hosts on 127.0.0.1, and OpenRouter's loopback receiver driven by a stub `xdg-open`.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "ai/money/balance.h"
#include "cli/login/console.h"
#include "cli/oauth/cursor.h"
#include "cli/oauth/helpers.h"
#include "cli/oauth/openrouter.h"
#include "cli/oauth/windsurf.h"
#include "cli/options.h"
#include "core/providers/providers.h"
#include "platform/sigint.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

std::string jwt(std::string_view payload) {
  return base64url_nopad(R"({"alg":"none"})") + "." + base64url_nopad(payload) + ".sig";
}

test::CommandResult login(const test::TempDir& home, std::string_view env, std::string_view words,
                          std::string_view input = "") {
  return test::run_command(fmt::format("umask 000; printf '{}' | env -i HOME='{}' {} '{}' {} 2>&1",
                                       input, home.path().string(), env, test::program_path(),
                                       words));
}

std::string auth_json(const test::TempDir& home) {
  return test::read_file(home.path() / ".config" / "vexmoor" / "auth.json");
}

void expect_private(const test::TempDir& home) {
  struct stat st {};
  ASSERT_EQ(stat((home.path() / ".config" / "vexmoor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((home.path() / ".config" / "vexmoor" / "auth.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(OpenAiSignIn, ACodeIsPolledExchangedAndStoredWithItsAccount) {
  test::TempDir home;
  test::ScriptedHttpServer host;
  int polls = 0;
  const std::string access = jwt(R"({"exp":4102444800})");
  const std::string id = jwt(R"({"email":"p@example.org","chatgpt_account_id":"acc-1"})");
  host.set_handler([&](const test::ReceivedRequest& r) {
    if (r.target == "/api/accounts/deviceauth/usercode")
      return test::http_answer(200,
                               R"({"device_auth_id":"da-1","usercode":"UC-1","interval":"1"})");
    if (r.target == "/api/accounts/deviceauth/token")
      return ++polls == 1 ? test::http_answer(403, "{}")
                          : test::http_answer(200, R"({"authorization_code":"ac-secret"})");
    if (r.target == "/oauth/token")
      return test::http_answer(200, fmt::format(R"({{"access_token":"{}","refresh_token":"rt",)"
                                                R"("id_token":"{}"}})",
                                                access, id));
    return test::http_answer(404, "<title>no</title>");
  });
  auto r = login(home, fmt::format("OPENAI_OAUTH_HOST='{}'", host.url("")),
                 "login openai --paste --no-check </dev/null");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with(fmt::format(
      "sign-in to OpenAI: code UC-1\npage: {}/codex/device\nopen it yourself and confirm the "
      "sign-in\nwaiting for the confirmation (the code lives 15 min)…\nsigned in: ",
      host.url(""))))
      << r.out;
  for (std::string_view secret : {std::string_view("ac-secret"), std::string_view(access)})
    EXPECT_EQ(r.out.find(secret), std::string::npos);
  const auto requests = host.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].body, R"({"client_id":"vexmoor-cli"})");
  EXPECT_EQ(requests[1].body, R"({"device_auth_id":"da-1","user_code":"UC-1"})");
  EXPECT_EQ(requests[3].body,
            fmt::format("grant_type=authorization_code&client_id=vexmoor-cli&code=ac-secret&"
                        "redirect_uri={}&code_verifier=",
                        ai::url_encode_component(host.url("/deviceauth/callback"))));
  const std::string stored = auth_json(home);
  EXPECT_NE(stored.find(R"("account":"p@example.org")"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("id":"acc-1")"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("base":"https://chatgpt.com/backend-api/codex")"), std::string::npos);
  EXPECT_NE(stored.find(R"("expires":4102444800000)"), std::string::npos) << stored;
  expect_private(home);
}

TEST(OpenAiSignIn, AClosedDeviceSignInAndABadPollEndWithTheirSentences) {
  test::TempDir home;
  test::ScriptedHttpServer host;
  bool closed = true;
  host.set_handler([&](const test::ReceivedRequest& r) {
    if (r.target == "/api/accounts/deviceauth/usercode")
      return closed
                 ? test::http_answer(404, "")
                 : test::http_answer(200, R"({"device_auth_id":"d","user_code":"U","interval":1})");
    return test::http_answer(400, R"({"error":"bad"})");
  });
  const std::string env = fmt::format("OPENAI_OAUTH_HOST='{}'", host.url(""));
  auto r = login(home, env, "login openai --paste </dev/null");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("vexmoor: sign-in by code is closed: switch it on in the ChatGPT settings "
                       "(Security → Allow device code login), then try again; the sign-in service "
                       "is " +
                       host.url("")),
            std::string::npos)
      << r.out;
  closed = false;
  r = login(home, env, "login openai --paste </dev/null");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("vexmoor: sign-in failed (400): {\"error\":\"bad\"}\nif the sign-in service "
                       "moved, set it in OPENAI_OAUTH_HOST\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(home.path() / ".config" / "vexmoor" / "auth.json"));
}

TEST(CursorSignIn, PollsUntilTheTokensComeAndStoresThem) {
  test::TempDir home;
  test::ScriptedHttpServer host;
  int polls = 0;
  const std::string access = jwt(R"({"email":"c@example.org","exp":4102444800})");
  host.set_handler([&](const test::ReceivedRequest& r) {
    if (!r.target.starts_with("/auth/poll?")) return test::http_answer(500, "");
    if (++polls == 1) return test::http_answer(404, "");
    return test::http_answer(200,
                             fmt::format(R"({{"accessToken":"{}","refreshToken":"r1"}})", access));
  });
  const auto started = std::chrono::steady_clock::now();
  auto r = login(home, fmt::format("CURSOR_OAUTH_HOST='{}'", host.url("")),
                 "login cursor --paste --no-check </dev/null");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with("opening Cursor: https://cursor.com/loginDeepControl?challenge="))
      << r.out;
  EXPECT_NE(r.out.find("&mode=login&redirectTarget=cli\nthe browser did not open — follow the "
                       "link yourself\nwaiting for the confirmation…\nsigned in: "),
            std::string::npos)
      << r.out;
  // One second before the first poll, 1.2 s after the 404.
  EXPECT_GE(took, std::chrono::milliseconds(2200));
  const auto requests = host.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_NE(requests[0].target.find("&verifier="), std::string::npos);
  const std::string stored = auth_json(home);
  EXPECT_NE(stored.find(R"("account":"c@example.org")"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("refresh":"r1")"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("expires":4102444800000)"), std::string::npos) << stored;
}

TEST(CursorSignIn, FailuresNameTheOverrideAndNeverTheVerifier) {
  test::TempDir home;
  test::ScriptedHttpServer host;
  std::string body = R"({"code":"unauthenticated","message":"who"})";
  host.set_handler([&](const test::ReceivedRequest&) { return test::http_answer(401, body); });
  auto r = login(home, fmt::format("CURSOR_OAUTH_HOST='{}'", host.url("")),
                 "login cursor --paste </dev/null");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("vexmoor: sign-in failed (401): unauthenticated: who — if the service moved "
                       "its entry point, set it in CURSOR_OAUTH_HOST\n"),
            std::string::npos)
      << r.out;
  // Without a string code the answer is described whole.
  body = R"({"message":"who"})";
  r = login(home, fmt::format("CURSOR_OAUTH_HOST='{}'", host.url("")),
            "login cursor --paste </dev/null");
  EXPECT_NE(r.out.find(R"(vexmoor: sign-in failed (401): {"message":"who"} — if the service )"),
            std::string::npos)
      << r.out;
  // Plain http to another machine is refused before anything is sent, and the sentence shows
  // the poll address without the verifier in its query.
  r = login(home, "CURSOR_OAUTH_HOST='http://cursor.example'", "login cursor --paste </dev/null");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nvexmoor: http://cursor.example/auth/poll: credentials go over https "
                       "only"),
            std::string::npos)
      << r.out;
  const std::string failure = r.out.substr(r.out.find("\nvexmoor: ") + 1);
  EXPECT_EQ(failure.find("verifier"), std::string::npos) << r.out;
  EXPECT_EQ(failure.find("uuid="), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(home.path() / ".config" / "vexmoor" / "auth.json"));
}

TEST(CursorSignIn, TheWaitGrowsByAFifthUpToTenSeconds) {
  std::vector<long> waits;
  for (std::chrono::milliseconds w(1000); waits.size() < 15; w = cursor_next_wait(w))
    waits.push_back(static_cast<long>(w.count()));
  EXPECT_EQ(waits, (std::vector<long>{1000, 1200, 1440, 1728, 2073, 2487, 2984, 3580, 4296, 5155,
                                      6186, 7423, 8907, 10000, 10000}));
}

TEST(DevinSignIn, APastedPageAddressIsRegisteredForAKey) {
  test::TempDir home;
  test::ScriptedHttpServer host;
  bool refuse = false;
  host.set_handler([&](const test::ReceivedRequest& r) {
    if (refuse) return test::http_answer(403, R"({"code":"permission_denied","message":"stale"})");
    if (r.target == "/register") return test::http_answer(200, R"({"api_key":"k-issued"})");
    return test::http_answer(404, "");
  });
  const std::string env = fmt::format("DEVIN_OAUTH_HOST='{}/register/'", host.url(""));
  auto r = login(home, env, "login devin --paste --no-check",
                 "\"https://windsurf.com/show-auth-token#access_token=tok%%2B1+x&state=s\"\\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(
      r.out.starts_with("opening Devin (Windsurf): https://windsurf.com/windsurf/signin?"
                        "response_type=token&client_id="))
      << r.out;
  EXPECT_NE(r.out.find("the browser did not open — follow the link yourself\nthe token the page "
                       "shows (the input is not shown): signed in: "),
            std::string::npos)
      << r.out;
  ASSERT_EQ(host.requests().size(), 1u);
  EXPECT_EQ(host.requests()[0].body, R"({"firebase_id_token":"tok+1 x"})");
  EXPECT_EQ(host.requests()[0].header("authorization"), "");
  EXPECT_NE(auth_json(home).find(R"("key":"k-issued")"), std::string::npos) << auth_json(home);

  refuse = true;
  r = login(home, env, "login devin/two --paste --no-check", "tok\\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("vexmoor: the sign-in token was refused (403): permission_denied: stale — "
                       "open the page again and paste the token it shows\n"),
            std::string::npos)
      << r.out;
  r = login(home, env, "login devin/two --paste --no-check", "\\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("vexmoor: no token was typed\n"), std::string::npos) << r.out;
  EXPECT_EQ(host.requests().size(), 2u);
}

TEST(DevinSignIn, TheTokenIsFoundInWhatWasPasted) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"'x://h/p#access_token=a%20b&state=1'", "a b"},
      {"x://h/p#access_token=&id_token=i1", "i1"},
      {"x://h/p?firebase_id_token=f1#state=2", "f1"},
      {"x://h/p?access_token=q#access_token=frag", "frag"},
      {"  plain-token  ", "plain-token"},
      {"a=b", "a=b"},
      {"\"\"", ""},
  };
  for (const auto& [pasted, token] : cases)
    EXPECT_EQ(windsurf_pasted_token(pasted), token) << pasted;
}

// A stub `xdg-open` that plays the browser: it returns at once, like a real opener, and
// from the background sends a stray request, a POST, a wrong secret and then the callback
// split over two packets, writing each answer's status and body length to `log`.
void write_stub_browser(const fs::path& dir, const fs::path& log) {
  test::write_file(dir / "xdg-open", fmt::format(R"(#!/usr/bin/env python3
import os, socket, sys, time, urllib.parse
callback = urllib.parse.parse_qs(urllib.parse.urlparse(sys.argv[1]).query)["callback_url"][0]
if os.fork():
    sys.exit(0)
u = urllib.parse.urlparse(callback)
def ask(chunks):
    s = socket.create_connection(("127.0.0.1", u.port))
    for p in chunks:
        s.sendall(p.encode())
        time.sleep(0.2)
    got = b""
    while True:
        b = s.recv(4096)
        if not b: break
        got += b
    head, _, body = got.partition(b"\r\n\r\n")
    return head.split(b" ")[1].decode() + " " + str(len(body))
out = [ask(["GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"]),
       ask(["POST " + u.path + " HTTP/1.1\r\nHost: x\r\n\r\n"]),
       ask(["GET " + u.path + "x?code=c HTTP/1.1\r\nHost: x\r\n\r\n"]),
       ask(["GET " + u.path + "?code=&code=late HTTP/1.1\r\n\r\n"]),
       ask(["GET " + u.path + "?state=1&code=the%2Bco", "de+1 HTTP/1.1\r\nHost: x\r\n\r\n"])]
with open("{}", "w") as f:
    f.write("\n".join(out) + "\n")
)",
                                                 log.string()));
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
}

TEST(OpenRouterSignIn, TheReceiverAnswersStrayRequestsAndTakesTheCallbacksCode) {
  test::TempDir dir;
  write_stub_browser(dir.path(), dir.path() / "log");
  test::ScriptedHttpServer exchange;
  exchange.set_handler([](const test::ReceivedRequest& r) {
    if (r.body.find(R"("code":"the+code 1")") == std::string::npos)
      return test::http_answer(400, "{}");
    return test::http_answer(200, R"({"key":"sk-or-issued"})");
  });
  const std::string exchange_url = exchange.url("/api/v1/auth/keys");
  const OpenRouterSignInParams params{"https://openrouter.test/auth", exchange_url};
  platform::PairListEnv env(std::vector<platform::EnvPair>{
      {"PATH", dir.path().string() + ":/usr/local/bin:/usr/bin:/bin"}, {"DISPLAY", ":9"}});
  std::string out;
  BufferConsole console(out);
  LoginArgs args;
  auto outcome =
      openrouter_sign_in_with(params, *core::find_provider("openrouter"), args, env, console);
  ASSERT_TRUE(std::holds_alternative<ApiKeyGiven>(outcome))
      << std::get<SignInFailed>(outcome).text << "\n"
      << out;
  EXPECT_EQ(std::get<ApiKeyGiven>(outcome).key, "sk-or-issued");
  EXPECT_TRUE(out.starts_with("opening OpenRouter: https://openrouter.test/auth?code_challenge="))
      << out;
  EXPECT_NE(out.find("&code_challenge_method=S256&callback_url=http%3A%2F%2Flocalhost%3A"),
            std::string::npos);
  EXPECT_TRUE(out.ends_with("\nwaiting for the confirmation…\n")) << out;
  const auto sent = exchange.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find(R"("code_challenge_method":"S256")"), std::string::npos);
  std::string log;
  for (int i = 0; i < 100 && log.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (fs::exists(dir.path() / "log")) log = test::read_file(dir.path() / "log");
  }
  EXPECT_EQ(log, "404 7\n405 7\n404 7\n400 7\n200 175\n");
}

TEST(OpenRouterSignIn, TheReceiverGivesUpOnCtrlCAndAtItsDeadline) {
  platform::PairListEnv env(std::vector<platform::EnvPair>{});
  std::string out;
  BufferConsole console(out);
  LoginArgs args;
  const auto& row = *core::find_provider("openrouter");
  OpenRouterSignInParams params{"https://openrouter.test/auth", "https://openrouter.test/keys",
                                std::chrono::seconds(0)};
  auto outcome = openrouter_sign_in_with(params, row, args, env, console);
  ASSERT_TRUE(std::holds_alternative<SignInFailed>(outcome));
  EXPECT_EQ(std::get<SignInFailed>(outcome).text, "the browser did not answer in time");
  EXPECT_NE(out.find("the browser did not open — follow the link yourself\n"), std::string::npos);

  params.receiver_lifetime = std::chrono::seconds(60);
  platform::sigint_flag = 1;
  outcome = openrouter_sign_in_with(params, row, args, env, console);
  platform::sigint_flag = 0;
  ASSERT_TRUE(std::holds_alternative<SignInFailed>(outcome));
  EXPECT_EQ(std::get<SignInFailed>(outcome).text, "Ctrl+C: the sign-in stopped");
}

// The real program signing in with standard input a pipe that nobody writes (a prompt waits
// on it), and Ctrl+C (SIGINT to its process) once `shown` is in its output.
struct StoppedSignIn {
  int status = -1;
  std::string out;
};

StoppedSignIn stop_sign_in(const test::TempDir& home, std::vector<std::string> env,
                           std::vector<std::string> words, std::string_view shown) {
  const std::string program = test::program_path();
  const fs::path out = home.path() / "out";
  env.push_back("HOME=" + home.path().string());
  words.insert(words.begin(), program);
  std::vector<char*> argv, envp;
  for (std::string& w : words) argv.push_back(w.data());
  for (std::string& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  int in[2];
  if (::pipe(in) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in[0], 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(in[1]);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  for (int i = 0; i < 400 && test::read_file(out).find(shown) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ::kill(pid, SIGINT);
  int st = 0;
  ::waitpid(pid, &st, 0);
  ::close(in[1]);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, test::read_file(out)};
}

// Ctrl+C while a sign-in waits (polling for a device code's confirmation, serving the browser's
// callback, or at the prompt for a pasted code or token) ends it as a failed sign-in with its
// sentence, status 1, and nothing stored.
TEST(SignInCtrlC, EveryWaitingWayStopsWithItsSentence) {
  test::ScriptedHttpServer host;
  host.set_handler([](const test::ReceivedRequest& r) {
    if (r.target == "/oauth2/device/code")
      return test::http_answer(200, R"({"device_code":"d","user_code":"U","interval":1})");
    if (r.target == "/api/accounts/deviceauth/usercode")
      return test::http_answer(200, R"({"device_auth_id":"d","user_code":"U","interval":1})");
    if (r.target == "/api/accounts/deviceauth/token") return test::http_answer(403, "{}");
    if (r.target.starts_with("/auth/poll?")) return test::http_answer(404, "");
    return test::http_answer(400, R"({"error":"authorization_pending"})");
  });
  struct Case {
    std::string env;
    std::vector<std::string> words;
    std::string_view shown;
  };
  const Case cases[] = {
      {"XAI_OAUTH_HOST=" + host.url(""), {"login", "xai", "--paste"}, "waiting for the"},
      {"OPENAI_OAUTH_HOST=" + host.url(""), {"login", "openai", "--paste"}, "waiting for the"},
      {"CURSOR_OAUTH_HOST=" + host.url(""), {"login", "cursor", "--paste"}, "waiting for the"},
      {"LANG=C", {"login", "openrouter"}, "waiting for the"},
      {"LANG=C", {"login", "openrouter", "--paste"}, "the code from the OpenRouter page: "},
      {"LANG=C", {"login", "devin", "--paste"}, "the token the page shows"},
  };
  for (const Case& c : cases) {
    test::TempDir home;
    const StoppedSignIn r = stop_sign_in(home, {c.env}, c.words, c.shown);
    EXPECT_EQ(r.status, 1) << c.words[1] << "\n" << r.out;
    EXPECT_TRUE(r.out.ends_with("\nvexmoor: Ctrl+C: the sign-in stopped\n")) << c.words[1] << "\n"
                                                                             << r.out;
    EXPECT_FALSE(fs::exists(home.path() / ".config" / "vexmoor" / "auth.json")) << c.words[1];
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
