#include "tui/render/theme.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/env.h"
#include "support/temp_home.h"

namespace vx::tui {
namespace VX_UNITY_ID {

// ESC shown as \e so that goldens and failure messages stay readable.
std::string visible(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\x1b') {
      out += "\\e";
    } else {
      out += c;
    }
  }
  return out;
}

std::string golden_diff(std::string_view name, std::string_view body) {
  const std::filesystem::path path =
      std::filesystem::path(VX_SOURCE_DIR) / "tests/fixtures/tui" / std::string(name);
  if (std::getenv("VX_UPDATE_GOLDEN")) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << body;
  }
  const std::string want = test::read_file(path);
  if (want == body) return {};
  return "differs from tests/fixtures/tui/" + std::string(name) +
         " (VX_UPDATE_GOLDEN=1 rewrites it):\n" + std::string(body);
}

TEST(ThemeToml, ValuesBecomeEscapes) {
  struct Case {
    std::string_view line, want;
  } cases[] = {
      {"heading = \"bold #1D63EF\"", "\x1b[1;38;2;29;99;239m"},
      {"added = #00ff00 on 22", "\x1b[38;2;0;255;0;48;5;22m"},
      {"error = on bright red", "\x1b[101m"},
      {"warn = bright yellow", "\x1b[93m"},
      {"dim = default", "\x1b[39m"},
      {"code = \"cyan\" # note", "\x1b[36m"},
      {"heading = bold red blue", "\x1b[1;34m"},
      {"heading = bold bold", "\x1b[1;1m"},
      {"prompt = bright #ff0000", "\x1b[38;2;255;0;0m"},
      {"selected = reverse underline on #0000ff +7", "\x1b[7;4;38;5;7;48;2;0;0;255m"},
      {"  effort\t=\t\"\"117\"\"  ", "\x1b[38;5;117m"},
      {"peer = on 3 italic", "\x1b[3;48;5;3m"},
      {"peer = #A0b1C2 # a colour, then a comment", "\x1b[38;2;160;177;194m"},
  };
  for (const auto& c : cases) {
    const auto got = read_theme_toml(c.line);
    ASSERT_TRUE(got) << c.line << ": " << got.error().text;
    ASSERT_EQ(got->size(), 1u) << c.line;
    EXPECT_EQ(visible((*got)[0].escape), visible(c.want)) << c.line;
  }
}

TEST(ThemeToml, FaultsNameTheLine) {
  struct Case {
    std::string_view text, fault;
  } cases[] = {
      {"text = \"\"", "line 1: colour `` not understood"},
      {"code = \"cy#an\"", "line 1: colour `cy#an` not understood"},
      {"# a comment\n\nHeading = red", "line 3: no such role `Heading`"},
      {"red", "line 1: expected `role = \"colour\"`"},
      {"code = cyan\r\nheading = \"#abc\"", "line 2: colour `#abc` not understood"},
      {"code = #abc # three digits are a comment", "line 1: colour `` not understood"},
      {"code = #12345g", "line 1: colour `` not understood"},
      {"code = bold#123456", "line 1: colour `bold#123456` not understood"},
      {"code = 256", "line 1: colour `256` not understood"},
      {"code = -1", "line 1: colour `-1` not understood"},
      {"code = on", "line 1: colour `on` not understood"},
      {"code = on bright", "line 1: colour `on bright` not understood"},
      {"code = bright bold", "line 1: colour `bright bold` not understood"},
      {"effort_low = red", "line 1: no such role `effort_low`"},
  };
  for (const auto& c : cases) {
    const auto got = read_theme_toml(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().text, c.fault) << c.text;
  }
}

TEST(ThemeToml, OverridesKeepFileOrderAndCommentsAndBlankLinesPass) {
  const auto got =
      read_theme_toml("# mine\r\ncode = red\n\n   \nselected = \"on 4\"  # blue\ncode = green");
  ASSERT_TRUE(got);
  const std::vector<ThemeOverride> want = {{StyleSlot::code, "\x1b[31m"},
                                           {StyleSlot::selected, "\x1b[48;5;4m"},
                                           {StyleSlot::code, "\x1b[32m"}};
  EXPECT_EQ(*got, want);
  EXPECT_EQ(read_theme_toml("")->size(), 0u);
}

