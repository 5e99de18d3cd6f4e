// The interactive session around its turns, end to end in tmux against the
// scripted provider: the mouse's selection and copy (the terminal's OSC 52
// buffer, the desktop's copy program), scrolling, clicks on links and file
// names, and the Ctrl+O transcript window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/anthropic_replies.h"
#include "support/chat_replies.h"
#include "support/http_server.h"
#include "support/screen_place.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

using test::have_tmux;
using test::TmuxRun;

std::string quoted(const std::string& s) {
  return test::shell_quoted(s);
}

// An SGR mouse report at a 0-based cell: Press, Drag or Release.
std::string sgr(int button, int col, int row, bool release = false) {
  return "\x1b[<" + std::to_string(button) + ";" + std::to_string(col + 1) + ";" +
         std::to_string(row + 1) + (release ? "m" : "M");
}

// The 0-based row and column of the text on the screen; -1 when absent.
std::pair<int, int> find_on(const std::string& screen, const std::string& text) {
  return test::screen_place(screen, text);
}

// A program on PATH that writes its arguments, environment and input to
// files next to it.
std::filesystem::path recorder(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::create_directories(dir);
  const auto path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n"
                         "d=$(dirname \"$0\")\n"
                         "echo \"$@\" > \"$d/"
                      << name
                      << ".args\"\n"
                         "env > \"$d/"
                      << name
                      << ".env\"\n"
                         "cat > \"$d/"
                      << name << ".in\"\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

std::string slurp(const std::filesystem::path& p) {
  return test::read_file(p);
}

// A session that has answered "hi" with the given text.
struct Answered {
  test::ScriptedHttpServer server;
  std::unique_ptr<TmuxRun> t;
  Answered(const std::string& answer, const std::string& env,
           const std::string& args = "--permission ask") {
    server.push(
        test::event_stream_answer(test::anthropic_reply({{test::ultra_done(answer), "", ""}})));
    t = std::make_unique<TmuxRun>(server.url("/v1/messages"), args, env);
    t->tmux("set-option -g set-clipboard on");
  }
  bool ask(const std::string& until) {
    if (!t->wait_for([&] { return t->modes() == "111"; })) return false;
    t->send_keys("-l hi");
    t->send_keys("Enter");
    return t->wait_for_text(until);
  }
  // Drags over `text` on the screen, from its first to its last character.
  void select(const std::string& text) {
    auto [row, col] = find_on(t->screen(), text);
    ASSERT_GE(row, 0) << t->screen();
    const int last = col + static_cast<int>(text.size()) - 1;
    t->send_keys("-l " + quoted(sgr(0, col, row) + sgr(32, last, row) + sgr(0, last, row, true)));
  }
  void click(const std::string& text, int offset = 1) {
    auto [row, col] = find_on(t->screen(), text);
    ASSERT_GE(row, 0) << t->screen();
    t->send_keys("-l " + quoted(sgr(0, col + offset, row) + sgr(0, col + offset, row, true)));
  }
};

TEST(InteractiveTurns, ASelectionIsCopiedThroughOsc52AndTheCopyProgram) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir bin;
  recorder(bin.path(), "xclip");
  Answered s("Copy these words please.",
             "PATH=" + quoted(bin.path().string()) + ":\"$PATH\" DISPLAY=:97 WAYLAND_DISPLAY=");
  ASSERT_TRUE(s.ask("Copy these words please.")) << s.t->screen();
  s.select("these words");
  ASSERT_TRUE(s.t->wait_for_text("copied 11 characters")) << s.t->screen();
  const std::string top = s.t->screen(true).substr(0, s.t->screen(true).find('\n'));
  EXPECT_NE(top.find("\x1b[7m copied 11 characters"), std::string::npos) << top;
  EXPECT_TRUE(s.t->wait_for([&] { return s.t->tmux("show-buffer").out == "these words"; }))
      << s.t->tmux("show-buffer").out;
  ASSERT_TRUE(s.t->wait_for([&] { return slurp(bin.path() / "xclip.in") == "these words"; }))
      << slurp(bin.path() / "xclip.in");
  EXPECT_EQ(slurp(bin.path() / "xclip.args"), "-selection clipboard -i\n");
  const std::string env = slurp(bin.path() / "xclip.env");
  EXPECT_NE(env.find("LC_CTYPE=UTF-8"), std::string::npos) << env;
  EXPECT_EQ(env.find("ANTHROPIC_API_KEY"), std::string::npos)
      << "a provider key reached the copy program";

  // A blank selection copies nothing and says nothing.
  const std::string before = s.t->tmux("show-buffer").out;
  s.t->send_keys("-l " + quoted(sgr(0, 100, 10) + sgr(32, 120, 10) + sgr(0, 120, 10, true)));
  s.t->send_keys("-l x");
  ASSERT_TRUE(s.t->wait_for_text("› x")) << s.t->screen();
  EXPECT_EQ(s.t->screen().find("copied"), std::string::npos) << s.t->screen();
  EXPECT_EQ(s.t->tmux("show-buffer").out, before);
}

