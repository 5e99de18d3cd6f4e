// Every cell is filled to its exact column count, so that the painter can
// compare a row with the one it replaces.
#include "tui/accounts/draw.h"

#include <algorithm>

#include "core/lang/lang.h"
#include "core/permit/checker/checker.h"
#include "core/permit/rules.h"
#include "tui/accounts/calls.h"
#include "tui/accounts/card.h"
#include "tui/accounts/form.h"
#include "tui/accounts/pools.h"
#include "tui/accounts/prefs.h"
#include "tui/accounts/roles.h"
#include "tui/accounts/rows.h"
#include "tui/accounts/signed_out.h"
#include "tui/term/fold.h"

namespace vx::tui {
namespace {

constexpr std::size_t kWideFrom = 90;

// Writes styled pieces into one cell of a known width; what does not fit is
// cut with "…", and the cell is filled with spaces at the end.
class Cell {
 public:
  Cell(std::string& out, const Theme& theme, std::size_t columns, bool highlight)
      : out_(out), theme_(theme), left_(columns), highlight_(highlight) {
    if (highlight_) out_ += theme_.style(StyleSlot::selected);
  }
  Cell& style(StyleSlot slot, bool bold = false) {
    out_ += theme_.style(slot);
    if (bold && theme_.colours()) out_ += "\x1b[1m";
    return *this;
  }
  Cell& text(std::string_view t) {
    left_ -= push_fitted(t, left_, out_);
    return *this;
  }
  Cell& reset() {
    out_ += theme_.reset;
    if (highlight_) out_ += theme_.style(StyleSlot::selected);
    return *this;
  }
  // Spaces up to a column of the cell.
  Cell& pad_to(std::size_t column) {
    while (left_ > 0 && width_ - left_ < column) space();
    return *this;
  }
  // Spaces up to a column, and at least one: a note never runs into the
  // words before it.
  Cell& gap_to(std::size_t column) {
    const std::size_t before = left_;
    pad_to(column);
    return left_ == before ? space() : *this;
  }
  Cell& space() {
    if (left_ == 0) return *this;
    out_ += ' ';
    --left_;
    return *this;
  }
  std::size_t left() const { return left_; }
  void finish() {
    out_.append(left_, ' ');
    left_ = 0;
    out_ += theme_.reset;
  }
  void set_width(std::size_t w) { width_ = w; }

