// The card beside the accounts window's rows, end to end: the real program in
// tmux (120×40) with two stored accounts on a scripted provider on 127.0.0.1.
// The card shows the selected account's values and actions; its name editor
// gives the account a name that Ctrl+S writes into settings.toml; its address
// form changes auth.json's address and keeps the key; Ctrl+X on a model asks,
// then takes it off the account's list; Permissions chooses a mode and
// Appearance a sidebar mode. The card's Effort entries step thinking levels.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::have_tmux;
using test::TmuxRun;

std::string stored(const std::string& name, const std::string& key,
                   const test::ScriptedHttpServer& s) {
  return "\"" + name + "\":{\"type\":\"api-key\",\"key\":\"" + key + "\",\"base\":\"" + s.url("") +
         "\"}";
}

std::string model_lists() {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::string out;
  for (const char* a : {"deepseek", "openai/work"})
    out += "[\"" + std::string(a) + "\"]\nupdated = " + std::to_string(now) +
           "\nmodels = [\"alpha\", \"beta\"]\n";
  return out;
}

// 120×40, the session on alpha@deepseek; two stored accounts list alpha and beta.
test::TmuxOptions options(const test::ScriptedHttpServer& server, std::string settings) {
  test::TmuxOptions o;
  o.columns = 120;
  o.rows = 40;
  o.model_args = "--model alpha@deepseek";
  o.config_files = {{"auth.json", "{\"providers\":{" + stored("deepseek", "k-main", server) + "," +
                                      stored("openai/work", "k-work", server) + "}}"},
                    {"models.toml", model_lists()}};
  o.settings = std::move(settings);
  return o;
}

TEST(InteractiveAccountCard, TheCardNamesAnAccountChangesItsAddressAndDropsAModel) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t("", "--permission ask", "", options(server, "# mine\nsidebar = \"off\"\n"));
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┬ Models")) << t.screen();
  t.send_keys("Tab");
  t.send_keys("-l work");
  // The card pane beside the rows: its title, the account's values and actions.
  ASSERT_TRUE(t.wait_for_text("┬ openai/work ─")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("─ account ─")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("[ Change the API address ]")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("[ Sign out ]")) << t.screen();

  // Enter gives the card the keys; the name editor takes a name, Ctrl+S writes it.
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("the keys at the right · Esc back")) << t.screen();
  t.send_keys("Down");
  ASSERT_TRUE(t.wait_for_text("› Name    ‹ none ›")) << t.screen();
  t.send_keys("Enter");
  t.send_keys("-l job");
  ASSERT_TRUE(t.wait_for_text("‹ job▏ ›  Enter keeps")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("› Name    ‹ job ›")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("· * unsaved")) << t.screen();
  t.send_keys("C-s");
  const auto settings = t.home().config_dir() / "settings.toml";
  ASSERT_TRUE(t.wait_for([&] {
    return test::read_file(settings).find("job") != std::string::npos;
  })) << test::read_file(settings);
  EXPECT_EQ(test::read_file(settings).find("# mine\nsidebar = \"off\"\n"), 0u)
      << test::read_file(settings);

  // The address form: the key stays as saved, only the address changes.
  t.send_keys("Down");
  ASSERT_TRUE(t.wait_for_text("› [ Change the API address ]")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("API address of openai/work")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("[ change the address ]")) << t.screen();
  t.send_keys("-l /v1");
  t.send_keys("Enter");
  const auto auth = t.home().config_dir() / "auth.json";
  ASSERT_TRUE(t.wait_for([&] {
    return test::read_file(auth).find(server.url("") + "/v1") != std::string::npos;
  })) << t.screen()
      << test::read_file(auth);
  EXPECT_NE(test::read_file(auth).find("k-work"), std::string::npos);

  // Ctrl+X on a model asks, then takes it off the account's list.
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("⊙ type to search")) << t.screen();
  t.send_keys("BTab");
  ASSERT_TRUE(t.wait_for_text("┬ Models")) << t.screen();
  t.send_keys("-l beta");
  ASSERT_TRUE(t.wait_for_text("┬ beta ─")) << t.screen();
  t.send_keys("C-x");
  ASSERT_TRUE(t.wait_for_text("remove «beta@deepseek»?")) << t.screen();
  t.send_keys("y");
  const auto models = t.home().config_dir() / "models.toml";
  ASSERT_TRUE(t.wait_for([&] {
    const std::string text = test::read_file(models);
    std::size_t betas = 0;
    for (std::size_t at = text.find("\"beta\""); at != std::string::npos;
         at = text.find("\"beta\"", at + 1))
      ++betas;
    return betas == 1;
  })) << t.screen()
      << test::read_file(models);

  // Permissions: the modes and the checker's row above the domains; Enter on auto chooses it.
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("⊙ type to search")) << t.screen();
  t.send_keys("Tab Tab Tab Tab");
  ASSERT_TRUE(t.wait_for_text("(•) ask")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("( ) auto")) << t.screen();
  t.send_keys("Down");
  ASSERT_TRUE(t.wait_for_text("A checker model judges every tool call")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("(•) auto")) << t.screen();

  // Appearance: the sidebar rows; Enter on wide marks it unsaved until Ctrl+S.
  t.send_keys("Tab Tab Tab Tab Tab");
  ASSERT_TRUE(t.wait_for_text("( ) sidebar wide")) << t.screen();
  t.send_keys("End");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("(•) sidebar wide")) << t.screen();
  t.send_keys("C-s");
  ASSERT_TRUE(t.wait_for([&] {
    return test::read_file(settings).find("sidebar = \"wide\"") != std::string::npos;
  })) << test::read_file(settings);
  // The wide sidebar leaves the window too narrow for its section list: its
  // title is the section's.
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "┌ Appearance")) << t.screen();
  test::quit(t);
}

