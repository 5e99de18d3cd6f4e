#include "core/settings/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

using ai::EffortLevel;

SettingsLoad load_text(const std::string& text) {
  return load_settings_checked(std::optional<std::string>(text));
}

// The whole message of each problem of a checked load, with its further count.
std::vector<std::string> messages(const SettingsLoad& load) {
  std::vector<std::string> out;
  for (size_t i = 0; i < load.problems.size(); ++i)
    out.push_back(format_settings_problem(load.problems[i], load.problems.size() - i - 1));
  return out;
}

TEST(SettingsCheck, BrokenSyntaxRejectsTheFileWithItsFirstProblem) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"steps = 1\nrotation = [\"a@openai\",\n\"b@openai\"\neffort = high\n",
       "settings.toml: line 2: an array is not closed by ] — keeping the previous settings"},
      {"[efforts\nm = high",
       "settings.toml: line 1: [efforts — the section is not closed — keeping the previous "
       "settings"},
      {"effort",
       "settings.toml: line 1: «effort» is not a key = value line — keeping the "
       "previous settings"},
      {"= high", "settings.toml: line 1: «= high» has no key — keeping the previous settings"},
      {"# c\neffort =   # nothing\n",
       "settings.toml: line 2: effort has no value — keeping the previous settings"},
      {"theme = \"dark",
       "settings.toml: line 1: the string of theme is not closed — keeping the "
       "previous settings"},
      {"shell = 'x",
       "settings.toml: line 1: the string of shell is not closed — keeping the "
       "previous settings"},
      {"a_very_long_line_without_any_equals_sign_in_it_at_all_really",
       "settings.toml: line 1: «a_very_long_line_without_any_equals_sign» is not a key = value "
       "line — keeping the previous settings"},
  };
  for (const Case& c : cases) {
    SettingsLoad load = load_text(c.text);
    ASSERT_EQ(load.kind, SettingsLoadKind::Rejected) << c.text;
    ASSERT_EQ(load.problems.size(), 1u);
    EXPECT_EQ(format_settings_problem(load.problems[0], 0), c.message);
  }
}

TEST(SettingsCheck, UnacceptedValuesAreReportedInLineOrder) {
  SettingsLoad load = load_text(
      "# head\n"
      "steps = 5\n"
      "effort = \"fast\"\n"
      "unknown_key = whatever\n"
      "rotation = [\"bad one\",\n"
      "  \"x y\"]\n"
      "sidebar = full\n"
      "sidebar = sideways\n"
      "theme = \"Dark\"\n"
      "fetch_fallback = scrapy\n"
      "search = [\"nosuch\"]\n"
      "effort = \"\"\n"
      "checker_effort = auto\n"
      "memory_recall = 123456789012345678901234567890123456789012345678901234567890\n"
      "[efforts]\n"
      "m = fast\n"
      "n@x = high\n"
      "# comment = in a section\n"
      "[windows]\n"
      "m = 0\n"
      "n = lots\n"
      "[names]\n"
      "openai = Work\n"
      "[levels]\n"
      "m = \"high..low\"\n"
      "[ship]\n"
      "deploy = 'unclosed'\n"
      "[elsewhere]\n"
      "effort = fast\n");
  ASSERT_EQ(load.kind, SettingsLoadKind::Loaded);
  EXPECT_EQ(load.settings.steps, 5u);
  EXPECT_FALSE(load.settings.effort);
  EXPECT_EQ(messages(load),
            (std::vector<std::string>{
                "settings.toml: line 3: «fast» is not a value of effort — effort is left as it "
                "was (and 10 more lines)",
                "settings.toml: line 8: «sideways» is not a value of sidebar — sidebar is left as "
                "it was (and 9 more lines)",
                "settings.toml: line 9: «Dark» is not a value of theme — theme is left as it was "
                "(and 8 more lines)",
                "settings.toml: line 10: «scrapy» is not a value of fetch_fallback — "
                "fetch_fallback is left as it was (and 7 more lines)",
                "settings.toml: line 11: «[\"nosuch\"]» is not a value of search — search is left "
                "as it was (and 6 more lines)",
                "settings.toml: line 14: «1234567890123456789012345678901234567890» is not a "
                "value of memory_recall — memory_recall is left as it was (and 5 more lines)",
                "settings.toml: line 16: «m = fast» is not a thinking level — the entry is left "
                "as it was (and 4 more lines)",
                "settings.toml: line 17: «n@x = high» is not a thinking level — the entry is left "
                "as it was (and 3 more lines)",
                "settings.toml: line 21: «n = lots» is not a window in tokens — the entry is left "
                "as it was (and 2 more lines)",
                "settings.toml: line 23: «openai = Work» is not an account's name — the entry is "
                "left as it was (and 1 more line)",
                "settings.toml: line 25: «m = \"high..low\"» is not a ladder of levels "
                "(\"low..max\" or \"off,low,high\") — the entry is left as it was",
            }));
  EXPECT_EQ(load.problems[0].key, "effort");
  EXPECT_EQ(load.problems[6].kind, SettingsProblemKind::Efforts);
  EXPECT_EQ(load.problems[6].key, "m");
  EXPECT_EQ(load.problems[8].kind, SettingsProblemKind::Windows);
}

