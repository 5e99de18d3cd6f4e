// The accounts and models window end to end: the real program in tmux with
// two accounts on scripted providers on 127.0.0.1; F3 and /model open it,
// and a model chosen there is the one the next request goes to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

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
  return "[\"custom/first\"]\n" + updated +
         "models = [\"alpha\", \"beta\"]\n[\"custom/second\"]\n" + updated +
         "models = [\"beta\", \"gamma\"]\n";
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
    if (at != std::string::npos)
      out += r.body.substr(at + 9, r.body.find('"', at + 9) - at - 9) + ";";
  }
  return out;
}

std::size_t count_in(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

TEST(InteractiveAccounts, F3ListsTheModelsAndEnterSwitchesTheNextRequest) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TwoAccounts accounts;
  accounts.second.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Gamma answers."), "", ""}})));
  TmuxRun t("", "--permission ask", "", accounts.options());
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();

  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┌ settings ──────┬ Models")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("● alpha")) << t.screen();
  // The two accounts' three models; the key in the environment adds its
  // provider's model whenever that listing arrives, before or after.
  EXPECT_TRUE(t.screen().find("3 models") != std::string::npos ||
              t.screen().find("4 models") != std::string::npos)
      << t.screen();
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

// The status line's window follows a switch of model and account, and
// `/context window auto` gives back what the catalogue names.
TEST(InteractiveAccounts, TheWindowFollowsTheSwitch) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TwoAccounts accounts;
  test::TmuxOptions options = accounts.options();
  std::string lists = model_lists();
  const auto with_windows = [&](std::string_view models, std::string_view windows) {
    const std::size_t at = lists.find(models);
    lists.insert(at + models.size(), "\nwindows = " + std::string(windows));
  };
  with_windows("models = [\"alpha\", \"beta\"]", "[128000, 128000]");
  with_windows("models = [\"beta\", \"gamma\"]", "[200000, 200000]");
  options.config_files[1].second = lists;
  TmuxRun t("", "--permission ask", "", options);
  ASSERT_TRUE(t.wait_for_text("context –/128k")) << t.screen();
  type_line(t, "/model gamma@custom/second");
  ASSERT_TRUE(t.wait_for_text("context –/200k")) << t.screen();
  // The window named by hand holds for this session only: settings.toml is
  // left as it was.
  const auto settings = t.home().config_dir() / "settings.toml";
  const std::string before = test::read_file(settings);
  type_line(t, "/context window 100k");
  ASSERT_TRUE(t.wait_for_text("context –/100k")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("the window of gamma: 100k")) << t.screen();
  EXPECT_EQ(t.screen().find("kept in settings.toml"), std::string::npos) << t.screen();
  EXPECT_EQ(test::read_file(settings), before);
  test::quit(t);

  // A window that settings.toml names holds from the start; `auto` gives
  // back what the catalogue names, and the file keeps its line.
  test::TmuxOptions next = options;
  next.model_args = "--model gamma@custom/second";
  next.config_files[2].second = before + "\n[windows]\n\"gamma\" = 100000\n";
  TmuxRun again("", "--permission ask", "", next);
  ASSERT_TRUE(again.wait_for_text("context –/100k")) << again.screen();
  type_line(again, "/context window auto");
  EXPECT_TRUE(again.wait_for_text("context –/200k")) << again.screen();
  EXPECT_TRUE(again.wait_for_text("the window of gamma: 200k, as the catalog names it"))
      << again.screen();
  const std::string left = test::read_file(again.home().config_dir() / "settings.toml");
  EXPECT_NE(left.find("\"gamma\" = 100000"), std::string::npos) << left;
  test::quit(again);
}

// F2 walks the rotation (a model outside it goes to its first entry), Shift+F2 walks back,
// a quick burst is told once with the model it reached, and the next request goes there.
// Without a rotation F2 goes back to the model before.
TEST(InteractiveAccounts, FTwoWalksTheRotationAndABurstIsToldOnce) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TwoAccounts accounts;
  accounts.first.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Beta answers."), "", ""}})));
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
  EXPECT_TRUE(u.wait_for_text("the model is now gamma@custom/second")) << u.screen();
  u.send_keys("F2");
  EXPECT_TRUE(u.wait_for_text("alpha@custom/first · ready")) << u.screen();
  test::quit(u);
}

