// The built-in palettes are written in theme.toml's own value notation and read by the same
// reader as the person's file, so a palette and an override of the same words are the same
// escape byte for byte.
#include "tui/render/theme.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::tui {
namespace {

// The most theme.toml may hold: a palette is a few dozen lines.
constexpr std::size_t kThemeFileBytes = std::size_t{1} << 20;

constexpr std::string_view kThemeNameTexts[] = {
    "auto",  "dark",         "light", "gruvbox", "nord", "tokyonight", "solarized-light",
    "latte", "github-light",
};

using Notation = std::array<std::string_view, kNamedStyleSlots>;

struct PaletteSource {
  ThemeName name;
  Notation styles;
  Rgb text_colour, background;
  bool light;
};

// In the settings window's order after auto.
constexpr PaletteSource kPaletteSources[] = {
    {ThemeName::Dark,
     {"", "bold blue", "cyan", "green", "dim", "red", "dim", "on 236", "2", "1", "magenta",
      "yellow", "dim italic", "141", "3", "79", "117"},
     {0xcc, 0xcc, 0xcc},
     {0x0c, 0x0c, 0x0c},
     false},
    {ThemeName::Light,
     {"", "bold #0969da", "#0f766e", "#1a7f37", "#6e7781", "#cf222e", "#6e7781", "on #eaeef2",
      "#116329 on #dafbe1", "#82071e on #ffebe9", "#8250df", "#9a6700", "italic #6e7781", "#6639ba",
      "#9c5c00", "#bf3989", "#2c5cc5"},
     {0x1f, 0x23, 0x28},
     {0xff, 0xff, 0xff},
     true},
    {ThemeName::Gruvbox,
     {"", "bold #fabd2f", "#8ec07c", "#b8bb26", "#928374", "#fb533f", "#928374", "on #3c3836",
      "#b8bb26 on #3e3e28", "#fc6553 on #3d2b29", "#d3869b", "#fe8019", "italic #928374", "#83a598",
      "#d79921", "#8ba4d9", "#7fb4ca"},
     {0xeb, 0xdb, 0xb2},
     {0x28, 0x28, 0x28},
     false},
    {ThemeName::Nord,
     {"", "bold #88c0d0", "#8fbcbb", "#a3be8c", "#7b88a1", "#d08b92", "#7b88a1", "on #3b4252",
      "#a3be8c on #3c4549", "#d39399 on #3d3944", "#81a1c1", "#ebcb8b", "italic #717d94", "#be98b7",
      "#d9a86c", "#a9a1e6", "#a3c4dc"},
     {0xd8, 0xde, 0xe9},
     {0x2e, 0x34, 0x40},
     false},
    {ThemeName::TokyoNight,
     {"", "bold #7aa2f7", "#7dcfff", "#9ece6a", "#737aa2", "#f7768e", "#737aa2", "on #292e42",
      "#9ece6a on #2a302e", "#f7768e on #352632", "#bb9af7", "#e0af68", "italic #5c658d", "#73daca",
      "#c99a5b", "#ff9e64", "#89ddff"},
     {0xc0, 0xca, 0xf5},
     {0x1a, 0x1b, 0x26},
     false},
    {ThemeName::SolarizedLight,
     {"", "bold #2076b3", "#217e77", "#687800", "#849191", "#d5312e", "#849191", "on #eee8d5",
      "#606e00 on #ebe8c1", "#bf2c29 on #f9decd", "#ca347c", "#c44815", "italic #849191", "#585dad",
      "#8c6a00", "#25744a", "#1a5f91"},
     {0x65, 0x7b, 0x83},
     {0xfd, 0xf6, 0xe3},
     true},
    {ThemeName::Latte,
     {"", "bold #1d63ef", "#137a80", "#327d22", "#7c7f93", "#d20f39", "#7c7f93", "on #ccd0da",
      "#2e721f on #d5e5d7", "#c10e34 on #ecd6de", "#8839ef", "#bc4a08", "italic #7c7f93", "#aa348d",
      "#955f12", "#4f5ad0", "#1a6f8a"},
     {0x4c, 0x4f, 0x69},
     {0xef, 0xf1, 0xf5},
     true},
    {ThemeName::GithubLight,
     {"", "bold #0550ae", "#953800", "#1a7f37", "#59636e", "#d1242f", "#59636e", "on #ddf4ff",
      "#116329 on #dafbe1", "#82071e on #ffebe9", "#cf222e", "#0a3069", "italic #59636e", "#8250df",
      "#9a6700", "#bf3989", "#0969da"},
     {0x1f, 0x23, 0x28},
     {0xff, 0xff, 0xff},
     true},
};

constexpr Notation kDarkFallback = {
    "",  "bold blue", "cyan",   "green",      "dim",          "red", "dim",       "on blue", "2",
    "1", "magenta",   "yellow", "dim italic", "bold magenta", "3",   "bold cyan", "6"};
constexpr Notation kLightFallback = {
    "",  "bold blue", "cyan", "green",      "dim",          "red", "dim",       "on white", "2",
    "1", "magenta",   "blue", "dim italic", "bold magenta", "5",   "bold cyan", "4"};

std::array<std::string, kNamedStyleSlots> escapes_of(const Notation& notation) {
  std::array<std::string, kNamedStyleSlots> out;
  for (std::size_t i = 0; i < kNamedStyleSlots; ++i) {
    // The tables are ours; an empty cell is the empty escape.
    if (!notation[i].empty()) out[i] = theme_value_escape(notation[i]).value_or(std::string());
  }
  return out;
}

// Each palette is read on its first use: a session shows one of them, and
// reading them all was a quarter of what a start ran before its first frame.
const ThemePalette& palette_at(std::size_t i) {
  static std::array<std::once_flag, std::size(kPaletteSources)> once;
  static std::array<ThemePalette, std::size(kPaletteSources)> read;
  std::call_once(once[i], [i] {
    const PaletteSource& src = kPaletteSources[i];
    read[i] = {.name = src.name,
               .styles = escapes_of(src.styles),
               .text_colour = src.text_colour,
               .background = src.background,
               .light = src.light};
  });
  return read[i];
}

// A colour word as the foreground parameter it gives; none when it is no colour.
std::optional<std::string> colour_parameter(std::string_view word, bool bright) {
  static constexpr std::string_view kNames[] = {"black",   "red",  "green", "yellow", "blue",
                                                "magenta", "cyan", "white", "default"};
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (word == kNames[i]) {
      const unsigned base = i == 8 ? 39 : 30 + static_cast<unsigned>(i);
      return std::to_string(base + (bright ? 60 : 0));
    }
  }
  if (word.size() == 7 && word[0] == '#') {
    unsigned bytes[3];
    for (std::size_t b = 0; b < 3; ++b) {
      unsigned v = 0;
      for (std::size_t k = 1 + 2 * b; k < 3 + 2 * b; ++k) {
        const char c = word[k];
        unsigned d;
        if (c >= '0' && c <= '9') {
          d = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
          d = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
          d = static_cast<unsigned>(c - 'A' + 10);
        } else {
          return std::nullopt;
        }
        v = v * 16 + d;
      }
      bytes[b] = v;
    }
    return "38;2;" + std::to_string(bytes[0]) + ';' + std::to_string(bytes[1]) + ';' +
           std::to_string(bytes[2]);
  }
  const auto v = parse_u8_decimal(word);
  if (!v) return std::nullopt;
  return "38;5;" + std::to_string(*v);
}

