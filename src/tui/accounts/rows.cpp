// The lists are rebuilt whole on every change; the filter runs on every
// keystroke, so it scans linearly and keeps no index.
#include "tui/accounts/rows.h"

#include "tui/accounts/pools.h"

#include <algorithm>

#include "platform/text.h"
#include "platform/unicode_space.h"
#include "platform/utf8.h"
#include "tui/accounts/prefs.h"
#include "tui/accounts/roles.h"
#include "tui/accounts/signed_out.h"
#include "tui/theme.h"

namespace vx::tui {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool contains_folded(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < word.size() && ascii_lower(text[i + k]) == ascii_lower(word[k])) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

bool filter_is_model_name(std::string_view f) {
  if (f.empty() || f.front() == '-') return false;
  for (std::size_t i = 0; i < f.size();) {
    if (platform::unicode_space_at(f.substr(i)) != 0) return false;
    const char32_t c = platform::decode_utf8_lenient(f, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (std::u32string_view(U"@\"\\,=[]#").find(c) != std::u32string_view::npos) return false;
  }
  return true;
}

std::string plural(std::size_t n, std::string_view one) {
  std::string t = std::to_string(n) + " " + std::string(one);
  if (n != 1) t += 's';
  return t;
}

void push_model_rows(AccountsWindow& w) {
  if (w.filter.empty() && w.picking_role == 0) {
    for (std::size_t g = 0; g < w.model_groups.size(); ++g) {
      w.rows.push_back({RowKind::GroupRow, static_cast<std::uint32_t>(g)});
      if (w.expanded_group != g) continue;
      const ModelGroup& group = w.model_groups[g];
      for (std::size_t m = group.first; m < group.first + group.count; ++m)
        w.rows.push_back({RowKind::ModelRow, static_cast<std::uint32_t>(w.group_members[m])});
    }
    // Accounts that list nothing stay reachable.
    for (std::size_t a = 0; a < w.accounts.size(); ++a) {
      const bool listed = std::any_of(w.model_entries.begin(), w.model_entries.end(),
                                      [&](const ModelEntry& e) { return e.account == w.accounts[a].name; });
      if (!listed) w.rows.push_back({RowKind::AccountRow, static_cast<std::uint32_t>(a)});
    }
    if (signed_out_count(w) != 0) w.rows.push_back({RowKind::SignedOutRow, 0});
    w.title = plural(w.model_groups.size(), "model");
    return;
  }
  std::size_t models = 0;
  for (std::size_t a = 0; a < w.accounts.size(); ++a) {
    const AccountEntry& account = w.accounts[a];
    const bool account_matches = filter_matches(w.filter, account.name);
    std::vector<std::uint32_t> matched;
    for (std::size_t i = 0; i < w.model_entries.size(); ++i) {
      const ModelEntry& e = w.model_entries[i];
      if (e.account != account.name) continue;
      if (filter_matches(w.filter, e.choice) || filter_matches(w.filter, e.label))
        matched.push_back(static_cast<std::uint32_t>(i));
    }
    if (!account_matches && matched.empty()) continue;
    w.rows.push_back({RowKind::AccountRow, static_cast<std::uint32_t>(a)});
    for (std::uint32_t i : matched) w.rows.push_back({RowKind::ModelRow, i});
    models += matched.size();
  }
  if (w.rows.empty()) w.rows.push_back({RowKind::NothingFoundRow, 0});
  if (filter_is_model_name(w.filter)) {
    for (std::size_t a = 0; a < w.accounts.size(); ++a) {
      const bool has = std::any_of(w.model_entries.begin(), w.model_entries.end(), [&](const ModelEntry& e) {
        return e.account == w.accounts[a].name && e.name == w.filter;
      });
      if (!has) w.rows.push_back({RowKind::SearchAsModelRow, static_cast<std::uint32_t>(a)});
    }
  }
  w.title = std::to_string(models) + "/" + std::to_string(w.model_entries.size()) + " models";
}

void push_account_rows(AccountsWindow& w) {
  for (std::size_t a = 0; a < w.accounts.size(); ++a)
    if (filter_matches(w.filter, w.accounts[a].name))
      w.rows.push_back({RowKind::AccountRow, static_cast<std::uint32_t>(a)});
  const std::size_t n = w.rows.size();
  if (!w.filter.empty() && n == 0) w.rows.push_back({RowKind::NothingFoundRow, 0});
  // The tail: every account's usage (F5) and a new account (Ctrl+N).
  if (!w.accounts.empty() && w.filter.empty()) w.rows.push_back({RowKind::UsageRow, 0});
  if (w.filter.empty() && signed_out_count(w) != 0) w.rows.push_back({RowKind::SignedOutRow, 0});
  w.rows.push_back({RowKind::NewAccountRow, 0});
  w.title = w.filter.empty() ? plural(n, "account")
                             : std::to_string(n) + "/" + std::to_string(w.accounts.size()) + " accounts";
}


// Every word of the filter in the row's key word or in its text, each word by itself.
bool keyed_row_matches(std::string_view filter, std::string_view key, std::string_view text) {
  return filter_matches(filter, std::string(key) + " " + std::string(text));
}

void push_appearance_rows(AccountsWindow& w) {
  for (std::size_t t = 0; t < kThemeNames.size(); ++t)
    if (keyed_row_matches(w.filter, "theme", theme_name_text(kThemeNames[t])))
      w.rows.push_back({RowKind::ThemeRow, static_cast<std::uint32_t>(t)});
  for (std::uint32_t m = 0; m < std::size(kSidebarModes); ++m)
    if (keyed_row_matches(w.filter, "sidebar",
                          std::string(kSidebarModes[m]) + " " + std::string(kSidebarNotes[m])))
      w.rows.push_back({RowKind::SidebarRow, m});
}

// The setting sections and Appearance; with a filter, the rows of all of them
// that match it, the permission modes first.
void push_settings_rows(AccountsWindow& w) {
  if (w.filter.empty()) {
    if (w.section == WindowSection::Appearance) push_appearance_rows(w);
    else (void)push_setting_rows(w);
    return;
  }
  for (std::uint32_t m = 0; m < 2; ++m)
    if (keyed_row_matches(w.filter, "permission", m == 0 ? "ask" : "auto"))
      w.rows.push_back({RowKind::ModeRow, m});
  (void)push_setting_rows(w);
  push_appearance_rows(w);
  const std::size_t n = w.rows.size();
  if (n == 0) w.rows.push_back({RowKind::NothingFoundRow, 0});
  w.title = plural(n, "key");
}

void build_model_groups(AccountsWindow& w) {
  std::string expanded_name;
  if (w.expanded_group && *w.expanded_group < w.model_groups.size())
    expanded_name = w.model_entries[w.model_groups[*w.expanded_group].pick].name;
  std::vector<std::size_t> order(w.model_entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return w.model_entries[a].name < w.model_entries[b].name;
  });
  struct Run {
    std::size_t from, to;
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i + 1;
    while (j < order.size() && w.model_entries[order[j]].name == w.model_entries[order[i]].name) ++j;
    runs.push_back({i, j});
    i = j;
  }
  // Groups follow the entries' order: the group of the first entry first.
  std::sort(runs.begin(), runs.end(), [&](const Run& a, const Run& b) { return order[a.from] < order[b.from]; });
  w.model_groups.clear();
  w.group_members.clear();
  w.expanded_group.reset();
  for (const Run& r : runs) {
    ModelGroup g{w.group_members.size(), r.to - r.from, order[r.from]};
    for (std::size_t k = r.from; k < r.to; ++k) w.group_members.push_back(order[k]);
    // The group stands for its member on a usable account: signed-out ones last.
    for (std::size_t k = r.from; k < r.to; ++k) {
      const std::string& account = w.model_entries[order[k]].account;
      const bool out = std::any_of(w.accounts.begin(), w.accounts.end(), [&](const AccountEntry& a) {
        return a.name == account && needs_sign_in(w, a);
      });
      if (!out) {
        g.pick = order[k];
        break;
      }
    }
    if (!expanded_name.empty() && w.model_entries[g.pick].name == expanded_name)
      w.expanded_group = w.model_groups.size();
    w.model_groups.push_back(g);
  }
}

}  // namespace

