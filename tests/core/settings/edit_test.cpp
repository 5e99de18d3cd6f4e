#include <gtest/gtest.h>

#include <functional>
#include <optional>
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
  std::string expected = before;
  expected.replace(expected.find("\"high\"   # keep"), 6, "\"low\"");
  EXPECT_EQ(after, expected);
  // Once the system sets a key whose line it could not read, its value replaces that one.
  std::string later = edit_text(after, [](Settings& s) { s.steps = 9; });
  expected.replace(expected.find("lots"), 4, "9");
  EXPECT_EQ(later, expected);
  // Editing nothing leaves the text as it was.
  EXPECT_EQ(edit_text(after, [](Settings&) {}), after);
}

// One edit per file: the expected text, and (unless the file was written
// unlike the writer would) the edit back to the file's own values gives the
// file again, byte for byte.
TEST(SettingsMergeText, OneEditChangesTheEditedKeyAndNothingElse) {
  struct Case {
    const char* what;
    std::string before;
    std::function<void(Settings&)> change;
    std::string after;
    bool reversible = true;
  };
  const auto effort = [](EffortLevel l) { return [l](Settings& s) { s.effort = l; }; };
  const auto steps = [](uint32_t n) { return [n](Settings& s) { s.steps = n; }; };
  const Case cases[] = {
      {"blank file gets a fresh render", " \n\t\n", steps(3),
       "# vexmoor: session settings\nsteps = 3\n", false},
      {"a byte that is not UTF-8 in a comment", "# caf\xe9 \xff\neffort = \"low\"\n",
       effort(EffortLevel::High), "# caf\xe9 \xff\neffort = \"high\"\n"},
      {"line feeds after carriage returns stay", "# a\r\nfoo = 1\r\nsteps = 2\r\n", steps(4),
       "# a\r\nfoo = 1\r\nsteps = 4\r\n"},
      {"a new key ends its line as the file does", "foo = 1\r\n", effort(EffortLevel::Max),
       "foo = 1\r\neffort = \"max\"\r\n"},
      {"a lone carriage return stays", "x = 1\r\r\nsteps = 2\r\n", steps(4),
       "x = 1\r\r\nsteps = 4\r\n"},
      {"the edited line keeps its comment and spacing", "# one\n  effort  =  \"high\"  # mine\n# two",
       effort(EffortLevel::Low), "# one\n  effort  =  \"low\"  # mine\n# two"},
      {"no final line feed: a new key goes last without one", "# one\nfoo = 1",
       effort(EffortLevel::Max), "# one\nfoo = 1\neffort = \"max\""},
      {"a key unset loses its line", "effort = \"high\"\nx = 1\n",
       effort(EffortLevel::None), "x = 1\n", false},
      {"an array over several lines of another key stays",
       "rotation = [\n  \"a@openai\",  # first\n  \"b@openai\"\n]\neffort = \"low\"\n",
       effort(EffortLevel::High),
       "rotation = [\n  \"a@openai\",  # first\n  \"b@openai\"\n]\neffort = \"high\"\n"},
      {"an array over several lines of the edited key becomes one line",
       "rotation = [\n  \"a@openai\",\n  \"b@openai\"\n]\nx = 1\n",
       [](Settings& s) { s.rotation = {"c@openai"}; }, "rotation = [\"c@openai\"]\nx = 1\n",
       false},
      {"empty strings the reader refuses stay", "effort = \"\"\ntheme = \"\"\nsteps = 2\n",
       steps(3), "effort = \"\"\ntheme = \"\"\nsteps = 3\n"},
      {"an empty string is replaced once the key is set", "effort = \"\"\nsteps = 2\n",
       effort(EffortLevel::High), "effort = \"high\"\nsteps = 2\n", false},
      {"inline tables stay", "x = { a = 1, b = \"#\" }\nsteps = 2 # n\n", steps(3),
       "x = { a = 1, b = \"#\" }\nsteps = 3 # n\n"},
      {"a quoted key is the person's", "\"effort\" = \"max\"\neffort = \"low\"\n",
       effort(EffortLevel::High), "\"effort\" = \"max\"\neffort = \"high\"\n"},
      {"a key of the same name in a later table stays; the new key goes before it",
       "# top\n[ship]\neffort = high\n", effort(EffortLevel::Low),
       "# top\neffort = \"low\"\n[ship]\neffort = high\n"},
      {"an entry in a later table", "x = 1\n[other]\ny = 2\n[efforts]\n# m\nm = \"low\"\n",
       [](Settings& s) { set_model_effort(s, "m", EffortLevel::Max); },
       "x = 1\n[other]\ny = 2\n[efforts]\n# m\nm = \"max\"\n"},
      {"a new entry goes after its section's last entry",
       "[windows]\n\"a\" = 5\n# end of windows\n[names]\n", 
       [](Settings& s) { set_model_window(s, "b", 7); },
       "[windows]\n\"a\" = 5\n\"b\" = 7\n# end of windows\n[names]\n"},
      {"a table the file lacks is appended as the writer writes it", "foo = 1\n",
       [](Settings& s) { set_model_window(s, "m", 5); },
       "foo = 1\n"
       "\n# the context window per model in tokens, as named by `/context window`\n[windows]\n"
       "\"m\" = 5\n"},
      {"a name removed", "[names]\n\"openai\" = \"Mine\"\n\"xai\" = \"X\"\n",
       [](Settings& s) { set_account_name(s, "xai", std::nullopt); },
       "[names]\n\"openai\" = \"Mine\"\n"},
      {"repeats of the edited key go", "effort = low\nx = 1\neffort = high\n",
       effort(EffortLevel::Max), "effort = \"max\"\nx = 1\n", false},
      {"a file the edit does not change stays as written", "effort   =   high\n#x\n",
       [](Settings&) {}, "effort   =   high\n#x\n"},
  };
  for (const Case& c : cases) {
    std::string after = edit_text(c.before, c.change);
    EXPECT_EQ(after, c.after) << c.what;
    if (c.reversible) {
      EXPECT_EQ(settings_merge_text(after, settings_parse(c.before)), c.before) << c.what;
    }
  }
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
