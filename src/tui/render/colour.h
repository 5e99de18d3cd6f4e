// Colour arithmetic behind the themes: SGR style escapes read and written, the 256-colour
// table, WCAG luminance and contrast, a perceptual distance, and the adaptation of a palette
// to a 256-colour terminal. Pure functions on small values; run only while a theme is built.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vx::tui {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// What the terminal can show.
enum class ColourDepth : std::uint8_t {
  TrueColour = 0,  // 24-bit colours pass unchanged
  Indexed256 = 1,  // 24-bit colours become entries of the 256-colour table
  Basic16 = 2,     // anything beyond the 16 basic colours takes the fallback palette's style
};

enum class SgrColourKind : std::uint8_t { None, Basic, Indexed, Rgb };

// `n` holds the entry of Basic (0..15) and Indexed (0..255); `rgb` that of Rgb.
struct SgrColour {
  SgrColourKind kind = SgrColourKind::None;
  std::uint8_t n = 0;
  Rgb rgb;
  friend bool operator==(const SgrColour&, const SgrColour&) = default;
};

struct SgrStyle {
  SgrColour fg, bg;
  std::uint16_t attributes = 0;  // bit k set for the SGR attribute k (1..9)
  friend bool operator==(const SgrStyle&, const SgrStyle&) = default;
};

// A decimal number 0..255 with an optional leading "+" and nothing else, as SGR parameters,
// theme.toml colour numbers and COLORFGBG fields are written.
[[nodiscard]] std::optional<std::uint8_t> parse_u8_decimal(std::string_view text);

// None when the escape is not ESC [ p;p;... m made only of attributes 1..9 and colour
// parameters; ESC [m and ESC [0m are unreadable. Every caller leaves an unreadable escape as
// it was.
[[nodiscard]] std::optional<SgrStyle> parse_sgr_style(std::string_view escape);

// Attributes in rising order, then the foreground, then the background; empty when the style
// sets nothing.
[[nodiscard]] std::string sgr_style_text(const SgrStyle& style);

[[nodiscard]] Rgb indexed_colour_rgb(std::uint8_t entry);

// The sRGB / WCAG 2 definitions; the ratio runs from 1 to 21.
[[nodiscard]] double relative_luminance(Rgb c);
[[nodiscard]] double contrast_ratio(Rgb a, Rgb b);

// The "redmean" weighted distance in integer arithmetic.
[[nodiscard]] std::uint32_t redmean_distance(Rgb candidate, Rgb target);

// The entry of 16..255 (never a basic one) nearest to the target whose contrast with the
// background reaches the floor, skipping the excluded entries; lower entries win ties. When
// none qualifies: 16 (black) on a light background, 231 (white) on a dark one.
[[nodiscard]] std::uint8_t nearest_indexed_colour(Rgb target, Rgb background,
                                                  std::span<const std::uint8_t> excluded,
                                                  double floor);

inline constexpr std::size_t kPaletteSlots = 17;
inline constexpr std::size_t kEffortLevels = 5;

// The 17 slot escapes of a palette rewritten with 256-colour entries that keep each style's
// contrast and tint against the palette's background; slots that shared an escape still
// share one, and slots that would collide are pushed apart where an entry allows it.
[[nodiscard]] std::array<std::string, kPaletteSlots> adapt_styles_256(
    std::span<const std::string, kPaletteSlots> escapes, Rgb text_colour, Rgb background);

// The five effort styles (low, medium, high, xhigh, max): a ramp of rising contrast from the
// effort colour towards red when the background leaves room for one, else the adapted effort
// colour with dim, bold and underline.
[[nodiscard]] std::array<std::string, kEffortLevels> derive_effort_styles(
    std::string_view effort_before, std::string_view effort_adapted, ColourDepth depth,
    Rgb background);

}  // namespace vx::tui