bool has_filter_row(const AccountsWindow& w) {
  return w.picking_role != 0 || w.section == WindowSection::Models ||
         w.section == WindowSection::Accounts || w.section == WindowSection::Appearance ||
         is_setting_section(w.section);
}

bool is_model_row(RowKind kind) {
  return kind == RowKind::ModelRow || kind == RowKind::GroupRow || kind == RowKind::SearchAsModelRow;
}

void set_window_accounts(AccountsWindow& w, const std::vector<core::AccountRow>& listing) {
  w.accounts.clear();
  for (const core::AccountRow& row : listing) {
    if (!platform::is_terminal_safe(row.address)) continue;
    AccountEntry a;
    a.name = row.address;
    a.source = platform::terminal_safe_text(row.detail).str();
    a.is_current = row.current;
    a.outside_store = row.outside_home;
    a.signed_out_mark = row.signed_out;
    if (row.base) a.address = platform::terminal_safe_text(*row.base).str();
    if (row.key_id) a.access_key_id = platform::terminal_safe_text(*row.key_id).str();
    a.api = row.api;
    a.signs_in = row.subscription || row.oauth;
    w.accounts.push_back(std::move(a));
  }
}

void set_model_entries(AccountsWindow& w, const std::vector<core::AccountModelListing>& cards,
                       std::string_view model, std::string_view account) {
  w.model_entries.clear();
  w.current_choice = model.empty() ? std::string() : std::string(model) + "@" + std::string(account);
  for (std::size_t a = 0; a < w.accounts.size(); ++a) {
    AccountEntry& acc = w.accounts[a];
    acc.is_current = acc.name == account;
    if (acc.is_current && !model.empty()) {
      const bool listed = a < cards.size() && std::any_of(cards[a].rows.begin(), cards[a].rows.end(),
                                                          [&](const core::ModelRow& r) { return r.name == model; });
      if (!listed) w.model_entries.push_back({acc.name, w.current_choice, std::string(model),
                                              std::string(model), "current", {}});
    }
    if (a >= cards.size()) continue;
    for (const core::ModelRow& r : cards[a].rows) {
      if (!platform::is_terminal_safe(r.name) || r.name.empty()) continue;
      ModelEntry e{acc.name, r.name + "@" + acc.name, r.name, r.name, {}, platform::terminal_safe_text(r.tag).str()};
      w.model_entries.push_back(std::move(e));
    }
  }
  // The session's model first, the rest in listing order.
  std::stable_partition(w.model_entries.begin(), w.model_entries.end(),
                        [&](const ModelEntry& e) { return e.choice == w.current_choice; });
  build_model_groups(w);
}