// The section list's longest name keeps a blank before the list's border.
TEST(InteractiveAccounts, TheSectionNamesClearTheirBorder) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  for (const int columns : {100, 120}) {
    TwoAccounts accounts;
    test::TmuxOptions options = accounts.options();
    options.columns = columns;
    TmuxRun t("", "--permission ask", "", options);
    ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
    t.send_keys("F3");
    ASSERT_TRUE(t.wait_for_text("Integrations")) << t.screen();
    EXPECT_NE(t.screen().find("Integrations │"), std::string::npos) << columns << t.screen();
    EXPECT_EQ(t.screen().find("Integrations│"), std::string::npos) << columns << t.screen();
    test::press_escape(t);
    test::quit(t);
  }
}

TEST(InteractiveAccounts, ModelByNameSwitchesAndSaysSoOrSaysNoListKnowsIt) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TwoAccounts accounts;
  accounts.first.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Beta answers."), "", ""}})));
  TmuxRun t("", "--permission ask", "", accounts.options());
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();

  // A name no list knows: the window, filtered by it, says how to take it as typed.
  type_line(t, "/model nope");
  ASSERT_TRUE(
      t.wait_for_text("no list knows a model «nope»: `/model nope@ACCOUNT` takes it as typed"))
      << t.screen();
  EXPECT_NE(t.screen().find("⊙ nope"), std::string::npos) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "⊙ nope")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();

  // An account that is not there leaves the session where it was, and says so.
  type_line(t, "/model beta@custom/third");
  EXPECT_TRUE(t.wait_for_text(
      "the model was not changed to beta@custom/third: there is no account \"custom/third\""))
      << t.screen();

  // Both accounts list beta: the session's own account is taken, and a line says so.
  type_line(t, "/model beta");
  ASSERT_TRUE(t.wait_for_text("the model is now beta@custom/first")) << t.screen();
  type_line(t, "hi");
  ASSERT_TRUE(t.wait_for_text("Beta answers.")) << t.screen();
  EXPECT_EQ(models_asked(accounts.first), "beta;");
  EXPECT_TRUE(accounts.second.requests().empty());

  // Two listed models hold the name: the window stays, filtered by it, and
  // the session keeps its model until the person chooses.
  type_line(t, "/model bet");
  ASSERT_TRUE(t.wait_for_text("⊙ bet")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("2/5 models")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "⊙ bet")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();
  EXPECT_NE(t.screen().find("beta@custom/first · ready"), std::string::npos) << t.screen();

  // One listed model holds the name: it is taken without a window.
  type_line(t, "/model amm");
  ASSERT_TRUE(t.wait_for_text("the model is now gamma@custom/second")) << t.screen();
  EXPECT_EQ(t.screen().find("┌ settings"), std::string::npos) << t.screen();
  test::quit(t);
}

// A change asked while a turn runs is told to wait, and happens when the turn
// has ended: the status line then names the new model with the effort fitted
// to its levels, and the next request goes to its account with its key.
TEST(InteractiveAccounts, AChangeAskedInATurnWaitsForItsEnd) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  const auto kLong = std::chrono::seconds(30);
  std::atomic<bool> released{false};
  TwoAccounts accounts;
  accounts.first.set_handler([&](const test::ReceivedRequest&) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!released.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return test::event_stream_answer(
        test::anthropic_reply({{test::ultra_done("Alpha answers."), "", ""}}));
  });
  accounts.second.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Gamma answers."), "", ""}})));
  test::TmuxOptions options = accounts.options();
  options.config_files.back().second = "sidebar = \"off\"\n[levels]\ngamma = \"low..medium\"\n";
  TmuxRun t("", "--permission ask", "", options);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; }, kLong)) << t.screen();
  ASSERT_TRUE(t.wait_for_text("effort: high", kLong)) << t.screen();

  type_line(t, "hold on");
  ASSERT_TRUE(t.wait_for([&] { return !accounts.first.requests().empty(); }, kLong)) << t.screen();
  type_line(t, "/model gamma@custom/second");
  const bool told =
      t.wait_for_text("the model will change after the turn: gamma@custom/second", kLong);
  released = true;
  ASSERT_TRUE(told) << t.screen();
  ASSERT_TRUE(t.wait_for_text("Alpha answers.", kLong)) << t.screen();
  ASSERT_TRUE(t.wait_for_text("gamma@custom/second · ready", kLong)) << t.screen();
  EXPECT_TRUE(t.wait_for_text("effort: medium", kLong)) << t.screen();

  type_line(t, "hi");
  ASSERT_TRUE(t.wait_for_text("Gamma answers.", kLong)) << t.screen();
  EXPECT_EQ(models_asked(accounts.first), "alpha;");
  EXPECT_EQ(models_asked(accounts.second), "gamma;");
  ASSERT_FALSE(accounts.second.requests().empty());
  EXPECT_EQ(accounts.second.requests()[0].header("x-api-key"), "k-second");
  test::quit(t);
}

