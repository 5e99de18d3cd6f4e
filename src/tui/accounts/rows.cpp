// The lists are rebuilt whole on every change; the filter runs on every
// keystroke, so it scans linearly and keeps no index.
#include "tui/accounts/rows.h"


#include <algorithm>

#include <fmt/format.h>

#include "ai/traits.h"
#include "core/accounts/account.h"
#include "core/accounts/identity.h"
#include "core/accounts/auth.h"
#include "core/limits/limit_table.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/render/theme.h"
#include "tui/accounts/calls.h"

namespace vx::tui {
namespace {

char accounts_rows_ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool contains_folded(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < word.size() &&
           accounts_rows_ascii_lower(text[i + k]) == accounts_rows_ascii_lower(word[k]))
      ++k;
    if (k == word.size()) return true;
  }
  return false;
}

// Calls `word` with every word of the filter (split at Unicode white space)
// until it answers false; false then.
template <typename Word>
bool every_filter_word(std::string_view filter, Word&& word) {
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
    if (!word(filter.substr(i, end - i))) return false;
    i = end;
  }
  return true;
}


// An Antigravity model is also named with its effort level: "NAME-LEVEL@ACCOUNT",
// or words one of which carries a level ("opus-high").
bool antigravity_entry_matches(std::string_view filter, const ModelEntry& e) {
  const std::string_view f = platform::trim_unicode_space(filter);
  if (const std::size_t at = f.rfind('@'); at != std::string_view::npos) {
    const auto [name, level] = ai::split_effort_suffix(f.substr(0, at));
    return level != ai::EffortLevel::None && filter_matches(f.substr(at + 1), e.account) &&
           (filter_matches(name, e.name) || filter_matches(name, e.label));
  }
  bool leveled = false;
  const bool all = every_filter_word(f, [&](std::string_view word) {
    const auto [name, level] = ai::split_effort_suffix(word);
    leveled = leveled || level != ai::EffortLevel::None;
    return contains_folded(e.name, name) || contains_folded(e.label, name);
  });
  return all && leveled;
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

// The rows under every listing of Models and Accounts: every account's usage
// (F5), the signed out (their sign-in again), a new account (Ctrl+N) and the
// import from the other side (F8); with a filter only a new account.
void push_tail_rows(AccountsWindow& w) {
  const bool unfiltered = w.view.filter.empty();
  if (unfiltered && !w.lists.accounts.empty()) w.view.rows.push_back({RowKind::UsageRow, 0});
  if (unfiltered && signed_out_count(w) != 0) w.view.rows.push_back({RowKind::SignedOutRow, 0});
  w.view.rows.push_back({RowKind::NewAccountRow, 0});
  if (unfiltered && !w.lists.other_side_import.empty()) w.view.rows.push_back({RowKind::ImportRow, 0});
}

void push_model_rows(AccountsWindow& w) {
  if (w.view.filter.empty() && w.view.picking_role == 0) {
    for (std::size_t g = 0; g < w.lists.model_groups.size(); ++g) {
      w.view.rows.push_back({RowKind::GroupRow, static_cast<std::uint32_t>(g)});
      if (w.lists.expanded_group != g) continue;
      const ModelGroup& group = w.lists.model_groups[g];
      for (std::size_t m = group.first; m < group.first + group.count; ++m)
        w.view.rows.push_back({RowKind::ModelRow, static_cast<std::uint32_t>(w.lists.group_members[m])});
    }
    // Accounts that list nothing stay reachable.
    for (std::size_t a = 0; a < w.lists.accounts.size(); ++a) {
      const bool listed = std::any_of(w.lists.model_entries.begin(), w.lists.model_entries.end(),
                                      [&](const ModelEntry& e) { return e.account == w.lists.accounts[a].name; });
      if (!listed) w.view.rows.push_back({RowKind::AccountRow, static_cast<std::uint32_t>(a)});
    }
    push_tail_rows(w);
    w.view.title = plural(w.lists.model_groups.size(), "model");
    return;
  }
  std::size_t models = 0;
  for (std::size_t a = 0; a < w.lists.accounts.size(); ++a) {
    const AccountEntry& account = w.lists.accounts[a];
    const bool account_matches = filter_matches(w.view.filter, account.name);
    std::vector<std::uint32_t> matched;
    for (std::size_t i = 0; i < w.lists.model_entries.size(); ++i) {
      const ModelEntry& e = w.lists.model_entries[i];
      if (e.account != account.name) continue;
      if (filter_matches(w.view.filter, e.choice) || filter_matches(w.view.filter, e.label) ||
          (core::is_antigravity_account(account.name) && antigravity_entry_matches(w.view.filter, e)))
        matched.push_back(static_cast<std::uint32_t>(i));
    }
    if (!account_matches && matched.empty()) continue;
    w.view.rows.push_back({RowKind::AccountRow, static_cast<std::uint32_t>(a)});
    for (std::uint32_t i : matched) w.view.rows.push_back({RowKind::ModelRow, i});
    models += matched.size();
  }
  if (w.view.rows.empty() && !w.view.filter.empty()) w.view.rows.push_back({RowKind::NothingFoundRow, 0});
  // A name no list knows is offered as typed, on every account lacking it;
  // never while a role is being given, where Enter gives the role instead.
  if (w.view.picking_role == 0 && filter_is_model_name(w.view.filter)) {
    for (std::size_t a = 0; a < w.lists.accounts.size(); ++a) {
      // An Antigravity account knows a leveled name by its model.
      const std::string_view name = core::is_antigravity_account(w.lists.accounts[a].name)
                                        ? ai::split_effort_suffix(w.view.filter).first
                                        : std::string_view(w.view.filter);
      const bool has = std::any_of(w.lists.model_entries.begin(), w.lists.model_entries.end(), [&](const ModelEntry& e) {
        return e.account == w.lists.accounts[a].name && e.name == name;
      });
      if (!has) w.view.rows.push_back({RowKind::SearchAsModelRow, static_cast<std::uint32_t>(a)});
    }
  }
  push_tail_rows(w);
  w.view.title = w.view.filter.empty() ? plural(w.lists.model_entries.size(), "model")
                             : std::to_string(models) + "/" + std::to_string(w.lists.model_entries.size()) + " models";
}

// An account is found by its address or by the own name [names] gives it.
bool account_matches_filter(const AccountsWindow& w, const AccountEntry& a) {
  if (filter_matches(w.view.filter, a.name)) return true;
  const std::string_view own = account_own_name(w, a.name);
  return !own.empty() && filter_matches(w.view.filter, own);
}

void push_account_rows(AccountsWindow& w) {
  for (std::size_t a = 0; a < w.lists.accounts.size(); ++a)
    if (account_matches_filter(w, w.lists.accounts[a]))
      w.view.rows.push_back({RowKind::AccountRow, static_cast<std::uint32_t>(a)});
  const std::size_t n = w.view.rows.size();
  if (!w.view.filter.empty() && n == 0) w.view.rows.push_back({RowKind::NothingFoundRow, 0});
  push_tail_rows(w);
  w.view.title = w.view.filter.empty() ? plural(n, "account")
                             : std::to_string(n) + "/" + std::to_string(w.lists.accounts.size()) + " accounts";
}

bool is_tail_row(RowKind kind) {
  return kind == RowKind::UsageRow || kind == RowKind::SignedOutRow ||
         kind == RowKind::NewAccountRow || kind == RowKind::ImportRow;
}

// Every word of the filter in the row's key word or in its text, each word by itself.
bool keyed_row_matches(std::string_view filter, std::string_view key, std::string_view text) {
  return filter_matches(filter, std::string(key) + " " + std::string(text));
}

void push_appearance_rows(AccountsWindow& w) {
  for (std::size_t t = 0; t < kThemeNames.size(); ++t)
    if (keyed_row_matches(w.view.filter, "theme", theme_name_text(kThemeNames[t])))
      w.view.rows.push_back({RowKind::ThemeRow, static_cast<std::uint32_t>(t)});
  for (std::uint32_t m = 0; m < std::size(kSidebarModes); ++m)
    if (keyed_row_matches(w.view.filter, "sidebar",
                          std::string(kSidebarModes[m]) + " " + std::string(kSidebarNotes[m])))
      w.view.rows.push_back({RowKind::SidebarRow, m});
}

// The setting sections and Appearance; with a filter, the rows of all of them
// that match it, the permission modes first.
void push_settings_rows(AccountsWindow& w) {
  if (w.view.filter.empty()) {
    if (w.view.section == WindowSection::Appearance) push_appearance_rows(w);
    else (void)push_setting_rows(w);
    return;
  }
  for (std::uint32_t m = 0; m < 2; ++m)
    if (keyed_row_matches(w.view.filter, "permission", m == 0 ? "ask" : "auto"))
      w.view.rows.push_back({RowKind::ModeRow, m});
  (void)push_setting_rows(w);
  push_appearance_rows(w);
  const std::size_t n = w.view.rows.size();
  if (n == 0) w.view.rows.push_back({RowKind::NothingFoundRow, 0});
  w.view.title = plural(n, "key");
}

void build_model_groups(AccountsWindow& w) {
  std::string expanded_name;
  if (w.lists.expanded_group && *w.lists.expanded_group < w.lists.model_groups.size())
    expanded_name = w.lists.model_entries[w.lists.model_groups[*w.lists.expanded_group].pick].name;
  std::vector<std::size_t> order(w.lists.model_entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return w.lists.model_entries[a].name < w.lists.model_entries[b].name;
  });
  struct Run {
    std::size_t from, to;
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i + 1;
    while (j < order.size() && w.lists.model_entries[order[j]].name == w.lists.model_entries[order[i]].name) ++j;
    runs.push_back({i, j});
    i = j;
  }
  // Groups follow the entries' order: the group of the first entry first.
  std::sort(runs.begin(), runs.end(), [&](const Run& a, const Run& b) { return order[a.from] < order[b.from]; });
  w.lists.model_groups.clear();
  w.lists.group_members.clear();
  w.lists.expanded_group.reset();
  const std::uint64_t now = core::now_millis() / 1000;
  for (const Run& r : runs) {
    ModelGroup g{w.lists.group_members.size(), r.to - r.from, order[r.from], order[r.to - 1]};
    for (std::size_t k = r.from; k < r.to; ++k) w.lists.group_members.push_back(order[k]);
    // The group shows the window of its first member that has one.
    for (std::size_t k = r.from; k < r.to; ++k)
      if (!w.lists.model_entries[order[k]].detail.empty()) {
        g.info_member = order[k];
        break;
      }
    // The group stands for its member on a usable account: not signed out,
    // no usage limit in force now.
    for (std::size_t k = r.from; k < r.to; ++k) {
      const std::string& account = w.lists.model_entries[order[k]].account;
      const bool out = std::any_of(w.lists.accounts.begin(), w.lists.accounts.end(), [&](const AccountEntry& a) {
        return a.name == account && needs_sign_in(w, a);
      });
      if (!out && !core::limit_table().account_limited_until(account, now).first) {
        g.pick = order[k];
        break;
      }
    }
    if (!expanded_name.empty() && w.lists.model_entries[g.pick].name == expanded_name)
      w.lists.expanded_group = w.lists.model_groups.size();
    w.lists.model_groups.push_back(g);
  }
}

}  // namespace

