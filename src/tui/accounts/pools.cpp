// Each edit is written whole at once: there is no unsaved state of pools.
#include "tui/accounts/pools.h"

#include <algorithm>

#include "core/lang/lang.h"
#include "core/limits/pools.h"
#include "platform/text/unicode_props.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/accounts/form.h"
#include "tui/accounts/rows.h"
#include "tui/input/text_field.h"
#include "tui/term/fold.h"
#include "tui/render/theme.h"
#include "tui/accounts/calls.h"

namespace vx::tui {
namespace {

constexpr std::size_t kPoolNameChars = 32;

AccountsOutcome accounts_pools_done() {
  return {AccountsOutcomeKind::Done, {}};
}
AccountsOutcome accounts_pools_notice(std::string text) {
  return {AccountsOutcomeKind::Notice, std::move(text)};
}

std::string_view provider_part(std::string_view account) {
  return account.substr(0, account.find('/'));
}

// An account the pool may take: any while it is empty, else one of its provider.
bool may_take(const core::Pool& pool, std::string_view account) {
  return pool.accounts.empty() || provider_part(pool.accounts.front()) == provider_part(account);
}

// Rebuilds and selects the row of the same kind and payload again.
AccountsOutcome after_pools_change(AccountsWindow& w) {
  const WindowRow* row = selected_row(w);
  const std::optional<WindowRow> former = row ? std::optional(*row) : std::nullopt;
  rebuild_account_rows(w);
  if (former)
    for (std::size_t i = 0; i < w.view.rows.size(); ++i)
      if (w.view.rows[i] == *former) w.view.selected = i;
  return pools_written(w);
}

void close_editor(AccountsWindow& w) {
  w.pool.pool_editor = false;
  w.pool.pool_renamed.reset();
  w.pool.edit_text.clear();
}

}  // namespace

void push_pool_rows(AccountsWindow& w) {
  for (std::size_t p = 0; p < w.pool.pools.size(); ++p) {
    const core::Pool& pool = w.pool.pools[p];
    const auto pi = static_cast<std::uint32_t>(p);
    w.view.rows.push_back({RowKind::PoolRow, pi});
    for (const std::string& member : pool.accounts) {
      auto at = std::find(w.pool.pool_accounts.begin(), w.pool.pool_accounts.end(), member);
      if (at != w.pool.pool_accounts.end())
        w.view.rows.push_back({RowKind::PoolAccountRow, pi,
                          static_cast<std::uint32_t>(at - w.pool.pool_accounts.begin())});
    }
    for (std::size_t a = 0; a < w.pool.pool_accounts.size(); ++a)
      if (!core::is_pool_member(pool.accounts, w.pool.pool_accounts[a]) && may_take(pool, w.pool.pool_accounts[a]))
        w.view.rows.push_back({RowKind::PoolAccountRow, pi, static_cast<std::uint32_t>(a)});
  }
  w.view.rows.push_back({RowKind::NewPoolRow, 0});
  w.view.title = std::to_string(w.pool.pools.size()) + (w.pool.pools.size() == 1 ? " pool" : " pools");
}

AccountsOutcome pools_written(const AccountsWindow& w) {
  if (w.pool.pools_unreadable) return accounts_pools_notice(*w.pool.pools_unreadable);
  core::Pools pools{w.pool.pools, w.pool.pool_roles};
  auto text = core::write_pools_toml(pools);
  if (!text) return accounts_pools_notice(text.error());
  return {AccountsOutcomeKind::WritePools, std::move(*text)};
}

std::string pool_policy_text(core::PoolPolicy policy) {
  static constexpr std::string_view kMarks[] = {"▸ ", "↻ ", "⇅ "};
  return std::string(kMarks[static_cast<std::size_t>(policy) % 3]) +
         std::string(core::pool_policy_word(policy));
}

AccountsOutcome pools_enter(AccountsWindow& w) {
  const WindowRow* row = selected_row(w);
  if (!row) return {AccountsOutcomeKind::NotHandled, {}};
  switch (row->kind) {
    case RowKind::PoolRow: {
      if (row->index >= w.pool.pools.size()) return accounts_pools_done();
      core::Pool& pool = w.pool.pools[row->index];
      pool.policy = static_cast<core::PoolPolicy>((static_cast<int>(pool.policy) + 1) % 3);
      return after_pools_change(w);
    }
    case RowKind::PoolAccountRow: {
      if (row->index >= w.pool.pools.size() || row->second >= w.pool.pool_accounts.size())
        return accounts_pools_done();
      core::Pool& pool = w.pool.pools[row->index];
      const std::string& account = w.pool.pool_accounts[row->second];
      if (core::is_pool_member(pool.accounts, account) || may_take(pool, account))
        core::toggle_pool_member(pool.accounts, account);
      return after_pools_change(w);
    }
    case RowKind::NewPoolRow:
      w.pool.pool_editor = true;
      w.pool.pool_renamed.reset();
      w.pool.edit_text.clear();
      return accounts_pools_done();
    default:
      return accounts_pools_done();
  }
}

AccountsOutcome rename_pool(AccountsWindow& w) {
  const WindowRow* row = selected_row(w);
  if (!row) return {AccountsOutcomeKind::NotHandled, {}};
  if ((row->kind == RowKind::PoolRow || row->kind == RowKind::PoolAccountRow) &&
      row->index < w.pool.pools.size()) {
    w.pool.pool_editor = true;
    w.pool.pool_renamed = row->index;
    w.pool.edit_text = w.pool.pools[row->index].name;
  }
  return accounts_pools_done();
}

AccountsOutcome move_pool_member_key(AccountsWindow& w, bool earlier) {
  const WindowRow* row = selected_row(w);
  if (!row || row->kind != RowKind::PoolAccountRow || row->index >= w.pool.pools.size() ||
      row->second >= w.pool.pool_accounts.size())
    return accounts_pools_done();
  core::Pool& pool = w.pool.pools[row->index];
  const std::string account = w.pool.pool_accounts[row->second];
  if (!core::move_pool_member(pool.accounts, account, earlier))
    return accounts_pools_notice("only a member can be moved, and not past the end of its pool");
  return after_pools_change(w);
}

AccountsOutcome pool_editor_key(AccountsWindow& w, KeyEvent key) {
  if (key.kind() == KeyKind::Char && (key.mods & ~kShift) == 0) {
    const char32_t c = key.ch();
    const bool fits = c == U'_' || c == U'-' || platform::is_alphabetic(c) || platform::is_numeric(c);
    if (fits && char_count(w.pool.edit_text) < kPoolNameChars) platform::append_utf8(w.pool.edit_text, c);
    return accounts_pools_done();
  }
  if (erase_key(w.pool.edit_text, key)) return accounts_pools_done();
  if (key.kind() == KeyKind::Esc) {
    close_editor(w);
    return accounts_pools_done();
  }
  if (key.kind() != KeyKind::Enter || key.mods != 0) return accounts_pools_done();
  const std::string name(platform::trim_unicode_space(w.pool.edit_text));
  if (name.empty()) return accounts_pools_notice("a pool needs a name");
  for (std::size_t p = 0; p < w.pool.pools.size(); ++p)
    if (w.pool.pools[p].name == name && w.pool.pool_renamed != p)
      return accounts_pools_notice("another pool has that name");
  std::size_t at = w.pool.pools.size();
  if (w.pool.pool_renamed && *w.pool.pool_renamed < w.pool.pools.size()) {
    at = *w.pool.pool_renamed;
    const std::string old = w.pool.pools[at].name;
    for (auto& [role, value] : w.pool.pool_roles)
      if (value == old) value = name;
    w.pool.pools[at].name = name;
  } else {
    w.pool.pools.push_back({name, {}, core::PoolPolicy::RoundRobin});
  }
  close_editor(w);
  rebuild_account_rows(w);
  for (std::size_t i = 0; i < w.view.rows.size(); ++i)
    if (w.view.rows[i].kind == RowKind::PoolRow && w.view.rows[i].index == at) w.view.selected = i;
  return pools_written(w);
}

AccountsOutcome pools_section_key(AccountsWindow& w, KeyEvent key) {
  const bool plain = key.mods == 0;
  if (key.kind() == KeyKind::Enter && plain) return pools_enter(w);
  if (key.kind() == KeyKind::Right && plain) {
    const WindowRow* row = selected_row(w);
    if (row && row->kind == RowKind::NewPoolRow) return pools_enter(w);
    (void)open_card(w);
    return accounts_pools_done();
  }
  if (key.kind() == KeyKind::Function && key.number() == 2 && plain) return rename_pool(w);
  if ((key.kind() == KeyKind::Up || key.kind() == KeyKind::Down) && key.mods == kCtrl)
    return move_pool_member_key(w, key.kind() == KeyKind::Up);
  return {AccountsOutcomeKind::NotHandled, {}};
}

StyledPieces pool_row_pieces(const AccountsWindow& w, const WindowRow& row) {
  StyledPieces out;
  std::size_t used = 0;
  auto put = [&](StyleSlot slot, std::string text) {
    used += styled_width(text);
    out.emplace_back(slot, std::move(text));
  };
  switch (row.kind) {
    case RowKind::PoolRow: {
      if (row.index >= w.pool.pools.size()) break;
      const core::Pool& pool = w.pool.pools[row.index];
      put(StyleSlot::prompt, "▌ ");
      const bool renaming = w.pool.pool_editor && w.pool.pool_renamed == row.index;
      put(StyleSlot::heading, renaming ? w.pool.edit_text + "▏" : pool.name);
      if (used < 14) put(StyleSlot::text, std::string(14 - used, ' '));
      put(StyleSlot::prompt, pool_policy_text(pool.policy));
      put(StyleSlot::dim, " · " + std::to_string(pool.accounts.size()) + "/" +
                              std::to_string(pool.accounts.size()));
      break;
    }
    case RowKind::PoolAccountRow: {
      if (row.index >= w.pool.pools.size() || row.second >= w.pool.pool_accounts.size()) break;
      const core::Pool& pool = w.pool.pools[row.index];
      const std::string& account = w.pool.pool_accounts[row.second];
      put(StyleSlot::dim, "│   ");
      auto at = std::find(pool.accounts.begin(), pool.accounts.end(), account);
      if (at != pool.accounts.end()) {
        const std::size_t k = static_cast<std::size_t>(at - pool.accounts.begin()) + 1;
        put(StyleSlot::prompt, k <= 9 ? "[" + std::to_string(k) + "] " : std::string("[+] "));
      } else {
        put(StyleSlot::dim, "[ ] ");
      }
      put(StyleSlot::text, account);
      const bool current = std::any_of(w.lists.accounts.begin(), w.lists.accounts.end(), [&](const AccountEntry& a) {
        return a.name == account && a.is_current;
      });
      if (current) put(StyleSlot::prompt, "  ● in use");
      break;
    }
    case RowKind::NewPoolRow:
      if (w.pool.pool_editor && !w.pool.pool_renamed) {
        put(StyleSlot::prompt, "+ ‹ " + w.pool.edit_text + "▏ ›");
        put(StyleSlot::dim, "  Enter creates · Esc");
      } else {
        put(StyleSlot::prompt, std::string(core::translate("+ new pool")));
      }
      break;
    default:
      break;
  }
  return out;
}

}  // namespace vx::tui
