#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/settings/edit.h"
#include "core/settings/parse.h"
#include "core/settings/write.h"

namespace vx::core {
namespace VX_UNITY_ID {

using ai::EffortLevel;

// The text after an edit of one record: parse, change, rewrite.
std::string edit_text(const std::string& text, const std::function<void(Settings&)>& change) {
  Settings s = settings_parse(text);
  change(s);
  return settings_merge_text(text, s);
}

TEST(SettingsMergeText, KeepsThePersonsLinesByteForByteExceptTheEditedKey) {
  const std::string before =
      "# my settings, do not touch\n"
      "\n"
      "# effort first\n"
      "effort = \"high\"   # keep me high\n"
      "unknown_key = 'kept as is'   \n"
      "permission = \"ask\"\n"
      "shell = '/bin/zsh'  # never written by the system\n"
      "memory_recall = 7\n"
      "steps = lots   # a value the reader cannot understand\n"
      "\"effort\" = quoted key\n"
      "# trailing comment\n"
      "[levels]\n"
      "m = \"low..high\"\n"
      "effort = \"max\"\n"
      "[ship]\n"
      "deploy = \"make ship\"\n"
      "[my.own]\n"
      "x = 1\n";
  std::string after = edit_text(before, [](Settings& s) { s.effort = EffortLevel::Low; });
  EXPECT_EQ(after,
            "# my settings, do not touch\n"
            "\n"
            "# effort first\n"
            "effort = \"low\"\n"
            "permission = \"ask\"\n"
            "unknown_key = 'kept as is'   \n"
            "shell = '/bin/zsh'  # never written by the system\n"
            "memory_recall = 7\n"
            "steps = lots   # a value the reader cannot understand\n"
            "\"effort\" = quoted key\n"
            "# trailing comment\n"
            "[levels]\n"
            "m = \"low..high\"\n"
            "effort = \"max\"\n"
            "[ship]\n"
            "deploy = \"make ship\"\n"
            "[my.own]\n"
            "x = 1\n");
  // Once the system sets a key whose line it could not read, its value replaces that line.
  std::string later = edit_text(after, [](Settings& s) { s.steps = 9; });
  EXPECT_EQ(later.find("lots"), std::string::npos);
  EXPECT_NE(later.find("permission = \"ask\"\nsteps = 9\n"), std::string::npos) << later;
  // Editing nothing leaves the text as it was.
  EXPECT_EQ(edit_text(after, [](Settings&) {}), after);
}

TEST(SettingsMergeText, Cases) {
  struct Case {
    const char* what;
    std::string before;
    std::function<void(Settings&)> change;
    std::string after;
  };
  const Case cases[] = {
      {"blank file gets a fresh render", " \n\t\n", [](Settings& s) { s.steps = 3; },
       "# vexmoor: session settings\nsteps = 3\n"},
      {"comments and an unknown key get the block after them", "# one\nfoo = 1\n# two",
       [](Settings& s) {
         s.effort = EffortLevel::Max;
         s.windows = {{"m", 5}};
       },
       "# one\nfoo = 1\n# two\neffort = \"max\"\n"
       "\n# the context window per model in tokens, as named by `/context window`\n[windows]\n"
       "\"m\" = 5\n"},
      {"efforts header first", "[efforts]\n# mine\n\"a\" = \"low\"\nb = fast\nc = fast\n",
       [](Settings& s) {
         s.effort = EffortLevel::High;
         set_model_effort(s, "a", EffortLevel::Max);
         set_model_effort(s, "c", EffortLevel::Low);
       },
       "effort = \"high\"\n[efforts]\n\"a\" = \"max\"\n\"c\" = \"low\"\n# mine\nb = fast\n"},
      {"multi-line rotation replaced whole",
       "rotation = [\n  \"a@openai\",\n  \"b@openai\"\n]\nx = 1\n",
       [](Settings& s) { s.rotation = {"c@openai"}; }, "rotation = [\"c@openai\"]\nx = 1\n"},
      {"multi-line rotation emptied", "rotation = [\n  \"a@openai\",\n]\nx = 1\n",
       [](Settings& s) { s.rotation.clear(); }, "x = 1\n"},
      {"multi-line search kept whole when unreadable",
       "search = [\n  \"brave\",\n  \"bad one\" ]\nx = 1\n", [](Settings&) {},
       "search = [\n  \"brave\",\n  \"bad one\" ]\nx = 1\n"},
      {"multi-line search dropped whole when read",
       "search = [\n  \"brave\", # b\n  \"exa\" ]\nx = 1\n",
       [](Settings& s) { s.search.items = {"exa"}; }, "search = [\"exa\"]\nx = 1\n"},
      {"two effort lines become one", "effort = low\nx = 1\neffort = high\n", [](Settings&) {},
       "effort = \"high\"\nx = 1\n"},
      {"effort inside a section is not managed", "[ship]\neffort = high\n",
       [](Settings& s) { s.effort = EffortLevel::Low; },
       "effort = \"low\"\n[ship]\neffort = high\n"},
      {"carriage returns become line feeds", "# a\r\nfoo = 1\r\nsteps = 2",
       [](Settings& s) { s.steps = 4; }, "# a\nfoo = 1\nsteps = 4\n"},
      {"windows and names entries are rewritten after their headers",
       "[windows]\nm = 100\nn = lots\n[names]\nopenai = \"Old\"\nx = unquoted\n",
       [](Settings& s) {
         set_model_window(s, "m", 200);
         set_account_name(s, "openai", "New");
       },
       "[windows]\n\"m\" = 200\nn = lots\n[names]\n\"openai\" = \"New\"\nx = unquoted\n"},
      {"a second header of a table gets no entries", "[efforts]\n[efforts]\na = low\n",
       [](Settings&) {}, "[efforts]\n\"a\" = \"low\"\n[efforts]\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(edit_text(c.before, c.change), c.after) << c.what;
}

TEST(SettingsMergeChanges, CarriesOnlyWhatTheEditChanged) {
  Settings base = settings_parse(
      "effort = high\nsteps = 5\n[efforts]\na = low\nb = low\n[windows]\nm = 100\n[names]\n"
      "openai = \"Work\"\n");
  Settings target = settings_parse(
      "effort = max\nsteps = 7\ntheme = dark\nshell = '/bin/sh'\n[efforts]\na = low\nb = high\n"
      "c = max\n[windows]\nm = 100\n[names]\nopenai = \"Work\"\n");
  Settings untouched = target;
  merge_settings_changes(target, base, base);
  EXPECT_EQ(target, untouched);

  Settings edited = base;
  edited.effort.reset();
  edited.shell = "/bin/zsh";  // never merged
  remove_model_effort(edited, "a");
  set_model_effort(edited, "d", EffortLevel::Max);
  set_model_window(edited, "m", std::nullopt);
  set_model_window(edited, "n", 7);
  set_account_name(edited, "openai", "Büro");
  merge_settings_changes(target, edited, base);
  EXPECT_FALSE(target.effort);
  EXPECT_EQ(target.steps, 7u);
  EXPECT_EQ(target.theme, "dark");
  EXPECT_EQ(target.shell, "/bin/sh");
  EXPECT_EQ(target.efforts,
            (std::vector<EffortEntry>{
                {"b", EffortLevel::High}, {"c", EffortLevel::Max}, {"d", EffortLevel::Max}}));
  EXPECT_EQ(target.windows, (std::vector<WindowEntry>{{"n", 7}}));
  EXPECT_EQ(target.names, (std::vector<NameEntry>{{"openai", "Büro"}}));
}

}  // namespace
}  // namespace vx::core
