// Random files built from the grammar's own pieces: nothing crashes, and a
// rewrite keeps what the record says and changes nothing more when repeated.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/settings/check.h"
#include "core/settings/edit.h"
#include "core/settings/parse.h"
#include "core/settings/write.h"

namespace vx::core {
namespace VX_UNITY_ID {

std::string random_file(std::mt19937& rng) {
  static const char* const kKeys[] = {"effort",       "rotation",        "fallback", "search",
                                      "steps",        "theme",           "sidebar",  "shell",
                                      "jobs_keep",    "\"effort\"",      "unknown",  "default",
                                      "goal_dollars", "env_passthrough", ""};
  static const char* const kValues[] = {
      "high",     "\"max\"", "[\"a@openai\",", "\"b@openai\"]", "[]",  "ring",   "'x\\\\y'",
      "\"$2.5\"", "lots",    "\"brave\"",      "[\"exa\"]",     "90m", "\"open", "",
      "# c",      "1_000"};
  static const char* const kLines[] = {
      "[efforts]", "[windows]", "[names]", "[levels]", "[ship]", "[other]",        "# comment",
      "",          "  ",        "]",       "m = low",  "m = 5",  "openai = \"N\"", "x = \"a..b\""};
  std::string text;
  int lines = std::uniform_int_distribution<int>(0, 12)(rng);
  for (int i = 0; i < lines; ++i) {
    if (rng() % 3 == 0) {
      text += kLines[rng() % std::size(kLines)];
    } else {
      text += kKeys[rng() % std::size(kKeys)];
      text += rng() % 5 == 0 ? "" : " = ";
      text += kValues[rng() % std::size(kValues)];
    }
    text += rng() % 7 == 0 ? "\r\n" : "\n";
  }
  return text;
}

TEST(SettingsRandom, RewritesKeepTheRecordAndSettle) {
  std::mt19937 rng(20261213);
  int rewritten = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text = random_file(rng);
    SettingsLoad load = load_settings_checked(std::optional<std::string>(text));
    if (load.kind == SettingsLoadKind::Rejected) continue;  // never rewritten
    ++rewritten;
    Settings s = settings_parse(text);
    s.effort = ai::EffortLevel::Low;
    set_model_window(s, "w", 7);
    std::string once = settings_merge_text(text, s);
    std::string twice = settings_merge_text(once, s);
    EXPECT_EQ(twice, once) << "from:\n" << text;
    Settings back = settings_parse(once);
    std::string a, b;
    settings_write(a, back);
    settings_write(b, s);
    EXPECT_EQ(a, b) << "from:\n" << text << "\nto:\n" << once;
    EXPECT_EQ(back.windows, s.windows) << once;
  }
  EXPECT_GT(rewritten, 100);  // most files are not rejected, so the checks above ran
}

}  // namespace
}  // namespace vx::core
