// The main screen and what changes beside it, end to end: the real program
// in tmux against the scripted provider on 127.0.0.1, in a temporary git
// project with a temporary home. settings.toml edited by another program,
// the checker's domains left unchecked for the project, and Ctrl+G's editor.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;
using test::have_tmux;
using test::TmuxRun;
namespace fs = std::filesystem;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Another program's write: the whole text at once, as editors save.
void replace_settings(const TmuxRun& t, const std::string& text) {
  const fs::path file = t.home().config_dir() / "settings.toml";
  test::write_file(file.string() + ".new", text);
  fs::rename(file.string() + ".new", file);
}

TEST(InteractiveOutsideEdits, SettingsChangedOutsideAreFollowedOrAnnounced) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  std::string file = "sidebar = \"off\"\n";

  // A mode less strict than the session's is not followed.
  replace_settings(t, file + "permission = \"yolo\"\n");
  ASSERT_TRUE(
      t.wait_for_text("permissions yolo were chosen outside this session; this one "
                      "stays in ask — /permissions yolo to follow"))
      << t.screen();

  // The session's own write reads back silently; a stricter mode chosen
  // outside is followed.
  test::type_line(t, "/permissions auto");
  ASSERT_TRUE(t.wait_for_text("permissions auto")) << t.screen();
  ASSERT_TRUE(t.wait_for([&] {
    return test::read_file(t.home().config_dir() / "settings.toml").find("permission = \"auto\"") !=
           std::string::npos;
  }));
  replace_settings(t, file + "permission = \"ask\"\n");
  ASSERT_TRUE(t.wait_for_text("permissions: ask — chosen outside this session")) << t.screen();
  EXPECT_EQ(count_of(t.screen(), "chosen outside this session"), 2u) << t.screen();
  file += "permission = \"ask\"\n";

  // A key read only at the start names itself; one the session follows
  // brings the flash.
  replace_settings(t, file + "peers = \"off\"\nbell = \"off\"\n");
  ASSERT_TRUE(
      t.wait_for_text("settings.toml: peers changed — in force after a restart of this session"))
      << t.screen();
  EXPECT_TRUE(
      t.wait_for_text("settings.toml was changed outside this session: the session follows it"))
      << t.screen();
  file += "peers = \"off\"\nbell = \"off\"\n";

  // A line that cannot be taken: its problem once, also when the file
  // changes again with the line still there (and where it was).
  const std::string windows = "[windows]\nclaude-x = lots\n";
  replace_settings(t, file + windows);
  ASSERT_TRUE(t.wait_for_text("settings.toml: line 6")) << t.screen();
  file.replace(file.find("bell = \"off\""), 12, "steps = 12");
  replace_settings(t, file + windows);
  ASSERT_TRUE(t.wait_for_text("settings.toml: steps changed")) << t.screen();
  EXPECT_EQ(count_of(t.screen(), "settings.toml: line "), 1u) << t.screen();
  EXPECT_EQ(server.requests().size(), 0u);
  test::quit(t);
}

// A VEXMOOR_LANG that names no language leaves the choice to settings.toml, at start and
// when the file changes; the key table open on the screen follows the switch.
TEST(InteractiveOutsideEdits, TheLanguageFollowsTheFileAndTheKeyTableWithIt) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TmuxOptions options;
  options.settings = "sidebar = \"off\"\nlanguage = \"ru\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "VEXMOOR_LANG=de", options);
  ASSERT_TRUE(t.wait_for_text("· готов")) << t.screen();
  t.send_keys("F1");
  ASSERT_TRUE(t.wait_for_text("клавиши (F1 — эта таблица;")) << t.screen();
  replace_settings(t, "sidebar = \"off\"\nlanguage = \"en\"\n");
  ASSERT_TRUE(t.wait_for_text("keys (F1 — this table;")) << t.screen();
  t.send_keys("q");
  test::quit(t);
}

// The checker's answer lets every call through; the model asks for one
// command, then ends its turn.
test::ScriptedAnswer checked_call(const test::ReceivedRequest& r) {
  if (r.body.find("You are the permission checker") != std::string::npos)
    return test::event_stream_answer(test::anthropic_reply(
        {{R"({"verdicts":[{"id":"c1","decision":"allow","reason":"removes a build"}]})", "", ""}}));
  if (r.body.find("tool_result") != std::string::npos)
    return test::event_stream_answer(
        test::anthropic_reply({{test::ultra_done("Cleaned."), "", ""}}));
  return test::event_stream_answer(
      test::anthropic_calls({{R"({"command":"rm -rf build"})", "bash", "toolu_1"}}));
}