bool has_filter_row(const AccountsWindow& w) {
  return w.view.picking_role != 0 || w.view.section == WindowSection::Models ||
         w.view.section == WindowSection::Accounts || w.view.section == WindowSection::Appearance ||
         is_setting_section(w.view.section);
}

bool is_model_row(RowKind kind) {
  return kind == RowKind::ModelRow || kind == RowKind::GroupRow || kind == RowKind::SearchAsModelRow;
}

void set_window_accounts(AccountsWindow& w, const std::vector<core::AccountRow>& listing) {
  // The waiting text stays with its account, wherever the new list puts it.
  std::optional<std::string> waiting_for;
  if (w.lists.catalog_loading && w.lists.catalog_loading->first < w.lists.accounts.size())
    waiting_for = w.lists.accounts[w.lists.catalog_loading->first].name;
  w.lists.accounts.clear();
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
    w.lists.accounts.push_back(std::move(a));
  }
  // One status an account, unread until its listing comes.
  w.lists.account_statuses.assign(w.lists.accounts.size(), AccountCatalogStatus{});
  if (w.lists.catalog_loading) {
    const std::optional<std::size_t> at =
        waiting_for ? find_account_index(w, *waiting_for) : std::nullopt;
    if (at)
      w.lists.catalog_loading->first = *at;
    else
      w.lists.catalog_loading.reset();
  }
}

