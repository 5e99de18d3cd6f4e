// The setting sections of the accounts window and the main screen's setting
// words, end to end: the real program in tmux, a settings.toml of the
// person's own, and what each key leaves in that file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::shell_quoted;

constexpr auto kWait = 30s;

// The lines `diff` finds between two texts, as "<" and ">" lines.
std::string changed_lines(const std::string& before, const std::string& after) {
  test::TempDir dir;
  test::write_file(dir.path() / "a", before);
  test::write_file(dir.path() / "b", after);
  const auto r = test::run_command("diff " + shell_quoted((dir.path() / "a").string()) + " " +
                                   shell_quoted((dir.path() / "b").string()) + " | grep '^[<>]'");
  return r.out;
}

mode_t mode_of(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(InteractiveSettingKeys, CardKeysTheSearchChainAndMainScreenWrites) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TmuxOptions options;
  options.columns = 120;
  options.settings = "# mine\nsidebar = \"off\"\nfoo = 1\n";
  test::TmuxRun t(server.url("/v1/messages"), "--permission ask", {}, options);
  const fs::path file = t.home().config_dir() / "settings.toml";
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; }, kWait)) << t.screen();

  // Session: Right on a switch gives the card the keys, and Enter there flips it.
  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┬ Models", kWait)) << t.screen();
  t.send_keys("Tab Tab Tab Tab Tab");
  ASSERT_TRUE(t.wait_for_text("┬ Session", kWait)) << t.screen();
  t.send_keys("Down Down");  // Model asks questions
  t.send_keys("Right");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Model asks questions ⏻ [ ] off *", kWait)) << t.screen();

  // Integrations: the search chain is typed in the card; a refusal stands under the value.
  t.send_keys("Tab Tab");
  ASSERT_TRUE(t.wait_for_text("┬ Integrations", kWait)) << t.screen();
  t.send_keys("Down Down Down Down Down");  // Search chain
  ASSERT_TRUE(t.wait_for_text("Search chain         ⏻ auto · default", kWait)) << t.screen();
  t.send_keys("Right");
  t.send_keys("-l " + shell_quoted("[brave]"));
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("type auto, off or a TOML array", kWait)) << t.screen();
  t.send_keys("C-u");
  t.send_keys("-l " + shell_quoted("[\"brave\"]"));
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Search chain         ⏻ [\"brave\"] *", kWait)) << t.screen();
  EXPECT_TRUE(t.wait_for_text("web settings changed — save, then restart this session", kWait))
      << t.screen();
  EXPECT_EQ(t.screen().find("type auto, off or a TOML array"), std::string::npos) << t.screen();

  t.send_keys("C-s");
  ASSERT_TRUE(
      t.wait_for([&] { return test::read_file(file).find("search") != std::string::npos; }, kWait))
      << test::read_file(file);
  const auto python = test::run_command(
      "python3 -c " +
      shell_quoted("import sys, tomllib\nd = tomllib.load(open(sys.argv[1], 'rb'))\n"
                   "print(d['search'], d['questions'], d['foo'])") +
      " " + shell_quoted(file.string()));
  EXPECT_EQ(python.status, 0);
  EXPECT_EQ(python.out, "['brave'] off 1\n");
  EXPECT_EQ(mode_of(file), 0600u);

  // Esc gives the rows the keys back, a second Esc closes the window.
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("› Search chain", kWait)) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "┬ Integrations")) << t.screen();

  // The main screen's words: one line each, the file's mode kept.
  std::string before = test::read_file(file);
  test::type_line(t, "/peers off");
  ASSERT_TRUE(t.wait_for([&] { return test::read_file(file) != before; }, kWait)) << t.screen();
  EXPECT_EQ(changed_lines(before, test::read_file(file)), "> peers = \"off\"\n");
  EXPECT_TRUE(t.wait_for_text("peers off: letters are held here", kWait)) << t.screen();

  before = test::read_file(file);
  test::type_line(t, "/index off");
  ASSERT_TRUE(t.wait_for([&] { return test::read_file(file) != before; }, kWait)) << t.screen();
  EXPECT_EQ(changed_lines(before, test::read_file(file)), "> index = \"off\"\n");
  EXPECT_TRUE(t.wait_for_text("code index off: written into settings.toml", kWait)) << t.screen();
  EXPECT_EQ(mode_of(file), 0600u);
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
