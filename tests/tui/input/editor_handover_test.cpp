// Ctrl+G's pieces that need no terminal: which editor runs, where its file
// goes and how it is made, and what comes back.
#include "tui/input/editor_handover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/temp_home.h"
#include "tui/app/app.h"

namespace vx::tui {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

platform::Environment env_of(const std::vector<std::pair<std::string, std::string>>& vars) {
  platform::Environment env;
  for (const auto& [name, value] : vars) env.set(name, value);
  return env;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(EditorHandover, TheEditorIsVisualThenEditorThenVi) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> vars;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {{}, {"vi"}},
      {{{"VISUAL", "   "}}, {"vi"}},
      {{{"VISUAL", " \t "}, {"EDITOR", "nano"}}, {"nano"}},
      {{{"EDITOR", "code -w"}}, {"code", "-w"}},
      {{{"VISUAL", "emacs  -nw"}, {"EDITOR", "nano"}}, {"emacs", "-nw"}},
      {{{"EDITOR", "ed\xff"}}, {"ed\xEF\xBF\xBD"}},
  };
  for (const Case& c : cases) EXPECT_EQ(editor_command_words(env_of(c.vars)), c.words);
}

TEST(EditorHandover, TheFileIsPrivateAndReadBackWithoutLinks) {
  test::TempHome home;  // its runtime directory takes the file
  test::TempDir base;
  auto made = make_editor_file("hello\n");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->dir.parent_path(), home.runtime_dir() / "vexmoor" / "editor");
  EXPECT_EQ(mode_of(made->dir), 0700u);
  EXPECT_EQ(mode_of(made->file), 0600u);
  EXPECT_TRUE(made->file.filename().string().ends_with("-input.md"));
  EXPECT_EQ(read_editor_file(made->file).value_or("?"), "hello\n");

  // Swapped for a link, then for a directory: neither is read.
  fs::remove(made->file);
  fs::create_symlink(base.path() / "elsewhere", made->file);
  test::write_file(base.path() / "elsewhere", "secret");
  EXPECT_FALSE(read_editor_file(made->file));
  fs::remove(made->file);
  fs::create_directory(made->file);
  EXPECT_FALSE(read_editor_file(made->file));
  remove_editor_file(*made);
  EXPECT_FALSE(fs::exists(made->dir));
  EXPECT_TRUE(fs::exists(base.path() / "elsewhere"));
}

// A runtime directory that is named but not there is not made: the file
// goes to the temporary directory.
TEST(EditorHandover, AMissingRuntimeDirectoryLeavesTheFileToTheTemporaryOne) {
  test::TempHome home;
  fs::remove_all(home.runtime_dir());
  auto made = make_editor_file("draft");
  ASSERT_TRUE(made) << made.error();
  EXPECT_FALSE(fs::exists(home.runtime_dir()));
  EXPECT_EQ(made->dir.parent_path(), fs::temp_directory_path());
  EXPECT_EQ(mode_of(made->dir), 0700u);
  EXPECT_EQ(read_editor_file(made->file).value_or("?"), "draft");
  remove_editor_file(*made);
  EXPECT_FALSE(fs::exists(made->dir));
}

TEST(EditorHandover, OneLineEndComesOff) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\n", "a"},           {"a\r\n", "a"}, {"a\r", "a"}, {"a\n\n", "a\n"},
      {"a\r\n\r\n", "a\r\n"}, {"a", "a"},     {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(without_last_line_end(in), out) << in;
}

// Ctrl+G, by either keyboard protocol, hands the loop the whole line.
TEST(EditorHandover, CtrlGAsksForTheEditorWithTheLine) {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  App app = new_app(AppOptions{}, lookup);
  const platform::MonoTime t0{std::chrono::seconds(1000)};
  (void)handle_event(app, InputBytes{"abc"}, t0);
  for (const char* key : {"\x07", "\x1b[103;5u"}) {
    AppAction a = handle_event(app, InputBytes{key}, t0);
    ASSERT_TRUE(std::holds_alternative<ActOpenInEditor>(a));
    EXPECT_EQ(std::get<ActOpenInEditor>(a).text, "abc");
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