TEST(InteractiveTurns, OverSshNoCopyProgramRuns) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir bin;
  recorder(bin.path(), "xclip");
  Answered s("Copy these words please.",
             "PATH=" + quoted(bin.path().string()) + ":\"$PATH\" DISPLAY=:97 SSH_TTY=/dev/pts/9");
  ASSERT_TRUE(s.ask("Copy these words please.")) << s.t->screen();
  s.select("words");
  ASSERT_TRUE(s.t->wait_for([&] { return s.t->tmux("show-buffer").out == "words"; }))
      << s.t->screen();
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists(bin.path() / "xclip.in"));
}

// A real X server and xclip: the selection is on the clipboard.
TEST(InteractiveTurns, UnderXTheClipboardHoldsTheSelection) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  if (test::run_command("command -v Xvfb && command -v xclip").status != 0)
    GTEST_SKIP() << "Xvfb or xclip is not installed";
  const int display = 90 + static_cast<int>(::getpid() % 400);
  const pid_t xvfb = ::fork();
  if (xvfb == 0) {
    ::setpgid(0, 0);
    const std::string d = ":" + std::to_string(display);
    ::execlp("Xvfb", "Xvfb", d.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(-pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{xvfb};
  const std::string env = "DISPLAY=:" + std::to_string(display);
  Answered s("Copy these words please.", env + " WAYLAND_DISPLAY=");
  ASSERT_TRUE(s.ask("Copy these words please.")) << s.t->screen();
  s.select("words please");
  const std::string read = env + " xclip -selection clipboard -o 2>/dev/null";
  EXPECT_TRUE(s.t->wait_for([&] { return test::run_command(read).out == "words please"; }, 5s))
      << test::run_command(read).out;
}

TEST(InteractiveTurns, TheWheelAndPageUpScrollBackNeverPastTheTop) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  std::string answer;
  for (int i = 1; i <= 80; ++i) answer += "row " + std::to_string(i) + "\n\n";
  Answered s(answer + "the end", "");
  // The transcript's last row: the notice of the ultra cycle, under the answer's last line.
  const std::string last(test::kUltraDoneNotice);
  ASSERT_TRUE(s.ask(last)) << s.t->screen();
  EXPECT_EQ(s.t->screen().find("row 1\n"), std::string::npos);
  s.t->send_keys("-l " + quoted(sgr(64, 10, 10)));
  ASSERT_TRUE(s.t->wait_for([&] { return s.t->screen().find(last) == std::string::npos; }))
      << s.t->screen();
  for (int i = 0; i < 20; ++i) s.t->send_keys("PageUp");
  ASSERT_TRUE(s.t->wait_for_text("\u258c hi")) << s.t->screen();
  const std::string top = s.t->screen();
  EXPECT_NE(top.find("row 1\n"), std::string::npos) << top;
  s.t->send_keys("PageUp");
  s.t->send_keys("-l " + quoted(sgr(64, 10, 10)));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(s.t->screen(), top);
  s.t->send_keys("C-End");
  EXPECT_TRUE(s.t->wait_for_text(last)) << s.t->screen();
  EXPECT_NE(s.t->screen().find("the end"), std::string::npos) << s.t->screen();
}

TEST(InteractiveTurns, ClicksOpenLinksAndFileExcerpts) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir bin;
  const auto rec = recorder(bin.path(), "rec.sh");
  Answered s("See https://e.x/a). and README.md:3 and gone.md:2 here.",
             "BROWSER=" + quoted(rec.string()));
  {
    std::ofstream readme(s.t->project() / "README.md");
    readme << "first\nsecond\nthird \x1b]0;owned\x07line\nfourth\n";
    for (int i = 5; i <= 80; ++i) readme << "more " << i << "\n";
  }
  ASSERT_TRUE(s.ask("gone.md:2 here.")) << s.t->screen();
  s.click("https://e.x/a");
  ASSERT_TRUE(s.t->wait_for([&] { return slurp(bin.path() / "rec.sh.args") == "https://e.x/a\n"; }))
      << slurp(bin.path() / "rec.sh.args") << s.t->screen();
  EXPECT_EQ(slurp(bin.path() / "rec.sh.env").find("ANTHROPIC_API_KEY"), std::string::npos);

  s.click("README.md:3");
  ASSERT_TRUE(s.t->wait_for_text("README.md:3")) << s.t->screen();
  ASSERT_TRUE(s.t->wait_for_text("3  third")) << s.t->screen();
  const std::string window = s.t->screen();
  EXPECT_EQ(window.find("1  first"), std::string::npos) << "starts at its line:\n" << window;
  EXPECT_NE(s.t->format("#{pane_title}"), "owned") << "the file's escape reached the terminal";
  s.t->send_keys("Escape");
  ASSERT_TRUE(s.t->wait_for([&] { return s.t->screen().find("3  third") == std::string::npos; }))
      << s.t->screen();

  s.click("gone.md:2");
  EXPECT_TRUE(s.t->wait_for_text("gone.md: No such file or directory")) << s.t->screen();
}

