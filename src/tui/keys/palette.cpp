// The key palette.
#include "tui/keys/palette.h"

#include <algorithm>

#include "core/context/prompt_templates.h"
#include "core/lang/lang.h"
#include "platform/text/text.h"
#include "platform/text/utf8.h"
#include "tui/app/calls.h"
#include "tui/commands/table.h"
#include "tui/input/editor.h"
#include "tui/input/submit.h"
#include "tui/input/text_field.h"
#include "tui/transcript/rows.h"

namespace vx::tui {

namespace {

constexpr std::size_t kCommandsPaletteMostRows = 12;

KeyEvent ctrl(char32_t c) {
  return char_key(c, kCtrl);
}

// The key shown beside a command that has one.
std::string_view command_key_hint(std::string_view name) {
  if (name == "quit") return "Ctrl+D";
  if (name == "model") return "F3";
  if (name == "sidebar") return "F4";
  if (name == "git") return "F7";
  return {};
}

// The palette's own keys: what no command of the table stands for.
std::vector<PaletteItem> key_entries() {
  return {
      {"keys", "every key as a table", "F1", function_key(1)},
      {"transcript", "the thoughts and the outputs whole, with a search", "Ctrl+O", ctrl('o')},
      {"effort", "the model's next effort level", "Ctrl+T", ctrl('t')},
      {"speed", "the next speed tier: off, fast, ultrafast", "Ctrl+F", ctrl('f')},
      {"flip permissions", "the mode: ask ↔ auto", "Shift+Tab", make_key(KeyKind::Tab, kShift)},
      {"yolo", "allow all: yolo on, and off to the mode before", "Ctrl+Y", ctrl('y')},
      {"next model", "the next model of the rotation; without one — the model before", "F2",
       function_key(2)},
      {"previous model", "the previous model of the rotation", "Shift+F2", function_key(2, kShift)},
      {"sidebar density", "the sidebar compact or full", "Shift+F4", function_key(4, kShift)},
      {"paste image", "attach the image on the clipboard", "Alt+V", char_key('v', kAlt)},
      {"editor", "write the message in $VISUAL or $EDITOR", "Ctrl+G", ctrl('g')},
      {"search requests", "find an earlier request by its words", "Ctrl+R", ctrl('r')},
      {"write model edits", "the /model window's edits into settings.toml", "Ctrl+S", ctrl('s')},
  };
}

// The slash commands in the menu's order, then the keys. A command runs as
// if typed and sent; `/ask` wants its question, so it goes into the input.
std::vector<PaletteItem> palette_entries() {
  std::vector<PaletteItem> out;
  for (const auto& row : slash_commands()) {
    std::string text = "/";
    platform::push_terminal_safe(row.name, text);
    std::string description;
    platform::push_terminal_safe(row.description, description);
    const bool insert = row.name == "ask";
    out.push_back({std::move(text), std::move(description), std::string(command_key_hint(row.name)),
                   KeyEvent{insert ? kPaletteIntoInput : kPaletteSendLine, 0}});
  }
  for (PaletteItem& k : key_entries()) out.push_back(std::move(k));
  return out;
}

bool commands_palette_contains_folded(std::string_view text, std::string_view query) {
  if (query.size() > text.size()) return false;
  for (std::size_t i = 0; i + query.size() <= text.size(); ++i) {
    if (platform::eq_ignore_ascii_case(text.substr(i, query.size()), query)) return true;
  }
  return false;
}

void keep_selected_shown(PaletteState& p) {
  if (p.selected < p.first_shown) p.first_shown = p.selected;
  const std::size_t page = std::max<std::size_t>(p.page, 1);
  if (p.selected >= p.first_shown + page) p.first_shown = p.selected - page + 1;
}

void move_by(PaletteState& p, std::ptrdiff_t delta) {
  if (p.matches.empty()) return;
  const auto most = static_cast<std::ptrdiff_t>(p.matches.size() - 1);
  p.selected = static_cast<std::size_t>(
      std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(p.selected) + delta, 0, most));
}

}  // namespace

void open_palette(App& app) {
  PaletteState& p = app.furniture.palette;
  p = PaletteState{};
  p.open = true;
  p.entries = palette_entries();
  palette_refilter(p);
}

void open_list_view(App& app, std::string title, std::vector<PaletteItem> entries) {
  PaletteState& p = app.furniture.palette;
  p = PaletteState{};
  p.open = true;
  p.title = std::move(title);
  p.entries = std::move(entries);
  palette_refilter(p);
}

// Every list of the interface is filtered here: each word of the filter must
// occur somewhere, and the rows whose name holds them all come first, so
// "git st" finds `/git` by its description and names outrank descriptions.
void palette_refilter(PaletteState& p) {
  p.matches.clear();
  const std::vector<std::string_view> words = core::split_words(p.filter);
  std::vector<std::size_t> others;
  for (std::size_t i = 0; i < p.entries.size(); ++i) {
    const PaletteItem& e = p.entries[i];
    const std::string_view shown = core::translate(e.description);
    const auto in_name = [&](std::string_view w) {
      return commands_palette_contains_folded(e.text, w);
    };
    const auto anywhere = [&](std::string_view w) {
      return in_name(w) || commands_palette_contains_folded(e.description, w) ||
             commands_palette_contains_folded(shown, w) ||
             commands_palette_contains_folded(e.key_label, w);
    };
    if (std::all_of(words.begin(), words.end(), in_name))
      p.matches.push_back(i);
    else if (std::all_of(words.begin(), words.end(), anywhere))
      others.push_back(i);
  }
  // Among the names, one that starts with the filter comes first.
  std::stable_partition(p.matches.begin(), p.matches.end(), [&](std::size_t i) {
    const std::string& t = p.entries[i].text;
    return t.size() >= p.filter.size() &&
           platform::eq_ignore_ascii_case(std::string_view(t).substr(0, p.filter.size()), p.filter);
  });
  p.matches.insert(p.matches.end(), others.begin(), others.end());
  p.selected = 0;
  p.first_shown = 0;
}