// A screen line that lists the model `name` as a row and ends its marks with "*".
bool row_marked_unsaved(const std::string& screen, const std::string& name) {
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("  " + name + " ");
    if (at == std::string::npos) continue;
    const std::size_t star = line.find('*', at);
    const std::size_t border = line.find("│", at);
    if (star != std::string::npos && (border == std::string::npos || star < border)) return true;
  }
  return false;
}

// Thinking levels: a model's "Effort" entry steps its level (unsaved until
// Ctrl+S), the advisor's "its effort" its own, Ctrl+S writes both (read back
// by Python's tomllib), and the session's model moves the status line's level.
TEST(InteractiveAccountCard, EffortEntriesStepLevelsThatCtrlSWrites) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t("", "--permission ask", "",
            options(server,
                    "# mine\nsidebar = \"off\"\n[levels]\nalpha = \"low..high\"\n"
                    "beta = \"low..high\"\n"));
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  ASSERT_TRUE(t.wait_for_text("effort: high")) << t.screen();

  // beta's card: its own level steps from high round to low, and its row is marked unsaved.
  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┬ Models")) << t.screen();
  t.send_keys("-l beta");
  ASSERT_TRUE(t.wait_for_text("┬ beta ─")) << t.screen();
  t.send_keys("Right");
  ASSERT_TRUE(t.wait_for_text("› [ Use now ]")) << t.screen();
  t.send_keys("Down");
  ASSERT_TRUE(t.wait_for_text("› Effort            ‹ high ›")) << t.screen();
  t.send_keys("Right");
  ASSERT_TRUE(t.wait_for_text("› Effort            ‹ low ›")) << t.screen();
  EXPECT_TRUE(t.wait_for([&] { return row_marked_unsaved(t.screen(), "beta"); })) << t.screen();
  EXPECT_TRUE(t.wait_for_text("· * unsaved")) << t.screen();

  // The advisor's level shows the model's until it has its own; Left from there is the highest.
  t.send_keys("C-k");
  ASSERT_TRUE(t.wait_for_text("[√] Advisor for /ask")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("    its effort    ‹ =low ›")) << t.screen();
  t.send_keys("Down Down Down");
  ASSERT_TRUE(t.wait_for_text("› [√] Advisor for /ask")) << t.screen();
  t.send_keys("Down");
  ASSERT_TRUE(t.wait_for_text("›     its effort    ‹ =low ›")) << t.screen();
  t.send_keys("Left");
  ASSERT_TRUE(t.wait_for_text("›     its effort    ‹ high ›")) << t.screen();

  const auto settings = t.home().config_dir() / "settings.toml";
  t.send_keys("C-s");
  ASSERT_TRUE(t.wait_for([&] {
    return test::read_file(settings).find("advisor_effort") != std::string::npos;
  })) << test::read_file(settings);
  const auto read = test::run_command(
      "python3 -c \"import sys, tomllib; d = tomllib.load(open(sys.argv[1], 'rb')); "
      "print(d['efforts'], d['advisor'], d['advisor_effort'], d['levels']['beta'])\" " +
      test::shell_quoted(settings.string()));
  EXPECT_EQ(read.out, "{'beta': 'low'} beta@deepseek high low..high\n")
      << test::read_file(settings);
  EXPECT_EQ(test::read_file(settings).find("# mine\n"), 0u) << test::read_file(settings);
  EXPECT_TRUE(t.wait_for([&] { return !row_marked_unsaved(t.screen(), "beta"); })) << t.screen();

  // The session's own model: its level is the session's, and the status line follows.
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("Esc clears")) << t.screen();
  t.send_keys("C-u");
  ASSERT_TRUE(t.wait_for_text("⊙ type to search")) << t.screen();
  t.send_keys("-l alpha");
  ASSERT_TRUE(t.wait_for_text("┬ alpha ─")) << t.screen();
  t.send_keys("Right");
  ASSERT_TRUE(t.wait_for_text("› [ Use now ]")) << t.screen();
  t.send_keys("Down");
  ASSERT_TRUE(t.wait_for_text("› Effort            ‹ high ›")) << t.screen();
  t.send_keys("Left");
  ASSERT_TRUE(t.wait_for_text("› Effort            ‹ medium ›")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("· effort: medium/32k ·")) << t.screen();
  t.send_keys("F3");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();
  test::quit(t);
}