// A file named without a line number opens at its top under its name alone.
TEST(InteractiveTurns, AFileNameClickedWithoutALineOpensUnderItsName) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Answered s("Look at notes.txt now.\nULTRA: done", "");
  std::ofstream(s.t->project() / "notes.txt") << "alpha\nbeta\n";
  ASSERT_TRUE(s.ask("notes.txt now.")) << s.t->screen();
  s.click("notes.txt");
  ASSERT_TRUE(s.t->wait_for_text("1  alpha")) << s.t->screen();
  const std::string window = s.t->screen();
  EXPECT_NE(window.find("notes.txt"), std::string::npos) << window;
  EXPECT_EQ(window.find("notes.txt:"), std::string::npos) << window;
  s.t->send_keys("Escape");
}

TEST(InteractiveTurns, CtrlOShowsTheWholeTranscriptAndFindsInIt) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_calls({{R"({"command":"echo made; seq 2 10"})", "bash", "toolu_1"}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("All done here."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission yolo");
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  t.send_keys("-l hi");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("All done here.")) << t.screen();
  // The call's row, its first lines, and how many more the transcript holds.
  EXPECT_NE(t.screen().find("✓ bash"), std::string::npos) << t.screen();
  EXPECT_NE(t.screen().find("    made"), std::string::npos) << t.screen();
  EXPECT_NE(t.screen().find("    … 7 more lines · Ctrl+O"), std::string::npos) << t.screen();
  t.send_keys("C-o");
  ASSERT_TRUE(t.wait_for_text("transcript")) << t.screen();
  const std::string shown = t.screen();
  EXPECT_NE(shown.find("› hi"), std::string::npos) << shown;
  EXPECT_NE(shown.find("● bash"), std::string::npos) << shown;
  EXPECT_NE(shown.find("All done here."), std::string::npos) << shown;
  t.send_keys("-l /made");
  EXPECT_TRUE(t.wait_for_text("find: made")) << t.screen();
  t.send_keys("Enter");
  EXPECT_TRUE(t.wait_for_text("n/N — next/previous «made»")) << t.screen();
  t.send_keys("Escape");
  std::this_thread::sleep_for(400ms);
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for([&] { return t.screen().find("transcript") == std::string::npos; }))
      << t.screen();
  EXPECT_NE(t.screen().find("All done here."), std::string::npos) << t.screen();
}

