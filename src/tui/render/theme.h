// Themes: the escape of every style slot of the screen, built from a built-in palette, the
// person's theme.toml and the terminal's colour depth, and carried over rows already drawn
// when the theme changes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tui/render/colour.h"

namespace vx::platform {
class EnvLookup;
}

namespace vx::tui {

// Slots 0..16 are the keys of theme.toml; 17..21, the effort styles, only build_theme fills.
enum class StyleSlot : std::uint8_t {
  text = 0,
  heading = 1,
  code = 2,
  prompt = 3,
  status = 4,
  error = 5,
  dim = 6,
  selected = 7,
  added = 8,
  removed = 9,
  keyword = 10,
  literal = 11,
  comment = 12,
  advisor = 13,
  warn = 14,
  peer = 15,
  effort = 16,
  effort_low = 17,
  effort_medium = 18,
  effort_high = 19,
  effort_xhigh = 20,
  effort_max = 21,
};

inline constexpr std::size_t kStyleSlots = 22;
inline constexpr std::size_t kNamedStyleSlots = kPaletteSlots;  // 17: text .. effort

// The slots' names by number: the 17 keys of theme.toml, then "effort_low" .. "effort_max".
inline constexpr std::string_view kStyleSlotNames[kStyleSlots] = {
    "text",          "heading",     "code",         "prompt",     "status",  "error",
    "dim",           "selected",    "added",        "removed",    "keyword", "literal",
    "comment",       "advisor",     "warn",         "peer",       "effort",  "effort_low",
    "effort_medium", "effort_high", "effort_xhigh", "effort_max",
};
// A theme.toml key: one of the 17 names of slots 0..16, byte for byte.
[[nodiscard]] std::optional<StyleSlot> named_style_slot(std::string_view name);
// "low", "medium", "high", "xhigh", "max" to slots 17..21; any other word to none.
[[nodiscard]] std::optional<StyleSlot> effort_style_slot(std::string_view effort_word);

// The accepted theme names; Auto stands for Dark or Light by the terminal's background.
enum class ThemeName : std::uint8_t {
  Auto,
  Dark,
  Light,
  Gruvbox,
  Nord,
  TokyoNight,
  SolarizedLight,
  Latte,
  GithubLight,
};

// The nine names in the order the settings window lists them: auto, then the palettes.
inline constexpr std::array<ThemeName, 9> kThemeNames = {
    ThemeName::Auto,           ThemeName::Dark,  ThemeName::Light,
    ThemeName::Gruvbox,        ThemeName::Nord,  ThemeName::TokyoNight,
    ThemeName::SolarizedLight, ThemeName::Latte, ThemeName::GithubLight,
};

// "auto", "dark", "light", "gruvbox", "nord", "tokyonight", "solarized-light", "latte",
// "github-light".
[[nodiscard]] std::string_view theme_name_text(ThemeName name);
// Exact, lower-case match against the nine names.
[[nodiscard]] std::optional<ThemeName> parse_theme_name(std::string_view text);

struct ThemeOverride {
  StyleSlot slot = StyleSlot::text;  // 0..16
  std::string escape;
  friend bool operator==(const ThemeOverride&, const ThemeOverride&) = default;
};

// What a theme is built from.
struct ThemeChoice {
  std::vector<ThemeOverride> overrides;  // theme.toml order; the last for a slot wins
  ThemeName name = ThemeName::Auto;
  bool light = false;      // the terminal's background is light
  bool no_colour = false;  // NO_COLOR is set: no escapes at all
  ColourDepth depth = ColourDepth::TrueColour;
};

// The escapes of the 22 slots and the reset (ESC [0m, empty under NO_COLOR). A styled piece
// is style(slot), the text, reset. Bold, italic and underline are written only when
// colours() holds, so that a colourless screen carries no escape at all.
struct Theme {
  std::array<std::string, kStyleSlots> styles;
  std::string reset;

  [[nodiscard]] const std::string& style(StyleSlot slot) const {
    return styles[static_cast<std::size_t>(slot)];
  }
  [[nodiscard]] bool colours() const { return !reset.empty(); }
};

// The starting choice: no colour when NO_COLOR is set (nothing else is read); the light flag
// from COLORFGBG's last field; the name from the settings' `theme` value (auto when absent or
// unknown); the overrides of theme.toml in the configuration directory (none when the file is
// missing, unreadable or faulty). The depth stays TrueColour: see detect_colour_depth.
[[nodiscard]] ThemeChoice choose_theme(const std::optional<std::filesystem::path>& config_dir,
                                       bool no_colour,
                                       std::optional<std::string_view> theme_setting,
                                       std::optional<std::string_view> colorfgbg);

// choose_theme with the configuration directory, NO_COLOR (present with any value, the empty
// one included) and COLORFGBG read from the environment, and the depth detected from it.
[[nodiscard]] ThemeChoice choose_theme_from_env(const platform::EnvLookup& env,
                                                std::optional<std::string_view> theme_setting);

// True when COLORFGBG's last field names a light background colour (7, 9..15).
[[nodiscard]] bool colorfgbg_is_light(std::string_view colorfgbg);

// The colour depth the terminal announces through COLORTERM, the terminal programs' own
// variables and TERM; 256 colours when nothing tells.
[[nodiscard]] ColourDepth detect_colour_depth(const platform::EnvLookup& env);

struct ThemeFileError {
  std::size_t line = 0;  // 1-based
  std::string text;      // "line N: ..."
};

// The overrides of a theme.toml text, or its first fault: one fault makes the whole file void.
[[nodiscard]] std::expected<std::vector<ThemeOverride>, ThemeFileError> read_theme_toml(
    std::string_view text);

// The escape a theme.toml value stands for ("bold #0969da", "on bright red", "141"), with
// its surrounding double quotes already removed; none when a word is not understood or the
// value sets nothing.
[[nodiscard]] std::optional<std::string> theme_value_escape(std::string_view value);

// A built-in palette: the 17 slot escapes and the colours the palette is designed for.
struct ThemePalette {
  ThemeName name = ThemeName::Dark;
  std::array<std::string, kNamedStyleSlots> styles;
  Rgb text_colour;
  Rgb background;
  bool light = false;  // meant for a light background; picks the light 16-colour fallback
};

// The palette a name stands for (Auto by the light flag).
[[nodiscard]] const ThemePalette& theme_palette(ThemeName name, bool light);
// The 16-colour fallback of a dark or a light palette.
[[nodiscard]] std::span<const std::string, kNamedStyleSlots> fallback_styles(bool light);

[[nodiscard]] Theme build_theme(const ThemeChoice& choice);
[[nodiscard]] bool themes_equal(const Theme& a, const Theme& b);

// Rewrites one stored row drawn in `from` to the colours of `to`: each escape equal to one of
// from's slots 0..16 (the first such slot) becomes to's escape for that slot; the reset and
// the effort styles stay. True when the row changed; the scratch buffer, reused across rows,
// then holds the row's previous text.
bool retheme_line(std::string& row, const Theme& from, const Theme& to, std::string& scratch);

// Appends the slot's escape, the text made terminal-safe, and the reset.
void push_styled(std::string_view text, StyleSlot slot, const Theme& theme, std::string& out);

}  // namespace vx::tui