// A filtered model's card tells its window, price, levels and what it takes in, from
// models.toml; an account's card tells its catalogue's age; "Check the balance" asks the
// scripted server, and its answer stands on the card and on the account's row.
TEST(InteractiveAccountCard, TheCardTellsTheListingAndTheBalanceAnswer) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  // The account the session starts on is read soon by itself; the card's
  // check asks again.
  for (int i = 0; i < 2; ++i)
    server.push(test::http_answer(
        200,
        "{\"is_available\":true,\"balance_infos\":[{\"currency\":\"USD\",\"total_balance\":"
        "\"5.00\",\"granted_balance\":\"0.00\",\"topped_up_balance\":\"5.00\"}]}"));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  test::TmuxOptions o;
  o.columns = 120;
  o.rows = 40;
  o.model_args = "--model alpha@deepseek";
  o.config_files = {
      {"auth.json", "{\"providers\":{" + stored("deepseek", "k-main", server) + "," +
                        stored("openai/work", "k-work", server) + "}}"},
      // low, medium and high, the provider's own list.
      {"models.toml", "[\"deepseek\"]\nupdated = " + std::to_string(now) +
                          "\nmodels = [\"alpha\", \"beta\"]\nwindows = [128000, 0]\n"
                          "input = [270000, 0]\noutput = [1100000, 0]\nimages = [1, 0]\n"
                          "efforts = [142, 0]\n[\"openai/work\"]\nupdated = " +
                          std::to_string(now - 3 * 86400) + "\nmodels = [\"gamma\"]\n"}};
  o.settings = "sidebar = \"off\"\n";
  TmuxRun t("", "--permission ask", "", o);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┬ Models")) << t.screen();
  // The group row keeps the window in its detail column.
  EXPECT_TRUE(t.wait_for_text("128k │")) << t.screen();
  t.send_keys("-l alpha");
  ASSERT_TRUE(t.wait_for_text("┬ alpha ─")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("window   128k")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("price/1M $0.27/$1.1")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("levels   low..high (provider)")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("can do   Images: taken in (provider")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("         reasoning not verified")) << t.screen();

  // Accounts: the catalogue's age on each account's card.
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("⊙ type to search")) << t.screen();
  t.send_keys("Tab");
  t.send_keys("-l work");
  ASSERT_TRUE(t.wait_for_text("┬ openai/work ─")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("catalog  taken 3 d. ago")) << t.screen();
  t.send_keys("BSpace BSpace BSpace BSpace");
  t.send_keys("-l deeps");
  ASSERT_TRUE(t.wait_for_text("1/3 accounts")) << t.screen();
  t.send_keys("Home");
  ASSERT_TRUE(t.wait_for_text("┬ deepseek ─")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("catalog  taken today")) << t.screen();

  // "Check the balance" from the card: the answer with its minute on the window's status
  // row, the line under "usage" and on the account's row; the catalogue's row is left as it was.
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("the keys at the right · Esc back")) << t.screen();
  for (int i = 0; i < 8 && !t.screen().contains("› [ Check the balance ]"); ++i) {
    t.send_keys("Down");
    (void)t.wait_for_text("› [", std::chrono::seconds(5));
  }
  ASSERT_TRUE(t.wait_for_text("› [ Check the balance ]")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text(" UTC)", std::chrono::seconds(30))) << t.screen();
  EXPECT_TRUE(t.wait_for_text("│ 5.00 USD left (fetched")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("usage    5.00 USD left")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("catalog  taken today")) << t.screen();
  EXPECT_FALSE(t.screen().contains("catalog  5.00")) << t.screen();
  // The row's status stands after the widest account name.
  EXPECT_TRUE(t.wait_for_text("● deepseek       5.00 USD left")) << t.screen();
  EXPECT_EQ(server.requests().size(), 2u);  // the reading at start, then the card's

  // "Refresh the catalog" that the server refuses: the card says to try again.
  t.send_keys("Down");
  ASSERT_TRUE(t.wait_for_text("› [ Refresh the catalog ]")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("catalog  not received — try again", std::chrono::seconds(30)))
      << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("Enter card · «+ Add an account» adds")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "⊙ deeps")) << t.screen();
  if (t.screen().contains("┌ settings")) t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();
  test::quit(t);
}