// The lines one text has and the other lacks, each once per time it is
// missing: "-line" for the old text's, "+line" for the new text's.
std::string changed_lines(const std::string& before, const std::string& after) {
  auto lines = [](const std::string& t) {
    std::map<std::string, int> n;
    std::size_t at = 0;
    while (at < t.size()) {
      const std::size_t end = t.find('\n', at);
      n[t.substr(at, end == std::string::npos ? std::string::npos : end - at)]++;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return n;
  };
  auto a = lines(before), b = lines(after);
  std::string out;
  for (auto& [line, count] : a)
    for (int i = b.count(line) ? b[line] : 0; i < count; ++i) out += "-" + line + "\n";
  for (auto& [line, count] : b)
    for (int i = a.count(line) ? a[line] : 0; i < count; ++i) out += "+" + line + "\n";
  return out;
}

// The window's roles and settings, then F4, /theme and /follow-ups: each
// changes its own line of settings.toml and nothing else, and a private
// file stays private under umask 000.
TEST(InteractiveAccounts, RolesAndSettingsAreWrittenLineByLine) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  using std::chrono::seconds;
  TwoAccounts accounts;
  test::TmuxOptions options = accounts.options();
  options.prelude = "umask 000";
  options.config_files.back().second = "# mine\nsidebar = \"off\"\nfoo = 1\r\n[x]\ny = 2\n";
  TmuxRun t("", "--permission ask", "", options);
  const auto path = t.home().config_dir() / "settings.toml";
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; }, seconds(30))) << t.screen();
  std::string before = test::read_file(path);
  auto changed = [&] {
    std::string now = test::read_file(path);
    std::string diff = changed_lines(before, now);
    before = now;
    return diff;
  };

  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┌ settings ──────┬ Models", seconds(30))) << t.screen();
  t.send_keys("-l beta");
  ASSERT_TRUE(t.wait_for_text("2/5 models", seconds(30))) << t.screen();
  t.send_keys("C-o");
  ASSERT_TRUE(t.wait_for_text("Models · * unsaved", seconds(30))) << t.screen();
  EXPECT_NE(t.screen().find("◆*"), std::string::npos) << t.screen();
  t.send_keys("C-s");
  ASSERT_TRUE(t.wait_for_text("written into settings.toml: ◆ beta@custom/first", seconds(30)))
      << t.screen();
  EXPECT_EQ(changed(), "+default = \"beta@custom/first\"\n");

  t.send_keys("Tab Tab Tab Tab Tab");
  ASSERT_TRUE(t.wait_for_text("┬ Session", seconds(30))) << t.screen();
  t.send_keys("Down Down Down Down Down Right");
  t.send_keys("-l abc");
  t.send_keys("Enter");
  // The refusal stands under the value in the card, wrapped to its width.
  ASSERT_TRUE(t.wait_for_text("not a time: type 300, 5m, 1h, or off for", seconds(30)))
      << t.screen();
  t.send_keys("C-u");
  t.send_keys("-l 1.5h");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Command time limit   ↻ 90 min *", seconds(30))) << t.screen();
  // The card gives the keys back, then the window closes.
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("› Command time limit", seconds(30))) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();
  // Ctrl+S on the main screen writes what the window left unsaved.
  t.send_keys("C-s");
  ASSERT_TRUE(t.wait_for([&] { return test::read_file(path).find("5400") != std::string::npos; },
                         seconds(30)));
  EXPECT_EQ(changed(), "+bash_timeout = 5400\n");

  t.send_keys("F4");
  ASSERT_TRUE(t.wait_for_text("sidebar shown in full: written into settings.toml", seconds(30)))
      << t.screen();
  EXPECT_EQ(changed(), "-sidebar = \"off\"\n");
  type_line(t, "/theme nord");
  ASSERT_TRUE(t.wait_for_text("theme nord: written into settings.toml", seconds(30))) << t.screen();
  EXPECT_EQ(changed(), "+theme = \"nord\"\n");
  type_line(t, "/follow-ups off");
  ASSERT_TRUE(t.wait_for_text("follow-ups off: no next prompts from the next message · written",
                              seconds(30)))
      << t.screen();
  EXPECT_EQ(changed(), "+follow_ups = \"off\"\n");
  EXPECT_NE(before.find("foo = 1\r\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  test::quit(t);
}

// A setting changed from the interface is changed on the line where the
// person wrote it; every other line (comments, blanks, line ends, the order of
// keys and tables) stays byte for byte where it stood.
TEST(InteractiveAccounts, AChangedSettingStaysOnItsLineAndNoOtherLineMoves) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  using std::chrono::seconds;
  test::ScriptedHttpServer server;
  test::TmuxOptions options;
  options.settings =
      "# mine, in my order\n"
      "theme = \"dark\"\n"
      "\n"
      "foo = 1\r\n"
      "follow_ups = \"on\"  # the prompts under an answer\n"
      "sidebar = \"off\"\n"
      "[x]\n"
      "y = 2\n";
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "", options);
  const auto path = t.home().config_dir() / "settings.toml";
  ASSERT_TRUE(t.wait_for_text("· ready", seconds(30))) << t.screen();
  struct Case {
    std::string line;
    std::string said;
    std::string file;
  };
  const Case cases[] = {
      {"/theme nord", "theme nord: written into settings.toml",
       "# mine, in my order\ntheme = \"nord\"\n\nfoo = 1\r\n"
       "follow_ups = \"on\"  # the prompts under an answer\nsidebar = \"off\"\n[x]\ny = 2\n"},
      {"/follow-ups off", "follow-ups off: no next prompts from the next message",
       "# mine, in my order\ntheme = \"nord\"\n\nfoo = 1\r\n"
       "follow_ups = \"off\"  # the prompts under an answer\nsidebar = \"off\"\n[x]\ny = 2\n"},
      {"/theme dark", "theme dark: written into settings.toml",
       "# mine, in my order\ntheme = \"dark\"\n\nfoo = 1\r\n"
       "follow_ups = \"off\"  # the prompts under an answer\nsidebar = \"off\"\n[x]\ny = 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    type_line(t, c.line);
    ASSERT_TRUE(t.wait_for_text(c.said, seconds(30))) << t.screen();
    EXPECT_TRUE(t.wait_for([&] { return test::read_file(path) == c.file; }, seconds(10)))
        << test::read_file(path);
  }
  test::quit(t);
}

