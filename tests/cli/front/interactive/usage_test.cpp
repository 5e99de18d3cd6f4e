// `/usage` end to end: the real program in tmux with a DeepSeek account on a
// scripted provider on 127.0.0.1. The command opens the usage window at once,
// and the account's check, asked in the background, joins the open window
// with the balance the provider's balance endpoint names.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::have_tmux;
using test::TmuxRun;
using test::type_line;

// A `provider` account (DeepSeek unless named) whose requests go to `s`, with
// the models alpha and beta, and the sidebar `sidebar`.
test::TmuxOptions options_for(const test::ScriptedHttpServer& s,
                              const std::string& provider = "deepseek",
                              const std::string& sidebar = "off") {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  test::TmuxOptions o;
  o.columns = 120;
  o.rows = 40;
  o.model_args = "--model alpha@" + provider;
  o.config_files = {{"auth.json", "{\"providers\":{\"" + provider +
                                      "\":{\"type\":\"api-key\",\"key\":\"k-main\",\"base\":\"" +
                                      s.url("") + "\"}}}"},
                    {"models.toml", "[\"" + provider + "\"]\nupdated = " + std::to_string(now) +
                                        "\nmodels = [\"alpha\", \"beta\"]\n"},
                    {"settings.toml", "sidebar = \"" + sidebar + "\"\n"}};
  return o;
}

// The provider's balance endpoint names `amount` dollars and counts the questions.
void answer_balances(test::ScriptedHttpServer& server, std::atomic<int>& balances,
                     std::string amount) {
  server.set_handler([&balances, amount](const test::ReceivedRequest& r) {
    if (!r.target.ends_with("/user/balance")) return test::http_answer(404, "{}");
    ++balances;
    return test::http_answer(200,
                             "{\"is_available\":true,\"balance_infos\":[{\"currency\":\"USD\","
                             "\"total_balance\":\"" +
                                 amount + "\",\"granted_balance\":\"0.00\",\"topped_up_balance\":\"" +
                                 amount + "\"}]}");
  });
}

TEST(InteractiveUsage, TheWindowOpensAndTheAccountsCheckJoinsIt) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  std::atomic<int> balances{0};
  answer_balances(server, balances, "7.25");
  TmuxRun t("", "--permission ask", "", options_for(server));
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  type_line(t, "/usage");
  ASSERT_TRUE(t.wait_for_text("usage · alpha@deepseek")) << t.screen();
  EXPECT_NE(t.screen().find("session  nothing spent yet"), std::string::npos) << t.screen();
  EXPECT_NE(t.screen().find("limits   the provider has named none in this session"),
            std::string::npos)
      << t.screen();
  // The check's lines come into the same window: the account, then its balance.
  ASSERT_TRUE(t.wait_for_text("account  deepseek", std::chrono::seconds(30))) << t.screen();
  ASSERT_TRUE(t.wait_for_text("balance  7.25", std::chrono::seconds(30))) << t.screen();
  EXPECT_GE(balances.load(), 1);
  EXPECT_NE(t.screen().find("usage · alpha@deepseek"), std::string::npos) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "usage · alpha@deepseek")) << t.screen();
  test::quit(t);
}

// The account in use is the one whose plan usage is followed: the one the
// session starts on is read within seconds, unasked, and so is the one a
// switch moves to; the accounts section of the window shows its balance on
// the account's row.
TEST(InteractiveUsage, TheAccountInUseIsReadAtStartAndAfterASwitch) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  std::mutex mu;
  std::vector<std::string> keys;  // the key of each balance read, in order
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) {
    if (!r.target.ends_with("/user/balance")) return test::http_answer(404, "{}");
    std::lock_guard lock(mu);
    keys.push_back(r.header("authorization"));
    return test::http_answer(
        200,
        "{\"is_available\":true,\"balance_infos\":[{\"currency\":\"USD\",\"total_balance\":"
        "\"3.50\",\"granted_balance\":\"0.00\",\"topped_up_balance\":\"3.50\"}]}");
  });
  const auto read_with = [&](std::string_view key) {
    std::lock_guard lock(mu);
    return std::any_of(keys.begin(), keys.end(),
                       [&](const std::string& k) { return k.find(key) != std::string::npos; });
  };
  test::TmuxOptions o = options_for(server);
  o.config_files[0].second =
      "{\"providers\":{\"deepseek\":{\"type\":\"api-key\",\"key\":\"k-main\",\"base\":\"" +
      server.url("") + "\"},\"deepseek/b\":{\"type\":\"api-key\",\"key\":\"k-other\",\"base\":\"" +
      server.url("") + "\"}}}";
  // The models of the first account's list, for the second too.
  const std::string list = o.config_files[1].second;
  o.config_files[1].second = list + "[\"deepseek/b\"]" + list.substr(list.find(']') + 1);
  TmuxRun t("", "--permission ask", "", o);
  ASSERT_TRUE(t.wait_for([&] { return read_with("k-main"); }, std::chrono::seconds(30)))
      << t.screen();
  type_line(t, "/model beta@deepseek/b");
  ASSERT_TRUE(t.wait_for([&] { return read_with("k-other"); }, std::chrono::seconds(30)))
      << t.screen();
  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("⊙ type to search")) << t.screen();
  t.send_keys("Tab");  // the accounts
  ASSERT_TRUE(t.wait_for_text("3.50")) << t.screen();
  const std::string screen = t.screen();
  const std::size_t at = screen.find("3.50");
  const std::size_t from = screen.rfind('\n', at) + 1;  // npos + 1 is the first row
  EXPECT_NE(screen.substr(from, at - from).find("deepseek"), std::string::npos) << screen;
  test::press_escape(t);
  test::quit(t);
}