// Accounts as the running session sees them, through the real program in
// tmux against the scripted provider on 127.0.0.1: `/usage` on the key in
// the environment, an account saved by another shell used without a
// restart, and the models window laid out on the terminal's whole width
// while the sidebar is on.
using test::type_line;

test::ScriptedAnswer live_done_answer() {
  return test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Done."), "", ""}}));
}

TEST(InteractiveAccountsLive, UsageOnTheEnvironmentsKeyNamesNoMissingKey) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  type_line(t, "/usage");
  ASSERT_TRUE(t.wait_for_text("usage · claude-x@anthropic")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("balance  an API key: its usage is on the provider's site",
                              std::chrono::seconds(30)))
      << t.screen();
  EXPECT_EQ(t.screen().find("there is no key"), std::string::npos) << t.screen();
  // Ctrl+D within the Esc wait would make Alt+Ctrl+D: the window goes first.
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "usage · claude-x")) << t.screen();
  test::quit(t);
}

TEST(InteractiveAccountsLive, AnAccountSavedByAnotherShellIsUsedWithoutARestart) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest&) { return live_done_answer(); });
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  // As `vexmoor login` in another shell leaves it.
  const std::filesystem::path auth = t.home().config_dir() / "auth.json";
  test::write_file(auth,
                   "{\"providers\":{\"anthropic/work\":{\"type\":\"api-key\",\"key\":"
                   "\"k-work\",\"api\":\"anthropic\",\"base\":\"" +
                       server.url("/v1") + "\"}}}");
  std::filesystem::permissions(
      auth, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  type_line(t, "/model claude-z@anthropic/work");
  ASSERT_TRUE(t.wait_for_text("claude-z@anthropic/work · ready")) << t.screen();
  EXPECT_EQ(t.screen().find("there is no account"), std::string::npos) << t.screen();
  type_line(t, "hello");
  ASSERT_TRUE(t.wait_for_text("Done.")) << t.screen();
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().header("x-api-key"), "k-work");
  test::quit(t);
}

TEST(InteractiveAccountsLive, TheModelsWindowKeepsItsSectionListBesideTheSidebar) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TmuxOptions o;
  o.columns = 120;
  o.settings.clear();
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", o);
  ASSERT_TRUE(t.wait_for_text("│ Context")) << t.screen();
  t.send_keys("F3");
  // The section list's title: " settings " and its rule over 15 columns.
  ASSERT_TRUE(t.wait_for_text(" settings ──────┬")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("│ Context")) << t.screen();
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