void paste_into_palette(PaletteState& p, std::string_view text) {
  const std::string_view line = first_pasted_line(text);
  for (std::size_t i = 0; i < line.size();) {
    const char32_t c = platform::decode_utf8_lenient(line, i);
    if (!text_field_is_control(c)) platform::append_utf8(p.filter, c);
  }
  palette_refilter(p);
}

std::optional<PaletteItem> palette_key(PaletteState& p, KeyEvent key) {
  const KeyKind kind = key.kind();
  if (kind == KeyKind::Char) {
    const char32_t c = key.ch();
    if ((key.mods & ~kShift) == 0) {
      // Controls never enter the filter.
      if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F)) {
        platform::append_utf8(p.filter, c);
        palette_refilter(p);
      }
    } else if (key.mods == kCtrl && (c == 'c' || c == 'p')) {
      p.open = false;
      return std::nullopt;
    } else if (key.mods == kCtrl && c == 'u') {
      p.filter.clear();
      palette_refilter(p);
    }
  } else if (kind == KeyKind::Enter && key.mods == 0) {
    p.open = false;
    if (p.selected < p.matches.size()) return p.entries[p.matches[p.selected]];
    return std::nullopt;
  } else if (kind == KeyKind::Backspace && key.mods == 0) {
    if (!p.filter.empty()) {
      std::size_t cut = p.filter.size() - 1;
      while (cut > 0 && (static_cast<unsigned char>(p.filter[cut]) & 0xC0) == 0x80) --cut;
      p.filter.resize(cut);
      palette_refilter(p);
    }
  } else if (kind == KeyKind::Esc && key.mods == 0) {
    if (p.filter.empty()) {
      p.open = false;
      return std::nullopt;
    }
    p.filter.clear();
    palette_refilter(p);
  } else {
    const auto page = static_cast<std::ptrdiff_t>(std::max<std::size_t>(p.page, 1));
    switch (kind) {
      case KeyKind::Up:
        move_by(p, -1);
        break;
      case KeyKind::Down:
        move_by(p, 1);
        break;
      case KeyKind::Home:
        p.selected = 0;
        break;
      case KeyKind::End:
        p.selected = p.matches.empty() ? 0 : p.matches.size() - 1;
        break;
      case KeyKind::PageUp:
        move_by(p, -page);
        break;
      case KeyKind::PageDown:
        move_by(p, page);
        break;
      case KeyKind::WheelBack:
        move_by(p, -3);
        break;
      case KeyKind::WheelForward:
        move_by(p, 3);
        break;
      default:
        break;
    }
  }
  keep_selected_shown(p);
  return std::nullopt;
}

CommandOutcome run_palette_entry(App& app, PaletteItem item, platform::MonoTime now) {
  if (item.key.code == kPaletteSendLine) return submit_input(app, std::move(item.text), now);
  if (item.key.code == kPaletteIntoInput) {
    set_input_text(app, item.text + " ");
    return OutDone{};
  }
  if (KeyOutcome out = handle_key(app, item.key, now)) return std::move(*out);
  return OutDone{};
}

void push_palette_window(App& app, std::vector<std::string>& rows) {
  PaletteState& p = app.furniture.palette;
  const std::size_t width = std::max<std::size_t>(app.screen.content_width, 1);
  const std::size_t room = app.screen.rows > 8 ? app.screen.rows - 8u : 1;
  p.page = std::max<std::size_t>(std::min(kCommandsPaletteMostRows, room), 1);
  keep_selected_shown(p);
  FrameRows f;
  frame_top_border(app.screen.theme, f, width,
                   core::translate(p.title.empty() ? std::string_view("commands and keys")
                                                   : std::string_view(p.title)),
                   "");
  std::string filter = "› ";
  platform::push_terminal_safe(p.filter, filter);
  frame_text_row(filter, StyleSlot::prompt, app.screen.theme, width, f);
  for (std::size_t i = 0; i < p.page; ++i) {
    const std::size_t at = p.first_shown + i;
    if (at >= p.matches.size()) {
      frame_text_row("", StyleSlot::text, app.screen.theme, width, f);
      continue;
    }
    const PaletteItem& e = p.entries[p.matches[at]];
    std::string text = at == p.selected ? "▸ " : "  ";
    text += e.text;
    if (!e.key_label.empty()) text += " (" + e.key_label + ")";
    text += " — ";
    text += core::translate(e.description);
    frame_text_row(text, at == p.selected ? StyleSlot::prompt : StyleSlot::text, app.screen.theme,
                   width, f);
  }
  frame_dim_text_row(width,
                     core::translate("type to find · ↑↓ choose · Enter does it · Esc closes"),
                     app.screen.theme, f);
  frame_bottom_border(app.screen.theme, width, "└", "┘", f);
  for (std::size_t i = 0; i < f.index; ++i) rows.push_back(std::move(f.rows[i]));
}

std::vector<std::pair<std::string, std::string>> palette_key_rows() {
  std::vector<std::pair<std::string, std::string>> rows;
  for (PaletteItem& item : key_entries())
    rows.emplace_back(std::move(item.key_label), std::move(item.description));
  return rows;
}

}  // namespace vx::tui