// An output cut to its head and tail for the model still counts, under its rows, every line
// the command printed that they do not show: the model's call and the person's `!` alike.
TEST(InteractiveTurns, ACutOutputsRowCountsTheLinesItHides) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_calls({{R"({"command":"seq 1 100000"})", "bash", "toolu_1"}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("All counted."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission yolo");
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  t.send_keys("-l hi");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("All counted.")) << t.screen();
  EXPECT_NE(t.screen().find("    … 99997 more lines · Ctrl+O"), std::string::npos) << t.screen();
  t.send_keys("-l '!seq 1 100000'");
  t.send_keys("Enter");
  EXPECT_TRUE(t.wait_for_text("    … 99980 more lines · Ctrl+O")) << t.screen();
}

// `!echo hi` shows its rows and the person's next message tells the model
// what it printed; `!false` is the mild row of a non-zero exit with its code.
TEST(InteractiveTurns, AShellEscapeRunsAndTheModelSeesItsOutput) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Seen the greeting."), "", ""}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Seen the failure."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  t.send_keys("-l '!echo hi there'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("⎿ hi there")) << t.screen();
  EXPECT_NE(t.screen().find("$ echo hi there"), std::string::npos) << t.screen();
  EXPECT_EQ(server.requests().size(), 0u);
  t.send_keys("-l 'what did it say?'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Seen the greeting.")) << t.screen();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].body.find("hi there\\n"), std::string::npos)
      << server.requests()[0].body;

  t.send_keys("-l '!false'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("! $ false — exit code 1")) << t.screen();
  t.send_keys("-l 'and that?'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Seen the failure.")) << t.screen();
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_NE(server.requests()[1].body.find("exit code 1"), std::string::npos);

  // A command of two lines (\ and Enter) is named by its first line and "…".
  t.send_keys("-l '!echo one\\'");
  t.send_keys("Enter");
  t.send_keys("-l 'echo two'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("\u23bf one")) << t.screen();
  const std::string two_lines = t.screen();
  EXPECT_NE(two_lines.find("$ echo one\u2026"), std::string::npos) << two_lines;
  EXPECT_NE(two_lines.find("    two"), std::string::npos) << two_lines;
  EXPECT_EQ(two_lines.find("^J"), std::string::npos) << two_lines;
}

// The first model of the session answers 404: the warning names the move,
// and the turn's next request goes to the second model of the chain.
// Model lists taken a moment ago: no catalogue refresh asks the scripted
// hosts first.
std::string fresh_model_lists() {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string updated = "updated = " + std::to_string(now) + "\n";
  return "[\"custom/first\"]\n" + updated + "models = [\"claude-x\"]\n[\"custom/spare\"]\n" +
         updated + "models = [\"spare-model\"]\n";
}

// The 404 the first model answers, as an Anthropic-wire provider sends it.
test::ScriptedAnswer model_not_found() {
  return test::http_answer(
      404, R"({"type":"error","error":{"type":"not_found_error","message":"model: claude-x"}})",
      {{"Content-Type", "application/json"}});
}

// The session on custom/first with custom/spare beside it. Both providers come
// from auth.json: a --url would stand for the first provider's address only.
test::TmuxOptions two_providers(const test::ScriptedHttpServer& first,
                                const test::ScriptedHttpServer& second) {
  auto provider = [](const std::string& name, const test::ScriptedHttpServer& s) {
    return "\"" + name +
           "\":{\"type\":\"api-key\",\"key\":\"k\",\"api\":\"anthropic\",\"base\":\"" +
           s.url("/v1") + "\"}";
  };
  test::TmuxOptions options;
  options.model_args = "--model claude-x@custom/first";
  options.config_files = {{"auth.json", "{\"providers\":{" + provider("custom/first", first) + "," +
                                            provider("custom/spare", second) + "}}"},
                          {"models.toml", fresh_model_lists()}};
  return options;
}

TEST(InteractiveTurns, AFallbackChainMovesOnAfterA404) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer first;
  test::ScriptedHttpServer second;
  first.push(model_not_found());
  second.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Answered by the spare."), "", ""}})));
  test::TmuxOptions options = two_providers(first, second);
  options.config_files.emplace_back("settings.toml", "fallback = [\"spare-model@custom/spare\"]\n");
  TmuxRun t("", "--permission ask", "", options);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  t.send_keys("-l hi");
  t.send_keys("Enter");
  auto targets = [](const test::ScriptedHttpServer& s) {
    std::string out;
    for (const auto& r : s.requests()) out += r.method + " " + r.target + "\n";
    return out;
  };
  ASSERT_TRUE(t.wait_for_text("Answered by the spare.")) << t.screen() << "first:\n"
                                                         << targets(first) << "second:\n"
                                                         << targets(second);
  const std::string shown = t.screen(true);
  const auto at = shown.find("↻ fallback:");
  ASSERT_NE(at, std::string::npos) << shown;
  EXPECT_NE(shown.find("spare-model@custom/spare"), std::string::npos) << shown;
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_NE(second.requests()[0].body.find("\"model\":\"spare-model\""), std::string::npos)
      << second.requests()[0].body;
}

