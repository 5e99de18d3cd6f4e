// The memory window through the real program in tmux: typing narrows the
// facts, a fact goes after its question, the form refuses a 101st key
// character and a credential, and a fact changed by `vexmoor memory edit`
// meanwhile is shown in the form and saved over on the second Enter.
// Against the scripted provider on 127.0.0.1 in a temporary home.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::TmuxRun;
using test::type_line;
constexpr std::chrono::seconds kWait{40};

TEST(InteractiveMemoryWindow, FilterDeleteFormAndAChangeMeanwhile) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready", kWait)) << t.screen();
  for (const char* fact : {"git.build uses ninja", "git.push needs origin", "build.musl static"}) {
    type_line(t, std::string("/memory add ") + fact);
    const std::string key = std::string(fact).substr(0, std::string(fact).find(' '));
    ASSERT_TRUE(t.wait_for_text("remembered `" + key + "`", kWait)) << t.screen();
  }
  type_line(t, "/memory");
  ASSERT_TRUE(t.wait_for_text("3 facts", kWait)) << t.screen();
  t.send_keys("-l 'git build'");
  ASSERT_TRUE(t.wait_for_text("/git build · 1 of 3 facts", kWait)) << t.screen();
  // Delete, Right, Enter removes the one shown.
  t.send_keys("DC");
  ASSERT_TRUE(t.wait_for_text("[ cancel ]", kWait)) << t.screen();
  t.send_keys("Right");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("/git build · 0 of 2 facts", kWait)) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("─ 2 facts ", kWait)) << t.screen();

  // A new fact: the 101st key character is refused, a credential is not saved.
  t.send_keys("C-n");
  ASSERT_TRUE(t.wait_for_text("memory · a new fact", kWait)) << t.screen();
  t.send_keys("-l '" + std::string(101, 'k') + "'");
  ASSERT_TRUE(t.wait_for_text(std::string(100, 'k') + " ", kWait)) << t.screen();
  EXPECT_EQ(t.screen().find(std::string(101, 'k')), std::string::npos) << t.screen();
  t.send_keys("C-u");
  t.send_keys("-l auth.pw");
  t.send_keys("Tab");
  t.send_keys("-l 'password=abcdefghijklmnop'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("not saved: it looks like a credential", kWait)) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "memory · a new fact")) << t.screen();

  // The form on git.push; the fact changes elsewhere before the save.
  t.send_keys("-l push");
  ASSERT_TRUE(t.wait_for_text("/push · 1 of 2 facts", kWait)) << t.screen();
  t.send_keys("C-e");
  ASSERT_TRUE(t.wait_for_text("memory · edit git.push (revision 1)", kWait)) << t.screen();
  // `vexmoor memory` run in the session's project, as another terminal would.
  auto memory_cli = [&](const std::string& args) {
    return test::run_command("cd " + test::shell_quoted(t.project().string()) + " && " +
                             test::shell_quoted(test::program_path()) + " memory " + args +
                             " 2>&1");
  };
  const test::CommandResult elsewhere = memory_cli("edit git.push 'from elsewhere'");
  ASSERT_EQ(elsewhere.status, 0) << elsewhere.out;
  t.send_keys("C-u");
  t.send_keys("-l 'mine'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("was changed meanwhile", kWait)) << t.screen();
  ASSERT_TRUE(t.wait_for_text("Enter saves yours over it, Esc keeps it", kWait)) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("git.push  mine", kWait)) << t.screen();
  const test::CommandResult got = memory_cli("get git.push");
  EXPECT_NE(got.out.find("mine"), std::string::npos) << got.out;
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("─ 2 facts ", kWait)) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "─ 2 facts ")) << t.screen();
  test::quit(t);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
