#include "tui/render/colour.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_home.h"
#include "tui/render/theme.h"

namespace vx::tui {
namespace VX_UNITY_ID {

SgrColour basic(std::uint8_t n) {
  return {SgrColourKind::Basic, n, {}};
}
SgrColour indexed(std::uint8_t n) {
  return {SgrColourKind::Indexed, n, {}};
}
SgrColour rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return {SgrColourKind::Rgb, 0, {r, g, b}};
}

TEST(SgrStyle, ReadsAndRefusesEscapes) {
  struct Case {
    std::string_view escape;
    std::optional<SgrStyle> want;
  } cases[] = {
      {"\x1b[1;38;2;9;105;218m", SgrStyle{rgb(9, 105, 218), {}, 1 << 1}},
      {"\x1b[48;5;236m", SgrStyle{{}, indexed(236), 0}},
      {"\x1b[31;39m", SgrStyle{}},
      {"\x1b[+2;3;97;104m", SgrStyle{basic(15), basic(12), (1 << 2) | (1 << 3)}},
      {"\x1b[38;5;300m", std::nullopt},
      {"\x1b[38;3;1m", std::nullopt},
      {"\x1b[38;5m", std::nullopt},
      {"\x1b[48;2;1;2m", std::nullopt},
      {"\x1b[0m", std::nullopt},
      {"\x1b[m", std::nullopt},
      {"\x1b[1;;2m", std::nullopt},
      {"\x1b[+m", std::nullopt},
      {"\x1b[-1m", std::nullopt},
      {"\x1b[10m", std::nullopt},
      {"\x1b[1", std::nullopt},
      {"[1m", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_sgr_style(c.escape), c.want) << c.escape.substr(1);
  }
}

TEST(SgrStyle, WritesAttributesThenColours) {
  EXPECT_EQ(sgr_style_text({basic(9), basic(12), 1 << 1}), "\x1b[1;91;104m");
  EXPECT_EQ(sgr_style_text({}), "");
  EXPECT_EQ(sgr_style_text({indexed(117), rgb(1, 2, 3), (1 << 4) | (1 << 2)}),
            "\x1b[2;4;38;5;117;48;2;1;2;3m");
  // What the writer makes, the reader takes back unchanged.
  const SgrStyle round{rgb(0, 255, 7), basic(3), (1 << 7) | (1 << 3)};
  EXPECT_EQ(parse_sgr_style(sgr_style_text(round)), round);
}

TEST(ColourTable, CubeGreysAndBasics) {
  EXPECT_EQ(indexed_colour_rgb(12), (Rgb{92, 92, 255}));
  EXPECT_EQ(indexed_colour_rgb(16), (Rgb{0, 0, 0}));
  EXPECT_EQ(indexed_colour_rgb(117), (Rgb{135, 215, 255}));
  EXPECT_EQ(indexed_colour_rgb(231), (Rgb{255, 255, 255}));
  EXPECT_EQ(indexed_colour_rgb(232), (Rgb{8, 8, 8}));
  EXPECT_EQ(indexed_colour_rgb(255), (Rgb{238, 238, 238}));
}

TEST(ColourMaths, ContrastBoundsAndDistance) {
  EXPECT_DOUBLE_EQ(contrast_ratio({0, 0, 0}, {255, 255, 255}), 21.0);
  EXPECT_DOUBLE_EQ(contrast_ratio({40, 90, 200}, {40, 90, 200}), 1.0);
  EXPECT_EQ(redmean_distance({1, 2, 3}, {1, 2, 3}), 0u);
  // mean 127: (100² × 639) >> 8, 4 × 20², (30² × 640) >> 8
  EXPECT_EQ(redmean_distance({177, 50, 0}, {77, 30, 30}), 24960u + 1600u + 2250u);
}

TEST(ColourMaths, NearestEntryKeepsTheFloor) {
  EXPECT_EQ(nearest_indexed_colour({255, 255, 255}, {255, 255, 255}, {}, 30.0), 16);
  EXPECT_EQ(nearest_indexed_colour({0, 0, 0}, {0, 0, 0}, {}, 30.0), 231);
  // Basic entries are never chosen, even for their exact colour.
  EXPECT_EQ(nearest_indexed_colour({205, 0, 0}, {0, 0, 0}, {}, 1.0), 160);
  const std::uint8_t excluded[] = {160};
  EXPECT_NE(nearest_indexed_colour({205, 0, 0}, {0, 0, 0}, excluded, 1.0), 160);
  EXPECT_EQ(nearest_indexed_colour({135, 215, 255}, {12, 12, 12}, {}, 1.0), 117);
}

TEST(EffortStyles, DarkRampAndBasicFallback) {
  // dark: effort entry 117 on #0c0c0c
  const Rgb bg{12, 12, 12};
  const auto ramp =
      derive_effort_styles("\x1b[38;5;117m", "\x1b[38;5;117m", ColourDepth::TrueColour, bg);
  EXPECT_EQ(ramp[0], "\x1b[38;2;64;99;116m");
  EXPECT_EQ(ramp[1], "\x1b[38;2;67;126;109m");
  EXPECT_EQ(ramp[2], "\x1b[38;2;63;150;85m");
  EXPECT_EQ(ramp[3], "\x1b[38;2;189;138;72m");
  EXPECT_EQ(ramp[4], "\x1b[1;38;2;255;118;118m");

  // At 256 colours every level is an entry with more contrast than the one below it.
  const auto indexed_ramp =
      derive_effort_styles("\x1b[38;5;117m", "\x1b[38;5;117m", ColourDepth::Indexed256, bg);
  double previous = 0;
  for (const std::string& e : indexed_ramp) {
    const auto style = parse_sgr_style(e);
    ASSERT_TRUE(style) << e.substr(1);
    ASSERT_EQ(style->fg.kind, SgrColourKind::Indexed) << e.substr(1);
    const double c = contrast_ratio(indexed_colour_rgb(style->fg.n), bg);
    EXPECT_GE(c, previous + 0.05) << e.substr(1);
    previous = c;
  }

  // A basic colour never ramps; nor does any colour under 16 colours.
  const std::array<std::string, 5> want = {"\x1b[2;36m", "\x1b[2;36m", "\x1b[36m", "\x1b[1;36m",
                                           "\x1b[1;4;36m"};
  EXPECT_EQ(derive_effort_styles("\x1b[36m", "\x1b[36m", ColourDepth::TrueColour, bg), want);
  EXPECT_EQ(derive_effort_styles("\x1b[38;5;117m", "\x1b[36m", ColourDepth::Basic16, bg), want);
  // An unreadable adapted escape leaves the levels without a colour.
  const std::array<std::string, 5> bare = {"\x1b[2m", "\x1b[2m", "", "\x1b[1m", "\x1b[1;4m"};
  EXPECT_EQ(derive_effort_styles("", "", ColourDepth::TrueColour, bg), bare);
}

TEST(EffortStyles, NoRampWhenAStopIsTooCloseToTheBackground) {
  // A base colour near the background keeps the smallest contrast at or below 3.
  const auto styles = derive_effort_styles("\x1b[38;2;30;30;30m", "\x1b[38;2;30;30;30m",
                                           ColourDepth::TrueColour, {12, 12, 12});
  EXPECT_EQ(styles[0], "\x1b[2;38;2;30;30;30m");
  EXPECT_EQ(styles[4], "\x1b[1;4;38;2;30;30;30m");
}

TEST(Adapt256, SharedEscapesStayShared) {
  std::array<std::string, 17> in;
  for (auto& e : in) e = "\x1b[38;2;110;119;129m";
  in[0] = "";
  in[7] = "\x1b[48;2;234;238;242m";
  const auto out = adapt_styles_256(in, {0x1f, 0x23, 0x28}, {255, 255, 255});
  EXPECT_EQ(out[0], "");
  EXPECT_EQ(out[7], "\x1b[48;5;255m");
  for (std::size_t k = 2; k < 17; ++k) {
    if (k != 7) {
      EXPECT_EQ(out[k], out[1]) << k;
    }
  }
}

// Our luminance and contrast against the npm packages wcag-contrast (with its own
// relative-luminance) and culori, over the whole 256-colour table, every palette's colours
// and a spread of 24-bit ones.
TEST(ColourMaths, AgreesWithWcagContrastAndCulori) {
  if (test::run_command("command -v node >/dev/null").status != 0) {
    GTEST_SKIP() << "node is not installed, so the npm colour peers cannot run";
  }
  std::vector<std::pair<Rgb, Rgb>> pairs;
  const Rgb backgrounds[] = {
      {0, 0, 0}, {12, 12, 12}, {255, 255, 255}, {0x28, 0x28, 0x28}, {0xfd, 0xf6, 0xe3}};
  for (unsigned n = 0; n < 256; ++n) {
    for (const Rgb& bg : backgrounds)
      pairs.push_back({indexed_colour_rgb(static_cast<std::uint8_t>(n)), bg});
  }
  for (ThemeName name : kThemeNames) {
    const ThemePalette& p = theme_palette(name, false);
    pairs.push_back({p.text_colour, p.background});
  }
  for (unsigned v = 0; v < 256; v += 3) {
    pairs.push_back({{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v),
                      static_cast<std::uint8_t>((v * 7) & 255)},
                     {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), 0}});
  }
  test::TempDir dir;
  std::string input;
  for (const auto& [a, b] : pairs) {
    input += std::to_string(a.r) + ' ' + std::to_string(a.g) + ' ' + std::to_string(a.b) + ' ' +
             std::to_string(b.r) + ' ' + std::to_string(b.g) + ' ' + std::to_string(b.b) + '\n';
  }
  test::write_file(dir.path() / "pairs.txt", input);
  const auto result =
      test::run_command("cd '" VX_SOURCE_DIR "/tests/peers/colour' && node measure.mjs < '" +
                        (dir.path() / "pairs.txt").string() + "'");
  ASSERT_EQ(result.status, 0) << "the colour peer failed; run scripts/setup to install it";
  std::istringstream lines(result.out);
  std::size_t i = 0;
  double lum_a, lum_b, ratio, culori_lum, culori_ratio;
  while (lines >> lum_a >> lum_b >> ratio >> culori_lum >> culori_ratio) {
    ASSERT_LT(i, pairs.size());
    const auto [a, b] = pairs[i++];
    EXPECT_NEAR(relative_luminance(a), lum_a, 1e-12);
    EXPECT_NEAR(relative_luminance(b), lum_b, 1e-12);
    EXPECT_NEAR(relative_luminance(a), culori_lum, 1e-12);
    EXPECT_NEAR(contrast_ratio(a, b), ratio, 1e-9);
    EXPECT_NEAR(contrast_ratio(a, b), culori_ratio, 1e-9);
  }
  EXPECT_EQ(i, pairs.size());
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