bool filter_matches(std::string_view filter, std::string_view text) {
  std::size_t i = 0;
  while (i < filter.size()) {
    if (std::size_t sp = platform::unicode_space_at(filter.substr(i))) {
      i += sp;
      continue;
    }
    std::size_t end = i;
    while (end < filter.size() && platform::unicode_space_at(filter.substr(end)) == 0) {
      (void)platform::decode_utf8_lenient(filter, end);
    }
    if (!contains_folded(text, filter.substr(i, end - i))) return false;
    i = end;
  }
  return true;
}

void rebuild_account_rows(AccountsWindow& w) {
  w.rows.clear();
  w.title.clear();
  switch (w.section) {
    case WindowSection::Models:
      push_model_rows(w);
      break;
    case WindowSection::Accounts:
      push_account_rows(w);
      break;
    case WindowSection::Appearance:
      push_settings_rows(w);
      break;
    case WindowSection::Roles:
      push_role_rows(w);
      break;
    case WindowSection::Pools:
      push_pool_rows(w);
      break;
    case WindowSection::Permissions: {
      // The modes, the checker's model, then its eight domains.
      w.rows.push_back({RowKind::ModeRow, 0});
      w.rows.push_back({RowKind::ModeRow, 1});
      w.rows.push_back(role_row(w, kRoleBitChecker));
      for (std::uint32_t d = 0; d < kDomainCount; ++d) w.rows.push_back({RowKind::DomainRow, d});
      break;
    }
    case WindowSection::Books:
      w.rows.push_back({RowKind::BooksRow, 0});
      break;
    default:
      if (is_setting_section(w.section)) push_settings_rows(w);
      else w.rows.push_back({RowKind::NotBuiltRow, 0});
      break;
  }
  if (w.selected >= w.rows.size()) w.selected = w.rows.empty() ? 0 : w.rows.size() - 1;
}

