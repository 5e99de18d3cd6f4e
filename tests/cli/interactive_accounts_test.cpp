// The accounts and models window end to end: the real program in tmux with
// two accounts on scripted providers on 127.0.0.1; F3 and /model open it,
// and a model chosen there is the one the next request goes to.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::have_tmux;
using test::TmuxRun;
using test::type_line;

std::string provider(const std::string& name, const test::ScriptedHttpServer& s) {
  return "\"" + name + "\":{\"type\":\"api-key\",\"key\":\"k-" + name.substr(name.find('/') + 1) +
         "\",\"api\":\"anthropic\",\"base\":\"" + s.url("/v1") + "\"}";
}

// Lists taken now, so that no catalogue is asked for at start.
std::string model_lists() {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string updated = "updated = " + std::to_string(now) + "\n";
  return "[\"custom/first\"]\n" + updated + "models = [\"alpha\", \"beta\"]\n[\"custom/second\"]\n" +
         updated + "models = [\"beta\", \"gamma\"]\n";
}

struct TwoAccounts {
  test::ScriptedHttpServer first;
  test::ScriptedHttpServer second;
  test::TmuxOptions options(int columns = 120) const {
    test::TmuxOptions o;
    o.columns = columns;
    o.model_args = "--model alpha@custom/first";
    o.config_files = {{"auth.json", "{\"providers\":{" + provider("custom/first", first) + "," +
                                        provider("custom/second", second) + "}}"},
                      {"models.toml", model_lists()},
                      {"settings.toml", "sidebar = \"off\"\n"}};
    return o;
  }
};

std::string models_asked(const test::ScriptedHttpServer& s) {
  std::string out;
  for (const auto& r : s.requests()) {
    const auto at = r.body.find("\"model\":\"");
    if (at != std::string::npos) out += r.body.substr(at + 9, r.body.find('"', at + 9) - at - 9) + ";";
  }
  return out;
}

std::size_t count_in(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(InteractiveAccounts, F3ListsTheModelsAndEnterSwitchesTheNextRequest) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TwoAccounts accounts;
  accounts.second.push(test::event_stream_answer(test::anthropic_reply({{"Gamma answers.", "", ""}})));
  TmuxRun t("", "--permission ask", "", accounts.options());
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();

  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┌ settings ─────┬ Models")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("● alpha")) << t.screen();
  EXPECT_NE(t.screen().find("3 models"), std::string::npos) << t.screen();
  t.send_keys("Tab");
  ASSERT_TRUE(t.wait_for_text("┬ Accounts")) << t.screen();
  EXPECT_NE(t.screen().find("custom/second"), std::string::npos) << t.screen();
  EXPECT_NE(t.screen().find("● custom/first"), std::string::npos) << t.screen();

  // Back on Models: the filter narrows to the one account listing gamma.
  t.send_keys("BTab");
  ASSERT_TRUE(t.wait_for_text("┬ Models")) << t.screen();
  t.send_keys("-l gam");
  ASSERT_TRUE(t.wait_for_text("1/5 models")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();
  t.send_keys("-l hi");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Gamma answers.")) << t.screen();
  EXPECT_EQ(models_asked(accounts.second), "gamma;");
  ASSERT_FALSE(accounts.second.requests().empty());
  EXPECT_EQ(accounts.second.requests()[0].header("x-api-key"), "k-second");
  EXPECT_EQ(models_asked(accounts.first), "");
  test::quit(t);
}

// F2 walks the rotation (a model outside it goes to its first entry), Shift+F2 walks back,
// a quick burst is told once with the model it reached, and the next request goes there.
// Without a rotation F2 goes back to the model before.
TEST(InteractiveAccounts, FTwoWalksTheRotationAndABurstIsToldOnce) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TwoAccounts accounts;
  accounts.first.push(test::event_stream_answer(test::anthropic_reply({{"Beta answers.", "", ""}})));
  test::TmuxOptions options = accounts.options();
  options.config_files.back().second =
      "sidebar = \"off\"\nrotation = [\"beta@custom/first\", \"gamma@custom/second\"]\n";
  TmuxRun t("", "--permission ask", "", options);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  t.send_keys("F2");
  ASSERT_TRUE(t.wait_for_text("model beta @ custom/first · rotation 1/2")) << t.screen();
  // Three presses at once: one notice, of the model the burst reached.
  t.send_keys("F2 F2 F2");
  ASSERT_TRUE(t.wait_for_text("model gamma @ custom/second · rotation 2/2")) << t.screen();
  EXPECT_EQ(count_in(t.screen(), "model "), 2u) << t.screen();
  t.send_keys("S-F2");
  ASSERT_TRUE(t.wait_for([&] { return count_in(t.screen(), "model beta @ custom/first") == 2; }))
      << t.screen();
  type_line(t, "hi");
  ASSERT_TRUE(t.wait_for_text("Beta answers.")) << t.screen();
  EXPECT_EQ(models_asked(accounts.first), "beta;");
  EXPECT_EQ(models_asked(accounts.second), "");
  test::quit(t);

  TwoAccounts plain;
  TmuxRun u("", "--permission ask", "", plain.options());
  ASSERT_TRUE(u.wait_for([&] { return u.modes() == "111"; })) << u.screen();
  u.send_keys("F2");
  EXPECT_TRUE(u.wait_for_text("no model to go back to yet")) << u.screen();
  type_line(u, "/model gamma@custom/second");
  ASSERT_TRUE(u.wait_for_text("gamma@custom/second · ready")) << u.screen();
  u.send_keys("F2");
  EXPECT_TRUE(u.wait_for_text("alpha@custom/first · ready")) << u.screen();
  test::quit(u);
}

TEST(InteractiveAccounts, ModelByNameSwitchesOrSaysNoListKnowsIt) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TwoAccounts accounts;
  accounts.first.push(test::event_stream_answer(test::anthropic_reply({{"Beta answers.", "", ""}})));
  TmuxRun t("", "--permission ask", "", accounts.options());
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();

  type_line(t, "/model nope");
  ASSERT_TRUE(t.wait_for_text("nothing of that name")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "⊙ nope")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("no list knows a model «nope»: `/model nope@ACCOUNT` takes it as typed"))
      << t.screen();

  // Both accounts list beta: the session's own account is taken.
  type_line(t, "/model beta");
  type_line(t, "hi");
  ASSERT_TRUE(t.wait_for_text("Beta answers.")) << t.screen();
  EXPECT_EQ(models_asked(accounts.first), "beta;");
  EXPECT_TRUE(accounts.second.requests().empty());
  test::quit(t);
}

TEST(InteractiveAccounts, ANarrowTerminalGetsOneLineAndTheSectionListNeeds90Columns) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TwoAccounts accounts;
  TmuxRun t("", "--permission ask", "", accounts.options(89));
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┌ Models")) << t.screen();
  EXPECT_EQ(t.screen().find("settings ─"), std::string::npos) << t.screen();
  t.tmux("resize-window -t 0 -x 90");
  EXPECT_TRUE(t.wait_for_text("┌ settings ─────┬ Models")) << t.screen();
  t.tmux("resize-window -t 0 -x 31");
  EXPECT_TRUE(t.wait_for_text("models: make the window larger")) << t.screen();
  EXPECT_EQ(t.screen().find("┌"), std::string::npos) << t.screen();
  t.send_keys("Escape");
  EXPECT_TRUE(test::gone(t, "models: make the window")) << t.screen();
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