// The usage read for the account in use fills the sidebar's Usage section,
// which has nothing to show before it: the money left comes first, then the
// spend and the plan's windows, each a row of its own.
TEST(InteractiveUsage, TheAccountsReadingFillsTheSidebarsUsageSection) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    std::string provider, endpoint, body;
    std::vector<std::string> rows;  // the section's rows after its heading, in order
  };
  const Case cases[] = {
      {"deepseek",
       "/user/balance",
       "{\"is_available\":true,\"balance_infos\":[{\"currency\":\"USD\",\"total_balance\":"
       "\"6.40\",\"granted_balance\":\"0.00\",\"topped_up_balance\":\"6.40\"}]}",
       {"6.40 USD left"}},
      {"openrouter",
       "/key",
       "{\"data\":{\"limit\":5,\"limit_remaining\":3.5,\"usage\":1.25,"
       "\"free_model_daily_requests\":{\"limit\":50,\"used\":20}}}",
       {"3.50 USD left", "1.25 USD spent", "free mo… ▰▰▰▰▱▱▱▱▱▱ 40%"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    test::ScriptedHttpServer server;
    std::atomic<int> reads{0};
    server.set_handler([&](const test::ReceivedRequest& r) {
      if (!r.target.ends_with(c.endpoint)) return test::http_answer(404, "{}");
      ++reads;
      return test::http_answer(200, c.body);
    });
    TmuxRun t("", "--permission ask", "NO_COLOR=1", options_for(server, c.provider, "on"));
    ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
    // The account the session starts on is read soon, unasked.
    ASSERT_TRUE(t.wait_for([&] { return reads.load() >= 1; }, std::chrono::seconds(30)))
        << t.screen();
    ASSERT_TRUE(t.wait_for_text(c.rows.back())) << t.screen();
    const std::string screen = t.screen();
    std::size_t at = screen.find("Usage");
    ASSERT_NE(at, std::string::npos) << screen;
    for (const std::string& want : c.rows) {
      at = screen.find('\n', at) + 1;
      const std::string row = screen.substr(at, screen.find('\n', at) - at);
      EXPECT_NE(row.find(want), std::string::npos) << want << "\n" << screen;
    }
    test::quit(t);
  }
}

// The run's key comes from ANTHROPIC_API_KEY (set by TmuxRun) with nothing
// saved: the account's line names the environment key the run is using.
TEST(InteractiveUsage, AnEnvironmentKeyIsTheCredentialInUse) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TmuxOptions o;
  o.model_args = "--provider anthropic --model claude-x";
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "", o);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  type_line(t, "/usage");
  ASSERT_TRUE(t.wait_for_text("account  anthropic", std::chrono::seconds(30))) << t.screen();
  ASSERT_TRUE(t.wait_for_text("Environment credential; server acceptance not checked"))
      << t.screen();
  EXPECT_EQ(t.screen().find("No saved credential"), std::string::npos) << t.screen();
  test::quit(t);
}

// A Claude account at its plan's usage limit, with no reset time to wait for:
// the failure points to where the plan's limit resets are used, and /usage
// says it again on its resets line.
TEST(InteractiveUsage, AClaudeAccountAtItsUsageLimitIsPointedToItsResets) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest&) {
    return test::http_answer(
        429,
        R"({"type":"error","error":{"type":"rate_limit_error","message":"USAGE LIMIT reached for this plan"}})",
        {{"content-type", "application/json"}});
  });
  test::TmuxOptions o;
  o.columns = 200;
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "", o);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  type_line(t, "hi");
  ASSERT_TRUE(t.wait_for_text("Claude's limit resets, where the plan holds them, are used at",
                              std::chrono::seconds(60)))
      << t.screen();
  type_line(t, "/usage");
  ASSERT_TRUE(t.wait_for_text("usage · claude-x@anthropic")) << t.screen();
  const std::string screen = t.screen();
  const std::size_t at = screen.find("resets   Claude's limit resets");
  EXPECT_NE(at, std::string::npos) << screen;
  test::press_escape(t);
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