const WindowRow* selected_row(const AccountsWindow& w) {
  return w.selected < w.rows.size() ? &w.rows[w.selected] : nullptr;
}

std::string row_choice(const AccountsWindow& w, const WindowRow& row) {
  switch (row.kind) {
    case RowKind::ModelRow:
      return row.index < w.model_entries.size() ? w.model_entries[row.index].choice : std::string();
    case RowKind::GroupRow:
      if (row.index >= w.model_groups.size()) return {};
      return w.model_entries[w.model_groups[row.index].pick].choice;
    case RowKind::SearchAsModelRow:
      return row.index < w.accounts.size() ? w.filter + "@" + w.accounts[row.index].name : std::string();
    case RowKind::AccountRow:
      return row.index < w.accounts.size() ? "@" + w.accounts[row.index].name : std::string();
    default:
      return {};
  }
}

bool select_row_by_choice(AccountsWindow& w, std::string_view choice) {
  for (RowKind kind : {RowKind::ModelRow, RowKind::AccountRow, RowKind::GroupRow}) {
    for (std::size_t i = 0; i < w.rows.size(); ++i) {
      const WindowRow& row = w.rows[i];
      if (row.kind != kind) continue;
      bool match = row_choice(w, row) == choice;
      if (kind == RowKind::GroupRow && row.index < w.model_groups.size()) {
        const ModelGroup& g = w.model_groups[row.index];
        for (std::size_t m = g.first; m < g.first + g.count && !match; ++m)
          match = w.model_entries[w.group_members[m]].choice == choice;
      }
      if (match) {
        w.selected = i;
        return true;
      }
    }
  }
  return false;
}

void refresh_rows_keep_selection(AccountsWindow& w) {
  const WindowRow* row = selected_row(w);
  const std::optional<WindowRow> former = row ? std::optional(*row) : std::nullopt;
  const std::string choice = row ? row_choice(w, *row) : std::string();
  rebuild_account_rows(w);
  if (!choice.empty() && select_row_by_choice(w, choice)) return;
  if (former) {
    for (std::size_t i = 0; i < w.rows.size(); ++i)
      if (w.rows[i] == *former) {
        w.selected = i;
        return;
      }
  }
  // With a filter the first model is what the person is looking for.
  if (!w.filter.empty() && has_filter_row(w)) {
    for (std::size_t i = 0; i < w.rows.size(); ++i)
      if (w.rows[i].kind == RowKind::ModelRow) {
        w.selected = i;
        return;
      }
  }
}

void switch_accounts_section(AccountsWindow& w, WindowSection section) {
  w.section = section;
  w.card_focus = false;
  w.name_editor = false;
  w.value_edit_key = kSettingCount;
  w.value_text.clear();
  w.picking_role = 0;
  w.section_cursor = static_cast<std::uint8_t>(section);
  w.filter.clear();
  w.selected = 0;
  w.scroll = 0;
  rebuild_account_rows(w);
  if (section == WindowSection::Appearance) {
    for (std::size_t i = 0; i < w.rows.size(); ++i)
      if (w.rows[i].kind == RowKind::ThemeRow && w.rows[i].index < kThemeNames.size() &&
          theme_name_text(kThemeNames[w.rows[i].index]) == w.theme_name)
        w.selected = i;
  }
}

}  // namespace vx::tui