// Permissions, destruction, Enter: the project's section of the person's
// permissions.toml leaves it unchecked and the checker's next request no
// longer judges it; the first three domains cannot be unchecked.
TEST(InteractiveOutsideEdits, CheckerDomainsAreLeftUncheckedForTheProject) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler(checked_call);
  TmuxRun t(server.url("/v1/messages"), "--permission auto");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("Models")) << t.screen();
  for (int i = 0; i < 4; ++i) t.send_keys("Tab");
  ASSERT_TRUE(t.wait_for_text("[√] destruction")) << t.screen();
  // Past the two modes and the checker's row, then the three domains always checked.
  for (int i = 0; i < 6; ++i) t.send_keys("Down");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text(
      "unchecked in this project: destruction · written into your permissions.toml"))
      << t.screen();
  EXPECT_TRUE(t.wait_for_text("[ ] destruction")) << t.screen();
  const fs::path rules = t.home().config_dir() / "permissions.toml";
  const test::CommandResult read = test::run_command(
      "python3 -c 'import sys, tomllib; d = tomllib.load(open(sys.argv[1], \"rb\")); "
      "print([v.get(\"unchecked\") for v in d[\"project\"].values()])' " +
      test::shell_quoted(rules.string()) + " 2>&1");
  EXPECT_EQ(read.out, "[['destruction']]\n") << test::read_file(rules);
  for (int i = 0; i < 3; ++i) t.send_keys("Up");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("this domain is always checked: keys, the agent's own settings"))
      << t.screen();
  EXPECT_NE(t.screen().find("[√] exfiltration"), std::string::npos) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "[ ] destruction")) << t.screen();

  test::type_line(t, "clean the build");
  ASSERT_TRUE(t.wait_for_text("Cleaned.")) << t.screen();
  bool judged = false;
  for (const test::ReceivedRequest& r : server.requests()) {
    if (r.body.find("You are the permission checker") == std::string::npos) continue;
    judged = true;
    EXPECT_EQ(r.body.find("- destruction:"), std::string::npos);
    EXPECT_NE(r.body.find("switched these checks off for this project"), std::string::npos);
    EXPECT_NE(r.body.find("- security posture:"), std::string::npos);
  }
  EXPECT_TRUE(judged);
  test::quit(t);
}

// The editor's runtime directory as the session sees it: nothing of the
// editor's is left in it.
bool editor_files_left(const TmuxRun& t) {
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(t.home().runtime_dir(), ec))
    if (e.path().filename().string().ends_with("-input.md") ||
        e.path().parent_path().filename() == "editor")
      return true;
  return false;
}

TEST(InteractiveOutsideEdits, CtrlGEditsTheInputInTheEditor) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission ask",
            test::shell_quoted("EDITOR=sed -i s/foo/bar/") + " VISUAL=' '");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("-l 'say foo'");
  ASSERT_TRUE(t.wait_for_text("say foo")) << t.screen();
  t.send_keys("C-g");
  ASSERT_TRUE(t.wait_for_text("say bar")) << t.screen();
  EXPECT_EQ(t.screen().find("say foo"), std::string::npos) << t.screen();
  EXPECT_FALSE(editor_files_left(t));
  EXPECT_EQ(server.requests().size(), 0u);
  t.send_keys("C-c");  // the line is wiped, then Ctrl+D quits
  ASSERT_TRUE(test::gone(t, "say bar")) << t.screen();
  test::quit(t);
  // The pane's shell writes the exit status first, then the terminal's settings.
  ASSERT_TRUE(t.wait_for([&] { return t.file("stty.after").ends_with('\n'); }));
  EXPECT_EQ(t.file("stty.after"), t.file("stty.before"));
}

TEST(InteractiveOutsideEdits, AnEditorThatFailsLeavesTheInputAsItWas) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "EDITOR=false");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("-l 'keep me'");
  ASSERT_TRUE(t.wait_for_text("keep me")) << t.screen();
  t.send_keys("C-g");
  ASSERT_TRUE(
      t.wait_for_text("the editor: `false` ended with exit status: 1; the input is as it was"))
      << t.screen();
  EXPECT_NE(t.screen().find("keep me"), std::string::npos) << t.screen();
  EXPECT_FALSE(editor_files_left(t));
  t.send_keys("C-c");
  ASSERT_TRUE(test::gone(t, "keep me")) << t.screen();
  test::quit(t);
}

// The session is told of a runtime directory that is not there: Ctrl+G
// still edits, through the temporary directory, and makes no such directory.
TEST(InteractiveOutsideEdits, CtrlGWithoutTheRuntimeDirectoryUsesTheTemporaryOne) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TempDir tools;
  const fs::path gone = tools.path() / "run";
  const fs::path editor = tools.path() / "editor.sh";
  test::write_file(editor,
                   "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/file\"\n"
                   "sed -i s/foo/bar/ \"$1\"\n");
  fs::permissions(editor, fs::perms::owner_all);
  TmuxRun t(server.url("/v1/messages"), "--permission ask",
            "EDITOR=" + test::shell_quoted(editor.string()) +
                " XDG_RUNTIME_DIR=" + test::shell_quoted(gone.string()));
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("-l 'say foo'");
  ASSERT_TRUE(t.wait_for_text("say foo")) << t.screen();
  t.send_keys("C-g");
  ASSERT_TRUE(t.wait_for_text("say bar")) << t.screen();
  const fs::path file = test::read_file(tools.path() / "file");
  EXPECT_TRUE(file.filename().string().ends_with("-input.md")) << file;
  EXPECT_FALSE(file.string().starts_with(gone.string())) << file;
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_FALSE(fs::exists(file.parent_path())) << file;
  t.send_keys("C-c");
  ASSERT_TRUE(test::gone(t, "say bar")) << t.screen();
  test::quit(t);
}

