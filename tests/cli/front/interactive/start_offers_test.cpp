// What the interactive start offers before anything is typed, end to end: the
// real program in tmux in a temporary git project and home. A bare --resume
// opens the list of the directory's sessions; a start without a key says so
// at once and Enter opens the sign-in; the banner's key row follows the
// language; `hints = false` takes the row of tips away.
#include <gtest/gtest.h>

#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::have_tmux;
using test::shell_quoted;
using test::TmuxRun;
using test::type_line;

// The screen as one text: a sentence the program folded over rows reads whole.
std::string unfolded(const std::string& screen) {
  std::string out;
  bool blank = false;
  for (char c : screen) {
    const bool space = c == ' ' || c == '\n';
    if (space && blank) continue;
    out += space ? ' ' : c;
    blank = space;
  }
  return out;
}

// A print run of the program in the pane's directory, before the session starts.
std::string earlier_run(const std::string& url, const std::string& prompt) {
  return "ANTHROPIC_API_KEY=sk-test " + shell_quoted(test::program_path()) +
         " --model claude-x@anthropic --url " + shell_quoted(url) + " -p " + shell_quoted(prompt) +
         " >/dev/null 2>&1";
}

TEST(InteractiveStartOffers, BareResumeListsTheDirectorysSessionsAndResumesThePick) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  for (const char* answer : {"First answer.", "Second answer.", "Back again."})
    server.push(test::event_stream_answer(
        test::anthropic_reply({{test::ultra_done(answer), "", ""}})));
  const std::string url = server.url("/v1/messages");
  test::TmuxOptions options;
  options.prelude =
      earlier_run(url, "remember the parser") + "; " + earlier_run(url, "remember the lexer");
  TmuxRun t(url, "--permission ask --resume", {}, options);
  ASSERT_TRUE(t.wait_for_text("sessions of this directory \u00b7 2 of 2", std::chrono::seconds(40)))
      << t.screen();
  EXPECT_TRUE(t.wait_for_text("remember the parser")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("remember the lexer")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("\u203a /resume")) << t.screen();
  ASSERT_EQ(server.requests().size(), 2u);

  // The newer one stands first: Down picks the parser's.
  t.send_keys("Down");
  t.send_keys("Tab");
  ASSERT_TRUE(t.wait_for([&] {
    const std::string s = t.screen();
    const auto at = s.find("\u203a /resume ");
    return at != std::string::npos && s.find('\n', at) > at + 20;
  })) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text(": 2 messages in the history")) << t.screen();
  type_line(t, "and now");
  ASSERT_TRUE(t.wait_for_text("Back again.")) << t.screen();
  ASSERT_EQ(server.requests().size(), 3u);
  const std::string body = server.requests()[2].body;
  EXPECT_NE(body.find("remember the parser"), std::string::npos) << body;
  EXPECT_EQ(body.find("remember the lexer"), std::string::npos) << body;
  test::quit(t);
}

// No key anywhere and no account named: the session starts on the default
// account, says at once what is missing, and Enter on the empty line asks
// for the key; the key it takes is the session's.
TEST(InteractiveStartOffers, AStartWithoutAKeySaysSoAndEnterOpensTheSignIn) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TmuxOptions options;
  options.model_args.clear();
  options.anthropic_key = false;
  TmuxRun t("", "--permission ask", "-u DEEPSEEK_API_KEY", options);
  ASSERT_TRUE(t.wait_for([&] {
    return unfolded(t.screen()).find("Enter here opens the sign-in form") != std::string::npos;
  })) << t.screen();
  const std::string screen = unfolded(t.screen());
  EXPECT_NE(screen.find("there is no key: sign in with /accounts or `vexmoor login deepseek` or "
                        "set DEEPSEEK_API_KEY"),
            std::string::npos)
      << t.screen();
  EXPECT_NE(screen.find("\u258c Enter \u2014 sign in \u00b7 Ctrl+P commands \u00b7 Shift+Tab "
                        "permissions \u00b7 F1 keys"),
            std::string::npos)
      << t.screen();
  // No turn can go: the status line does not say ready.
  EXPECT_NE(screen.find("\u00b7 no key \u2014 Enter signs in"), std::string::npos) << t.screen();
  EXPECT_EQ(screen.find("\u00b7 ready"), std::string::npos) << t.screen();

  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("paste the key (the input is not shown):")) << t.screen();
  type_line(t, "sk-typed");
  ASSERT_TRUE(t.wait_for_text("deepseek: the session is already working with the new key"))
      << t.screen();
  EXPECT_TRUE(t.wait_for_text("\u00b7 ready")) << t.screen();
  EXPECT_NE(test::read_file(t.home().config_dir() / "auth.json").find("sk-typed"),
            std::string::npos);
  test::quit(t);
}

// The banner's key row in the interface's language, with and without the
// offer of a sign-in, and the notice and the state word of a start without a key.
TEST(InteractiveStartOffers, TheBannersKeyRowIsTranslated) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TmuxOptions options;
  options.settings = "sidebar = \"off\"\nlanguage = \"ru\"\n";
  {
    TmuxRun t(server.url("/v1/messages"), "--permission ask", {}, options);
    ASSERT_TRUE(t.wait_for_text(
        "\u258c Ctrl+P \u043a\u043e\u043c\u0430\u043d\u0434\u044b \u00b7 F3 "
        "\u043c\u043e\u0434\u0435\u043b\u0438"))
        << t.screen();
    EXPECT_EQ(t.screen().find("Ctrl+P commands"), std::string::npos) << t.screen();
  }
  options.model_args.clear();
  options.anthropic_key = false;
  TmuxRun t("", "--permission ask", "-u DEEPSEEK_API_KEY", options);
  ASSERT_TRUE(t.wait_for_text("\u258c Enter \u2014 \u0432\u043e\u0439\u0442\u0438 \u00b7 Ctrl+P "
                              "\u043a\u043e\u043c\u0430\u043d\u0434\u044b"))
      << t.screen();
  // The notice of the missing key and the status line speak Russian too.
  ASSERT_TRUE(t.wait_for([&] {
    return unfolded(t.screen()).find("Enter здесь открывает форму входа") != std::string::npos;
  })) << t.screen();
  const std::string screen = unfolded(t.screen());
  EXPECT_NE(screen.find("ключа нет: войдите через /accounts или `vexmoor login deepseek` или "
                        "задайте DEEPSEEK_API_KEY"),
            std::string::npos)
      << t.screen();
  EXPECT_NE(screen.find("нет ключа — Enter для входа"), std::string::npos) << t.screen();
}

// The row of tips under the input stands by default and goes with `hints = false`.
TEST(InteractiveStartOffers, HintsOffHidesTheTips) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  for (const char* settings : {"sidebar = \"off\"\n", "sidebar = \"off\"\nhints = false\n"}) {
    const bool off = std::string(settings).find("hints") != std::string::npos;
    test::TmuxOptions options;
    options.settings = settings;
    TmuxRun t(server.url("/v1/messages"), "--permission ask", {}, options);
    // The status line and the tips come in the same frame.
    ASSERT_TRUE(t.wait_for_text("\u00b7 ready \u00b7")) << t.screen();
    EXPECT_EQ(t.screen().find("\U0001F4A1") == std::string::npos, off) << settings << t.screen();
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