std::string background_parameter(const std::string& fg) {
  if (fg.starts_with("38;")) return "48;" + fg.substr(3);
  return std::to_string(std::stoul(fg) + 10);
}

// The next word of a value split at Unicode white space; empty at the end.
std::string_view next_word(std::string_view& rest) {
  while (!rest.empty()) {
    const std::size_t n = platform::unicode_space_at(rest);
    if (n == 0) break;
    rest.remove_prefix(n);
  }
  std::size_t end = 0;
  while (end < rest.size() && platform::unicode_space_at(rest.substr(end)) == 0) ++end;
  const std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

// "#rrggbb" followed by the end or white space: an unquoted colour such as
// `added = #00ff00 on 22`, which a comment must not swallow.
bool starts_hex_colour(std::string_view s) {
  if (s.size() < 7) return false;
  for (std::size_t i = 1; i < 7; ++i) {
    const char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return s.size() == 7 || platform::unicode_space_at(s.substr(7)) > 0;
}

std::string line_fault(std::size_t line, std::string_view what) {
  return "line " + std::to_string(line) + ": " + std::string(what);
}

bool env_set(const platform::EnvLookup& env, std::string_view name) {
  const auto v = env.lookup(name);
  return v && !v->empty();
}

}  // namespace

std::optional<StyleSlot> named_style_slot(std::string_view name) {
  for (std::size_t i = 0; i < kNamedStyleSlots; ++i) {
    if (kStyleSlotNames[i] == name) return static_cast<StyleSlot>(i);
  }
  return std::nullopt;
}

std::optional<StyleSlot> effort_style_slot(std::string_view effort_word) {
  static constexpr std::string_view kWords[] = {"low", "medium", "high", "xhigh", "max"};
  for (std::size_t i = 0; i < std::size(kWords); ++i) {
    if (kWords[i] == effort_word) {
      return static_cast<StyleSlot>(static_cast<std::size_t>(StyleSlot::effort_low) + i);
    }
  }
  return std::nullopt;
}

std::string_view theme_name_text(ThemeName name) {
  return kThemeNameTexts[static_cast<std::size_t>(name)];
}

std::optional<ThemeName> parse_theme_name(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kThemeNameTexts); ++i) {
    if (kThemeNameTexts[i] == text) return static_cast<ThemeName>(i);
  }
  return std::nullopt;
}