bool has(const std::string& body, std::string_view part) {
  return body.find(part) != std::string::npos;
}

test::ScriptedAnswer says(std::string text) {
  return test::event_stream_answer(test::anthropic_reply({{std::move(text), "", ""}}));
}

// The requests of `s` that hold `marker`, and whether each named the model.
bool asked_with(const test::ScriptedHttpServer& s, std::string_view marker,
                std::string_view model) {
  for (const auto& r : s.requests())
    if (has(r.body, marker) && has(r.body, std::string("\"model\":\"") + std::string(model) + "\""))
      return true;
  return false;
}

// The advisor, the checker and the suggester given to gamma in the window
// (Ctrl+K, Ctrl+A, Ctrl+E, saved with Ctrl+S) are asked from then on,
// without a restart: /ask, the check of a call in auto, the grey tail.
TEST(InteractiveAccounts, RolesGivenInTheWindowAreAskedAtOnce) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  using std::chrono::seconds;
  TwoAccounts accounts;
  accounts.first.set_handler([](const test::ReceivedRequest& r) {
    if (has(r.body, "tool_result")) return says(test::ultra_done("Cleaned."));
    return test::event_stream_answer(
        test::anthropic_calls({{R"({"command":"rm -rf build"})", "bash", "toolu_1"}}));
  });
  accounts.second.set_handler([](const test::ReceivedRequest& r) {
    if (has(r.body, "You are the permission checker"))
      return says(R"({"verdicts":[{"id":"c1","decision":"allow","reason":"a build"}]})");
    if (has(r.body, "You are the advisor")) return says("Gamma advises.");
    if (has(r.body, "You guess the next message")) return says("run the tests again");
    if (has(r.body, "You name coding sessions")) return says("Title: \"Build cleanup\"");
    return says("?");
  });
  TmuxRun t("", "--permission auto", "", accounts.options());
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; }, seconds(30))) << t.screen();
  test::type_line(t, "/ask anyone there");
  ASSERT_TRUE(t.wait_for_text("no advisor set", seconds(30))) << t.screen();

  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┌ settings ──────┬ Models", seconds(30))) << t.screen();
  t.send_keys("-l gam");
  ASSERT_TRUE(t.wait_for_text("1/5 models", seconds(30))) << t.screen();
  t.send_keys("C-k");
  t.send_keys("C-a");
  t.send_keys("C-e");
  ASSERT_TRUE(t.wait_for_text("◇√¶*", seconds(30))) << t.screen();
  t.send_keys("C-s");
  ASSERT_TRUE(t.wait_for(
      [&] {
        const std::string file = test::read_file(t.home().config_dir() / "settings.toml");
        return has(file, "advisor = \"gamma@custom/second\"") &&
               has(file, "checker = \"gamma@custom/second\"") &&
               has(file, "suggestions = \"gamma@custom/second\"");
      },
      seconds(30)))
      << test::read_file(t.home().config_dir() / "settings.toml");
  t.send_keys("F3");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();

  test::type_line(t, "/ask what now");
  ASSERT_TRUE(t.wait_for_text("Gamma advises.", seconds(30))) << t.screen();
  EXPECT_TRUE(asked_with(accounts.second, "You are the advisor", "gamma"));
  test::type_line(t, "clean the build");
  ASSERT_TRUE(t.wait_for_text("Cleaned.", seconds(30))) << t.screen();
  EXPECT_TRUE(asked_with(accounts.second, "You are the permission checker", "gamma"));
  EXPECT_TRUE(t.wait_for_text("run the tests again", seconds(30))) << t.screen();
  EXPECT_TRUE(asked_with(accounts.second, "You guess the next message", "gamma"));
  test::quit(t);
}

