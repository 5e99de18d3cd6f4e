#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/settings/check.h"
#include "core/settings/edit.h"
#include "core/settings/parse.h"
#include "platform/files.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using ai::EffortLevel;
using vx::test::read_file;
using vx::test::write_file;

SettingsEdit set_effort(EffortLevel level) {
  return [level](Settings& s) {
    s.effort = level;
    return true;
  };
}

TEST(SettingsUpdate, EditKeepsThePersonsFileExceptTheEditedKey) {
  vx::test::TempDir home;
  fs::path dir = home.path() / "config" / "vexmoor";  // created by the update
  ASSERT_TRUE(update_settings_file(dir, set_effort(EffortLevel::Low)).has_value());
  EXPECT_EQ(read_file(dir / "settings.toml"), "# vexmoor: session settings\neffort = \"low\"\n");

  const std::string mine =
      "# mine\nfoo = [1, 2]   # unknown\neffort = \"low\" # was low\nshell = 'zsh'\n"
      "[levels]\nm = \"low..max\"\n[x]\ny = 2\n";
  write_file(dir / "settings.toml", mine);
  auto r = update_settings_file(dir, set_effort(EffortLevel::Max));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, SettingsWriteOutcome::Written);
  std::string expected = mine;
  expected.replace(expected.find("\"low\" # was low"), 5, "\"max\"");
  EXPECT_EQ(read_file(dir / "settings.toml"), expected);
  // No temporary file is left beside it.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(SettingsUpdate, NothingToWriteLeavesTheFileAlone) {
  vx::test::TempDir dir;
  const std::string text = "effort   =   high\n";  // formatted unlike the writer
  write_file(dir.path() / "settings.toml", text);
  auto same = update_settings_file(dir.path(), set_effort(EffortLevel::High));
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, SettingsWriteOutcome::Unchanged);
  auto declined = update_settings_file(dir.path(), [](Settings& s) {
    s.effort = EffortLevel::Low;
    return false;
  });
  ASSERT_TRUE(declined.has_value());
  EXPECT_EQ(*declined, SettingsWriteOutcome::Unchanged);
  EXPECT_EQ(read_file(dir.path() / "settings.toml"), text);
}

TEST(SettingsUpdate, RefusesAFileWithBrokenSyntax) {
  vx::test::TempDir dir;
  const std::string text = "# c\nrotation = [\"a@openai\",\n";
  write_file(dir.path() / "settings.toml", text);
  auto r = update_settings_file(dir.path(), set_effort(EffortLevel::Low));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, SettingsWriteErrorKind::Syntax);
  EXPECT_EQ(r.error().message,
            "settings.toml: line 2: an array is not closed by ] — keeping the previous settings — "
            "fix the file and try again");
  EXPECT_EQ(read_file(dir.path() / "settings.toml"), text);
}

// A value the reader does not accept is no syntax problem: its line stays as
// the person wrote it while another key is written, and goes once the system
// writes a value of its own for that key.
TEST(SettingsUpdate, ABadValueStaysUntilItsKeyIsWritten) {
  vx::test::TempDir dir;
  const fs::path file = dir.path() / "settings.toml";
  write_file(file, "# mine\nsidebar = \"sideways\"\nbash_timeout = \"abc\"\n");
  auto theme = update_settings_file(dir.path(), [](Settings& s) {
    s.theme = "nord";
    return true;
  });
  ASSERT_TRUE(theme.has_value()) << theme.error().message;
  EXPECT_EQ(*theme, SettingsWriteOutcome::Written);
  EXPECT_EQ(read_file(file),
            "# mine\nsidebar = \"sideways\"\nbash_timeout = \"abc\"\ntheme = \"nord\"\n");
  auto sidebar = update_settings_file(dir.path(), [](Settings& s) {
    s.sidebar = SidebarMode::Off;
    return true;
  });
  ASSERT_TRUE(sidebar.has_value()) << sidebar.error().message;
  EXPECT_EQ(read_file(file),
            "# mine\nsidebar = \"off\"\nbash_timeout = \"abc\"\ntheme = \"nord\"\n");
}