// The screen tells of the move, and the turn's message ("and now?") went to
// the second server once, for the model the move chose.
void expect_moved_on(const TmuxRun& t, const test::ScriptedHttpServer& second,
                     const std::string& told, const std::string& model) {
  const std::string shown = t.screen();
  EXPECT_NE(shown.find(told), std::string::npos) << shown;
  const auto asked = second.requests();
  ASSERT_EQ(asked.size(), 1u) << asked.back().method << " " << asked.back().target;
  EXPECT_NE(asked[0].body.find(model), std::string::npos) << asked[0].body;
  EXPECT_NE(asked[0].body.find("and now?"), std::string::npos);
}

// A fallback chain written into settings.toml while the session runs serves
// the next turn that fails: the worker hears of it with that turn.
TEST(InteractiveTurns, AFallbackChainAddedDuringTheSessionServesTheNextTurn) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer first;
  test::ScriptedHttpServer second;
  first.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Answered by the first."), "", ""}})));
  first.push(model_not_found());
  second.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Answered by the spare."), "", ""}})));
  TmuxRun t("", "--permission ask", "", two_providers(first, second));
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  test::type_line(t, "hi");
  ASSERT_TRUE(t.wait_for_text("Answered by the first.")) << t.screen();

  const auto settings = t.home().config_dir() / "settings.toml";
  test::write_file(settings.string() + ".new",
                   "sidebar = \"off\"\nfallback = [\"spare-model@custom/spare\"]\n");
  std::filesystem::rename(settings.string() + ".new", settings);
  ASSERT_TRUE(t.wait_for_text("the session follows it")) << t.screen();
  test::type_line(t, "and now?");
  ASSERT_TRUE(t.wait_for_text("Answered by the spare.")) << t.screen();
  expect_moved_on(t, second, "↻ fallback: claude-x@custom/first → spare-model@custom/spare",
                  "\"model\":\"spare-model\"");
}

// Two signed-in accounts of one provider, in one pool: when the provider
// refuses the first one's sign-in, or says its plan is spent, the session
// moves to the other with the same model and the turn goes on there.
TEST(InteractiveTurns, ARefusedOrSpentAccountMovesTheSessionToTheProvidersOtherAccount) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    std::string name;
    test::ScriptedAnswer refusal;
    std::string told;
  };
  const std::vector<Case> cases = {
      {"sign-in refused",
       test::http_answer(401, R"({"error":{"message":"invalid access token"}})",
                         {{"Content-Type", "application/json"}}),
       "accounts: qwen/a — the key was not accepted → qwen/b · cache starts cold"},
      // The window resets in 2 h 5 min 30 s: "2h05m" even if a second passes.
      {"plan spent",
       test::http_answer(
           429, R"({"error":{"type":"usage_limit_reached","message":"usage limit reached"}})",
           {{"Content-Type", "application/json"},
            {"x-codex-primary-used-percent", "100"},
            {"x-codex-primary-window-minutes", "300"},
            {"x-codex-primary-reset-after-seconds", "7530"}}),
       "limits: qwen/a is spent (retry in 2h05m) → qwen/b · cache starts cold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedHttpServer first;
    test::ScriptedHttpServer second;
    first.push(test::event_stream_answer(
        test::chat_text_answer(test::ultra_done_escaped("Answered on a."))));
    first.push(c.refusal);
    second.push(test::event_stream_answer(
        test::chat_text_answer(test::ultra_done_escaped("Answered on b."))));
    auto account = [](const std::string& name, const std::string& token,
                      const test::ScriptedHttpServer& s) {
      return "\"" + name + "\":{\"type\":\"oauth\",\"access\":\"" + token +
             "\",\"expires\":9999999999999,\"base\":\"" + s.url("") + "\"}";
    };
    const std::string updated =
        "updated = " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count()) +
        "\n";
    test::TmuxOptions options;
    options.model_args = "--model coder@qwen/a";
    options.config_files = {
        {"auth.json", "{\"providers\":{" + account("qwen/a", "ta", first) + "," +
                          account("qwen/b", "tb", second) + "}}"},
        {"pools.toml", "[pool.work]\naccounts = [\"qwen/a\", \"qwen/b\"]\n"},
        {"models.toml", "[\"qwen/a\"]\n" + updated + "models = [\"coder\"]\n[\"qwen/b\"]\n" +
                            updated + "models = [\"coder\"]\n"}};
    TmuxRun t("", "--permission ask", "", options);
    ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
    test::type_line(t, "hi");
    ASSERT_TRUE(t.wait_for_text("Answered on a.")) << t.screen();
    test::type_line(t, "and now?");
    ASSERT_TRUE(t.wait_for_text("Answered on b.")) << t.screen();
    expect_moved_on(t, second, c.told, "\"coder\"");
    // The status line, the screen's last label, names the account moved to,
    // not the first one with its spent allowance.
    const std::string shown = t.screen();
    const std::size_t label = shown.rfind("coder@qwen/");
    ASSERT_NE(label, std::string::npos) << shown;
    const std::string row = shown.substr(label, shown.find('\n', label) - label);
    EXPECT_TRUE(row.starts_with("coder@qwen/b")) << row;
    EXPECT_EQ(row.find("left 0%"), std::string::npos) << row;
  }
}

