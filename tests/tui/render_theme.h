// Themes for the renderer tests, and a readable form of styled rows: each escape of the slots
// the renderers use, and each escape they write themselves, is shown as a short tag, so a
// case reads as text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/render/theme.h"

namespace vx::tui::render_test {

// The built-in dark palette at full colour.
inline const Theme& colour_theme() {
  static const Theme theme = [] {
    ThemeChoice choice;
    choice.name = ThemeName::Dark;
    choice.depth = ColourDepth::TrueColour;
    return build_theme(choice);
  }();
  return theme;
}

// The theme under NO_COLOR: every escape empty.
inline const Theme& no_colour_theme() {
  static const Theme theme = [] {
    ThemeChoice choice;
    choice.no_colour = true;
    return build_theme(choice);
  }();
  return theme;
}

// The row with each known escape of colour_theme() replaced by its tag; another escape is
// shown as "\e".
inline std::string tags(std::string_view row) {
  static const std::vector<std::pair<std::string, std::string_view>> kTags = [] {
    const Theme& t = colour_theme();
    std::vector<std::pair<std::string, std::string_view>> v = {
        {t.style(StyleSlot::heading), "<h>"},
        {t.style(StyleSlot::code), "<code>"},
        {t.style(StyleSlot::dim), "<dim>"},
        {t.style(StyleSlot::added), "<add>"},
        {t.style(StyleSlot::error), "<err>"},
        {t.style(StyleSlot::warn), "<warn>"},
        {t.style(StyleSlot::literal), "<lit>"},
        {t.reset, "</>"},
        {"\x1b[1m", "<b>"},
        {"\x1b[3m", "<i>"},
        {"\x1b[4m", "<u>"},
    };
    return v;
  }();
  std::string out;
  for (std::size_t i = 0; i < row.size();) {
    bool tagged = false;
    for (const auto& [esc, tag] : kTags) {
      if (!esc.empty() && row.substr(i).starts_with(esc)) {
        out += tag;
        i += esc.size();
        tagged = true;
        break;
      }
    }
    if (tagged) continue;
    if (row[i] == '\x1b') {
      out += "\\e";
    } else {
      out.push_back(row[i]);
    }
    ++i;
  }
  return out;
}

}  // namespace vx::tui::render_test
