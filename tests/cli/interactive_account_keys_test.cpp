// The accounts window's own keys through the real program in tmux, accounts on
// a scripted provider on 127.0.0.1: a key pasted (bracketed paste) into the
// form's key field stays bullets and never reaches the filter; Ctrl+G asks
// for the selected account's catalogue instead of opening the editor behind
// the window; F1 shows the window's key table.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/http_server.h"
#include "support/screen_place.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using test::have_tmux;
using test::TmuxRun;

std::string key_account(const std::string& name, const std::string& key,
                        const test::ScriptedHttpServer& s) {
  return "\"" + name + "\":{\"type\":\"api-key\",\"key\":\"" + key + "\",\"base\":\"" + s.url("") +
         "\"}";
}

std::string listed_models(std::initializer_list<std::string> accounts) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::string out;
  for (const std::string& a : accounts)
    out += "[\"" + a + "\"]\nupdated = " + std::to_string(now) + "\nmodels = [\"alpha\", \"beta\"]\n";
  return out;
}

bool asked_for_models(const test::ScriptedHttpServer& s) {
  for (const auto& r : s.requests())
    if (r.target.find("models") != std::string::npos) return true;
  return false;
}

TEST(InteractiveAccountKeys, APastedKeyStaysMaskedCtrlGFetchesTheCatalogueAndFOneShowsTheKeys) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::http_answer(200, "{\"object\":\"list\",\"data\":[{\"id\":\"alpha\"},{\"id\":\"gamma\"}]}"));
  test::TempDir tools;
  const fs::path marker = tools.path() / "editor-ran";
  const fs::path editor = tools.path() / "editor.sh";
  test::write_file(editor, "#!/bin/sh\ntouch " + test::shell_quoted(marker.string()) + "\n");
  fs::permissions(editor, fs::perms::owner_all);
  test::TmuxOptions o;
  o.columns = 120;
  o.rows = 40;
  o.model_args = "--model alpha@deepseek";
  o.config_files = {{"auth.json", "{\"providers\":{" + key_account("deepseek", "k-main", server) +
                                      "," + key_account("openai/work", "k-work", server) + "}}"},
                    {"models.toml", listed_models({"deepseek", "openai/work"})}};
  TmuxRun t("", "--permission ask", test::shell_quoted("EDITOR=" + editor.string()), o);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┬ Models")) << t.screen();
  t.send_keys("Tab");
  ASSERT_TRUE(t.wait_for_text("┬ Accounts")) << t.screen();

  // The key field of a new deepseek account takes the paste as bullets.
  t.send_keys("C-n");
  ASSERT_TRUE(t.wait_for_text("A new account")) << t.screen();
  t.send_keys("-l deeps");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("A new account — deepseek")) << t.screen();
  t.send_keys("Down Down");
  ASSERT_EQ(t.tmux("set-buffer -b vxkey sk-paste-789").status, 0);
  ASSERT_EQ(t.tmux("paste-buffer -p -d -b vxkey -t 0").status, 0);
  ASSERT_TRUE(t.wait_for_text("••••••••••••")) << t.screen();
  EXPECT_EQ(t.screen().find("•••••••••••••"), std::string::npos) << t.screen();
  EXPECT_EQ(t.screen().find("sk-paste"), std::string::npos) << t.screen();
  // Back out of the form: the filter row under it holds nothing pasted.
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "A new account — deepseek")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "A new account")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("⊙ type to search")) << t.screen();
  EXPECT_EQ(t.screen().find("sk-paste"), std::string::npos) << t.screen();

  // Ctrl+G on an account: its catalogue is asked for, the editor never runs.
  auto [row, col] = test::screen_place(t.screen(), "openai/work");
  ASSERT_GE(row, 0) << t.screen();
  const std::string at = std::to_string(col + 2) + ";" + std::to_string(row + 1);
  t.send_keys("-l " + test::shell_quoted("\x1b[<0;" + at + "M\x1b[<0;" + at + "m"));
  ASSERT_TRUE(t.wait_for_text("›   openai/work")) << t.screen();
  t.send_keys("C-g");
  ASSERT_TRUE(t.wait_for([&] { return asked_for_models(server); }, std::chrono::seconds(30)))
      << t.screen();

  // F1: the window's key table over it, and back.
  t.send_keys("F1");
  ASSERT_TRUE(t.wait_for_text("┬ Keys")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("Ctrl+G          the account's catalog from its provider")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("↑↓ scroll · Esc back")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("┬ Accounts")) << t.screen();
  EXPECT_FALSE(fs::exists(marker));
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();
  test::quit(t);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(t.log().find("sk-paste-789"), std::string::npos);
  EXPECT_EQ(t.session_logs().find("sk-paste-789"), std::string::npos);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