std::optional<std::size_t> find_account_index(const AccountsWindow& w, std::string_view name) {
  for (std::size_t i = 0; i < w.lists.accounts.size(); ++i)
    if (w.lists.accounts[i].name == name) return i;
  // A provider named alone is its `env` account, and the other way round.
  for (std::size_t i = 0; i < w.lists.accounts.size(); ++i)
    if (core::same_account(w.lists.accounts[i].name, name)) return i;
  return std::nullopt;
}

std::string model_entry_label(std::string_view account, std::string_view name,
                              std::string_view origin) {
  static constexpr std::string_view kPlain[] = {"added", "recent", "default", "subscription"};
  if (core::account_provider_part(account) != "claude-code" || origin.empty() ||
      std::find(std::begin(kPlain), std::end(kPlain), origin) != std::end(kPlain))
    return std::string(name);
  return std::string(name) + " · " + std::string(origin);
}

void add_listed_model(core::AccountModelListing& card, std::string_view model,
                      std::string_view account, std::string_view origin) {
  if (core::is_antigravity_account(account))
    model = ai::split_effort_suffix(model).first;
  if (model.empty()) return;
  for (const core::ModelRow& r : card.rows)
    if (r.name == model) return;
  card.rows.push_back(core::ModelRow{std::string(model), std::string(origin), {}, {}, 0, 0});
}