// --inline keeps the normal screen: answers go into tmux's history, and a
// quit erases only the live area under them.
TEST(InteractiveTurns, InlineAnswersLandInTheScrollback) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("An inline answer."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--inline --permission ask");
  ASSERT_TRUE(t.wait_for_text("\u203a")) << t.screen();
  t.send_keys("-l hi");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("An inline answer.")) << t.screen();
  EXPECT_EQ(t.format("#{alternate_on}"), "0");
  t.send_keys("C-d");
  ASSERT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
  EXPECT_EQ(t.file("status"), "0\n") << t.file("stderr");
  EXPECT_EQ(t.format("#{alternate_on}"), "0");
  const std::string history = t.tmux("capture-pane -p -t 0 -S -").out;
  EXPECT_NE(history.find("\u258c hi"), std::string::npos) << history;
  EXPECT_NE(history.find("An inline answer."), std::string::npos) << history;
  EXPECT_EQ(history.find("\u203a "), std::string::npos) << "the live area stayed:\n" << history;
}

// "hi" sent and answered, and the session ready again.
void answer_hi(test::ScriptedHttpServer& server, const TmuxRun& t) {
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("An inline answer."), "", ""}})));
  ASSERT_TRUE(t.wait_for_text("\u203a")) << t.screen();
  t.send_keys("-l hi");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("An inline answer.")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("\u00b7 ready")) << t.screen();
}

// The rows of the boxes on a screen, each paired with whether its right
// border stands where its left border says it should.
std::vector<std::pair<std::string, bool>> box_rows(const std::string& screen) {
  static const std::pair<std::string, std::string> kEnds[] = {
      {"\u250c", "\u2510"}, {"\u2502", "\u2502"}, {"\u251c", "\u2524"}, {"\u2514", "\u2518"}};
  std::vector<std::pair<std::string, bool>> rows;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    for (const auto& [left, right] : kEnds)
      if (line.starts_with(left)) rows.emplace_back(line, line.size() > 3 && line.ends_with(right));
  }
  return rows;
}

// Under --inline the live area is a column narrower than the terminal so that
// no row wraps: every box drawn there keeps its right border.
TEST(InteractiveTurns, InlineBoxesKeepTheirRightBorder) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--inline --permission ask", "NO_COLOR=1");
  ASSERT_NO_FATAL_FAILURE(answer_hi(server, t));
  const struct {
    const char* line;
    const char* shown;
  } cases[] = {
      {"/btw", "side question"},           {"/rewind", "back to before a message of yours"},
      {"/effort", "effort \u00b7 levels"}, {"/help", "PgUp/PgDn Home/End"},
      {"/model", "Add an account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    test::type_line(t, c.line);
    ASSERT_TRUE(t.wait_for_text(c.shown)) << t.screen();
    const std::string screen = t.screen();
    const auto rows = box_rows(screen);
    EXPECT_GE(rows.size(), 3u) << screen;
    for (const auto& [row, closed] : rows) EXPECT_TRUE(closed) << row << "\n" << screen;
    test::press_escape(t);
    ASSERT_TRUE(test::gone(t, c.shown)) << t.screen();
  }
  t.send_keys("C-d");
  ASSERT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
}