// Without a configuration directory every setting the main screen writes
// stays in force for the session and says that it was not written.
TEST(InteractiveOutsideEdits, WithoutAConfigurationDirectoryEachWriteSaysSo) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TmuxOptions options;
  options.columns = 130;
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "-u HOME -u XDG_CONFIG_HOME", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  const fs::path settings = t.home().config_dir() / "settings.toml";
  const std::string before = test::read_file(settings);
  const std::string none = "there is no configuration directory (XDG_CONFIG_HOME, APPDATA or HOME)";
  const std::pair<std::string, std::string> writes[] = {
      {"F4", "sidebar hidden for this session, but not written: " + none},
      {"/theme light", "the theme is in force, but was not written: " + none},
      {"/follow-ups off",
       "follow-ups off: no next prompts from the next message, but not written: " + none},
  };
  for (const auto& [what, said] : writes) {
    if (what.starts_with("/"))
      test::type_line(t, what);
    else
      t.send_keys(what);
    // The notice may wrap after "there is no ".
    EXPECT_TRUE(t.wait_for_text(said.substr(0, said.find("configuration")))) << what << "\n"
                                                                             << t.screen();
  }
  EXPECT_EQ(test::read_file(settings), before);
  test::quit(t);
}

// An editor that records its arguments, the terminal it was given and the
// signals it got, and waits for the test's go-ahead; the second time it puts
// a link where the file was.
constexpr std::string_view kRecordingEditor = R"(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$@" > "$dir/args"
stty -g > "$dir/stty.editor"
trap 'echo INT >> "$dir/signals"' INT
echo started > "$dir/started"
while [ ! -e "$dir/go" ]; do sleep 0.05; done
rm -f "$dir/go" "$dir/started"
for file; do :; done
if [ -e "$dir/link" ]; then rm -f "$file"; ln -s /etc/hostname "$file"; else printf 'edited\r\n' > "$file"; fi
)";

TEST(InteractiveOutsideEdits, CtrlCInTheEditorIsTheEditorsAndALinkIsNotRead) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TempDir tools;
  const fs::path editor = tools.path() / "editor.sh";
  test::write_file(editor, kRecordingEditor);
  fs::permissions(editor, fs::perms::owner_all);
  // As an interactive shell runs it: Ctrl+C reaches the program's group,
  // not the shell's.
  test::TmuxOptions options;
  options.job_control = true;
  TmuxRun t(server.url("/v1/messages"), "--permission ask",
            test::shell_quoted("EDITOR=" + editor.string() + " -f"), options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("-l 'draft'");
  ASSERT_TRUE(t.wait_for_text("draft")) << t.screen();
  t.send_keys("C-g");
  ASSERT_TRUE(t.wait_for([&] { return fs::exists(tools.path() / "started"); }, 30s));
  t.send_keys("C-c");
  ASSERT_TRUE(
      t.wait_for([&] { return test::read_file(tools.path() / "signals") == "INT\n"; }, 30s));
  test::write_file(tools.path() / "go", "");
  ASSERT_TRUE(t.wait_for_text("edited")) << t.screen();
  EXPECT_FALSE(t.ended());
  EXPECT_EQ(test::read_file(tools.path() / "stty.editor"), t.file("stty.before"));
  const std::string args = test::read_file(tools.path() / "args");
  EXPECT_TRUE(args.starts_with("-f\n")) << args;
  EXPECT_NE(args.find("-input.md\n"), std::string::npos) << args;
  EXPECT_EQ(args.find((t.home().runtime_dir() / "vexmoor" / "editor").string()), 3u) << args;

  test::write_file(tools.path() / "link", "");
  t.send_keys("C-g");
  ASSERT_TRUE(t.wait_for([&] { return fs::exists(tools.path() / "started"); }, 30s));
  test::write_file(tools.path() / "go", "");
  ASSERT_TRUE(t.wait_for_text("the editor's file: ")) << t.screen();
  EXPECT_NE(t.screen().find("edited"), std::string::npos) << t.screen();
  EXPECT_FALSE(editor_files_left(t));
  EXPECT_EQ(server.requests().size(), 0u);
  t.send_keys("C-c");
  ASSERT_TRUE(test::gone(t, "edited")) << t.screen();
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