void apply_card_status(std::vector<AccountCatalogStatus>& statuses, std::size_t index,
                       const core::AccountModelListing& card, bool loading) {
  if (index >= statuses.size()) return;
  AccountCatalogStatus& s = statuses[index];
  s.status = platform::terminal_safe_text(card.status).str();
  s.subscription = card.subscription;
  s.no_models = !loading && card.rows.empty();
  if (loading)
    s.catalog = kCatalogLoading;
  else if (card.subscription)
    s.catalog = "the subscription's own";
  else if (card.rows.empty())
    s.catalog = "no models yet";
  else if (!card.catalog_age_known)
    s.catalog = "not asked yet";
  else if (card.catalog_age_days == 0)
    s.catalog = "taken today";
  else
    s.catalog = fmt::format("taken {} d. ago", card.catalog_age_days);
  // The card's line of what the model takes in, one item a piece.
  s.capabilities.clear();
  for (const auto& [name, lines] : card.cards) {
    std::vector<std::string> items;
    std::string_view rest = lines[3];
    while (!rest.empty()) {
      const std::size_t cut = rest.find("; ");
      std::string_view item = rest.substr(0, cut);
      if (!item.empty()) items.push_back(platform::terminal_safe_text(item).str());
      rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 2);
    }
    s.capabilities.emplace_back(name, std::move(items));
  }
}

void mark_current_choice(AccountsWindow& w, std::string_view model, std::string_view account) {
  w.lists.current_choice.clear();
  if (!model.empty()) {
    // An Antigravity model's level is the session's effort, not part of the entry.
    if (core::is_antigravity_account(account))
      model = ai::split_effort_suffix(model).first;
    // Written with the listed account's name, so the entry that stands for it is marked.
    const auto listed = find_account_index(w, account);
    w.lists.current_choice =
        std::string(model) + "@" + (listed ? w.lists.accounts[*listed].name : std::string(account));
  }
  const auto current = find_account_index(w, account);
  for (std::size_t i = 0; i < w.lists.accounts.size(); ++i)
    w.lists.accounts[i].is_current = current == i;
}