// --inline folds a long answer at its spaces, as the full screen does: every
// word stays whole on one row of the terminal.
TEST(InteractiveTurns, InlineRowsFoldAtSpaces) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  std::string words;
  for (int i = 10; i < 70; ++i)
    words += (words.empty() ? "" : " ") + ("answer" + std::to_string(i));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done(words + "."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--inline --permission ask", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("\u203a")) << t.screen();
  t.send_keys("-l hi");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("answer69.")) << t.screen();
  const std::string history = t.tmux("capture-pane -p -t 0 -S -").out;
  for (int i = 10; i < 70; ++i)
    EXPECT_NE(history.find("answer" + std::to_string(i)), std::string::npos)
        << "answer" << i << " was broken:\n"
        << history;
  t.send_keys("C-d");
  ASSERT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
}

// A resize under --inline keeps the conversation: nothing is cleared from the
// screen or the scrollback, and the live area is drawn once at the new width,
// with no piece of the old one left behind.
TEST(InteractiveTurns, InlineResizeKeepsTheScrollback) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--inline --permission ask", "NO_COLOR=1");
  ASSERT_NO_FATAL_FAILURE(answer_hi(server, t));
  auto count = [](const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++n;
    return n;
  };
  // The rows that draw a line across: the live area's frame (and the
  // transcript's own rules, printed once).
  auto ruled_rows = [](const std::string& text) {
    std::size_t n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (line.find("\u2500\u2500\u2500") != std::string::npos) ++n;
    return n;
  };
  const std::size_t ruled = ruled_rows(t.tmux("capture-pane -p -t 0 -S -").out);
  ASSERT_GT(ruled, 0u) << t.screen();
  for (const int width : {90, 60, 120}) {
    SCOPED_TRACE(width);
    t.tmux("resize-window -t 0 -x " + std::to_string(width));
    ASSERT_TRUE(t.wait_for([&] { return t.format("#{pane_width}") == std::to_string(width); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const std::string history = t.tmux("capture-pane -p -t 0 -S -").out;
    EXPECT_EQ(count(history, "\u258c hi"), 1u) << history;
    EXPECT_EQ(count(history, "An inline answer."), 1u) << history;
    EXPECT_EQ(ruled_rows(history), ruled) << "a piece of the old live area stayed:\n" << history;
  }
  EXPECT_EQ(t.log().find("\x1b[3J"), std::string::npos);
  t.send_keys("C-d");
  ASSERT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
}

// A theme written to settings.toml while the session runs recolours the rows
// already on the screen.
TEST(InteractiveTurns, AThemeSetWhileRunningRecoloursEarlierRows) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Some # words."), "", ""}})));
  test::TmuxOptions options;
  options.config_files = {{"settings.toml", "theme = \"dark\"\nsidebar = \"off\"\n"}};
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "COLORTERM=truecolor", options);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  t.send_keys("-l hi");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Some # words.")) << t.screen();
  auto row_with = [&](const std::string& text) {
    const std::string all = t.screen(true);
    const auto at = all.find(text);
    if (at == std::string::npos) return std::string();
    const auto start = all.rfind('\n', at);
    return all.substr(start == std::string::npos ? 0 : start + 1,
                      at - (start == std::string::npos ? 0 : start + 1));
  };
  const std::string dark = row_with("hi\n");
  ASSERT_FALSE(dark.empty()) << t.screen(true);
  test::write_file(t.home().config_dir() / "settings.toml",
                   "theme = \"light\"\nsidebar = \"off\"\n");
  EXPECT_TRUE(t.wait_for([&] { return row_with("hi\n") != dark && !row_with("hi\n").empty(); },
                         std::chrono::seconds(8)))
      << dark << " stayed:\n"
      << t.screen(true);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