std::optional<std::string> theme_value_escape(std::string_view value) {
  std::string attributes, fg, bg;
  std::string_view rest = value;
  for (;;) {
    std::string_view word = next_word(rest);
    if (word.empty()) break;
    static constexpr std::pair<std::string_view, char> kAttributes[] = {
        {"bold", '1'}, {"dim", '2'}, {"italic", '3'}, {"underline", '4'}, {"reverse", '7'}};
    const auto attribute = std::find_if(std::begin(kAttributes), std::end(kAttributes),
                                        [&](const auto& a) { return a.first == word; });
    if (attribute != std::end(kAttributes)) {
      if (!attributes.empty()) attributes += ';';
      attributes += attribute->second;
      continue;
    }
    bool background = false, bright = false;
    if (word == "on") {
      background = true;
      word = next_word(rest);
    }
    if (word == "bright") {
      bright = true;
      word = next_word(rest);
    }
    if (word.empty()) return std::nullopt;
    const auto colour = colour_parameter(word, bright);
    if (!colour) return std::nullopt;
    if (background) {
      bg = background_parameter(*colour);
    } else {
      fg = *colour;
    }
  }
  std::string params = attributes;
  for (const std::string* p : {&fg, &bg}) {
    if (p->empty()) continue;
    if (!params.empty()) params += ';';
    params += *p;
  }
  if (params.empty()) return std::nullopt;
  return "\x1b[" + params + "m";
}

std::expected<std::vector<ThemeOverride>, ThemeFileError> read_theme_toml(std::string_view text) {
  std::vector<ThemeOverride> out;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '"') {
        quoted = !quoted;
      } else if (line[i] == '#' && !quoted && !starts_hex_colour(line.substr(i))) {
        line = line.substr(0, i);
        break;
      }
    }
    line = platform::trim_unicode_space(line);
    if (line.empty()) continue;

    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      return std::unexpected(
          ThemeFileError{number, line_fault(number, "expected `role = \"colour\"`")});
    }
    const std::string_view key = platform::trim_unicode_space(line.substr(0, eq));
    const auto slot = named_style_slot(key);
    if (!slot) {
      return std::unexpected(
          ThemeFileError{number, line_fault(number, "no such role `" + std::string(key) + "`")});
    }
    std::string_view value = platform::trim_unicode_space(line.substr(eq + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    auto escape = theme_value_escape(value);
    if (!escape) {
      return std::unexpected(ThemeFileError{
          number, line_fault(number, "colour `" + std::string(value) + "` not understood")});
    }
    out.push_back({*slot, std::move(*escape)});
  }
  return out;
}

