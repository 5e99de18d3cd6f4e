// The Pager window's drawing over the main screen, F1, and the permission mode keys.
#include "tui/keys/main_keys.h"

#include <algorithm>

#include "core/lang/lang.h"
#include "core/permit/state.h"
#include "platform/text/utf8.h"
#include "tui/commands/calls.h"
#include "tui/commands/usage_command.h"
#include "tui/git/keys.h"
#include "tui/keys/key_table.h"
#include "tui/keys/palette.h"
#include "tui/keys/sidebar_switch.h"
#include "tui/keys/windows.h"
#include "tui/term/fold.h"
#include "tui/text/pager.h"
#include "tui/transcript/rows.h"

namespace vx::tui {

namespace {

constexpr std::size_t kChromeRows = 3;  // the top border, the hint row, the bottom border

bool main_keys_plain(KeyEvent key) {
  return key.mods == 0;
}

bool is_ctrl(KeyEvent key, char32_t c) {
  return key.kind() == KeyKind::Char && key.mods == kCtrl && key.ch() == c;
}

std::size_t last_scroll(const Pager& p) {
  return p.total_rows > p.page_rows ? p.total_rows - p.page_rows : 0;
}

// The Pager's lines folded at the width: each row's text, hang indent
// included.
std::vector<std::string> pager_rows(Pager& p, std::size_t width) {
  std::vector<std::string> out;
  p.row_counts.clear();
  for (const PagerLine& line : p.lines) {
    std::size_t n = 0;
    pager_line_rows(line.text, width, [&](std::string_view slice, std::size_t indent) {
      std::string row(indent, ' ');
      row.append(slice);
      out.push_back(std::move(row));
      ++n;
    });
    p.row_counts.push_back(n);
  }
  p.rows_width = width;
  return out;
}

}  // namespace

KeyOutcome permission_mode_keys(App& app, KeyEvent key) {
  const bool back_tab = key.kind() == KeyKind::Tab && key.mods == kShift;
  if (!back_tab && !is_ctrl(key, 'y')) return std::nullopt;
  if (!app.session.permission_mode) return back_tab ? KeyOutcome{} : KeyOutcome{OutUnchanged{}};
  core::permit::ModeCell& cell = *app.session.permission_mode;
  const core::PermissionMode now = cell.effective();
  if (back_tab) {
    cell.choose(now == core::PermissionMode::Ask ? core::PermissionMode::Auto
                                                 : core::PermissionMode::Ask);
  } else if (now == core::PermissionMode::Yolo) {
    cell.choose(app.session.mode_before_yolo.value_or(core::PermissionMode::Ask));
    app.session.mode_before_yolo.reset();
  } else {
    app.session.mode_before_yolo = now;
    cell.choose(core::PermissionMode::Yolo);
  }
  return OutDone{};
}

void open_key_table(App& app) {
  open_pager(app.text.pager, kPagerKeys, "keys", key_table_text(core::interface_is_russian()));
}

KeyOutcome palette_keys(App& app, KeyEvent key, platform::MonoTime now) {
  if (!app.furniture.palette.open) return std::nullopt;
  if (auto item = palette_key(app.furniture.palette, key))
    return run_palette_entry(app, std::move(*item), now);
  return OutDone{};
}

KeyOutcome global_function_keys(App& app, KeyEvent key, platform::MonoTime now) {
  if (key.kind() == KeyKind::Function && key.number() == 1 && main_keys_plain(key)) {
    open_key_table(app);
    return OutDone{};
  }
  if (is_ctrl(key, 'p')) {
    open_palette(app);
    return OutDone{};
  }
  if (key.kind() == KeyKind::Function && key.number() == 4 && (key.mods & ~kShift) == 0) {
    return toggle_sidebar(app, key.mods == kShift, now);
  }
  if (key.kind() == KeyKind::Function && key.number() == 6 && main_keys_plain(key)) {
    focus_sidebar(app);
    return OutDone{};
  }
  if (key.kind() == KeyKind::Function && key.number() == 7 && main_keys_plain(key))
    return open_git_window(app);
  if (key.kind() == KeyKind::Function && key.number() == 5 && main_keys_plain(key))
    return run_usage_command(app, {}, now);
  return std::nullopt;
}

void push_open_window(App& app, std::vector<std::string>& rows) {
  // An open list takes the keys before the small windows (the wizard's model list), so it is
  // the one drawn; a confirmation takes them first of all.
  if (!app.text.pager.open && (!app.furniture.palette.open || app.prompts.confirm) &&
      push_small_window(app, rows))
    return;
  if (!app.text.pager.open) {
    push_palette_window(app, rows);
    return;
  }
  Pager& p = app.text.pager;
  const std::size_t width = std::max<std::size_t>(app.screen.content_width, 1);
  const std::size_t height = app.screen.rows > 6 ? app.screen.rows - 4u : 0;
  if (width < 20 || height < kChromeRows + 2) {
    std::string row =
        p.title + ": " + std::string(core::translate("make the window larger; Esc closes"));
    std::string cut = app.screen.theme.style(StyleSlot::dim);
    push_fitted(row, width, cut);
    cut += app.screen.theme.reset;
    rows.push_back(std::move(cut));
    return;
  }
  const std::size_t inner = width - 4;
  const std::vector<std::string> text_rows = pager_rows(p, inner);
  p.width = inner;
  p.total_rows = text_rows.size();
  p.window_rows = std::min(height, text_rows.size() + kChromeRows);
  p.page_rows = p.window_rows - kChromeRows;
  p.scroll = std::min(p.scroll, last_scroll(p));
  FrameRows f;
  frame_top_border(app.screen.theme, f, width, p.title, "");
  for (std::size_t i = 0; i < p.page_rows; ++i) {
    const std::size_t at = p.scroll + i;
    frame_text_row(at < text_rows.size() ? std::string_view(text_rows[at]) : std::string_view(),
                   StyleSlot::text, app.screen.theme, width, f);
  }
  frame_dim_text_row(width, p.hint, app.screen.theme, f);
  frame_bottom_border(app.screen.theme, width, "└", "┘", f);
  for (std::size_t i = 0; i < f.index; ++i) rows.push_back(std::move(f.rows[i]));
}

}  // namespace vx::tui