void set_model_entries(AccountsWindow& w, std::vector<core::AccountModelListing> own,
                       std::string_view model, std::string_view account,
                       const std::vector<std::string>& listed) {
  own.resize(w.lists.accounts.size());
  mark_current_choice(w, model, account);
  // The session's model, the ring's members and the crown stand on their
  // accounts' lists even when no listing names them.
  if (auto a = find_account_index(w, account); a && !model.empty())
    add_listed_model(own[*a], model, account, "current");
  for (const std::string& text : listed) {
    auto choice = core::parse_model_choice(text);
    if (!choice || !choice->model || choice->model->empty()) continue;
    const std::string on = choice->account ? choice->account->text() : std::string(account);
    if (auto a = find_account_index(w, on)) add_listed_model(own[*a], *choice->model, on, "rotation");
  }
  w.lists.model_entries.clear();
  w.lists.account_statuses.resize(w.lists.accounts.size());
  for (std::size_t a = 0; a < w.lists.accounts.size(); ++a) {
    const AccountEntry& acc = w.lists.accounts[a];
    const bool loading = own[a].loading ||
                         (w.lists.catalog_loading && w.lists.catalog_loading->first == a &&
                          w.lists.catalog_loading->second == kCatalogLoading);
    apply_card_status(w.lists.account_statuses, a, own[a], loading);
    for (const core::ModelRow& r : own[a].rows) {
      if (!platform::is_terminal_safe(r.name) || r.name.empty()) continue;
      ModelEntry e;
      e.account = acc.name;
      e.choice = r.name + "@" + acc.name;
      e.name = r.name;
      e.origin = platform::terminal_safe_text(r.tag).str();
      e.label = model_entry_label(acc.name, r.name, e.origin);
      e.detail = platform::terminal_safe_text(r.context).str();
      e.info = platform::terminal_safe_text(r.price).str();
      e.catalog_flags = r.efforts;
      e.extra = r.default_mark;
      w.lists.model_entries.push_back(std::move(e));
    }
  }
  // The session's model first, the rest in listing order.
  std::stable_partition(w.lists.model_entries.begin(), w.lists.model_entries.end(),
                        [&](const ModelEntry& e) { return e.choice == w.lists.current_choice; });
  build_model_groups(w);
}

void sort_model_entries(AccountsWindow& w) {
  const WindowRow* row = selected_row(w);
  const std::string choice = row ? row_choice(w, *row) : std::string();
  auto rank = [&](const ModelEntry& e) {
    const std::uint8_t roles = e.roles & static_cast<std::uint8_t>(~kRoleBitUnsaved);
    if (e.choice == w.lists.current_choice) return 0;
    if (roles & kRoleBitDefault) return 1;
    if (roles & kRoleBitRing) return 2;
    if (roles != 0) return 3;
    if (e.origin == "recent") return 4;
    return 5;
  };
  std::stable_sort(w.lists.model_entries.begin(), w.lists.model_entries.end(),
                   [&](const ModelEntry& a, const ModelEntry& b) {
                     const int ra = rank(a), rb = rank(b);
                     if (ra != rb) return ra < rb;
                     return ra == 2 && a.ring_place < b.ring_place;
                   });
  build_model_groups(w);
  rebuild_account_rows(w);
  if (!choice.empty()) (void)select_row_by_choice(w, choice);
}

bool filter_matches(std::string_view filter, std::string_view text) {
  return every_filter_word(filter, [&](std::string_view word) { return contains_folded(text, word); });
}

bool entry_matches_choice(const ModelEntry& e, std::string_view choice) {
  if (core::same_model_choice(choice, e.choice)) return true;
  const std::size_t at = choice.rfind('@');
  return at != std::string_view::npos && choice.substr(at + 1) == e.account && core::is_antigravity_account(e.account) &&
         ai::split_effort_suffix(choice.substr(0, at)).first == e.name;
}

void rebuild_account_rows(AccountsWindow& w) {
  w.view.rows.clear();
  w.view.title.clear();
  switch (w.view.section) {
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
      w.view.rows.push_back({RowKind::ModeRow, 0});
      w.view.rows.push_back({RowKind::ModeRow, 1});
      w.view.rows.push_back(role_row(w, kRoleBitChecker));
      for (std::uint32_t d = 0; d < kDomainCount; ++d) w.view.rows.push_back({RowKind::DomainRow, d});
      break;
    }
    case WindowSection::Books:
      w.view.rows.push_back({RowKind::BooksRow, 0});
      break;
    default:  // Session, Agents, Integrations, Goal
      push_settings_rows(w);
      break;
  }
  if (w.view.selected >= w.view.rows.size()) w.view.selected = w.view.rows.empty() ? 0 : w.view.rows.size() - 1;
}

const WindowRow* selected_row(const AccountsWindow& w) {
  return w.view.selected < w.view.rows.size() ? &w.view.rows[w.view.selected] : nullptr;
}

std::string row_choice(const AccountsWindow& w, const WindowRow& row) {
  switch (row.kind) {
    case RowKind::ModelRow:
      return row.index < w.lists.model_entries.size() ? w.lists.model_entries[row.index].choice : std::string();
    case RowKind::GroupRow:
      if (row.index >= w.lists.model_groups.size()) return {};
      return w.lists.model_entries[w.lists.model_groups[row.index].pick].choice;
    case RowKind::SearchAsModelRow:
      return row.index < w.lists.accounts.size() ? w.view.filter + "@" + w.lists.accounts[row.index].name : std::string();
    case RowKind::AccountRow:
      return row.index < w.lists.accounts.size() ? "@" + w.lists.accounts[row.index].name : std::string();
    default:
      return {};
  }
}