TEST(ThemeChoice, ColorfgbgDecidesTheBackground) {
  struct Case {
    std::string_view value;
    bool light;
  } cases[] = {
      {"15;0", false},
      {"0;15", true},
      {"0;7", true},
      {"0;8", false},
      {"0;9", true},
      {"7", true},
      {"default;default", false},
      {"0;+12", true},
      {"0;", false},
      {"0;16", false},
      {"0;007", true},
      {"0;-7", false},
      {"15;0;7", true},
      {"", false},
      {"0;7 ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_theme(std::nullopt, false, std::nullopt, c.value).light, c.light) << c.value;
  }
  EXPECT_FALSE(choose_theme(std::nullopt, false, std::nullopt, std::nullopt).light);
}

TEST(ThemeChoice, NamesAndTheNoColourChoice) {
  EXPECT_EQ(choose_theme(std::nullopt, false, "nord", std::nullopt).name, ThemeName::Nord);
  EXPECT_EQ(choose_theme(std::nullopt, false, "Nord", std::nullopt).name, ThemeName::Auto);
  EXPECT_EQ(choose_theme(std::nullopt, false, "", std::nullopt).name, ThemeName::Auto);
  for (ThemeName n : kThemeNames) EXPECT_EQ(parse_theme_name(theme_name_text(n)), n);

  // NO_COLOR counts when present, whatever its value; nothing else is read then.
  test::TempDir dir;
  test::write_file(dir.path() / "vexmoor/theme.toml", "code = red\n");
  platform::PairListEnv env({{"NO_COLOR", ""},
                             {"XDG_CONFIG_HOME", dir.path().string()},
                             {"COLORFGBG", "0;15"},
                             {"COLORTERM", "truecolor"}});
  const ThemeChoice choice = choose_theme_from_env(env, "gruvbox");
  EXPECT_TRUE(choice.no_colour);
  EXPECT_TRUE(choice.overrides.empty());
  EXPECT_FALSE(choice.light);
  EXPECT_EQ(choice.name, ThemeName::Auto);
  const Theme theme = build_theme(choice);
  EXPECT_FALSE(theme.colours());
  for (const std::string& s : theme.styles) EXPECT_EQ(s, "");
  std::string row;
  push_styled("err\x1b[31m", StyleSlot::error, theme, row);
  EXPECT_EQ(row, "err^[[31m");
}

TEST(ThemeChoice, ThemeTomlFromTheConfigurationDirectory) {
  test::TempDir dir;
  const auto file = dir.path() / "vexmoor/theme.toml";
  platform::PairListEnv env({{"XDG_CONFIG_HOME", dir.path().string()},
                             {"HOME", (dir.path() / "elsewhere").string()},
                             {"COLORFGBG", "0;15"},
                             {"TERM", "xterm-256color"}});
  test::write_file(file, "code = red\nheading = bold #000000\n");
  ThemeChoice choice = choose_theme_from_env(env, "latte");
  EXPECT_EQ(choice.name, ThemeName::Latte);
  EXPECT_TRUE(choice.light);
  EXPECT_EQ(choice.depth, ColourDepth::Indexed256);
  ASSERT_EQ(choice.overrides.size(), 2u);
  EXPECT_EQ(choice.overrides[1].escape, "\x1b[1;38;2;0;0;0m");

  // A fault on the last line voids the lines before it too.
  test::write_file(file, "code = red\nheading = bold #000000\nwarn = purple\n");
  EXPECT_TRUE(choose_theme_from_env(env, std::nullopt).overrides.empty());
  // Text that is not UTF-8 is no theme file either.
  test::write_file(file, "code = red\n# caf\xe9\n");
  EXPECT_TRUE(choose_theme_from_env(env, std::nullopt).overrides.empty());
  // A directory in the file's place reads as missing.
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);
  EXPECT_TRUE(choose_theme_from_env(env, std::nullopt).overrides.empty());
}