TEST(SettingsUpdate, RefusesAFileThatIsNotText) {
  vx::test::TempDir dir;
  const fs::path file = dir.path() / "settings.toml";
  const std::string text = "# caf\xe9: one Latin-1 byte\neffort = \"low\"\n";
  write_file(file, text);
  auto r = update_settings_file(dir.path(), set_effort(EffortLevel::High));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, SettingsWriteErrorKind::Unreadable);
  EXPECT_EQ(r.error().message, file.string() +
                                   " is not valid UTF-8 text — it is left as it is; fix or move "
                                   "it and try again");
  EXPECT_EQ(read_file(file), text);
  // Nor is one that cannot be read taken for an empty one.
  fs::remove(file);
  fs::create_directory(file);
  auto unread = update_settings_file(dir.path(), set_effort(EffortLevel::High));
  ASSERT_FALSE(unread.has_value());
  EXPECT_EQ(unread.error().kind, SettingsWriteErrorKind::Unreadable);
  EXPECT_TRUE(unread.error().message.starts_with("cannot read " + file.string()))
      << unread.error().message;
  EXPECT_TRUE(fs::is_directory(file));
}

TEST(SettingsUpdate, GivesUpWhenAnotherProgramKeepsChangingTheFile) {
  vx::test::TempDir dir;
  fs::path file = dir.path() / "settings.toml";
  write_file(file, "# start\n");
  int rounds = 0;
  auto r = update_settings_file(dir.path(), [&](Settings& s) {
    // An editor that takes no lock writes between the read and the rename.
    write_file(file, "# editor " + std::to_string(++rounds) + "\n");
    s.effort = EffortLevel::Low;
    return true;
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, SettingsWriteErrorKind::KeepsChanging);
  EXPECT_EQ(r.error().message, "settings.toml keeps changing under another program: try again");
  EXPECT_EQ(rounds, 5);
  EXPECT_EQ(read_file(file), "# editor 5\n");
}

TEST(SettingsUpdate, WaitsForTheDirectoryLockThenReportsBusy) {
  vx::test::TempDir dir;
  auto held = platform::open_lock_file(dir.path(), "test", std::chrono::seconds(0));
  ASSERT_TRUE(held.has_value());
  auto r = update_settings_file(dir.path(), set_effort(EffortLevel::Low));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, SettingsWriteErrorKind::Busy);
  EXPECT_EQ(r.error().message, "settings.toml is being written by another vexmoor: try again");
  EXPECT_FALSE(fs::exists(dir.path() / "settings.toml"));
}

TEST(SettingsUpdate, WritesThroughASymbolicLink) {
  vx::test::TempDir dir;
  write_file(dir.path() / "real" / "s.toml", "# real\n");
  fs::create_directories(dir.path() / "cfg");
  fs::create_symlink("../real/s.toml", dir.path() / "cfg" / "settings.toml");
  ASSERT_TRUE(update_settings_file(dir.path() / "cfg", set_effort(EffortLevel::High)));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "cfg" / "settings.toml"));
  EXPECT_EQ(read_file(dir.path() / "real" / "s.toml"), "# real\neffort = \"high\"\n");
}

TEST(SettingsUpdate, ConcurrentProcessesLoseNoEdit) {
  vx::test::TempDir dir;
  const std::string head = "# shared by two writers\nunknown = 'stays'\n";
  write_file(dir.path() / "settings.toml", head);
  constexpr int kWriters = 2;
  constexpr int kEdits = 25;
  pid_t children[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    children[w] = ::fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      int status = 0;
      for (int i = 0; i < kEdits; ++i) {
        std::string model = "w" + std::to_string(w) + "-" + std::to_string(i);
        // A busy lock is the person's "try again": only a reported success
        // must never be lost, however long the other writer holds the lock.
        std::expected<SettingsWriteOutcome, SettingsWriteError> r;
        do {
          r = update_settings_file(dir.path(), [&](Settings& s) {
            set_model_window(s, model, static_cast<uint64_t>(i + 1));
            return true;
          });
        } while (!r && r.error().kind == SettingsWriteErrorKind::Busy);
        if (!r) status = 1;
      }
      ::_exit(status);
    }
  }
  for (pid_t child : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string text = read_file(dir.path() / "settings.toml");
  EXPECT_TRUE(text.starts_with(head)) << text;
  Settings s = settings_parse(text);
  ASSERT_EQ(s.windows.size(), static_cast<size_t>(kWriters * kEdits)) << text;
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kEdits; ++i) {
      std::string model = "w" + std::to_string(w) + "-" + std::to_string(i);
      auto it = std::find_if(s.windows.begin(), s.windows.end(),
                             [&](const WindowEntry& e) { return e.model == model; });
      ASSERT_NE(it, s.windows.end()) << model;
      EXPECT_EQ(it->tokens, static_cast<uint64_t>(i + 1));
    }
}

}  // namespace
}  // namespace vx::core