TEST(SettingsCheck, MultiLineSearchIsCheckedAsOneLineNumberedByItsFirst) {
  SettingsLoad load = load_text(
      "steps = 1\nsearch = [\n  \"brave\",\n  \"bad engine\" ]\nx = 1\n"
      "effort = fast\n");
  ASSERT_EQ(load.kind, SettingsLoadKind::Loaded);
  ASSERT_EQ(load.problems.size(), 2u);
  EXPECT_EQ(load.problems[0].line, 2u);
  EXPECT_EQ(load.problems[0].key, "search");
  EXPECT_EQ(load.problems[1].line, 6u);
}

TEST(SettingsCheck, ReadingTheFile) {
  vx::test::TempDir dir;
  EXPECT_EQ(load_settings_checked(settings_read_file(dir.path())).kind, SettingsLoadKind::Missing);
  EXPECT_EQ(load_settings(std::nullopt), Settings{});
  EXPECT_EQ(settings_read_text(dir.path()), "");

  vx::test::write_file(dir.path() / "settings.toml", "effort = \"max\"\n");
  EXPECT_EQ(load_settings(dir.path()).effort, EffortLevel::Max);
  SettingsLoad ok = load_settings_checked(settings_read_file(dir.path()));
  EXPECT_EQ(ok.kind, SettingsLoadKind::Loaded);
  EXPECT_TRUE(ok.problems.empty());

  vx::test::write_file(dir.path() / "settings.toml", "effort = \"max\xff\"\n");
  EXPECT_EQ(load_settings(dir.path()), Settings{});
  SettingsLoad bad = load_settings_checked(settings_read_file(dir.path()));
  ASSERT_EQ(bad.kind, SettingsLoadKind::Rejected);
  EXPECT_EQ(bad.problems[0].line, 0u);
  std::string message = format_settings_problem(bad.problems[0], 0);
  EXPECT_TRUE(message.starts_with("settings.toml: /")) << message;
  EXPECT_TRUE(message.ends_with(" is not valid UTF-8 text — keeping the previous settings"))
      << message;

  // A pipe or a huge file in its place is refused at once, as an unreadable file is.
  const std::filesystem::path file = dir.path() / "settings.toml";
  std::filesystem::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(load_settings(dir.path()), Settings{});
  SettingsLoad pipe = load_settings_checked(settings_read_file(dir.path()));
  ASSERT_EQ(pipe.kind, SettingsLoadKind::Rejected);
  EXPECT_EQ(format_settings_problem(pipe.problems[0], 0),
            "settings.toml: cannot read " + file.string() +
                ": it is not a regular file (a pipe, a device or a socket) — keeping the previous "
                "settings");
  std::filesystem::remove(file);
  vx::test::write_file(file, "");
  std::filesystem::resize_file(file, std::uintmax_t{20} << 30);
  EXPECT_EQ(load_settings(dir.path()), Settings{});
  SettingsLoad huge = load_settings_checked(settings_read_file(dir.path()));
  ASSERT_EQ(huge.kind, SettingsLoadKind::Rejected);
  EXPECT_EQ(huge.problems[0].text, "cannot read " + file.string() +
                                       ": it is larger than 4 MiB, the most this file may hold");
}

// What a run says at its start of the file it took leniently: a value left unset, a table
// line left out, a broken file read as far as it can be, an unreadable one not at all.
TEST(SettingsCheck, TheStartNoticeSaysWhatTheRunLeftOut) {
  struct Case {
    std::optional<std::string> text;  // none: no file
    std::optional<std::string> notice;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"effort = \"max\"\n", std::nullopt},
      {"default = 42\nsteps = x\n",
       "settings.toml: line 1: «42» is not a value of default — default is left unset (and 1 "
       "more line)"},
      {"[efforts]\nm = fast\n",
       "settings.toml: line 2: «m = fast» is not a thinking level — the entry is left out"},
      {"theme = \"dark",
       "settings.toml: line 1: the string of theme is not closed — the file is read as far as it "
       "can be"},
  };
  for (const Case& c : cases) {
    vx::test::TempDir dir;
    if (c.text) vx::test::write_file(dir.path() / "settings.toml", *c.text);
    EXPECT_EQ(settings_start_notice(dir.path()), c.notice) << c.text.value_or("(no file)");
  }
  EXPECT_EQ(settings_start_notice(std::nullopt), std::nullopt);
  vx::test::TempDir dir;
  vx::test::write_file(dir.path() / "settings.toml", "effort = \"max\xff\"\n");
  const std::string unreadable = settings_start_notice(dir.path()).value_or("");
  EXPECT_TRUE(
      unreadable.ends_with(" is not valid UTF-8 text — the session starts with the defaults"))
      << unreadable;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
