// The card beside the accounts window's rows, end to end: the real program in
// tmux (120×40) with two stored accounts on a scripted provider on 127.0.0.1.
// The card shows the selected account's values and actions; its name editor
// gives the account a name that Ctrl+S writes into settings.toml; its address
// form changes auth.json's address and keeps the key; Ctrl+X on a model asks,
// then takes it off the account's list; Permissions chooses a mode and
// Appearance a sidebar mode.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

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

TEST(InteractiveAccountCard, TheCardNamesAnAccountChangesItsAddressAndDropsAModel) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TmuxOptions o;
  o.columns = 120;
  o.rows = 40;
  o.model_args = "--model alpha@deepseek";
  o.config_files = {{"auth.json", "{\"providers\":{" + stored("deepseek", "k-main", server) + "," +
                                      stored("openai/work", "k-work", server) + "}}"},
                    {"models.toml", model_lists()}};
  o.settings = "# mine\nsidebar = \"off\"\n";
  TmuxRun t("", "--permission ask", "", o);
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

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
