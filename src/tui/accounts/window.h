// The accounts and settings window's record (F3, /model, /accounts, /settings):
// its sections, rows, accounts and model entries. Only the interface thread touches it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/effort.h"
#include "core/limits/pools.h"
#include "tui/accounts/form_state.h"
#include "tui/term/input.h"

namespace vx::core {
struct TuiServices;
}

namespace vx::tui {

// The sections, in the order Tab walks them.
enum class WindowSection : std::uint8_t {
  Models = 0,
  Accounts = 1,
  Pools = 2,
  Roles = 3,
  Permissions = 4,
  Session = 5,
  Agents = 6,
  Integrations = 7,
  Goal = 8,
  Appearance = 9,
  Books = 10,
};
inline constexpr std::size_t kSectionCount = 11;
inline constexpr std::array<std::string_view, kSectionCount> kSectionTitles = {
    "Models", "Accounts",     "Pools", "Roles",      "Permissions", "Session",
    "Agents", "Integrations", "Goal",  "Appearance", "Books"};
// The checker's domains the Permissions section lists; 0 to 2 stay checked.
inline constexpr std::uint32_t kDomainCount = 8;
inline constexpr std::uint32_t kAlwaysCheckedDomains = 3;
// The section list's item after Books.
inline constexpr std::uint8_t kSaveItem = 11;

enum class RowKind : std::uint8_t {
  BooksRow = 0,
  AccountRow = 1,
  ModelRow = 2,
  GroupRow = 3,
  UsageRow = 4,
  SignedOutRow = 5,
  NewAccountRow = 6,
  ImportRow = 7,
  NothingFoundRow = 8,
  SearchAsModelRow = 9,
  RoleRow = 10,
  ModeRow = 11,
  ThemeRow = 12,
  SettingRow = 13,
  SidebarRow = 14,
  DomainRow = 15,
  PoolRow = 16,
  PoolAccountRow = 17,
  NewPoolRow = 18,
};

// One row: its kind and the index into the list it stands for (an account,
// an entry, a group, a theme); rows without a payload carry 0.
struct WindowRow {
  RowKind kind = RowKind::NothingFoundRow;
  std::uint32_t index = 0;
  std::uint32_t second = 0;  // PoolAccountRow: the index into `pool_accounts`
  friend bool operator==(const WindowRow&, const WindowRow&) = default;
};

// One account as the window lists it; names are terminal-safe, sources made so.
struct AccountEntry {
  std::string name;  // provider[/alias]
  std::string source;
  bool is_current = false;
  bool outside_store = false;  // the key comes from the environment or another program
  bool signed_out_mark = false;
  // The API address a stored key account keeps (empty: the provider's own) and
  // the cloud AccessKey id (masked); none when the account takes none.
  std::optional<std::string> address;
  std::optional<std::string> access_key_id;
  std::string api;        // "anthropic" or "openai" of a stored key account
  bool signs_in = false;  // a sign-in (a subscription, an outside program), not a key
};

// One listed model of one account.
struct ModelEntry {
  std::string account;
  std::string choice;  // NAME@account
  std::string name;
  std::string label;
  std::string origin;  // "current", "rotation", or the listing's word; empty: the catalogue
  std::string detail;  // the context window the listing gives ("128k", "128k/1M")
  std::string info{};  // the list price per million tokens ("$0.27/$1.1")
  // The effort flags the catalogue gave for the model; 0 when none.
  std::uint64_t catalog_flags = 0;
  std::uint8_t extra = 0;  // 1: one of the provider's own default models
  // The roles the choice holds in the session's settings (RoleBits, 8: not
  // yet saved) and its 1-based place in the rotation ring (0: not in it).
  std::uint8_t roles = 0;
  std::uint8_t ring_place = 0;
  // The thinking level the entry shows (None: none shown).
  ai::EffortLevel effort = ai::EffortLevel::None;
};

// The entries of one model name, in entry order; `pick` stands for the group.
struct ModelGroup {
  std::size_t first = 0;  // offset into the member list
  std::size_t count = 0;
  std::size_t pick = 0;         // entry index
  std::size_t info_member = 0;  // entry index whose detail the group row shows
};

// What the last listing said of one account's catalogue: the catalogue's age
// in words, the account's status text, each model's capability list, and
// whether the catalogue is the account's subscription's own.
struct AccountCatalogStatus {
  std::string catalog = "not read yet";
  std::string status;
  std::vector<std::pair<std::string, std::vector<std::string>>> capabilities;
  bool no_models = false;
  bool subscription = false;
};

// What a key of the window asks of the App.
enum class AccountsOutcomeKind : std::uint8_t {
  Done = 0,
  Notice = 2,
  Close = 4,
  OpenBooks = 5,  // close the window and open the books window
  UseModel = 6,
  Crown = 7,
  ToggleRole = 8,
  MoveInRing = 9,  // mask: 1 earlier, 0 later
  // Steps a thinking level: mask 1 next, 0 previous; setting: 0 the model's
  // own, 1 the advisor's, 2 the checker's, 3 the suggester's; text: the model.
  StepEffort = 10,
  FetchCatalog = 11,  // text: the account
  CheckBalance = 12,  // text: the account
  SaveSettings = 22,
  AskEveryUsage = 13,
  SignOut = 14,          // text: the account
  SetAccountName = 15,   // texts: the account, and its own name (none: removed)
  RemoveModel = 16,      // texts: the model, its account
  SaveAccount = 17,      // texts: provider, alias, key, base address, API kind
  SaveAccessKey = 18,    // texts: the account, the AccessKey id, its secret
  SignInAccount = 19,    // texts: provider, alias
  SetMode = 23,          // mask: 0 ask, 1 auto
  SignInAgain = 20,      // texts: the accounts, signed in one after another
  ImportOtherSide = 21,  // the other side's keys and roles (WSL and Windows)
  SetTheme = 24,
  SetSetting = 25,
  SetSearch = 26,  // text: the chain as typed (empty: back to the default)
  SetDomains = 27,
  WritePools = 28,  // text: the whole pools.toml
  NotHandled = 29,
};
struct AccountsOutcome {
  AccountsOutcome() = default;
  AccountsOutcome(AccountsOutcomeKind k, std::string t = {}) : kind(k), text(std::move(t)) {}
  AccountsOutcomeKind kind = AccountsOutcomeKind::Done;
  std::string text;  // the notice, the theme's name, the account, the pools text
  // SetDomains: the checker domains left unchecked; Crown, ToggleRole: the role bit.
  std::uint8_t mask = 0;
  // SetSetting: the setting and its value (none: back to the default).
  std::uint8_t setting = 0;
  std::optional<std::uint64_t> value = std::nullopt;
  std::vector<std::string> texts;  // SaveAccount, SignInAccount
};

// An action that waits for its confirming key: the word and subject the
// window asks about, the key that confirms again, the highlighted answer.
struct PendingConfirmation {
  AccountsOutcome action;
  std::string word;  // "sign out"
  std::string subject;
  KeyEvent key;
  bool yes = false;
};

// One entry of the selected row's card: its kind (the codes below), up to
// three argument bytes and, for a heading, its text. A value (21), a setting's
// description (25) and a refusal (26) that wrap take one entry per line, the
// continuation number counting them.
enum class CardKind : std::uint8_t {
  UseNow = 0,
  SignIn = 1,
  Effort = 2,
  Crown = 3,
  Ring = 4,
  Role = 5,
  Remove = 6,
  Balance = 7,
  Catalog = 8,
  RingMove = 9,
  InPool = 10,
  PoolMove = 11,
  Policy = 12,
  RenamePool = 13,
  AddAccount = 14,
  Name = 15,
  AccountSetting = 16,
  SignOut = 17,
  GiveRole = 18,
  TakeRole = 19,
  Heading = 20,
  Value = 21,
  SettingValue = 22,
  SettingToggle = 23,
  BackToDefault = 24,
  Description = 25,
  Refusal = 26,
};
struct CardEntry {
  CardKind kind = CardKind::Heading;
  std::uint8_t arg = 0;   // the role bit, the setting, the direction, the value kind
  std::uint8_t cont = 0;  // the continuation line of a wrapped text
  std::uint8_t item = 0;  // a "can do" value's item
  std::string_view text;  // a heading's
};

// The settings the window manages; 31 stands for none.
inline constexpr std::size_t kSettingCount = 31;
// The rows that commands other than the window also set.
inline constexpr std::size_t kSettingCompactAt = 6;
inline constexpr std::size_t kSettingClearTools = 7;
inline constexpr std::size_t kSettingTaskLanes = 10;
inline constexpr std::size_t kSettingTaskMinutes = 11;

// The window's parts: what the list shows and where its cursor is, the lists
// it shows, the managed settings' values, the selected row's card, the Pools
// section's data and the sign-ins it asks the session loop for. All of it is
// the interface thread's, like the rest of the App.

// The list: section, rows, selection and filter, the section list at the left,
// the help, the status row, and what the drawing wrote back.
struct AccountsView {
  WindowSection section = WindowSection::Models;
  std::vector<WindowRow> rows;
  std::size_t selected = 0;
  std::size_t scroll = 0;
  std::string filter;
  std::string title;  // the section's count text
  // The section list at the left (from 90 columns): focus and cursor (0..10
  // the sections, 11 the save item).
  bool section_focus = false;
  std::uint8_t section_cursor = 0;
  bool help = false;
  std::size_t help_scroll = 0;
  // The status row: a notice of the window's own, in error style when flagged.
  std::string status;
  bool status_error = false;
  // A model was chosen: the window closes once the worker has switched.
  bool close_on_switch = false;
  // A role being given from the Roles section (its bit; 0: none): Models
  // lists the models, and Enter on one gives it the role.
  std::uint8_t picking_role = 0;
  // Written by the drawing: the terminal is at least 90 columns wide, the
  // window's height in rows, its first frame row and the cursor it placed.
  bool wide = false;
  std::size_t height = 0;
  std::size_t first_frame_row = 0;
  // The last frame had no room for the window (its one row asks for a larger
  // one): only Esc is the window's then, and no other key gets past it.
  bool too_small = false;
  std::optional<std::pair<std::size_t, std::size_t>> cursor;  // row in the window, column
};

// The accounts and models the window lists, with what it knows of each.
struct AccountsLists {
  std::vector<AccountEntry> accounts;
  // One per account, in the same order.
  std::vector<AccountCatalogStatus> account_statuses;
  // Each account's usage line with its age (account, text).
  std::vector<std::pair<std::string, std::string>> usage_texts;
  // The account whose catalogue (or balance) is being asked for, and what
  // its card shows meanwhile.
  std::optional<std::pair<std::size_t, std::string>> catalog_loading;
  // The levels text of the selected model, computed with its card.
  std::string effort_ladder;
  std::vector<ModelEntry> model_entries;
  // Models in the session's rotation ring, listed or not: the total that an
  // entry's place in the ring is counted against.
  std::size_t ring_size = 0;
  std::vector<ModelGroup> model_groups;
  std::vector<std::size_t> group_members;  // entry indices, group after group
  std::optional<std::size_t> expanded_group;
  std::string current_choice;  // NAME@account of the session's model
  std::string theme_name;
  bool theme_light = false;  // the active theme has a light background
  // The checker domains this project leaves unchecked (bit i: domain i), as
  // the person's permissions.toml says.
  std::uint8_t unchecked_domains = 0;
  // The accounts' own names ([names]) and the permission mode in force (0 ask,
  // 1 auto), as the session holds them.
  std::vector<std::pair<std::string, std::string>> display_names;
  std::uint8_t permission_mode = 0;
  // The provider rows the account form copies when it opens.
  std::vector<core::ProviderServiceRow> providers;
  // The side whose keys and roles F8 imports ("Windows" inside WSL); empty:
  // there is none, and no import is offered.
  std::string other_side_import;
  // The account and model listings; none in tests that fill the lists themselves.
  std::shared_ptr<const core::TuiServices> services;
};

// The managed settings' values and their editor.
struct AccountsValues {
  // Each managed setting as the session holds it (edits included) and as
  // settings.toml last held it; none: unset, the default counts.
  std::array<std::optional<std::uint64_t>, kSettingCount> session_values{};
  std::array<std::optional<std::uint64_t>, kSettingCount> file_values{};
  // Some edit of the session's settings is not yet written to settings.toml;
  // the reminder about it was shown once since the last edit.
  bool unsaved = false;
  bool unsaved_reminded = false;
  // The value being typed for a setting (value_edit_key 31: none), and the
  // setting whose last value was refused with the refusal (English; 31: none),
  // shown in the card under the value.
  std::uint8_t value_edit_key = kSettingCount;
  std::string value_text;
  std::uint8_t value_error_key = kSettingCount;
  std::string value_error_text;
  // The search chain as the session and as settings.toml hold it ("auto",
  // "off" or its engines as a TOML array).
  std::string search_text = "auto";
  std::string file_search_text = "auto";
  // The advisor's, checker's and suggester's own levels in the session (the
  // suggester's reads Off when unset; none: the role takes the model's).
  std::array<std::optional<ai::EffortLevel>, 3> role_efforts{};
};

// The card of the selected row (rebuilt from the selection and the lists), its
// selected entry and scroll, the columns it wraps to, whether it has the keys;
// the account-name editor typed in the card (its text is the pool part's
// `edit_text`).
struct AccountsCard {
  std::vector<CardEntry> entries;
  std::size_t selected = 0;
  std::size_t scroll = 0;
  std::size_t width = 0;
  bool focus = false;
  bool name_editor = false;
};

// The Pools section: the pools and roles of pools.toml, the accounts pools may
// hold, and the pool-name editor (open; none: a new pool, else the pool renamed).
struct AccountsPools {
  std::vector<core::Pool> pools;
  std::vector<std::pair<std::string, std::string>> pool_roles;
  std::vector<std::string> pool_accounts;
  // Why pools.toml could not be read: the section then changes nothing, so that a file it
  // could not read is never replaced by the little it knows.
  std::optional<std::string> pools_unreadable;
  bool pool_editor = false;
  std::optional<std::size_t> pool_renamed;
  std::string edit_text;
};

// Sign-ins and usage reads the window asked for.
struct AccountsSignIns {
  // A sign-in the form asked for (provider, alias): the session loop lends it
  // the terminal after the key that asked.
  std::optional<std::pair<std::string, std::string>> sign_in_asked;
  // Set with `sign_in_asked` when the turn that waits for that account asked.
  bool sign_in_for_waiting_turn = false;
  // Accounts to sign in one after another ("the signed out" row, Ctrl+L): the
  // session loop lends the terminal to the whole queue after the key that asked.
  std::vector<std::string> sign_in_queue_asked;
  // Accounts found signed out during this session (a refused request, a
  // sign-out); a sign-in takes its account off again.
  std::vector<std::string> marked_signed_out;
  // F5: the accounts asked for their usage and those that answered.
  std::size_t usage_asked = 0;
  std::size_t usage_answered = 0;
};

struct AccountsWindow {
  bool open = false;
  AccountsView view;
  AccountsLists lists;
  AccountsValues values;
  AccountsCard card;
  AccountsPools pool;
  AccountsSignIns sign_in;
  // The account form (Ctrl+N) and an action waiting for its confirmation.
  std::optional<AccountForm> form;
  std::optional<PendingConfirmation> confirm;
};

// Role bits, in the order the window lists their marks; 8 is no role: it
// marks an entry whose roles or ring place are not yet saved.
inline constexpr std::uint8_t kRoleBitDefault = 1;
inline constexpr std::uint8_t kRoleBitRing = 2;
inline constexpr std::uint8_t kRoleBitAdvisor = 4;
inline constexpr std::uint8_t kRoleBitUnsaved = 8;
inline constexpr std::uint8_t kRoleBitChecker = 16;
inline constexpr std::uint8_t kRoleBitSuggestions = 32;
inline constexpr std::uint8_t kRoleBitCompactor = 64;

}  // namespace vx::tui
