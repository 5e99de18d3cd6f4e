// Keys go to the section list, or to the rows of the current section; the
// window's height of the last drawing sets the page.
#include "tui/accounts/keys.h"

#include <algorithm>
#include <optional>

#include "platform/text/utf8.h"
#include "tui/accounts/card.h"
#include "tui/accounts/card_forms.h"
#include "tui/accounts/draw.h"
#include "tui/accounts/prefs.h"
#include "tui/accounts/roles.h"
#include "tui/accounts/form.h"
#include "tui/accounts/pools.h"
#include "tui/accounts/rows.h"
#include "tui/accounts/signed_out.h"
#include "tui/render/theme.h"

namespace vx::tui {
namespace {

AccountsOutcome accounts_keys_done() {
  return {AccountsOutcomeKind::Done, {}};
}
AccountsOutcome close() { return {AccountsOutcomeKind::Close, {}}; }
AccountsOutcome accounts_keys_not_handled() {
  return {AccountsOutcomeKind::NotHandled, {}};
}

bool plain(const KeyEvent& k) { return k.mods == 0; }
bool is(const KeyEvent& k, KeyKind kind) { return k.kind() == kind; }
bool ctrl_char(const KeyEvent& k, char32_t c) {
  return k.kind() == KeyKind::Char && k.mods == kCtrl && k.ch() == c;
}


bool takes_filter(const AccountsWindow& w) {
  return w.view.section == WindowSection::Models || w.view.section == WindowSection::Accounts ||
         w.view.section == WindowSection::Appearance || is_setting_section(w.view.section);
}

std::size_t page_rows(const AccountsWindow& w) { return w.view.height > 6 ? w.view.height - 5 : 1; }

void filter_changed(AccountsWindow& w) {
  refresh_rows_keep_selection(w);
  select_first_model_row(w);
}

// The key table over the window: it scrolls, F1 or Esc hides it, and every
// other key is swallowed so that nothing acts on the rows it covers.
AccountsOutcome help_key(AccountsWindow& w, KeyEvent key) {
  const std::size_t shown = page_rows(w);
  const std::size_t last =
      kAccountsKeyTable.size() > shown ? kAccountsKeyTable.size() - shown : 0;
  std::size_t& at = w.view.help_scroll;
  switch (key.kind()) {
    case KeyKind::Up:
    case KeyKind::WheelBack: at = at > 0 ? at - 1 : 0; break;
    case KeyKind::Down:
    case KeyKind::WheelForward: at = std::min(at + 1, last); break;
    case KeyKind::Home: at = 0; break;
    case KeyKind::End: at = last; break;
    case KeyKind::PageUp: at -= std::min(at, shown); break;
    case KeyKind::PageDown: at = std::min(at + shown, last); break;
    case KeyKind::Esc: w.view.help = false; break;
    case KeyKind::Function:
      if (key.number() == 1) w.view.help = false;
      break;
    default: break;
  }
  return accounts_keys_done();
}

AccountsOutcome section_list_key(AccountsWindow& w, KeyEvent key) {
  const std::uint8_t last = kSaveItem;
  if (is(key, KeyKind::Down) || is(key, KeyKind::Up)) {
    const bool down = is(key, KeyKind::Down);
    w.view.section_cursor = down ? (w.view.section_cursor >= last ? 0 : w.view.section_cursor + 1)
                            : (w.view.section_cursor == 0 ? last : w.view.section_cursor - 1);
    if (w.view.section_cursor < kSectionCount) {
      const std::uint8_t cursor = w.view.section_cursor;
      switch_accounts_section(w, static_cast<WindowSection>(cursor));
    }
    return accounts_keys_done();
  }
  if (is(key, KeyKind::Enter) && w.view.section_cursor == kSaveItem)
    return {AccountsOutcomeKind::SaveSettings, {}};
  if (is(key, KeyKind::Enter) || is(key, KeyKind::Right)) {
    w.view.section_focus = false;
    return accounts_keys_done();
  }
  if (is(key, KeyKind::Esc) || ctrl_char(key, 'c')) return close();
  if (ctrl_char(key, 's')) return {AccountsOutcomeKind::SaveSettings, {}};
  if (typed_char(key) && takes_filter(w)) {
    w.view.section_focus = false;
    return accounts_keys_not_handled();  // the rows take it
  }
  return accounts_keys_done();
}

void move_selection(AccountsWindow& w, KeyEvent key) {
  const std::size_t n = w.view.rows.size();
  if (n == 0) return;
  switch (key.kind()) {
    case KeyKind::Up: w.view.selected = w.view.selected == 0 ? n - 1 : w.view.selected - 1; break;
    case KeyKind::Down: w.view.selected = w.view.selected + 1 >= n ? 0 : w.view.selected + 1; break;
    case KeyKind::Home: w.view.selected = 0; break;
    case KeyKind::End: w.view.selected = n - 1; break;
    case KeyKind::PageUp: w.view.selected = w.view.selected > page_rows(w) ? w.view.selected - page_rows(w) : 0; break;
    case KeyKind::PageDown: w.view.selected = std::min(w.view.selected + page_rows(w), n - 1); break;
    case KeyKind::WheelBack: w.view.selected = w.view.selected > 3 ? w.view.selected - 3 : 0; break;
    case KeyKind::WheelForward: w.view.selected = std::min(w.view.selected + 3, n - 1); break;
    default: break;
  }
}

AccountsOutcome rows_enter(AccountsWindow& w) {
  const WindowRow* row = selected_row(w);
  if (!row) return accounts_keys_done();
  if (row->kind == RowKind::BooksRow) return {AccountsOutcomeKind::OpenBooks, {}};
  if (is_model_row(row->kind)) {
    if (row_choice(w, *row).empty()) return accounts_keys_done();
    w.view.close_on_switch = true;
    return {AccountsOutcomeKind::UseModel, row_choice(w, *row)};
  }
  if (row->kind == RowKind::DomainRow && row->index < kDomainCount) {
    if (row->index < kAlwaysCheckedDomains)
      return {AccountsOutcomeKind::Notice,
              "this domain is always checked: keys, the agent's own settings and your own words "
              "stay guarded"};
    AccountsOutcome out{AccountsOutcomeKind::SetDomains, {}};
    out.mask = static_cast<std::uint8_t>(w.lists.unchecked_domains ^ (1u << row->index));
    return out;
  }
  if (row->kind == RowKind::AccountRow && row->index < w.lists.accounts.size() &&
      needs_sign_in(w, w.lists.accounts[row->index]))
    return sign_in_again_key(w.lists.accounts[row->index]);
  if (row->kind == RowKind::SignedOutRow) {
    AccountsOutcome out{AccountsOutcomeKind::SignInAgain};
    out.texts = signed_out_names(w);
    return out.texts.empty() ? accounts_keys_done() : out;
  }
  if (row->kind == RowKind::AccountRow) {
    (void)open_card(w);
    return accounts_keys_done();
  }
  if (row->kind == RowKind::ModeRow && row->index < 2) {
    if (row->index == w.lists.permission_mode) return accounts_keys_done();
    AccountsOutcome out{AccountsOutcomeKind::SetMode, {}};
    out.mask = static_cast<std::uint8_t>(row->index);
    return out;
  }
  if (row->kind == RowKind::SidebarRow && row->index < 4) {
    if (w.values.session_values[17].value_or(0) == row->index) return accounts_keys_done();
    // Auto is the default: the file then holds no key.
    AccountsOutcome out{AccountsOutcomeKind::SetSetting, {}};
    out.setting = 17;
    if (row->index != 0) out.value = row->index;
    return out;
  }
  if (row->kind == RowKind::UsageRow) return {AccountsOutcomeKind::AskEveryUsage, {}};
  if (row->kind == RowKind::ImportRow) return {AccountsOutcomeKind::ImportOtherSide, {}};
  if (row->kind == RowKind::NewAccountRow) return open_account_form(w);
  if (row->kind == RowKind::ThemeRow && row->index < kThemeNames.size()) {
    const std::string name(theme_name_text(kThemeNames[row->index]));
    if (name == w.lists.theme_name) return accounts_keys_done();
    return {AccountsOutcomeKind::SetTheme, name};
  }
  return accounts_keys_done();
}

// Ctrl+X: an account signs out once confirmed; a key from the environment
// is the shell's to forget.
// A model row drops the model from its account's list, once confirmed.
AccountsOutcome forget_row(AccountsWindow& w) {
  const WindowRow* row = selected_row(w);
  if (!row) return accounts_keys_done();
  if (row->kind == RowKind::ModelRow || row->kind == RowKind::GroupRow) return remove_selected_model(w);
  if (row->kind != RowKind::AccountRow) return accounts_keys_done();
  return forget_account(w, row->index);
}

AccountsOutcome confirm_key(AccountsWindow& w, KeyEvent key) {
  PendingConfirmation& p = *w.confirm;
  const bool again = key.kind() == p.key.kind() && key.code == p.key.code && key.mods == p.key.mods;
  const bool y = key.kind() == KeyKind::Char && (key.mods & ~kShift) == 0 &&
                 (key.ch() == 'y' || key.ch() == 'Y');
  if (is(key, KeyKind::Tab) || is(key, KeyKind::Left) || is(key, KeyKind::Right)) {
    p.yes = !p.yes;
    return accounts_keys_done();
  }
  const bool enter = is(key, KeyKind::Enter) && plain(key);
  AccountsOutcome action = std::move(p.action);
  const bool yes = again || y || (enter && p.yes);
  w.confirm.reset();
  if (yes) {
    w.view.status.clear();
    // A model given a role meanwhile is not dropped.
    if (action.kind == AccountsOutcomeKind::RemoveModel) {
      if (auto refusal = drop_model_refusal(w)) return {AccountsOutcomeKind::Notice, std::string(*refusal)};
      w.card.focus = false;
    }
    return action;
  }
  w.view.status = "Cancelled; nothing removed";
  w.view.status_error = false;
  return accounts_keys_done();
}

// The keys Models and Accounts share: forms, sign-outs, usage.
AccountsOutcome account_chord(AccountsWindow& w, KeyEvent key) {
  if (ctrl_char(key, 'n')) return open_account_form(w);
  if (ctrl_char(key, 'x')) return forget_row(w);
  // What is left on the account, and its catalogue, of the account the row names.
  if (ctrl_char(key, 'b')) return run_card_entry(w, CardKind::Balance, 0);
  if (ctrl_char(key, 'g')) return run_card_entry(w, CardKind::Catalog, 0);
  if (ctrl_char(key, 'l')) {
    const WindowRow* row = selected_row(w);
    if (!row || row->kind != RowKind::AccountRow || row->index >= w.lists.accounts.size())
      return accounts_keys_not_handled();
    return sign_in_again_key(w.lists.accounts[row->index]);
  }
  if (is(key, KeyKind::Function) && key.number() == 5 && plain(key))
    return w.lists.accounts.empty() ? accounts_keys_done()
                                    : AccountsOutcome{AccountsOutcomeKind::AskEveryUsage, {}};
  if (is(key, KeyKind::Function) && key.number() == 8 && plain(key) && !w.lists.other_side_import.empty())
    return {AccountsOutcomeKind::ImportOtherSide, {}};
  return accounts_keys_not_handled();
}

// Ctrl+Up and Ctrl+Down on a model row move it in the ring, as the card's
// entries do; on other rows the window leaves them.
std::optional<AccountsOutcome> ring_move_chord(AccountsWindow& w, KeyEvent key) {
  if ((!is(key, KeyKind::Up) && !is(key, KeyKind::Down)) || key.mods != kCtrl) return std::nullopt;
  return run_card_entry(w, CardKind::RingMove, is(key, KeyKind::Up) ? 1 : 0);
}

bool takes_row_chords(const AccountsWindow& w) {
  return w.view.section == WindowSection::Models || w.view.section == WindowSection::Accounts ||
         w.view.section == WindowSection::Books;
}

AccountsOutcome rows_escape(AccountsWindow& w) {
  if (!w.view.filter.empty()) {
    w.view.filter.clear();
    filter_changed(w);
    return accounts_keys_done();
  }
  return close();
}

void to_section_list(AccountsWindow& w) {
  w.view.section_focus = true;
  w.view.section_cursor = static_cast<std::uint8_t>(w.view.section);
}

// Right on a group unfolds it: its members, one per account, follow it.
void rows_right(AccountsWindow& w) {
  const WindowRow* row = selected_row(w);
  if (!row) return;
  // An unfolded group, a model or an account: the card takes the keys.
  if (row->kind != RowKind::GroupRow || row->index >= w.lists.model_groups.size() ||
      w.lists.expanded_group == row->index || !w.view.filter.empty() || w.view.picking_role != 0) {
    (void)open_card(w);
    return;
  }
  const std::size_t group = row->index;
  w.lists.expanded_group = group;
  rebuild_account_rows(w);
  select_row_by_choice(w, w.lists.model_entries[w.lists.model_groups[group].pick].choice);
}

void rows_left(AccountsWindow& w) {
  if (w.view.section == WindowSection::Models && w.view.filter.empty() && w.lists.expanded_group) {
    const std::size_t group = *w.lists.expanded_group;
    w.lists.expanded_group.reset();
    rebuild_account_rows(w);
    for (std::size_t i = 0; i < w.view.rows.size(); ++i)
      if (w.view.rows[i].kind == RowKind::GroupRow && w.view.rows[i].index == group) w.view.selected = i;
    return;
  }
  to_section_list(w);
}

AccountsOutcome rows_key(AccountsWindow& w, KeyEvent key) {
  if (takes_row_chords(w)) {
    AccountsOutcome chord = account_chord(w, key);
    if (chord.kind != AccountsOutcomeKind::NotHandled) return chord;
  }
  if (w.view.section == WindowSection::Pools) {
    AccountsOutcome out = pools_section_key(w, key);
    if (out.kind != AccountsOutcomeKind::NotHandled) return out;
  }
  if (takes_filter(w) && typed_char(key)) {
    platform::append_utf8(w.view.filter, key.ch());
    filter_changed(w);
    return accounts_keys_done();
  }
  if (takes_filter(w) && erase_key(w.view.filter, key)) {
    filter_changed(w);
    return accounts_keys_done();
  }
  switch (key.kind()) {
    case KeyKind::Enter:
      return plain(key) ? rows_enter(w) : accounts_keys_done();
    case KeyKind::Esc:
      return rows_escape(w);
    case KeyKind::Left:
      if (plain(key)) rows_left(w);
      return accounts_keys_done();
    case KeyKind::Right:
      if (plain(key)) rows_right(w);
      return accounts_keys_done();
    case KeyKind::Up:
    case KeyKind::Down:
    case KeyKind::Home:
    case KeyKind::End:
    case KeyKind::PageUp:
    case KeyKind::PageDown:
    case KeyKind::WheelBack:
    case KeyKind::WheelForward:
      move_selection(w, key);
      return accounts_keys_done();
    default:
      break;
  }
  if (ctrl_char(key, 'c')) return close();
  return accounts_keys_not_handled();
}

// The card's keys, then the chords of the rows; nothing else reaches the rows.
AccountsOutcome card_focus_key(AccountsWindow& w, KeyEvent key) {
  AccountsOutcome out = card_key(w, key);
  if (out.kind == AccountsOutcomeKind::NotHandled) out = role_chord(w, key);
  if (out.kind == AccountsOutcomeKind::NotHandled) out = account_chord(w, key);
  if (out.kind != AccountsOutcomeKind::NotHandled) return out;
  if (ctrl_char(key, 'c')) return close();
  return accounts_keys_done();
}

}  // namespace

AccountsOutcome handle_accounts_key(AccountsWindow& w, KeyEvent key) {
  if (!w.open) return accounts_keys_not_handled();
  if (w.view.help) return help_key(w, key);
  if (is(key, KeyKind::Function) && key.number() == 1) {
    w.view.help = true;
    w.view.help_scroll = 0;
    return accounts_keys_done();
  }
  if (w.confirm) return confirm_key(w, key);
  if (w.form) return account_form_key(w, key);
  if (w.pool.pool_editor) return pool_editor_key(w, key);
  if (is(key, KeyKind::Tab) && (key.mods == 0 || key.mods == kShift)) {
    const std::size_t at = static_cast<std::size_t>(w.view.section);
    const std::size_t next = key.mods == 0 ? (at + 1) % kSectionCount : (at + kSectionCount - 1) % kSectionCount;
    w.view.section_focus = false;
    switch_accounts_section(w, static_cast<WindowSection>(next));
    return accounts_keys_done();
  }
  if (w.view.section_focus) {
    AccountsOutcome out = section_list_key(w, key);
    if (out.kind != AccountsOutcomeKind::NotHandled) return out;
  }
  if (w.card.focus || w.card.name_editor) return card_focus_key(w, key);
  if (takes_row_chords(w) || w.view.section == WindowSection::Roles ||
      w.view.section == WindowSection::Permissions || w.view.picking_role != 0)
    if (auto moved = ring_move_chord(w, key)) return *moved;
  // The setting sections' own keys, and the role chords of the model rows.
  AccountsOutcome own = accounts_keys_not_handled();
  if (takes_setting_keys(w))
    own = setting_section_key(w, key);
  else if (w.view.section == WindowSection::Roles || w.view.section == WindowSection::Permissions ||
           w.view.picking_role != 0)
    own = role_section_key(w, key);
  if (own.kind == AccountsOutcomeKind::NotHandled && takes_row_chords(w))
    own = role_chord(w, key);
  if (own.kind != AccountsOutcomeKind::NotHandled) return own;
  if (ctrl_char(key, 's')) return {AccountsOutcomeKind::SaveSettings, {}};
  return rows_key(w, key);
}

}  // namespace vx::tui