// A history past 20,000 input tokens: opening the window warns that another
// model starts without the cache.
TEST(InteractiveAccounts, ALongHistoryIsWarnedOfWhenTheWindowOpens) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  using std::chrono::seconds;
  TwoAccounts accounts;
  std::string reply = test::anthropic_reply({{test::ultra_done("Read it all."), "", ""}});
  const std::string small = R"("input_tokens":10)";
  reply.replace(reply.find(small), small.size(), R"("input_tokens":20500)");
  accounts.first.push(test::event_stream_answer(reply));
  TmuxRun t("", "--permission ask", "", accounts.options());
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; }, seconds(30))) << t.screen();
  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┌ settings ──────┬ Models", seconds(30))) << t.screen();
  t.send_keys("F3");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();
  EXPECT_EQ(t.screen().find("the history is ≈"), std::string::npos) << t.screen();
  test::type_line(t, "read the whole tree");
  ASSERT_TRUE(t.wait_for_text("Read it all.", seconds(30))) << t.screen();
  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┌ settings ──────┬ Models", seconds(30))) << t.screen();
  t.send_keys("F3");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();
  EXPECT_TRUE(
      t.wait_for_text("the history is ≈ 21 thousand input tokens: the first turn on "
                      "another model will run with no cache",
                      seconds(30)))
      << t.screen();
  test::quit(t);
}

