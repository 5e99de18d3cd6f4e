// A key is sent only to its own account's address, through the real program: the run's --url
// serves the account the run starts on, a pick of another account goes to that account's
// stored base (or its provider's host), and an account without a key is refused. Two scripted
// providers on 127.0.0.1: `run` stands behind --url, `own` is the stored base of anthropic/a1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

constexpr std::string_view kNoKeys =
    "env -u DEEPSEEK_API_KEY -u ANTHROPIC_API_KEY -u OPENAI_API_KEY -u OPENROUTER_API_KEY "
    "-u VEXMOOR_MODEL -u VEXMOOR_BASE_URL ";

std::string a1_account(const test::ScriptedHttpServer& own) {
  return R"({"providers":{"anthropic/a1":{"type":"api-key","key":"k-a1","base":")" + own.url("") +
         R"("}}})";
}

// Every request any server saw, with the key it carried.
std::string keys_seen(const test::ScriptedHttpServer& s) {
  std::string out;
  for (const auto& r : s.requests())
    out += r.target + " " + r.header("x-api-key") + r.header("authorization") + ";";
  return out;
}

// `vexmoor login anthropic/a1 --url …` checks the key at that address and stores it with the
// account; the run it advises then reaches that same address, never the public host.
TEST(KeyAddress, ALoginsAddressIsWhereItsRunsGo) {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer own;
  // The key's check at login, the run's refresh of the account's list, then the turn.
  for (int i = 0; i < 2; ++i)
    own.push(test::http_answer(200, R"({"data":[{"id":"claude-x"}],"has_more":false})"));
  own.push(test::event_stream_answer(test::anthropic_reply({{"From a1.", "", ""}})));
  const std::string program = "'" + test::program_path() + "'";
  const auto login = test::run_command(
      "cd '" + project.path().string() + "' && " + std::string(kNoKeys) + "printf 'k-a1\\n' | " +
      program + " login anthropic/a1 --url '" + own.url("") + "' --key - 2>&1");
  EXPECT_EQ(login.status, 0) << login.out;
  EXPECT_NE(login.out.find("key accepted"), std::string::npos) << login.out;
  EXPECT_NE(login.out.find("vexmoor --provider anthropic/a1"), std::string::npos) << login.out;
  const auto run = test::run_command("cd '" + project.path().string() + "' && " +
                                     std::string(kNoKeys) + program +
                                     " --provider anthropic/a1 --model claude-x --no-session "
                                     "-p hello 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("From a1."), std::string::npos) << run.out;
  EXPECT_EQ(keys_seen(own), "/v1/models k-a1;/v1/models?limit=1000 k-a1;/v1/messages k-a1;");
}

// JSON-RPC `session.model` under --url: each pick reports the address its backend speaks to,
// and the prompts after it reach only that account's own server.
TEST(KeyAddress, RpcPicksSpeakToThePickedAccountsOwnAddress) {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer run;
  test::ScriptedHttpServer own;
  test::write_file(home.config_dir() / "auth.json", a1_account(own));
  own.push(test::event_stream_answer(test::anthropic_reply({{"From a1.", "", ""}})));
  run.push(test::event_stream_answer(test::anthropic_reply({{"From the run.", "", ""}})));
  struct Pick {
    std::string target;
    std::string answer;  // a text the answer line holds
  };
  const std::vector<Pick> picks = {
      {"foo@openrouter", R"("endpoint":"https://openrouter.ai/api/v1/chat/completions")"},
      {"m@deepseek", "there is no key: sign in with `vexmoor login deepseek`"},
      {"claude-y@anthropic/a1", R"("endpoint":")" + own.url("/v1/messages") + "\""},
      {"prompt", R"("text":"From a1.")"},
      {"claude-z@anthropic/env", R"("endpoint":")" + run.url("/v1/messages") + "\""},
      {"prompt", R"("text":"From the run.")"},
  };
  std::string in;
  for (std::size_t i = 0; i < picks.size(); ++i) {
    const std::string id = std::to_string(i + 1);
    in += picks[i].target == "prompt"
              ? R"({"jsonrpc":"2.0","id":)" + id +
                    R"(,"method":"session.prompt","params":{"text":"hello"}})"
              : R"({"jsonrpc":"2.0","id":)" + id +
                    R"(,"method":"session.model","params":{"target":")" + picks[i].target + "\"}}";
    in += "\n";
  }
  test::write_file(project.path() / "in", in);
  const auto r = test::run_command(
      "cd '" + project.path().string() + "' && " + std::string(kNoKeys) +
      "ANTHROPIC_API_KEY=sk-run OPENROUTER_API_KEY=sk-or-secret '" + test::program_path() +
      "' --provider anthropic --model claude-x --no-session --url '" + run.url("/v1/messages") +
      "' --rpc <in 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  for (std::size_t i = 0; i < picks.size(); ++i) {
    const std::string line_start = R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) + ",";
    const std::size_t at = r.out.find(line_start);
    ASSERT_NE(at, std::string::npos) << picks[i].target << "\n" << r.out;
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_NE(line.find(picks[i].answer), std::string::npos) << picks[i].target << "\n" << line;
  }
  EXPECT_EQ(keys_seen(own), "/v1/messages k-a1;");
  EXPECT_EQ(keys_seen(run), "/v1/messages sk-run;");
  EXPECT_EQ(r.out.find("sk-or-secret"), std::string::npos) << r.out;
}

// The interface's /model under --url: the picked account's server answers with its own key,
// the run's server hears nothing, and an account with no key is refused with how to sign in.
TEST(KeyAddress, InteractivePicksGoToTheirOwnAccount) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer run;
  test::ScriptedHttpServer own;
  own.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("A1 answers."), "", ""}})));
  test::TmuxOptions options;
  options.config_files = {{"auth.json", a1_account(own)}};
  test::TmuxRun t(run.url("/v1/messages"), "--permission ask", "OPENROUTER_API_KEY=sk-or-secret",
                  options);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  test::type_line(t, "/model m@deepseek");
  EXPECT_TRUE(t.wait_for_text("vexmoor login deepseek")) << t.screen();
  test::type_line(t, "/model claude-y@anthropic/a1");
  ASSERT_TRUE(t.wait_for_text("claude-y@anthropic/a1")) << t.screen();
  test::type_line(t, "hello");
  ASSERT_TRUE(t.wait_for_text("A1 answers.")) << t.screen();
  EXPECT_EQ(keys_seen(own), "/v1/messages k-a1;");
  EXPECT_EQ(keys_seen(run), "");
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