bool select_row_by_choice(AccountsWindow& w, std::string_view choice) {
  for (RowKind kind : {RowKind::ModelRow, RowKind::AccountRow, RowKind::GroupRow}) {
    for (std::size_t i = 0; i < w.view.rows.size(); ++i) {
      const WindowRow& row = w.view.rows[i];
      if (row.kind != kind) continue;
      bool match = false;
      if (kind == RowKind::ModelRow)
        match = row.index < w.lists.model_entries.size() && entry_matches_choice(w.lists.model_entries[row.index], choice);
      else if (kind == RowKind::AccountRow)
        match = row_choice(w, row) == choice;
      else if (row.index < w.lists.model_groups.size()) {
        const ModelGroup& g = w.lists.model_groups[row.index];
        for (std::size_t m = g.first; m < g.first + g.count && !match; ++m)
          match = entry_matches_choice(w.lists.model_entries[w.lists.group_members[m]], choice);
      }
      if (match) {
        w.view.selected = i;
        return true;
      }
    }
  }
  return false;
}

void restore_selection(AccountsWindow& w, const std::optional<WindowRow>& former,
                       std::string_view choice) {
  if (!choice.empty() && select_row_by_choice(w, choice)) return;
  if (former) {
    for (std::size_t i = 0; i < w.view.rows.size(); ++i)
      if (w.view.rows[i] == *former) {
        w.view.selected = i;
        return;
      }
  }
  if (w.view.rows.empty()) {
    w.view.selected = 0;
    return;
  }
  w.view.selected = std::min(w.view.selected, w.view.rows.size() - 1);
  // With a filter the first model is what the person is looking for.
  if (!w.view.filter.empty()) {
    for (std::size_t i = 0; i < w.view.rows.size(); ++i)
      if (w.view.rows[i].kind == RowKind::ModelRow) {
        w.view.selected = i;
        break;
      }
  }
  // A row that went leaves the selection on the last listed one above the
  // tail, not on an action such as a new account.
  while (w.view.selected > 0 && is_tail_row(w.view.rows[w.view.selected].kind)) --w.view.selected;
  if (w.view.rows.front().kind == RowKind::NothingFoundRow) w.view.selected = 0;
}

void refresh_rows_keep_selection(AccountsWindow& w, const std::function<void()>& reload) {
  const WindowRow* row = selected_row(w);
  const std::optional<WindowRow> former = row ? std::optional(*row) : std::nullopt;
  const std::string choice = row ? row_choice(w, *row) : std::string();
  if (reload) reload();
  rebuild_account_rows(w);
  restore_selection(w, former, choice);
}

void select_first_model_row(AccountsWindow& w) {
  if (w.view.filter.empty()) return;
  if (const WindowRow* row = selected_row(w); row && row->kind == RowKind::ModelRow) return;
  for (std::size_t i = 0; i < w.view.rows.size(); ++i)
    if (w.view.rows[i].kind == RowKind::ModelRow) {
      w.view.selected = i;
      return;
    }
}

std::string_view account_own_name(const AccountsWindow& w, std::string_view account) {
  for (const auto& [name, own] : w.lists.display_names)
    if (name == account) return own;
  return {};
}

void switch_accounts_section(AccountsWindow& w, WindowSection section) {
  w.view.section = section;
  w.card.focus = false;
  w.card.name_editor = false;
  w.values.value_edit_key = kSettingCount;
  w.values.value_text.clear();
  w.view.picking_role = 0;
  w.view.section_cursor = static_cast<std::uint8_t>(section);
  w.view.filter.clear();
  w.view.selected = 0;
  w.view.scroll = 0;
  rebuild_account_rows(w);
  if (section == WindowSection::Appearance) {
    for (std::size_t i = 0; i < w.view.rows.size(); ++i)
      if (w.view.rows[i].kind == RowKind::ThemeRow && w.view.rows[i].index < kThemeNames.size() &&
          theme_name_text(kThemeNames[w.view.rows[i].index]) == w.lists.theme_name)
        w.view.selected = i;
  }
}

}  // namespace vx::tui
