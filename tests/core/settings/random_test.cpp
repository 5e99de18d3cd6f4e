// Random files built from the grammar's own pieces: nothing crashes, and a
// rewrite keeps what the record says and changes nothing more when repeated.
// Random valid files as a person might keep them: an edit and the edit back
// give the file again, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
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

template <typename T>
const T& pick(std::mt19937& rng, std::initializer_list<T> items) {
  return items.begin()[rng() % items.size()];
}

// A file of keys written as the writer writes their values, among comments,
// blank lines, keys and sections the system does not manage, arrays over
// several lines, bytes that are not UTF-8, and any line end.
std::string valid_file(std::mt19937& rng) {
  using S = std::string;
  const S eol = pick<S>(rng, {"\n", "\r\n"});
  std::vector<S> top = {
      "effort = \"" + pick<S>(rng, {"low", "medium", "high", "max"}) + "\"",
      "permission = \"" + pick<S>(rng, {"ask", "auto", "yolo"}) + "\"",
      "steps = " + std::to_string(rng() % 90 + 1),
      "bell = \"" + pick<S>(rng, {"on", "off"}) + "\"",
      "jobs_keep = \"90m\"",
      pick<S>(rng, {"rotation = [\"a@openai\", \"b@openai\"]",
                    "rotation = [" + eol + "  \"a@openai\",  # first" + eol + "  \"b@openai\"" +
                        eol + "]"}),
      "shell = '/bin/zsh'",
      "env_passthrough = [\"A\", \"B\"]",
      "custom = { a = 1, b = \"#\" }",
      "\"steps\" = 4",
      "list = [" + eol + "  1," + eol + "  2" + eol + "]",
  };
  std::shuffle(top.begin(), top.end(), rng);
  top.resize(rng() % top.size());
  std::vector<S> sections = {
      "[levels]" + eol + "m = \"low..high\"",
      "[ship]" + eol + "deploy = \"make ship\"",
      "[other]" + eol + "effort = \"low\"",
      "[efforts]" + eol + "\"m1\" = \"high\"" + eol + "# mine" + eol + "m2 = \"low\"",
      "[windows]" + eol + "\"m1\" = 1000",
      "[names]" + eol + "\"openai\" = \"Work\"",
  };
  std::shuffle(sections.begin(), sections.end(), rng);
  sections.resize(rng() % sections.size());
  const auto filler = [&] {
    return pick<S>(rng, {"", "   ", "# note", "# caf\xc3\xa9", "# caf\xe9 \xff", "# a = b",
                         "\t# [not a header]"});
  };
  std::string text;
  const auto line = [&](const std::string& l) {
    text += l;
    text += rng() % 10 == 0 ? "\r" + eol : eol;
  };
  for (const S& l : top) {
    if (rng() % 3 == 0) line(filler());
    line(pick<S>(rng, {"", "  "}) + l + pick<S>(rng, {"", "  # why", " "}));
  }
  for (const S& l : sections) {
    if (rng() % 2 == 0) line(filler());
    line(l);
  }
  if (text.empty() || rng() % 3 == 0) line(filler() + "# end");
  if (rng() % 4 == 0) text.resize(text.size() - eol.size());  // no final line end
  return text;
}

// One setting set to a value: changed where the file has it, added where not.
void random_edit(std::mt19937& rng, Settings& s) {
  const auto level = [&] {
    return pick(rng, {ai::EffortLevel::Low, ai::EffortLevel::Medium, ai::EffortLevel::High,
                      ai::EffortLevel::Max});
  };
  switch (rng() % 7) {
    case 0:
      s.effort = level();
      break;
    case 1:
      s.steps = static_cast<uint32_t>(rng() % 200 + 1);
      break;
    case 2:
      s.bell = rng() % 2 == 0;
      break;
    case 3:
      s.permission = pick(rng, {PermissionMode::Ask, PermissionMode::Auto, PermissionMode::Yolo});
      break;
    case 4:
      set_model_effort(s, pick<std::string>(rng, {"m1", "m2", "m3"}), level());
      break;
    case 5:
      set_model_window(s, pick<std::string>(rng, {"m1", "m3"}), rng() % 5000 + 1);
      break;
    default:
      set_account_name(s, pick<std::string>(rng, {"openai", "xai"}),
                       pick<std::string>(rng, {"Work", "Home"}));
      break;
  }
}

// The record's tables in one order, so that two records compare by content.
std::string sorted_render(Settings s) {
  std::ranges::sort(s.efforts, {}, &EffortEntry::model);
  std::ranges::sort(s.windows, {}, &WindowEntry::model);
  std::ranges::sort(s.names, {}, &NameEntry::account);
  return settings_render(s);
}

TEST(SettingsRandom, AnEditAndItsReverseGiveTheFileBack) {
  std::mt19937 rng(20261214);
  int changed = 0;
  for (int round = 0; round < 400; ++round) {
    const std::string text = valid_file(rng);
    ASSERT_FALSE(check_settings_syntax(text).has_value()) << text;
    const Settings file = settings_parse(text);
    EXPECT_EQ(settings_merge_text(text, file), text);
    Settings s = file;
    random_edit(rng, s);
    const std::string once = settings_merge_text(text, s);
    changed += once != text;
    EXPECT_EQ(sorted_render(settings_parse(once)), sorted_render(s))
        << "from:\n" << text << "\nto:\n" << once;
    EXPECT_EQ(settings_merge_text(once, file), text) << "from:\n" << text << "\nto:\n" << once;
  }
  EXPECT_GT(changed, 200);  // most edits changed the file, so the reverse was tried
}

}  // namespace
}  // namespace vx::core