 private:
  std::string& out_;
  const Theme& theme_;
  std::size_t left_;
  std::size_t width_ = 0;
  bool highlight_;
};

Cell make_cell(std::string& out, const Theme& theme, std::size_t columns, bool highlight) {
  Cell c(out, theme, columns, highlight);
  c.set_width(columns);
  return c;
}

void repeat(std::string& out, std::string_view piece, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out += piece;
}

bool card_has(const AccountsWindow& w, CardKind kind) {
  return std::any_of(w.card.entries.begin(), w.card.entries.end(),
                     [&](const CardEntry& e) { return e.kind == kind; });
}

// The hint while the card has the keys.
std::string_view card_hint(const AccountsWindow& w, std::size_t width) {
  constexpr std::string_view kValue = "type the value · Enter takes it · Esc back";
  const bool effort = card_has(w, CardKind::Effort);
  // A member under its unfolded group goes back to the group with Left too.
  if (w.view.section == WindowSection::Models && w.lists.expanded_group && w.view.filter.empty() &&
      w.view.picking_role == 0 && w.values.value_edit_key >= kSettingCount) {
    if (width < 60) return "↑↓ · Enter press · ← or Esc back";
    return effort ? "↑↓ move · Enter press · ←/→ level · the keys at the right · Esc back"
                  : "↑↓ move · Enter press · the keys at the right · ← or Esc back";
  }
  if (w.values.value_edit_key < kSettingCount) return kValue;
  if (card_has(w, CardKind::SettingValue))
    return width >= 60 ? "↑↓ move · ←/→ step · type a value · Enter press · Esc back"
                       : "↑↓ · Enter press · Esc back";
  if (width < 60) return "↑↓ · Enter press · Esc back";
  return effort ? "↑↓ move · Enter press · ←/→ level · the keys at the right · Esc back"
                : "↑↓ move · Enter press · the keys at the right · Esc back";
}

// The hint of the rows, by section.
std::string_view rows_hint(const AccountsWindow& w, std::size_t width) {
  const bool filtered = !w.view.filter.empty();
  switch (w.view.section) {
    case WindowSection::Models:
      return filtered ? "↑↓ move · Enter use · → card · Esc clears"
                      : "↑↓ move · type to search · Enter use · → accounts · Tab section · F1 keys";
    case WindowSection::Accounts: {
      const WindowRow* row = selected_row(w);
      const bool signed_out = row && row->kind == RowKind::AccountRow &&
                              row->index < w.lists.accounts.size() &&
                              needs_sign_in(w, w.lists.accounts[row->index]);
      return signed_out
                 ? "↑↓ move · Enter sign in · → card · Tab section · Esc close"
                 : "↑↓ move · Enter card · «+ Add an account» adds · Tab section · Esc close";
    }
    case WindowSection::Pools:
      return "↑↓ move · Enter policy or member · → card · Tab section · Esc close";
    case WindowSection::Roles:
      return "↑↓ move · Enter change · Tab section · F1 keys · Esc close";
    case WindowSection::Permissions:
      return "↑↓ move · Enter choose · Tab section · Esc close";
    case WindowSection::Appearance:
      return filtered ? "↑↓ move · Enter change · Esc clears"
                      : "↑↓ try on · Enter choose · Tab section · Esc close";
    case WindowSection::Books:
      return "Enter — the books' window: s — the shelf, Space — a book on or off · Tab section · "
             "Esc close";
    default:
      if (!is_setting_section(w.view.section)) return "Tab section · Esc close";
      if (filtered) return "↑↓ move · Enter change · Esc clears";
      return width >= 76 ? "↑↓ move · Enter change · Tab section · Esc close · ↻ live · ⏻ "
                           "next "
                           "start"
                         : "↑↓ move · type to search · Enter change · Tab section · Esc close";
  }
}

// The hint row: the first that applies of the key table's, the form's, the
// section list's, the card's and the rows'.
std::string section_hint(const AccountsWindow& w, std::size_t width) {
  // The key table hides a form's box and takes its keys: its hint comes first.
  if (w.view.help) return "↑↓ scroll · Esc back";
  if (w.form) {
    const AccountForm& f = *w.form;
    std::string_view hint;
    if (f.account)
      hint = form_is_custom(f) && !f.access_key
                 ? "↑↓ field · ←/→ choose · Enter save · Esc cancel"
                 : "↑↓ field · ←/→ choose · Enter sign in · Esc cancel";
    else if (f.stage != 0)
      hint = form_is_custom(f) ? "↑↓ field · ←/→ choose · Enter save · Esc back to the list"
                               : "↑↓ field · ←/→ choose · Enter sign in · Esc back to the list";
    else
      hint = "type to search · ↑↓ move · Enter choose · Esc close";
    return std::string(core::translate(hint));
  }
  if (w.view.section_focus)
    return width >= 60 ? "↑↓ section · Enter or → open · Esc close" : "↑↓ · Enter open · Esc close";
  if (w.card.focus || w.card.name_editor) return std::string(card_hint(w, width));
  if (w.values.value_edit_key < kSettingCount) return "type the value · Enter takes it · Esc back";
  if (width < 60) return "Enter use · → card · ← sections";
  if (w.view.picking_role != 0) return "Enter gives the role · type to filter · Esc back";
  return std::string(rows_hint(w, width));
}

// The section list's entry: the current section marked, the cursor's highlighted.
void section_entry(const AccountsWindow& w, const Theme& theme, std::size_t item,
                   std::size_t columns, std::string& out) {
  const bool at_cursor = w.view.section_focus && w.view.section_cursor == item;
  Cell c = make_cell(out, theme, columns, at_cursor);
  if (item == kSaveItem) {
    c.style(StyleSlot::dim).text(at_cursor ? "›√ " : " √ ");
    if (w.values.unsaved)
      c.style(StyleSlot::prompt, true).text("Save *");
    else
      c.text("Save");
    c.finish();
    return;
  }
  if (item >= kSectionCount) {
    c.finish();
    return;
  }
  const bool current = static_cast<std::size_t>(w.view.section) == item;
  if (current) {
    c.style(StyleSlot::prompt).text(at_cursor ? "›▸ " : " ▸ ").style(StyleSlot::prompt, true);
  } else {
    c.style(StyleSlot::prompt).text(at_cursor ? "›  " : "   ");
    c.reset().style(at_cursor ? StyleSlot::prompt : StyleSlot::dim);
  }
  c.text(kSectionTitles[item]).finish();
}

// What every shown row aligns to: the detail column of the model rows (when
// a shown one has a window text) and the widest account label.
struct RowLayout {
  // Columns of the detail column, 0 when no shown row has a window text: at
  // least kDetailColumns, and room for the widest ("200k/1M") with two before it.
  std::size_t detail_columns = 0;
  std::size_t account_label = 0;
};
constexpr std::size_t kDetailColumns = 6;

std::size_t account_label_width(const AccountsWindow& w, const AccountEntry& a) {
  const std::string_view own = account_own_name(w, a.name);
  return styled_width(a.name) + (own.empty() ? 0 : 2 + styled_width(own));
}

// The entry a group row shows the window of; none when it has none.
const ModelEntry* row_detail_entry(const AccountsWindow& w, const WindowRow& row) {
  if (row.kind == RowKind::ModelRow && row.index < w.lists.model_entries.size())
    return &w.lists.model_entries[row.index];
  if (row.kind == RowKind::GroupRow && row.index < w.lists.model_groups.size() &&
      w.lists.model_groups[row.index].info_member < w.lists.model_entries.size())
    return &w.lists.model_entries[w.lists.model_groups[row.index].info_member];
  return nullptr;
}

RowLayout row_layout(const AccountsWindow& w, std::size_t shown) {
  RowLayout l;
  for (std::size_t at = w.view.scroll; at < w.view.rows.size() && at < w.view.scroll + shown; ++at)
    if (const ModelEntry* e = row_detail_entry(w, w.view.rows[at]); e && !e->detail.empty())
      l.detail_columns = std::max({l.detail_columns, kDetailColumns, styled_width(e->detail) + 2});
  for (const AccountEntry& a : w.lists.accounts)
    l.account_label = std::max(l.account_label, account_label_width(w, a));
  return l;
}

// The detail column: dim, right-aligned in its columns.
void detail_cell(const ModelEntry* e, Cell& c, std::size_t columns) {
  const std::string_view detail = e ? std::string_view(e->detail) : std::string_view();
  c.style(StyleSlot::dim);
  for (std::size_t i = std::min<std::size_t>(styled_width(detail), columns - 2); i < columns; ++i)
    c.space();
  c.text(detail).reset();
}

void model_row(const AccountsWindow& w, const WindowRow& row, bool selected, Cell& c,
               const RowLayout& layout) {
  const std::size_t detail = layout.detail_columns;
  if (row.kind == RowKind::GroupRow) {
    const ModelGroup& g = w.lists.model_groups[row.index];
    bool current = false;
    for (std::size_t m = g.first; m < g.first + g.count; ++m)
      current = current ||
                w.lists.model_entries[w.lists.group_members[m]].choice == w.lists.current_choice;
    c.style(StyleSlot::prompt).text(current ? "● " : "  ").reset();
    std::string name;
    push_fitted(w.lists.model_entries[g.pick].name, c.left() > detail ? c.left() - detail : 0,
                name);
    c.style(selected ? StyleSlot::prompt : StyleSlot::text).text(name).reset();
    if (detail != 0 && c.left() >= detail) {
      while (c.left() > detail) c.space();
      detail_cell(row_detail_entry(w, row), c, detail);
    }
    return;
  }
  const ModelEntry& e = w.lists.model_entries[row.index];
  c.style(StyleSlot::prompt).text(e.choice == w.lists.current_choice ? "● " : "  ").reset();
  // Under its unfolded group a member is told apart by its account.
  const bool member =
      w.view.section == WindowSection::Models && w.view.filter.empty() && w.view.picking_role == 0;
  const std::string marks = role_marks_text(e.roles, e.ring_place);
  const std::size_t marks_width = marks.empty() ? 0 : styled_width(marks) + 1;
  const std::size_t name_room =
      c.left() > marks_width + detail ? c.left() - marks_width - detail : 0;
  c.style(selected ? StyleSlot::prompt : StyleSlot::text);
  std::string name;
  std::string_view shown = e.label;
  if (member) {
    const std::string_view own = account_own_name(w, e.account);
    shown = own.empty() ? std::string_view(e.account) : own;
  }
  push_fitted(shown, name_room, name);
  c.text(name).reset();
  // The role marks end where the detail column starts.
  if (!marks.empty() && c.left() >= marks_width + detail) {
    while (c.left() > marks_width + detail) c.space();
    c.space().style(StyleSlot::prompt).text(marks).reset();
  }
  if (detail != 0 && c.left() >= detail) {
    while (c.left() > detail) c.space();
    detail_cell(&e, c, detail);
  }
}

// The label in a column of 21, the effect mark, the value, " *" when not yet
// saved, " · default" when the session holds no value of its own. A value
// being typed shows in the card.
void setting_row(const AccountsWindow& w, const WindowRow& row, Cell& c, std::size_t columns) {
  const std::size_t k = row.index;
  const std::string_view label = setting_label(k);
  c.text(label);
  // Columns count from the content, after the row's two-column prefix.
  c.pad_to(2 + std::min(std::max<std::size_t>(styled_width(label) + 1, 21), columns - 2));
  // Settings read only at start wear "⏻", the others take effect at once.
  const bool at_start =
      k == 0 || k == 3 || k == 18 || k == 19 || k == 20 || k == 25 || k == 28 || k == 29;
  c.style(StyleSlot::dim).text(at_start ? "⏻ " : "↻ ").reset();
  c.style(StyleSlot::text).text(setting_value_text(w, k));
  if (setting_unsaved(w, k)) c.text(" *");
  c.reset();
  if (!w.values.session_values[k]) c.style(StyleSlot::dim).text(" · default").reset();
}

// The account's name (and its own name), aligned to the widest label, then
// its status: a sign-in it needs, else its usage line.
void account_row(const AccountsWindow& w, const WindowRow& row, Cell& c, const RowLayout& layout) {
  const AccountEntry& a = w.lists.accounts[row.index];
  c.style(StyleSlot::prompt).text(a.is_current ? "● " : "  ").reset();
  c.style(StyleSlot::heading, true).text(a.name).reset();
  const std::string_view own = account_own_name(w, a.name);
  if (!own.empty()) c.style(StyleSlot::prompt).text("  ").text(own).reset();
  if (w.view.section == WindowSection::Models && row.index < w.lists.account_statuses.size() &&
      w.lists.account_statuses[row.index].no_models)
    c.style(StyleSlot::dim).text(" · no models yet").reset();
  // Up to the widest label, counted from the name without the note.
  for (std::size_t i = account_label_width(w, a); i < layout.account_label; ++i) c.space();
  std::string status;
  if (a.signed_out_mark) {
    status = core::translate("× needs sign-in · Enter signs in");
  } else if (needs_sign_in(w, a)) {
    status = core::translate("× signed out · Enter signs in");
  } else {
    for (const auto& [name, text] : w.lists.usage_texts)
      if (name == a.name) status = text;
  }
  if (status.empty()) return;
  c.style(StyleSlot::dim).text("  ").reset();
  c.style(status.starts_with("×") ? StyleSlot::error : StyleSlot::dim).text(status).reset();
}

void theme_row(const AccountsWindow& w, const WindowRow& row, Cell& c, std::size_t columns) {
  const ThemeName name = kThemeNames[row.index];
  const std::string_view text = theme_name_text(name);
  c.text(text == w.lists.theme_name ? "(•) " : "( ) ").text(text);
  c.gap_to(std::min<std::size_t>(2 + 21, columns));
  c.style(StyleSlot::dim);
  if (name == ThemeName::Auto)
    c.text(w.lists.theme_light ? "terminal: light" : "terminal: dark");
  else
    c.text(theme_palette(name, false).light ? "light background" : "dark background");
  c.reset();
}

// "(•) " on the mode in force; its name, then what it does.
void mode_row(const AccountsWindow& w, const WindowRow& row, Cell& c, std::size_t columns) {
  c.text(row.index == w.lists.permission_mode ? "(•) " : "( ) ")
      .text(row.index == 0 ? "ask" : "auto");
  c.pad_to(std::min<std::size_t>(2 + 14, columns));
  c.style(StyleSlot::dim)
      .text(row.index == 0 ? "every call asks you" : "a checker judges, you are asked on doubt")
      .reset();
}

// "(•) sidebar " on the session's mode, "* " there while it is not written yet.
void sidebar_row(const AccountsWindow& w, const WindowRow& row, Cell& c, std::size_t columns) {
  constexpr std::size_t kSidebar = 17;
  const bool current = w.values.session_values[kSidebar].value_or(0) == row.index;
  c.text(current ? "(•) sidebar " : "( ) sidebar ").text(kSidebarModes[row.index]);
  c.gap_to(std::min<std::size_t>(2 + 21, columns));
  if (current && w.values.session_values[kSidebar] != w.values.file_values[kSidebar]) c.text("* ");
  c.style(StyleSlot::dim).text(kSidebarNotes[row.index]).reset();
}

// "[√] " for a checked domain, "[ ] " for one the project leaves unchecked;
// its name, then its note.
void domain_row(const AccountsWindow& w, const WindowRow& row, Cell& c, std::size_t columns) {
  const int d = static_cast<int>(row.index);
  c.text((w.lists.unchecked_domains >> d) & 1 ? "[ ] " : "[√] ")
      .text(core::permit::checker_domain_name(d));
  c.gap_to(std::min<std::size_t>(2 + 21, columns));
  c.style(StyleSlot::dim);
  if (row.index < kAlwaysCheckedDomains) c.text("always · ");
  c.text(core::permit::checker_domain_short(d)).reset();
}

// A dim key name at the cell's right end, when it fits with two spare columns.
void right_aligned(Cell& c, const Theme& theme, std::string_view key) {
  (void)theme;
  const std::size_t width = styled_width(key);
  if (c.left() < width + 2) return;
  while (c.left() > width) c.space();
  c.style(StyleSlot::dim).text(key).reset();
}

// The pending confirmation: the word, the subject, then the two answers.
void confirm_row(const PendingConfirmation& p, const Theme& theme, std::size_t width,
                 std::vector<std::string>& rows) {
  std::string out = theme.style(StyleSlot::dim) + "│ " + theme.reset;
  Cell c = make_cell(out, theme, width - 4, false);
  const std::size_t word = styled_width(p.word);
  const std::size_t room = width > 4 + 2 * word + 22 ? width - 4 - 2 * word - 22 : 1;
  std::string subject;
  push_fitted(p.subject, room, subject);
  c.style(StyleSlot::text).text(p.word + " «" + subject + "»?").reset();
  auto answer = [&](std::string_view text, bool lit) {
    c.text("  ");
    if (lit)
      c.style(StyleSlot::selected).style(StyleSlot::prompt);
    else
      c.style(StyleSlot::dim);
    c.text("[ ").text(text).text(" ]").reset();
  };
  answer(p.word, p.yes);
  answer(core::translate("cancel"), !p.yes);
  c.finish();
  out += theme.style(StyleSlot::dim) + " │" + theme.reset;
  rows.push_back(std::move(out));
}

// One row of the list pane: the frame every row shares, then its content.
void list_row(const AccountsWindow& w, const Theme& theme, std::size_t at, std::size_t columns,
              std::string& out, const RowLayout& layout) {
  if (at >= w.view.rows.size()) {
    out.append(columns, ' ');
    return;
  }
  const WindowRow& row = w.view.rows[at];
  const bool selected = at == w.view.selected;
  const bool highlight = selected && !w.view.section_focus && !w.card.focus;
  Cell c = make_cell(out, theme, columns, highlight);
  c.style(selected ? StyleSlot::prompt : StyleSlot::dim)
      .text(highlight  ? "› "
            : selected ? "▸ "
                       : "  ")
      .reset();
  switch (row.kind) {
    case RowKind::GroupRow:
    case RowKind::ModelRow:
      if ((row.kind == RowKind::GroupRow && row.index < w.lists.model_groups.size()) ||
          (row.kind == RowKind::ModelRow && row.index < w.lists.model_entries.size()))
        model_row(w, row, selected, c, layout);
      break;
    case RowKind::AccountRow:
      if (row.index < w.lists.accounts.size()) account_row(w, row, c, layout);
      break;
    case RowKind::SearchAsModelRow:
      if (row.index < w.lists.accounts.size()) {
        c.style(StyleSlot::prompt).text("+ " + w.view.filter).reset();
        const std::string& name = w.lists.accounts[row.index].name;
        const std::string_view own = account_own_name(w, name);
        c.style(StyleSlot::dim)
            .text(" on " + std::string(own.empty() ? std::string_view(name) : own))
            .reset();
      }
      break;
    case RowKind::NothingFoundRow:
      c.style(StyleSlot::dim).text(core::translate("nothing of that name")).reset();
      break;
    case RowKind::ThemeRow:
      if (row.index < kThemeNames.size()) theme_row(w, row, c, columns);
      break;
    case RowKind::DomainRow:
      if (row.index < kDomainCount) domain_row(w, row, c, columns);
      break;
    case RowKind::ModeRow:
      if (row.index < 2) mode_row(w, row, c, columns);
      break;
    case RowKind::SidebarRow:
      if (row.index < 4) sidebar_row(w, row, c, columns);
      break;
    case RowKind::SettingRow:
      if (row.index < kSettingCount) setting_row(w, row, c, columns);
      break;
    case RowKind::RoleRow: {
      const std::uint8_t bit = static_cast<std::uint8_t>(row.index & 0xFF);
      c.style(StyleSlot::prompt).text(role_name(bit));
      bool held = false;
      const std::string holder = role_row_holder(w, row.index, held);
      const std::uint32_t entry = row.index >> 8;
      if (bit == kRoleBitRing && held && w.lists.model_entries[entry - 1].ring_place != 0)
        c.text(" " + std::to_string(w.lists.model_entries[entry - 1].ring_place));
      c.reset().pad_to(std::min<std::size_t>(2 + 14, columns));
      c.style(held ? StyleSlot::text : StyleSlot::dim).text(holder).reset();
      break;
    }
    case RowKind::UsageRow:
      c.style(StyleSlot::prompt).text(core::translate("↻ Ask every account's usage")).reset();
      if (w.sign_in.usage_asked > 0)
        c.style(StyleSlot::dim)
            .text(" · " + std::to_string(w.sign_in.usage_answered) + " of " +
                  std::to_string(w.sign_in.usage_asked) + " answered")
            .reset();
      right_aligned(c, theme, "F5");
      break;
    case RowKind::SignedOutRow:
      c.style(StyleSlot::prompt).text(signed_out_text(w)).reset();
      break;
    case RowKind::NewAccountRow:
      c.style(StyleSlot::prompt).text(core::translate("+ Add an account")).reset();
      right_aligned(c, theme, "^N");
      break;
    case RowKind::ImportRow:
      c.style(StyleSlot::prompt).text("⇄ Import from " + w.lists.other_side_import).reset();
      right_aligned(c, theme, "F8");
      break;
    case RowKind::PoolRow:
    case RowKind::PoolAccountRow:
    case RowKind::NewPoolRow:
      for (const auto& [slot, text] : pool_row_pieces(w, row)) c.style(slot).text(text).reset();
      break;
    case RowKind::BooksRow:
      c.style(StyleSlot::prompt)
          .text("mirrath's books — the shelf and the books on for this project")
          .reset();
      break;
    default:
      break;
  }
  c.finish();
}

void filter_row(const AccountsWindow& w, const Theme& theme, std::size_t columns,
                std::string& out) {
  Cell c = make_cell(out, theme, columns, false);
  c.style(StyleSlot::prompt).text("⊙ ").reset();
  if (w.view.filter.empty())
    c.style(StyleSlot::dim).text(core::translate("type to search")).reset();
  else
    c.style(StyleSlot::text).text(w.view.filter).reset();
  const std::size_t title = styled_width(w.view.title);
  const std::size_t used = columns - c.left();
  if (!w.view.title.empty() && used + title + 2 <= columns) {
    c.style(StyleSlot::dim);
    while (c.left() > title) c.space();
    c.text(w.view.title).reset();
  }
  c.finish();
}

// "│ " + the text fitted to width − 4 + " │".
void framed_text_row(const Theme& theme, std::string_view text, StyleSlot slot, std::size_t width,
                     std::vector<std::string>& rows) {
  std::string out = theme.style(StyleSlot::dim) + "│ " + theme.reset;
  Cell c = make_cell(out, theme, width - 4, false);
  c.style(slot).text(text).finish();
  out += theme.style(StyleSlot::dim) + " │" + theme.reset;
  rows.push_back(std::move(out));
}

std::string top_border(const AccountsWindow& w, const AccountsGeometry& g, const Theme& theme) {
  std::string out = theme.style(StyleSlot::dim) + "┌";
  if (g.wide) {
    const std::size_t used = push_fitted(" settings ", kSectionColumns, out);
    repeat(out, "─", kSectionColumns - used);
    out += "┬";
  }
  std::size_t used = 1;
  out += " ";
  const std::string picking = w.view.picking_role != 0
                                  ? "Who gets " + std::string(role_name(w.view.picking_role))
                                  : std::string();
  const std::string card_title =
      w.card.focus && g.card == 0 ? selected_row_title(w) : std::string();
  const std::string_view title = w.view.help                       ? std::string_view("Keys")
                                 : !g.wide && w.view.section_focus ? std::string_view("Settings")
                                 : !card_title.empty()             ? std::string_view(card_title)
                                 : !picking.empty()
                                     ? std::string_view(picking)
                                     : kSectionTitles[static_cast<std::size_t>(w.view.section)];
  out += theme.style(StyleSlot::prompt);
  if (theme.colours()) out += "\x1b[1m";
  used += push_fitted(title, g.list, out);
  out += theme.reset + theme.style(StyleSlot::dim);
  if (w.values.unsaved && used + 12 <= g.list + 2)
    used += push_fitted(" · * unsaved", g.list + 2 - used, out);
  if (used + 1 <= g.list + 2) {
    out += " ";
    ++used;
  }
  repeat(out, "─", g.list + 2 > used ? g.list + 2 - used : 0);
  if (g.card > 0) {
    out += "┬ " + theme.style(StyleSlot::prompt);
    if (theme.colours()) out += "\x1b[1m";
    std::size_t pane = 1 + push_fitted(selected_row_title(w), g.card, out);
    out += theme.reset + theme.style(StyleSlot::dim);
    if (pane < g.card + 2) {
      out += " ";
      ++pane;
    }
    repeat(out, "─", g.card + 2 > pane ? g.card + 2 - pane : 0);
  }
  out += "┐" + theme.reset;
  return out;
}

}  // namespace

AccountsGeometry accounts_panes(const AccountsWindow& w, std::size_t columns) {
  AccountsGeometry g;
  g.width = columns;
  g.wide = columns >= kWideFrom;
  const std::size_t usable = g.wide ? columns - (kSectionColumns + 1) : columns;
  if (g.wide) g.list_x = kSectionColumns + 3;
  // The card pane beside the rows: from 77 usable columns; in Models' groups
  // only while the card has the keys.
  bool card_pane = !w.view.help && (g.wide || !w.view.section_focus) && usable >= 77;
  if (w.view.section == WindowSection::Models && w.view.filter.empty() && w.view.picking_role == 0)
    card_pane = card_pane && w.card.focus;
  g.card = card_pane ? std::clamp<std::size_t>(usable * 2 / 5, 30, 50) : 0;
  g.list = card_pane ? usable - g.card - 7 : (usable >= 4 ? usable - 4 : 0);
  return g;
}

AccountsGeometry fit_accounts_window(AccountsWindow& w, std::size_t columns, std::size_t free_rows,
                                     bool full_screen) {
  w.view.cursor.reset();
  w.view.too_small = columns < 32 || free_rows <= 8;
  if (w.view.too_small) {
    AccountsGeometry none;
    none.width = columns;
    w.view.height = 0;
    return none;
  }
  AccountsGeometry g = accounts_panes(w, columns);
  w.view.wide = g.wide;
  const bool card_pane = g.card > 0;
  w.card.width = card_pane ? g.card : g.list;
  rebuild_card(w);
  std::size_t wanted = w.view.rows.size() + (has_filter_row(w) ? 2 : 0);
  if (card_pane) wanted = std::max(wanted, w.card.entries.size());
  if (w.card.focus && !card_pane) wanted = w.card.entries.size();
  if (!g.wide && w.view.section_focus) wanted = 12;
  if (g.wide) wanted = std::max<std::size_t>(wanted, 13);
  if (w.view.help) wanted = kAccountsKeyTable.size();
  wanted = std::max(wanted, form_rows_wanted(w));
  wanted = std::max<std::size_t>(wanted, 1);
  g.height = full_screen ? free_rows : std::min({free_rows, std::size_t{18}, wanted + 5});
  w.view.height = g.height;
  // Rows shown under the filter row and its rule.
  const std::size_t body = g.height - 5;
  std::size_t shown = has_filter_row(w) ? (body >= 2 ? body - 2 : 0) : body;
  shown = std::max<std::size_t>(shown, 1);
  if (w.view.selected < w.view.scroll) w.view.scroll = w.view.selected;
  if (w.view.selected >= w.view.scroll + shown) w.view.scroll = w.view.selected + 1 - shown;
  w.view.scroll =
      std::min(w.view.scroll, w.view.rows.size() > shown ? w.view.rows.size() - shown : 0);
  // The card keeps its selected entry in view.
  const std::size_t lines = std::max<std::size_t>(body, 1);
  if (w.card.selected < w.card.scroll) w.card.scroll = w.card.selected;
  if (w.card.selected >= w.card.scroll + lines) w.card.scroll = w.card.selected + 1 - lines;
  w.card.scroll =
      std::min(w.card.scroll, w.card.entries.size() > lines ? w.card.entries.size() - lines : 0);
  return g;
}

std::optional<std::uint8_t> section_list_item(const AccountsWindow& w, std::size_t body,
                                              std::size_t i) {
  if (body >= 12) {
    if (i <= 10) return static_cast<std::uint8_t>(i);
    if ((body == 12 && i == 11) || (body > 12 && i == 12)) return kSaveItem;
    return std::nullopt;
  }
  if (body == 0 || i >= body) return std::nullopt;
  if (i == body - 1) return kSaveItem;
  // A short list keeps the cursor's (or the current) section in view.
  const std::size_t current = w.view.section_focus
                                  ? std::min<std::size_t>(w.view.section_cursor, 10)
                                  : static_cast<std::size_t>(w.view.section);
  const std::size_t offset = current + 1 > body - 1 ? current + 1 - (body - 1) : 0;
  if (offset + i > 10) return std::nullopt;
  return static_cast<std::uint8_t>(offset + i);
}

void draw_accounts_window(AccountsWindow& w, const AccountsGeometry& g, const Theme& theme,
                          std::vector<std::string>& rows) {
  if (g.height == 0) {
    std::string out = theme.style(StyleSlot::dim);
    push_fitted("models: make the window larger; Esc closes", g.width, out);
    out += theme.reset;
    rows.push_back(std::move(out));
    w.view.cursor = std::pair<std::size_t, std::size_t>{0, 0};
    return;
  }
  const std::string& dim = theme.style(StyleSlot::dim);
  rows.push_back(top_border(w, g, theme));
  const std::size_t body = g.height - 5;
  const std::size_t list_column = g.list_x;
  const std::optional<FormBox> box = w.view.help ? std::nullopt : form_box_geometry(w, g.width);
  const RowLayout layout = row_layout(w, has_filter_row(w) && body > 2 ? body - 2 : body);
  for (std::size_t i = 0; i < body; ++i) {
    if (box && i >= box->y && i < box->y + box->rows) {
      // The box replaces the whole row: border, its left margin, the box, the rest.
      std::string out = dim + "│" + theme.reset;
      out.append(box->x > 1 ? box->x - 1 : 0, ' ');
      std::optional<std::size_t> typed;
      draw_form_box_row(w, *box, i - box->y, theme, out, typed);
      if (typed) w.view.cursor = std::pair<std::size_t, std::size_t>{i + 1, box->x + *typed};
      const std::size_t used = box->x + box->width;
      out += dim;
      out.append(g.width > used + 1 ? g.width - used - 1 : 0, ' ');
      out += "│" + theme.reset;
      rows.push_back(std::move(out));
      continue;
    }
    std::string out = dim + "│" + theme.reset;
    if (g.wide) {
      const std::size_t blank = kSectionCount + 1;
      section_entry(w, theme, section_list_item(w, body, i).value_or(blank), kSectionColumns, out);
      out += dim + "│ " + theme.reset;
    } else {
      out += " ";
    }
    std::optional<std::size_t> typed;
    if (w.view.help) {
      const std::size_t line = w.view.help_scroll + i;
      Cell c = make_cell(out, theme, g.list, false);
      if (line < kAccountsKeyTable.size()) c.style(StyleSlot::dim).text(kAccountsKeyTable[line]);
      c.finish();
    } else if (!g.wide && w.view.section_focus) {
      if (i <= kSaveItem)
        section_entry(w, theme, i, g.list, out);
      else
        out.append(g.list, ' ');
    } else if (w.card.focus && g.card == 0) {
      draw_card_pane_line(w, theme, i, g.list, out, typed);
      if (typed) w.view.cursor = std::pair<std::size_t, std::size_t>{i + 1, list_column + *typed};
    } else if (has_filter_row(w)) {
      if (i == 0)
        filter_row(w, theme, g.list, out);
      else if (i == 1) {
        out += dim;
        repeat(out, "─", g.list);
        out += theme.reset;
      } else
        list_row(w, theme, w.view.scroll + i - 2, g.list, out, layout);
    } else {
      list_row(w, theme, w.view.scroll + i, g.list, out, layout);
    }
    if (g.card > 0) {
      out += dim + " │ " + theme.reset;
      draw_card_pane_line(w, theme, i, g.card, out, typed);
      if (typed)
        w.view.cursor =
            std::pair<std::size_t, std::size_t>{i + 1, list_column + g.list + 3 + *typed};
    }
    out += dim + " │" + theme.reset;
    rows.push_back(std::move(out));
  }
  std::string sep = dim + "├";
  if (g.wide) {
    repeat(sep, "─", kSectionColumns);
    sep += "┴";
  }
  repeat(sep, "─", g.list + 2);
  if (g.card > 0) {
    sep += "┴";
    repeat(sep, "─", g.card + 2);
  }
  sep += "┤" + theme.reset;
  rows.push_back(std::move(sep));
  if (w.confirm) {
    confirm_row(*w.confirm, theme, g.width, rows);
  } else if (w.view.status.empty() && w.lists.catalog_loading &&
             selected_row_account(w) == w.lists.catalog_loading->first) {
    // What the selected account's provider was asked, or what it answered.
    framed_text_row(theme, w.lists.catalog_loading->second, StyleSlot::dim, g.width, rows);
  } else {
    framed_text_row(theme, core::translate(w.view.status),
                    w.view.status_error ? StyleSlot::error : StyleSlot::dim, g.width, rows);
  }
  framed_text_row(theme, section_hint(w, g.width), StyleSlot::dim, g.width, rows);
  std::string bottom = dim + "└";
  repeat(bottom, "─", g.width - 2);
  bottom += "┘" + theme.reset;
  rows.push_back(std::move(bottom));
  if (box) return;            // the box placed the cursor, or wants none
  if (w.view.cursor) return;  // an editor in the card placed it
  if (has_filter_row(w) && !w.view.section_focus && !w.card.focus && !w.view.help) {
    const std::size_t typed = std::min(styled_width(w.view.filter), g.list > 3 ? g.list - 3 : 0);
    w.view.cursor = std::pair<std::size_t, std::size_t>{1, list_column + 2 + typed};
  }
}

}  // namespace vx::tui