bool colorfgbg_is_light(std::string_view colorfgbg) {
  const std::size_t semi = colorfgbg.rfind(';');
  const std::string_view field =
      semi == std::string_view::npos ? colorfgbg : colorfgbg.substr(semi + 1);
  const auto v = parse_u8_decimal(field);
  if (!v) return false;
  return *v == 7 || (*v >= 9 && *v <= 15);
}

ThemeChoice choose_theme(const std::optional<std::filesystem::path>& config_dir, bool no_colour,
                         std::optional<std::string_view> theme_setting,
                         std::optional<std::string_view> colorfgbg) {
  ThemeChoice choice;
  if (no_colour) {
    choice.no_colour = true;
    return choice;
  }
  choice.light = colorfgbg && colorfgbg_is_light(*colorfgbg);
  if (theme_setting) choice.name = parse_theme_name(*theme_setting).value_or(ThemeName::Auto);
  if (config_dir) {
    // A missing, unreadable, non-UTF-8 or faulty file leaves the built-in palette alone: the
    // screen must come up whatever the person's file holds.
    auto text = platform::read_file_text(*config_dir / "theme.toml", kThemeFileBytes);
    if (text && platform::utf8_is_valid(*text)) {
      if (auto overrides = read_theme_toml(*text)) choice.overrides = std::move(*overrides);
    }
  }
  return choice;
}

ThemeChoice choose_theme_from_env(const platform::EnvLookup& env,
                                  std::optional<std::string_view> theme_setting) {
  const auto colorfgbg = env.lookup("COLORFGBG");
  ThemeChoice choice =
      choose_theme(platform::config_dir(env), env.lookup("NO_COLOR").has_value(), theme_setting,
                   colorfgbg ? std::optional<std::string_view>(*colorfgbg) : std::nullopt);
  choice.depth = detect_colour_depth(env);
  return choice;
}

ColourDepth detect_colour_depth(const platform::EnvLookup& env) {
  if (const auto ct = env.lookup("COLORTERM"); ct && (*ct == "truecolor" || *ct == "24bit")) {
    return ColourDepth::TrueColour;
  }
  if (env_set(env, "WT_SESSION") || env_set(env, "KITTY_WINDOW_ID") ||
      env_set(env, "KONSOLE_VERSION")) {
    return ColourDepth::TrueColour;
  }
  if (const auto program = env.lookup("TERM_PROGRAM")) {
    static constexpr std::string_view kPrograms[] = {"rio",    "zed",     "Hyper",   "Tabby",
                                                     "vscode", "WezTerm", "ghostty", "iTerm.app"};
    if (std::find(std::begin(kPrograms), std::end(kPrograms), *program) != std::end(kPrograms)) {
      return ColourDepth::TrueColour;
    }
  }
  const auto term = env.lookup("TERM");
  if (!term) return ColourDepth::Indexed256;
  static constexpr std::string_view kTrueParts[] = {"direct",  "truecolor", "24bit", "kitty",
                                                    "ghostty", "alacritty", "foot",  "wezterm"};
  for (std::string_view part : kTrueParts) {
    if (term->find(part) != std::string::npos) return ColourDepth::TrueColour;
  }
  static constexpr std::string_view kBasic[] = {"ansi",        "rxvt",         "linux", "vt100",
                                                "vt102",       "vt220",        "eterm", "cons25",
                                                "xterm-color", "xterm-16color"};
  if (std::find(std::begin(kBasic), std::end(kBasic), *term) != std::end(kBasic)) {
    return ColourDepth::Basic16;
  }
  return ColourDepth::Indexed256;
}

const ThemePalette& theme_palette(ThemeName name, bool light) {
  if (name == ThemeName::Auto) name = light ? ThemeName::Light : ThemeName::Dark;
  for (std::size_t i = 0; i < std::size(kPaletteSources); ++i) {
    if (kPaletteSources[i].name == name) return palette_at(i);
  }
  return palette_at(0);
}