TEST(ThemeChoice, ColourDepthFromTheEnvironment) {
  struct Case {
    std::vector<platform::EnvPair> env;
    ColourDepth want;
  } cases[] = {
      {{}, ColourDepth::Indexed256},
      {{{"COLORTERM", "truecolor"}, {"TERM", "linux"}}, ColourDepth::TrueColour},
      {{{"COLORTERM", "24bit"}}, ColourDepth::TrueColour},
      {{{"COLORTERM", "TrueColor"}, {"TERM", "vt100"}}, ColourDepth::Basic16},
      {{{"WT_SESSION", "x"}, {"TERM", "ansi"}}, ColourDepth::TrueColour},
      {{{"KITTY_WINDOW_ID", ""}, {"TERM", "ansi"}}, ColourDepth::Basic16},
      {{{"KONSOLE_VERSION", "220400"}}, ColourDepth::TrueColour},
      {{{"TERM_PROGRAM", "iTerm.app"}}, ColourDepth::TrueColour},
      {{{"TERM_PROGRAM", "Apple_Terminal"}}, ColourDepth::Indexed256},
      {{{"TERM", "xterm-kitty"}}, ColourDepth::TrueColour},
      {{{"TERM", "foot-extra"}}, ColourDepth::TrueColour},
      {{{"TERM", "xterm-direct"}}, ColourDepth::TrueColour},
      {{{"TERM", "xterm-16color"}}, ColourDepth::Basic16},
      {{{"TERM", "linux"}}, ColourDepth::Basic16},
      {{{"TERM", "Linux"}}, ColourDepth::Indexed256},
      {{{"TERM", "xterm-256color"}}, ColourDepth::Indexed256},
  };
  for (const auto& c : cases) {
    platform::PairListEnv env(c.env);
    EXPECT_EQ(detect_colour_depth(env), c.want) << (c.env.empty() ? "" : c.env.back().second);
  }
}

// Every palette at every depth, and the two fallbacks, slot by slot.
TEST(BuiltTheme, PalettesAtEachDepthMatchTheGoldens) {
  std::string body;
  const std::pair<ColourDepth, std::string_view> depths[] = {
      {ColourDepth::TrueColour, "truecolour"},
      {ColourDepth::Indexed256, "256"},
      {ColourDepth::Basic16, "16"}};
  for (ThemeName name : kThemeNames) {
    if (name == ThemeName::Auto) continue;
    for (const auto& [depth, depth_name] : depths) {
      ThemeChoice choice;
      choice.name = name;
      choice.depth = depth;
      const Theme theme = build_theme(choice);
      body += "[" + std::string(theme_name_text(name)) + " " + std::string(depth_name) + "]\n";
      for (std::size_t s = 0; s < kStyleSlots; ++s) {
        body += std::string(kStyleSlotNames[s]) + " " + visible(theme.styles[s]) + "\n";
      }
    }
  }
  for (bool light : {false, true}) {
    body += light ? "[light-background fallback]\n" : "[dark-background fallback]\n";
    const auto fallback = fallback_styles(light);
    for (std::size_t s = 0; s < kNamedStyleSlots; ++s) {
      body += std::string(kStyleSlotNames[s]) + " " + visible(fallback[s]) + "\n";
    }
  }
  EXPECT_EQ(golden_diff("themes.txt", body), "");
}

