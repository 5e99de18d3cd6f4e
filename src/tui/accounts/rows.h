// The accounts window's lists and rows: the account listing and the model
// cards made into entries and groups, the rows of each section, the filter
// and where the selection goes after every rebuild.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts/listing.h"
#include "tui/accounts/window.h"

namespace vx::tui {

// Appearance's sidebar rows: the setting's four values and what each does.
inline constexpr std::string_view kSidebarModes[] = {"auto", "compact", "off", "wide"};
inline constexpr std::string_view kSidebarNotes[] = {"from 120 columns", "one row a section",
                                                     "hidden", "52 columns from 138"};

// Replaces the accounts: an account whose name could move the terminal is
// left out whole; a source text is shown with its controls escaped.
void set_window_accounts(AccountsWindow& w, const std::vector<core::AccountRow>& listing);

// Replaces every entry from one card per account (`cards` parallel to the
// accounts) and each account's catalogue status; the session's model is
// listed on its account even when the card lacks it ("current"), and so is
// every model choice of `listed` whose account is in the window ("rotation";
// a choice without an account takes the session's). The session's model comes
// first. Unprintable model names are dropped.
void set_model_entries(AccountsWindow& w, std::vector<core::AccountModelListing> cards,
                       std::string_view model, std::string_view account,
                       const std::vector<std::string>& listed = {});

// The session's model marks its entry ("NAME@account") and its account.
void mark_current_choice(AccountsWindow& w, std::string_view model, std::string_view account);

// The catalogue texts of the window's accounts.
inline constexpr std::string_view kCatalogLoading = "loading models…";
inline constexpr std::string_view kCatalogNotRead = "not read yet";
inline constexpr std::string_view kCatalogNotReceived = "not received — try again";
// The window's one-line status of an account (`catalog_loading`) tells the
// catalogue's fetch or the balance's answer; only the catalogue's own texts
// belong in the card's "catalog" row.
[[nodiscard]] constexpr bool is_catalog_fetch_text(std::string_view text) {
  return text == kCatalogLoading || text == kCatalogNotReceived;
}
// The catalogue of the account at `index` is being fetched: its "loading" holds the slot,
// and the balance's answer must not take it.
[[nodiscard]] inline bool catalog_fetch_running(const AccountsWindow& w, std::size_t index) {
  return w.lists.catalog_loading && w.lists.catalog_loading->first == index &&
         w.lists.catalog_loading->second == kCatalogLoading;
}
// Writes what the account's listing says into its status record; an index
// past the end does nothing. `loading`: its catalogue is being fetched now.
void apply_card_status(std::vector<AccountCatalogStatus>& statuses, std::size_t index,
                       const core::AccountModelListing& card, bool loading);
// Makes sure the card lists the model (an Antigravity account's without its
// effort suffix), taken from `origin` when it is added.
void add_listed_model(core::AccountModelListing& card, std::string_view model,
                      std::string_view account, std::string_view origin);
// The shown name: a Claude Code model from a plan of its own carries the plan's word.
[[nodiscard]] std::string model_entry_label(std::string_view account, std::string_view name,
                                            std::string_view origin);
// Orders the entries: the session's model, the crown, the ring by place,
// other roles, recent ones, the rest; equal ranks keep their order. The
// groups and rows follow, the selection kept.
void sort_model_entries(AccountsWindow& w);
// The first account of that name.
[[nodiscard]] std::optional<std::size_t> find_account_index(const AccountsWindow& w,
                                                            std::string_view name);

// Every filter word occurs in the text; ASCII letters compared without case.
[[nodiscard]] bool filter_matches(std::string_view filter, std::string_view text);
// The choice text names the entry: its own choice, or on an Antigravity
// account its model with an effort level ("NAME-LEVEL@ACCOUNT").
[[nodiscard]] bool entry_matches_choice(const ModelEntry& e, std::string_view choice);
// Whether the window draws the filter row and its rule above the rows (the rows a click
// counts from start below them).
[[nodiscard]] bool has_filter_row(const AccountsWindow& w);

// Rebuilds the rows of the section and its count text; the selection is
// clamped to the rows.
void rebuild_account_rows(AccountsWindow& w);
// Rebuilds and keeps the selection on the same model or account when it is still listed.
// `reload`, when given, reads the lists again first: the selection is taken before it, while
// the selected row's index still names the entry the person chose.
void refresh_rows_keep_selection(AccountsWindow& w, const std::function<void()>& reload = {});
// Places the selection after a rebuild: the row of the choice text, else the
// former row, else the row at the same place, moved to the first model with a
// filter, up off the tail rows, and onto "nothing of that name" at the top.
void restore_selection(AccountsWindow& w, const std::optional<WindowRow>& former,
                       std::string_view choice);
// After a typed filter: the first model row, unless a model row is selected.
void select_first_model_row(AccountsWindow& w);
// Opens a section: filter, selection, scroll and the section list's focus reset.
void switch_accounts_section(AccountsWindow& w, WindowSection section);
// Selects the first row standing for the choice text ("NAME@account", or
// "@account" for an account row); false when none does.
bool select_row_by_choice(AccountsWindow& w, std::string_view choice);

// The choice a row stands for: a model row's or group's "NAME@account", the
// filter on the account of a search row, "@account" for an account row.
[[nodiscard]] std::string row_choice(const AccountsWindow& w, const WindowRow& row);
[[nodiscard]] const WindowRow* selected_row(const AccountsWindow& w);
// The account's own name from [names]; empty when it has none.
[[nodiscard]] std::string_view account_own_name(const AccountsWindow& w, std::string_view account);
// The model rows are the ones Enter switches to.
[[nodiscard]] bool is_model_row(RowKind kind);

}  // namespace vx::tui