// After a turn of 20,000 input tokens and more, each road of the person's own
// switch says that the first turn on the new model has no cache: /model
// NAME@ACCOUNT, /model NAME, F2 back to the model before.
TEST(InteractiveAccounts, EverySwitchAfterALongHistoryNamesTheColdCache) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  using std::chrono::seconds;
  TwoAccounts accounts;
  auto long_reply = [](const std::string& text, const std::string& tokens) {
    std::string reply = test::anthropic_reply({{test::ultra_done(text), "", ""}});
    const std::string small = R"("input_tokens":10)";
    return test::event_stream_answer(
        reply.replace(reply.find(small), small.size(), R"("input_tokens":)" + tokens));
  };
  accounts.first.push(long_reply("Alpha read.", "20500"));
  accounts.second.push(long_reply("Gamma read.", "30500"));
  accounts.first.push(long_reply("Alpha again.", "40500"));
  TmuxRun t("", "--permission ask", "", accounts.options());
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; }, seconds(30))) << t.screen();
  const std::string cold = " thousand input tokens: the first turn on a new model";
  type_line(t, "read the tree");
  ASSERT_TRUE(t.wait_for_text("Alpha read.", seconds(30))) << t.screen();
  type_line(t, "/model gamma@custom/second");
  EXPECT_TRUE(t.wait_for_text("the model is now gamma@custom/second", seconds(30))) << t.screen();
  EXPECT_TRUE(t.wait_for_text("the history is ≈ 21" + cold)) << t.screen();
  type_line(t, "read more");
  ASSERT_TRUE(t.wait_for_text("Gamma read.", seconds(30))) << t.screen();
  type_line(t, "/model alpha");
  EXPECT_TRUE(t.wait_for_text("the model is now alpha@custom/first", seconds(30))) << t.screen();
  EXPECT_TRUE(t.wait_for_text("the history is ≈ 31" + cold)) << t.screen();
  EXPECT_EQ(t.screen().find("the first turn on another model"), std::string::npos)
      << "the window /model looked into was never shown: its warning is not said\n"
      << t.screen();
  type_line(t, "and more");
  ASSERT_TRUE(t.wait_for_text("Alpha again.", seconds(30))) << t.screen();
  t.send_keys("F2");
  EXPECT_TRUE(t.wait_for_text("the history is ≈ 41" + cold, seconds(30))) << t.screen();
  EXPECT_TRUE(t.wait_for_text("gamma@custom/second · ready")) << t.screen();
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
  EXPECT_TRUE(t.wait_for_text("┌ settings ──────┬ Models")) << t.screen();
  t.tmux("resize-window -t 0 -x 31");
  EXPECT_TRUE(t.wait_for_text("models: make the window larger")) << t.screen();
  EXPECT_EQ(t.screen().find("┌"), std::string::npos) << t.screen();
  // Only Esc is taken there: Ctrl+D does not get past the window to quit.
  t.send_keys("C-d");
  t.send_keys("Escape");
  EXPECT_TRUE(test::gone(t, "models: make the window")) << t.screen();
  EXPECT_EQ(t.modes(), "111") << t.screen();
  test::quit(t);
}

// The screen line that names the model (the status line).
std::string line_with(const std::string& screen, std::string_view needle) {
  const std::size_t at = screen.find(needle);
  if (at == std::string::npos) return {};
  const std::size_t start = screen.rfind('\n', at);
  const std::size_t end = screen.find('\n', at);
  return screen.substr(start == std::string::npos ? 0 : start + 1,
                       end == std::string::npos ? std::string::npos : end - start - 1);
}

// Ctrl+F on a model whose fast modes the catalogue does not know yet: the
// catalogue is asked, and once it answers the tier is chosen, written into
// settings.toml as one line, shown on the status line and carried by the next
// request. A model the catalogue gives no fast mode says so.
TEST(InteractiveAccounts, CtrlFAsksTheCatalogueAndWritesTheSpeedTier) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  const auto kLong = std::chrono::seconds(30);
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest& r) {
    if (r.method == "GET")
      return test::http_answer(
          200,
          "{\"data\":[{\"id\":\"claude-opus-4-8\",\"service_tiers\":[{\"id\":\"priority\"}]},"
          "{\"id\":\"plain\"}]}",
          {{"content-type", "application/json"}});
    return test::event_stream_answer(
        test::anthropic_reply({{test::ultra_done("Fast answers."), "", ""}}));
  });
  test::TmuxOptions o;
  o.model_args = "--model claude-opus-4-8@custom/first";
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  o.config_files = {{"auth.json", "{\"providers\":{" + provider("custom/first", server) + "}}"},
                    {"models.toml", "[\"custom/first\"]\nupdated = " + std::to_string(now) +
                                        "\nmodels = [\"claude-opus-4-8\", \"plain\"]\n"},
                    {"settings.toml", "sidebar = \"off\"\n# mine\n"}};
  TmuxRun t("", "--permission ask", "", o);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; }, kLong)) << t.screen();

  t.send_keys("C-f");
  ASSERT_TRUE(t.wait_for(
      [&] {
        return t.file("config/vexmoor/settings.toml").find("service_tier") != std::string::npos;
      },
      kLong))
      << t.screen();
  EXPECT_EQ(t.file("config/vexmoor/settings.toml"),
            "sidebar = \"off\"\nservice_tier = \"priority\"\n# mine\n");
  EXPECT_TRUE(t.wait_for(
      [&] {
        const std::string status = line_with(t.screen(), "claude-opus-4-8@custom/first · ready");
        return status.find("fast") != std::string::npos;
      },
      kLong))
      << t.screen();
  type_line(t, "hi");
  ASSERT_TRUE(t.wait_for_text("Fast answers.", kLong)) << t.screen();
  std::string asked;
  for (const auto& r : server.requests())
    if (r.method == "POST") asked = r.body;
  EXPECT_NE(asked.find("\"speed\":\"fast\""), std::string::npos) << asked;

  type_line(t, "/model plain@custom/first");
  ASSERT_TRUE(t.wait_for_text("plain@custom/first · ready", kLong)) << t.screen();
  t.send_keys("C-f");
  EXPECT_TRUE(t.wait_for_text("this model has no fast modes", kLong)) << t.screen();
  // Once for each model: the catalogue was asked, not guessed.
  std::size_t lists = 0;
  for (const auto& r : server.requests()) lists += r.method == "GET";
  EXPECT_EQ(lists, 2u);
  test::quit(t);
}