std::span<const std::string, kNamedStyleSlots> fallback_styles(bool light) {
  if (light) {
    static const std::array<std::string, kNamedStyleSlots> styles = escapes_of(kLightFallback);
    return styles;
  }
  static const std::array<std::string, kNamedStyleSlots> styles = escapes_of(kDarkFallback);
  return styles;
}

Theme build_theme(const ThemeChoice& choice) {
  Theme theme;
  if (choice.no_colour) return theme;
  const ThemePalette& palette = theme_palette(choice.name, choice.light);
  std::array<std::string, kNamedStyleSlots> base = palette.styles;
  for (const ThemeOverride& o : choice.overrides) {
    const auto slot = static_cast<std::size_t>(o.slot);
    if (slot < kNamedStyleSlots) base[slot] = o.escape;
  }
  const std::string effort_before = base[static_cast<std::size_t>(StyleSlot::effort)];
  switch (choice.depth) {
    case ColourDepth::TrueColour:
      break;
    case ColourDepth::Indexed256:
      base = adapt_styles_256(base, palette.text_colour, palette.background);
      break;
    case ColourDepth::Basic16: {
      const auto fallback = fallback_styles(palette.light);
      for (std::size_t i = 0; i < kNamedStyleSlots; ++i) {
        const auto style = parse_sgr_style(base[i]);
        const auto beyond16 = [](const SgrColour& c) {
          return c.kind == SgrColourKind::Rgb || (c.kind == SgrColourKind::Indexed && c.n >= 16);
        };
        if (style && (beyond16(style->fg) || beyond16(style->bg))) base[i] = fallback[i];
      }
      break;
    }
  }
  std::copy(base.begin(), base.end(), theme.styles.begin());
  const auto efforts =
      derive_effort_styles(effort_before, base[static_cast<std::size_t>(StyleSlot::effort)],
                           choice.depth, palette.background);
  std::copy(efforts.begin(), efforts.end(), theme.styles.begin() + kNamedStyleSlots);
  theme.reset = "\x1b[0m";
  return theme;
}

bool themes_equal(const Theme& a, const Theme& b) {
  return a.styles == b.styles && a.reset == b.reset;
}

bool retheme_line(std::string& row, const Theme& from, const Theme& to, std::string& scratch) {
  if (from.reset.empty()) return false;
  const char* const data = row.data();
  const std::size_t size = row.size();
  const void* first = std::memchr(data, '\x1b', size);
  if (!first) return false;
  scratch.clear();
  bool changed = false;
  std::size_t copied = 0;  // bytes of the row already in scratch
  std::size_t at = static_cast<std::size_t>(static_cast<const char*>(first) - data);
  while (at < size) {
    if (at + 1 < size && data[at + 1] == '[') {
      std::size_t end = at + 2;
      while (end < size && !(data[end] >= 0x40 && data[end] <= 0x7E)) ++end;
      end = std::min(end + 1, size);
      const std::string_view seq(data + at, end - at);
      for (std::size_t s = 0; s < kNamedStyleSlots; ++s) {
        const std::string& old_escape = from.styles[s];
        if (old_escape.empty() || old_escape != seq) continue;
        if (to.styles[s] != old_escape) {
          if (!changed) scratch.reserve(size + 64);
          scratch.append(data + copied, at - copied);
          scratch += to.styles[s];
          copied = end;
          changed = true;
        }
        break;
      }
      at = end;
    } else {
      ++at;
    }
    const void* next = std::memchr(data + at, '\x1b', size - at);
    if (!next) break;
    at = static_cast<std::size_t>(static_cast<const char*>(next) - data);
  }
  if (!changed) return false;
  scratch.append(data + copied, size - copied);
  row.swap(scratch);
  return true;
}

void push_styled(std::string_view text, StyleSlot slot, const Theme& theme, std::string& out) {
  out += theme.style(slot);
  platform::push_terminal_safe(text, out);
  out += theme.reset;
}

}  // namespace vx::tui