TEST(BuiltTheme, SpotValuesAndAuto) {
  ThemeChoice choice;
  choice.name = ThemeName::Light;
  choice.depth = ColourDepth::Indexed256;
  EXPECT_EQ(visible(build_theme(choice).style(StyleSlot::selected)), "\\e[48;5;255m");

  choice = {};
  choice.light = true;
  const Theme light_auto = build_theme(choice);
  EXPECT_EQ(light_auto.style(StyleSlot::heading), "\x1b[1;38;2;9;105;218m");
  EXPECT_EQ(light_auto.style(StyleSlot::comment), "\x1b[3;38;2;110;119;129m");
  EXPECT_EQ(light_auto.reset, "\x1b[0m");
  choice.light = false;
  const Theme dark_auto = build_theme(choice);
  EXPECT_EQ(dark_auto.style(StyleSlot::selected), "\x1b[48;5;236m");
  EXPECT_EQ(dark_auto.style(StyleSlot::effort_low), "\x1b[38;2;64;99;116m");

  // Overrides come before the depth: a 24-bit override under 16 colours takes the fallback,
  // a basic one stays.
  choice.depth = ColourDepth::Basic16;
  choice.overrides = {{StyleSlot::code, "\x1b[38;2;1;2;3m"},
                      {StyleSlot::prompt, "\x1b[95m"},
                      {StyleSlot::warn, "\x1b[0m"}};
  const Theme basic = build_theme(choice);
  EXPECT_EQ(basic.style(StyleSlot::code), "\x1b[36m");
  EXPECT_EQ(basic.style(StyleSlot::prompt), "\x1b[95m");
  EXPECT_EQ(basic.style(StyleSlot::warn), "\x1b[0m");  // unreadable: left as written
  EXPECT_FALSE(themes_equal(basic, dark_auto));
  EXPECT_TRUE(themes_equal(build_theme(choice), basic));
}

TEST(Retheme, RowsTakeTheNewThemesEscapes) {
  ThemeChoice choice;
  choice.name = ThemeName::Dark;
  const Theme dark = build_theme(choice);
  choice.name = ThemeName::Light;
  const Theme light = build_theme(choice);
  const std::string effort = dark.style(StyleSlot::effort_max);
  std::string row = "\x1b[2mstatus\x1b[0m \x1b[1;34mHead\x1b[0m " + effort + "max\x1b[0m \x1b[9q";
  const std::string before = row;
  std::string scratch = "junk";
  ASSERT_TRUE(retheme_line(row, dark, light, scratch));
  EXPECT_EQ(visible(row),
            visible("\x1b[38;2;110;119;129mstatus\x1b[0m \x1b[1;38;2;9;105;218mHead\x1b[0m " +
                    effort + "max\x1b[0m \x1b[9q"));
  EXPECT_EQ(scratch, before);

  // Nothing to rewrite: the row and its buffer stay.
  std::string plain = "no escapes";
  EXPECT_FALSE(retheme_line(plain, dark, light, scratch));
  std::string resets = "\x1b[0ma\x1b[0m\x1b";
  EXPECT_FALSE(retheme_line(resets, dark, light, scratch));
  EXPECT_EQ(resets, "\x1b[0ma\x1b[0m\x1b");
  // A row drawn without colours is never touched.
  std::string unstyled = "\x1b[2mx";
  EXPECT_FALSE(retheme_line(unstyled, Theme{}, light, scratch));
  // An escape cut off at the row's end is compared whole, as far as it goes.
  std::string cut = "x\x1b[2m\x1b[1;3";
  ASSERT_TRUE(retheme_line(cut, dark, light, scratch));
  EXPECT_EQ(visible(cut), visible("x\x1b[38;2;110;119;129m\x1b[1;3"));
}

TEST(Theme, SlotNamesAndEffortWords) {
  EXPECT_EQ(named_style_slot("effort"), StyleSlot::effort);
  EXPECT_EQ(named_style_slot("effort_max"), std::nullopt);
  EXPECT_EQ(kStyleSlotNames[static_cast<std::size_t>(StyleSlot::effort_xhigh)], "effort_xhigh");
  EXPECT_EQ(effort_style_slot("xhigh"), StyleSlot::effort_xhigh);
  EXPECT_EQ(effort_style_slot("High"), std::nullopt);
  ThemeChoice choice;
  std::string out;
  push_styled("a\tb", StyleSlot::keyword, build_theme(choice), out);
  EXPECT_EQ(out, "\x1b[35ma    b\x1b[0m");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