// Models ends with the rows every listing keeps (every account's usage, a new
// account); a filter that matches nothing leaves the selection on its
// "nothing" row; Accounts finds an account by the own name [names] gives it.
TEST(InteractiveAccounts, TheTailRowsTheEmptyFilterAndOwnNames) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TwoAccounts accounts;
  test::TmuxOptions options = accounts.options();
  options.config_files.back().second =
      "sidebar = \"off\"\n[names]\n\"custom/second\" = \"Robin\"\n";
  TmuxRun t("", "--permission ask", "", options);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();

  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("+ Add an account")) << t.screen();
  const std::string models = t.screen();
  const std::size_t usage = models.find("↻ Ask every account's usage");
  ASSERT_NE(usage, std::string::npos) << models;
  EXPECT_LT(models.find("gamma"), usage) << models;
  EXPECT_LT(usage, models.find("+ Add an account")) << models;

  t.send_keys("-l zzz-9");
  ASSERT_TRUE(t.wait_for_text("› nothing of that name")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("↑↓ move · Enter use · → card · Esc clears")) << t.screen();
  EXPECT_NE(t.screen().find("+ zzz-9 on Robin"), std::string::npos) << t.screen();

  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "⊙ zzz-9")) << t.screen();
  t.send_keys("Tab");
  ASSERT_TRUE(t.wait_for_text("┬ Accounts")) << t.screen();
  t.send_keys("-l robin");
  // The count's total may hold an account of the environment besides the two.
  ASSERT_TRUE(t.wait_for_text("›   custom/second")) << t.screen();
  EXPECT_NE(t.screen().find("accounts │"), std::string::npos) << t.screen();
  EXPECT_NE(t.screen().find(" 1/"), std::string::npos) << t.screen();
  EXPECT_EQ(t.screen().find("● custom/first"), std::string::npos) << t.screen();
  test::quit(t);
}

// Inside WSL the window offers the import of Windows' keys and roles; F8 runs
// it as an account change and tells its answer. Here no Windows drive is
// mounted, so the answer is the sentence that none was found.
TEST(InteractiveAccounts, FEightImportsFromTheOtherSide) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  // Never near a real Windows profile: its keys are the person's.
  const std::string mounts = test::read_file("/proc/self/mounts");
  if (std::filesystem::exists("/mnt/c") || mounts.find(" drvfs ") != std::string::npos ||
      mounts.find(" 9p ") != std::string::npos)
    GTEST_SKIP() << "a Windows drive is mounted here";
  TwoAccounts accounts;
  TmuxRun t("", "--permission ask", "WSL_DISTRO_NAME=Test", accounts.options());
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┬ Models")) << t.screen();
  t.send_keys("Tab");
  ASSERT_TRUE(t.wait_for_text("┬ Accounts")) << t.screen();
  t.send_keys("End");
  ASSERT_TRUE(t.wait_for_text("› ⇄ Import from Windows")) << t.screen();
  EXPECT_NE(t.screen().find("F8 │"), std::string::npos) << t.screen();
  t.send_keys("F8");
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("no %APPDATA%\\vexmoor with auth.json", std::chrono::seconds(30)))
      << t.screen();
  test::quit(t);
}

// A model picked with /model is the one the next run of the account starts with: it stands
// first in the account's list in auth.json, and a model no list knew is marked in models.toml.
TEST(InteractiveAccounts, APickIsRememberedForTheNextRun) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest&) {
    return test::event_stream_answer(
        test::anthropic_reply({{test::ultra_done("Mock answers."), "", ""}}));
  });
  test::TmuxOptions options;
  options.model_args = "--model m-a@custom/mock";
  options.config_files = {
      {"auth.json", "{\"providers\":{" + provider("custom/mock", server) + "}}"}};
  TmuxRun t("", "--permission ask", "", options);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  type_line(t, "/model m-b@custom/mock");
  ASSERT_TRUE(t.wait_for_text("m-b@custom/mock · ready")) << t.screen();
  type_line(t, "hi");
  ASSERT_TRUE(t.wait_for_text("Mock answers.")) << t.screen();
  EXPECT_EQ(models_asked(server), "m-b;");
  test::quit(t);

  const std::string auth = test::read_file(t.home().config_dir() / "auth.json");
  EXPECT_NE(auth.find("\"models\":[\"m-b\"]"), std::string::npos) << auth;
  EXPECT_NE(auth.find("\"key\":\"k-mock\""), std::string::npos) << auth;
  struct stat st {};
  ASSERT_EQ(::stat((t.home().config_dir() / "auth.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string catalog = test::read_file(t.home().config_dir() / "models.toml");
  EXPECT_NE(catalog.find("[\"custom/mock\"]"), std::string::npos) << catalog;
  EXPECT_NE(catalog.find("\"m-b\""), std::string::npos) << catalog;

  const auto next = test::run_command(
      "cd " + test::shell_quoted(t.project().string()) + " && " + test::home_env_words(t.home()) +
      " " + test::shell_quoted(test::program_path()) + " --model @custom/mock -p hi 2>&1");
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_NE(next.out.find("Mock answers."), std::string::npos) << next.out;
  EXPECT_EQ(models_asked(server), "m-b;m-b;");
}

// A run on an account named by its provider alone (the key from the environment): F3 lists the
// session's model on the `anthropic/env` account and marks it, and keeps the ring's member
// written `…@anthropic`.
TEST(InteractiveAccounts, F3MarksTheModelOfAnAccountNamedByItsProviderAlone) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer run;  // stands behind --url; the window asks nothing of it
  test::TmuxOptions options;
  options.model_args = "--model beta@anthropic";
  options.settings = "sidebar = \"off\"\nrotation = [\"ringed@anthropic\"]\n";
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  options.config_files = {{"models.toml", "[\"anthropic/env\"]\nupdated = " + std::to_string(now) +
                                              "\nmodels = [\"claude-opus-5\"]\n"}};
  TmuxRun t(run.url("/v1/messages"), "--permission ask", "", options);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┌ settings")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("● beta")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("ringed")) << t.screen();
  EXPECT_NE(t.screen().find("claude-opus-5"), std::string::npos) << t.screen();
  test::press_escape(t);
  test::quit(t);
}

// The session's account signed out in another shell: the next turn says a sign-in is needed,
// and nothing waits for a network that was never at fault.
TEST(InteractiveAccounts, ASignOutElsewhereAsksForASignIn) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer own;
  own.set_handler([](const test::ReceivedRequest& r) {
    if (r.target.starts_with("/v1/models"))
      return test::http_answer(200, R"({"data":[{"id":"claude-x"}],"has_more":false})");
    return test::event_stream_answer(
        test::anthropic_reply({{test::ultra_done("First answer."), "", ""}}));
  });
  test::TmuxOptions options;
  options.model_args = "--model claude-x@anthropic/a1";
  options.anthropic_key = false;
  options.config_files = {
      {"auth.json", R"({"providers":{"anthropic/a1":{"type":"api-key","key":"k-a1","base":")" +
                        own.url("") + R"("}}})"}};
  TmuxRun t("", "--permission ask", "", options);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  type_line(t, "hello");
  ASSERT_TRUE(t.wait_for_text("First answer.")) << t.screen();
  const auto out = test::run_command("'" + test::program_path() + "' logout anthropic/a1 2>&1");
  ASSERT_EQ(out.status, 0) << out.out;
  type_line(t, "again");
  EXPECT_TRUE(t.wait_for_text("the account needs a sign-in")) << t.screen();
  const std::string screen = t.screen();
  EXPECT_EQ(screen.find("unreachable"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("waiting for the network"), std::string::npos) << screen;
  std::size_t turns = 0;
  for (const auto& r : own.requests()) turns += r.target == "/v1/messages";
  EXPECT_EQ(turns, 1u);
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
