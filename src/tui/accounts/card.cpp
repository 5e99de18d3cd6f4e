// The card is derived data: every selection change and every drawing rebuilds
// it from the row and the lists, and the selected entry is found again by
// kind and argument, so no handler ever edits an entry.
#include "tui/accounts/card.h"

#include <algorithm>
#include <array>

#include "ai/capability.h"
#include "core/catalog/effort_text.h"
#include "core/lang/lang.h"
#include "core/permit/checker/checker.h"
#include "platform/clock.h"
#include "platform/text/utf8.h"
#include "tui/accounts/card_forms.h"
#include "tui/accounts/form.h"
#include "tui/accounts/pools.h"
#include "tui/accounts/prefs.h"
#include "tui/accounts/roles.h"
#include "tui/accounts/rows.h"
#include "tui/render/theme.h"
#include "tui/term/fold.h"

namespace vx::tui {
namespace {

using K = CardKind;

constexpr std::size_t kValueLabel = 9;
constexpr std::size_t kShortLabel = 8;
constexpr std::size_t kEffortLabel = 18;
constexpr std::size_t kValueLines = 2;
constexpr std::size_t kDescriptionLines = 11;

// Value kinds of a value entry.
enum ValueKind : std::uint8_t {
  kSource = 0,
  kPays = 1,
  kStatus = 2,
  kFrom = 3,
  kWindow = 4,
  kLevels = 5,
  kPrice = 6,
  kModel = 7,
  kCanDo = 8,
  kAddress = 9,
  kCloud = 10,
  kCatalog = 11,
  kUsage = 12,
};
constexpr std::size_t kCanDoItems = 3;

constexpr std::array<std::string_view, 31> kDescriptions = {
    "The ceiling on the turns of one move — model, tools, model — against a loop; a long task has "
    "as many turns as it has edits. Default 200; «no ceiling» leaves the stopping to you. From the "
    "next start; a subagent type's own ceiling is stronger.",
    "The thinking level of a model that has no level of its own in the Models section. Default "
    "high, brought down to what the model takes. In force at once for the session's model when it "
    "has none of its own.",
    "The level of a subagent whose definition names none. Unset: the subagent's own default. In "
    "force at once, for the next subagent started.",
    "Whether the model may stop and ask you a question with options to pick from. Default on. From "
    "the next start: the list of tools stays one for a whole session, for the provider's cache.",
    "Whether other agent sessions on this machine may write to this one, and the model may write "
    "to them: send_message and list_agents. Default on. Off in force at once — letters are held "
    "for "
    "you; the tools stay until the session ends, for the provider's cache, and the next session "
    "has "
    "none.",
    "How many turns in a row another session's letters may start while you say nothing; then they "
    "wait for your next message, or /peers let. Default 20; «no limit» — an idle session always "
    "takes a letter up; «no waking» — a letter always waits for you. In force at once.",
    "How full the context may get, in percent of the model's window, before the history is folded "
    "into a summary ahead of your next message. Default 80%; off — only /compact folds it. In "
    "force "
    "at once.",
    "Past this many tokens of input old tool results are cleared: by Anthropic's server there, by "
    "vexmoor itself elsewhere (in batches, a quarter of this at once). The newest three and the "
    "subagents' reports stay; the model runs a tool again should it need one. Default 100k; off — "
    "never. From the next message.",
    "How long one bash command may run before it and its processes are killed; the model gets what "
    "it printed and a note. The model may ask for less, never for more. Default 2 min; «no limit» "
    "— "
    "a command runs until it ends or you stop the turn. From your next message.",
    "How much of a tool's result the model gets: a read's window and each of a command's two "
    "streams, the middle cut out. Default 32 KiB, about 8k tokens; lower spares the context, "
    "higher "
    "shows more. MCP servers' results are cut at it too. From your next message.",
    "How many subagents of one message run at the same time; the rest wait for a free lane. Each "
    "is "
    "a process with a model of its own, and many at once run into the provider's limits. Default "
    "4, "
    "1 to 8. In force at once: the next wave takes the new number. /agents lanes N says it too.",
    "How long one subagent may run before it is stopped and the model gets a refusal. Default 10 "
    "min, 1 to 120. In force at once, for the subagents already running too. /agents minutes N "
    "says "
    "it too.",
    "One terminal bell when the model comes to rest or stops to ask you, once you have left the "
    "keys alone for 10 seconds: a quick turn you are watching stays quiet. Default off. In force "
    "at "
    "once.",
    "A new goal's ceiling on its turns (/goal). Default off — no ceiling on turns, and the goal "
    "goes "
    "on until it holds or a guardrail pauses it. A goal already set keeps its own.",
    "A new goal's ceiling on its time (/goal). Default off — no ceiling on time, and the goal goes "
    "on until it holds or a guardrail pauses it. A goal already set keeps its own.",
    "A new goal's ceiling on its money, by the price list of the status line (/goal). Default off "
    "— "
    "no ceiling on money. An unpriced session counts turns and time only.",
    "One bell when a goal ends, met or stopped, so that you hear it from another window. Default "
    "on. In force at once.",
    "The column beside the conversation on the full screen. auto, the default — shown from 120 "
    "columns, in full; compact — every section one row; off — hidden, /sidebar shows it again; "
    "wide "
    "— 52 columns instead of 34 where the conversation keeps 86, from 138 columns, the ordinary "
    "column below that. F4 goes round hidden, shown, wide. Enter chooses, «save» writes. In force "
    "at "
    "once.",
    "Whether the session tells the repository it works in: the branch, how far it is from its "
    "upstream and the files changed, in the sidebar and the status; /git and F7. git status runs "
    "after the first frame and when the repository or a file the model wrote changes; nothing "
    "outside a repository. Default on. From the next start.",
    "The branch's pull request, its checks and review threads, asked of GitHub with gh: on — by "
    "itself, when the branch is pushed and while checks run; manual — only when its window opens "
    "or "
    "r asks; off — never, and no pull request window. Needs gh on PATH and gh auth login. Default "
    "on. From the next start.",
    "While a check of the pull request runs, it is looked at again after this wait, twice as long "
    "each time up to 5 minutes; with no check running nothing is asked. Default 20 s; off — only "
    "opening its window and r ask. From the next start.",
    "What ultra's commit takes: session — the files this session changed and what is staged "
    "already, the default; all — every change of the tree; staged — only what is staged. In force "
    "at once.",
    "When the model ends a turn well with steps of its todo list still open, the harness tells it "
    "to go on — once, until the list moves; a step marked blocked (b in /todo) does not count, and "
    "your own message or edit of the list pauses it the same way. Not after Esc, an error or a "
    "refusal, nor while jobs run or you type. /auto off stops it with every other turn you did not "
    "start. Default on. In force at once.",
    "When the provider still fails after its retries — overloaded, the plan's limit reached, the "
    "key refused, the model gone, a stream silent — the turn goes on on the next model: ring — the "
    "rotation's, list — the fallback list in settings.toml. At most 3 models a turn; a failed one "
    "is "
    "skipped for 60 s; the session stays on the new one until you switch back. Never after Esc, an "
    "overflow, a refusal or a bill to pay. Default off. From your next message.",
    "How long a background job that has ended stays in /jobs and the sidebar, counted from when "
    "the "
    "model heard of its end; then it goes with its log, as k removes it. A job the model has not "
    "heard of yet, or whose output window you have open, stays until it has and you close it. "
    "Default 10 min; never — they stay until the session ends. In force at once.",
    "Where a session learns of a new build, and what it does about it. local — the command "
    "installed anew on this machine, no network: the default; site — and the site's latest "
    "release, "
    "asked after the first frame and every 10 minutes, told of; auto — and a newer release is "
    "downloaded, checked against its signed SHA256SUMS and installed by itself, only over a "
    "command "
    "the site installed; off — no watch, no asking. Enter chooses, «save» writes. From the next "
    "start.",
    "One dim row over the input, at rest, that names a key or a command you may not know; it turns "
    "to the next with each message you send. Default on; off — no row. In force at once.",
    "The language of the interface: en — English, the default; ru — Russian. The tips, the command "
    "list, /help and F1 follow it; what the model is told stays English. VEXMOOR_LANG overrides "
    "it. "
    "In force at once.",
    "Search engines in priority order: auto builds a chain from available keys, off disables "
    "search, or type a TOML array such as [\"brave\", \"grok-4@xai/work\"]. Enter edits the whole "
    "chain. Default auto. Save writes it; in force after a restart of this session.",
    "The service that reads a page when a direct fetch fails: onion (the default, which needs a "
    "key), firecrawl, context.dev, rucaptcha, or off. Direct fetch stays available without a key. "
    "Save writes it; in force after a restart of this session.",
    "Three next prompts under an answer, for the input to offer: 1–3 fills one in, Enter sends it. "
    "The model writes them at the end of every answer, 50–80 tokens of its tail; off — none are "
    "asked for, and a long session saves them on every answer. /follow-ups on|off says it too. "
    "Default on. From your next message.",
};

CardEntry entry(K kind, std::uint8_t arg = 0) {
  return CardEntry{kind, arg, 0, 0, {}};
}
CardEntry heading(std::string_view text) {
  return CardEntry{K::Heading, 0, 0, 0, text};
}
CardEntry value(std::uint8_t kind, std::uint8_t item = 0) {
  return CardEntry{K::Value, kind, 0, item, {}};
}

AccountsOutcome done() {
  return {AccountsOutcomeKind::Done, {}};
}
// The account's provider and alias signed in again, in the terminal handed over.
AccountsOutcome sign_in_again(const std::string& account) {
  const std::size_t slash = account.find('/');
  AccountsOutcome out{AccountsOutcomeKind::SignInAccount, {}};
  out.texts = {account.substr(0, slash),
               slash == std::string::npos ? std::string() : account.substr(slash + 1)};
  return out;
}
AccountsOutcome not_handled() {
  return {AccountsOutcomeKind::NotHandled, {}};
}
AccountsOutcome notice(std::string_view text) {
  return {AccountsOutcomeKind::Notice, std::string(text)};
}
constexpr std::string_view kAccountRowNotice =
    "this row is an account: walk down to one of its models";
constexpr std::string_view kNotInRing =
    "the model is not in the rotation: put it into the ring first";

// The model entry a row stands for: a model row's, a group's pick, a role's holder.
std::optional<std::size_t> row_entry(const AccountsWindow& w, const WindowRow& row) {
  switch (row.kind) {
    case RowKind::ModelRow:
      if (row.index < w.lists.model_entries.size()) return row.index;
      return std::nullopt;
    case RowKind::GroupRow:
      if (row.index < w.lists.model_groups.size()) return w.lists.model_groups[row.index].pick;
      return std::nullopt;
    case RowKind::RoleRow: {
      const std::uint32_t holder = row.index >> 8;
      if (holder != 0 && holder - 1 < w.lists.model_entries.size()) return holder - 1;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::size_t> selected_entry(const AccountsWindow& w) {
  const WindowRow* row = selected_row(w);
  return row ? row_entry(w, *row) : std::nullopt;
}

std::optional<std::size_t> selected_account(const AccountsWindow& w) {
  const WindowRow* row = selected_row(w);
  if (!row) return std::nullopt;
  if (row->kind == RowKind::AccountRow || row->kind == RowKind::SearchAsModelRow)
    return row->index < w.lists.accounts.size() ? std::optional(row->index) : std::nullopt;
  if (auto e = row_entry(w, *row)) return find_account_index(w, w.lists.model_entries[*e].account);
  return std::nullopt;
}

bool on_model_row(const AccountsWindow& w) {
  return selected_entry(w).has_value();
}

std::size_t ring_members(const AccountsWindow& w) {
  return static_cast<std::size_t>(
      std::count_if(w.lists.model_entries.begin(), w.lists.model_entries.end(),
                    [](const ModelEntry& e) { return e.ring_place != 0; }));
}

bool sign_in_offered(const AccountEntry& a) {
  return a.signed_out_mark;
}

const AccountCatalogStatus* status_of(const AccountsWindow& w, const AccountEntry& a) {
  const std::size_t i = static_cast<std::size_t>(&a - w.lists.accounts.data());
  return i < w.lists.account_statuses.size() ? &w.lists.account_statuses[i] : nullptr;
}

const std::string* usage_text_of(const AccountsWindow& w, std::string_view account) {
  for (const auto& [name, text] : w.lists.usage_texts)
    if (name == account) return &text;
  return nullptr;
}

bool subscription_catalog(const AccountsWindow& w, const AccountEntry& a) {
  const AccountCatalogStatus* s = status_of(w, a);
  return s && s->subscription;
}

// The account's values: where it comes from, its address, its AccessKey, that
// it pays, its status, its catalogue and its usage.
void account_values(const AccountsWindow& w, std::vector<CardEntry>& card, const AccountEntry& a) {
  card.push_back(value(kSource));
  if (a.address) card.push_back(value(kAddress));
  if (a.access_key_id) card.push_back(value(kCloud));
  if (a.is_current) card.push_back(value(kPays));
  if (const AccountCatalogStatus* s = status_of(w, a); s && !s->status.empty())
    card.push_back(value(kStatus));
  card.push_back(value(kCatalog));
  if (usage_text_of(w, a.name)) card.push_back(value(kUsage));
}

// A catalogue that is the subscription's own is not fetched; such an account
// kept outside the store is signed out where it lives.
void catalog_and_sign_out(const AccountsWindow& w, std::vector<CardEntry>& card,
                          const AccountEntry& a) {
  const bool subscription = subscription_catalog(w, a);
  if (!subscription) card.push_back(entry(K::Catalog));
  if (!(subscription && a.outside_store)) card.push_back(entry(K::SignOut));
}

void account_actions_a1(const AccountsWindow& w, std::vector<CardEntry>& card,
                        const AccountEntry& a) {
  card.push_back(heading("account"));
  card.push_back(entry(K::UseNow));
  if (sign_in_offered(a)) card.push_back(entry(K::SignIn));
  card.push_back(entry(K::Balance));
  catalog_and_sign_out(w, card, a);
}

void account_actions_a2(const AccountsWindow& w, std::vector<CardEntry>& card,
                        const AccountEntry& a, bool with_heading) {
  if (with_heading) card.push_back(heading("account"));
  card.push_back(entry(K::Name));
  if (a.address) card.push_back(entry(K::AccountSetting, 0));
  if (a.access_key_id) card.push_back(entry(K::AccountSetting, 1));
  card.push_back(entry(K::Balance));
  catalog_and_sign_out(w, card, a);
}

// The capability list the account's listing gave for the entry's model.
const std::vector<std::string>* model_capabilities(const AccountsWindow& w, const ModelEntry& e) {
  const auto a = find_account_index(w, e.account);
  if (!a || *a >= w.lists.account_statuses.size() || e.name.empty()) return nullptr;
  for (const auto& [name, items] : w.lists.account_statuses[*a].capabilities)
    if (name == e.name) return &items;
  return nullptr;
}

// Which level an Effort entry steps: the model's own, or the advisor's,
// checker's or suggester's (the index into `role_efforts`, plus one).
constexpr std::uint8_t kOwnEffort = 0;
std::uint8_t effort_of_role(std::uint8_t bit) {
  switch (bit) {
    case kRoleBitAdvisor:
      return 1;
    case kRoleBitChecker:
      return 2;
    case kRoleBitSuggestions:
      return 3;
    default:
      return kOwnEffort;
  }
}

// "‹ level ›" of an Effort entry: the model's own word ("—" without one); a
// role's own word, or "=" and the model's when the role has none.
std::string effort_cell(const AccountsWindow& w, std::uint8_t which,
                        std::optional<std::size_t> model) {
  const ai::EffortLevel own = model ? w.lists.model_entries[*model].effort : ai::EffortLevel::None;
  if (which != kOwnEffort && which <= w.values.role_efforts.size())
    if (const auto role = w.values.role_efforts[which - 1]; role && *role != ai::EffortLevel::None)
      return std::string(ai::effort_word(*role));
  if (own == ai::EffortLevel::None) return "—";
  return (which == kOwnEffort ? "" : "=") + std::string(ai::effort_word(own));
}

// The model's actions; `full` adds the heading, "Use now" and the sign-in.
void model_actions(const AccountsWindow& w, std::vector<CardEntry>& card, const ModelEntry& e,
                   const AccountEntry* a, bool full) {
  if (full) {
    card.push_back(heading("model"));
    card.push_back(entry(K::UseNow));
    if (a && sign_in_offered(*a)) card.push_back(entry(K::SignIn));
  }
  card.push_back(entry(K::Effort, kOwnEffort));
  card.push_back(entry(K::Crown));
  card.push_back(entry(K::Ring));
  if (e.ring_place != 0 && ring_members(w) >= 2) {
    card.push_back(entry(K::RingMove, 1));
    card.push_back(entry(K::RingMove, 0));
  }
  for (std::uint8_t bit :
       {kRoleBitAdvisor, kRoleBitChecker, kRoleBitSuggestions, kRoleBitCompactor}) {
    card.push_back(entry(K::Role, bit));
    if ((e.roles & bit) && bit != kRoleBitCompactor)
      card.push_back(entry(K::Effort, effort_of_role(bit)));
  }
  // The session's own model stays on its list; a provider's own default is in no file to drop.
  if (e.origin != "current" && e.extra != 1) card.push_back(entry(K::Remove));
}

void role_entries(const AccountsWindow& w, std::vector<CardEntry>& card, std::uint8_t bit,
                  const ModelEntry& e) {
  card.push_back(entry(K::GiveRole, bit));
  // The compactor has no level of its own; the crown and the ring use the model's.
  if (bit != kRoleBitCompactor) card.push_back(entry(K::Effort, effort_of_role(bit)));
  if (bit == kRoleBitRing && e.ring_place != 0 && ring_members(w) >= 2) {
    card.push_back(entry(K::RingMove, 1));
    card.push_back(entry(K::RingMove, 0));
  }
  card.push_back(entry(K::TakeRole, bit));
}

void setting_entries(const AccountsWindow& w, std::vector<CardEntry>& card, std::uint8_t k) {
  card.push_back(CardEntry{K::Description, k, 0, 0, {}});
  card.push_back(heading("value"));
  card.push_back(entry(setting_is_switch(k) ? K::SettingToggle : K::SettingValue, k));
  card.push_back(entry(K::BackToDefault, k));
  if (w.values.value_error_key == k) card.push_back(entry(K::Refusal, k));
}

void model_card(const AccountsWindow& w, std::vector<CardEntry>& card, const WindowRow& row) {
  const ModelEntry& e = w.lists.model_entries[*row_entry(w, row)];
  const std::optional<std::size_t> ai = find_account_index(w, e.account);
  if (!ai) {
    model_actions(w, card, e, nullptr, true);
    card.push_back(entry(K::AddAccount));
    return;
  }
  const AccountEntry& a = w.lists.accounts[*ai];
  const bool grouped =
      w.view.section == WindowSection::Models && w.view.filter.empty() && w.view.picking_role == 0;
  if (grouped) {
    account_values(w, card, a);
    if (!e.detail.empty()) card.push_back(value(kWindow));
    account_actions_a1(w, card, a);
    model_actions(w, card, e, &a, false);
    return;
  }
  card.push_back(value(kFrom));
  if (!e.detail.empty()) card.push_back(value(kWindow));
  if (!e.info.empty()) card.push_back(value(kPrice));
  card.push_back(value(kLevels));
  if (const std::vector<std::string>* can = model_capabilities(w, e))
    for (std::size_t i = 0; i < can->size() && i < kCanDoItems; ++i)
      card.push_back(value(kCanDo, static_cast<std::uint8_t>(i)));
  model_actions(w, card, e, &a, true);
  account_actions_a2(w, card, a, true);
}

// The 1-based place of a pool account row's account among its pool's members; none when
// it is no member (or the row's indices are stale).
std::optional<std::size_t> pool_place(const AccountsWindow& w, const WindowRow& row) {
  if (row.index >= w.pool.pools.size() || row.second >= w.pool.pool_accounts.size())
    return std::nullopt;
  const std::vector<std::string>& members = w.pool.pools[row.index].accounts;
  const auto at = std::find(members.begin(), members.end(), w.pool.pool_accounts[row.second]);
  if (at == members.end()) return std::nullopt;
  return static_cast<std::size_t>(at - members.begin()) + 1;
}

void build_entries(const AccountsWindow& w, std::vector<CardEntry>& card) {
  const WindowRow* row = selected_row(w);
  if (!row) return;
  switch (row->kind) {
    case RowKind::RoleRow:
      if (auto e = row_entry(w, *row))
        role_entries(w, card, static_cast<std::uint8_t>(row->index & 0xFF),
                     w.lists.model_entries[*e]);
      return;
    case RowKind::PoolRow:
      card.push_back(heading("pool"));
      card.push_back(entry(K::Policy));
      card.push_back(entry(K::RenamePool));
      return;
    case RowKind::PoolAccountRow: {
      card.push_back(heading("account"));
      card.push_back(entry(K::InPool));
      // A member moves in its pool's order once the pool has two.
      if (const auto place = pool_place(w, *row);
          place && w.pool.pools[row->index].accounts.size() >= 2) {
        card.push_back(entry(K::PoolMove, 1));
        card.push_back(entry(K::PoolMove, 0));
      }
      return;
    }
    case RowKind::SettingRow:
      if (row->index < kSettingCount)
        setting_entries(w, card, static_cast<std::uint8_t>(row->index));
      return;
    case RowKind::NewAccountRow:
      card.push_back(entry(K::AddAccount));
      return;
    case RowKind::ModelRow:
    case RowKind::GroupRow:
      if (row_entry(w, *row))
        model_card(w, card, *row);
      else
        card.push_back(entry(K::AddAccount));
      return;
    case RowKind::AccountRow: {
      if (row->index >= w.lists.accounts.size()) {
        card.push_back(entry(K::AddAccount));
        return;
      }
      const AccountEntry& a = w.lists.accounts[row->index];
      account_values(w, card, a);
      card.push_back(value(kModel));
      card.push_back(heading("account"));
      card.push_back(entry(K::UseNow));
      if (sign_in_offered(a)) card.push_back(entry(K::SignIn));
      account_actions_a2(w, card, a, false);
      return;
    }
    default:
      return;
  }
}

// The refusal of setting `k`'s last value, in the interface's language.
std::string_view refusal_text(const AccountsWindow& w, std::uint8_t k) {
  return w.values.value_error_key == k ? core::translate(w.values.value_error_text)
                                       : std::string_view();
}

// The text a wrapped entry lays out, and how many lines it may take.
std::optional<std::pair<std::string, std::size_t>> wrapped_text(const AccountsWindow& w,
                                                                const CardEntry& e) {
  if (e.kind == K::Value) return std::pair(card_value_text(w, e.arg, e.item), kValueLines);
  if (e.kind == K::Description)
    return std::pair(std::string(setting_description(e.arg)), kDescriptionLines);
  if (e.kind == K::Refusal) return std::pair(std::string(refusal_text(w, e.arg)), kValueLines);
  return std::nullopt;
}

std::size_t wrap_width(const AccountsWindow& w, const CardEntry& e) {
  if (e.kind == K::Value) return w.card.width > kValueLabel ? w.card.width - kValueLabel : 0;
  return w.card.width;
}

// Lays the entries that wrap out: one continuation entry per further line.
void wrap_entries(AccountsWindow& w) {
  std::vector<CardEntry> out;
  out.reserve(w.card.entries.size() + 4);
  for (const CardEntry& e : w.card.entries) {
    out.push_back(e);
    const auto text = wrapped_text(w, e);
    const std::size_t width = wrap_width(w, e);
    if (!text || width == 0) continue;
    for (std::size_t n = 1; n < text->second; ++n) {
      if (!wrapped_line_cut(text->first, width, n)) break;
      CardEntry more = e;
      more.cont = static_cast<std::uint8_t>(n);
      out.push_back(more);
    }
  }
  w.card.entries = std::move(out);
}

std::string_view key_hint(const CardEntry& e) {
  switch (e.kind) {
    case K::SignIn:
      return "^L";
    case K::Crown:
      return "^O";
    case K::Ring:
      return "^R";
    case K::Role:
      return e.arg == kRoleBitAdvisor       ? "^K"
             : e.arg == kRoleBitChecker     ? "^A"
             : e.arg == kRoleBitSuggestions ? "^E"
                                            : "";
    case K::Remove:
      return "^X";
    case K::Balance:
      return "^B";
    case K::Catalog:
      return "^G";
    case K::RingMove:
      return e.arg ? "^↑" : "^↓";
    case K::AddAccount:
      return "^N";
    case K::SignOut:
      return "^X";
    default:
      return "";
  }
}

// The description of a row that has no card.
std::string row_description(const AccountsWindow& w) {
  const WindowRow* row = selected_row(w);
  if (!row) return {};
  switch (row->kind) {
    case RowKind::UsageRow:
      return "Enter asks every account's provider what is left on it, all at once and in the "
             "background. Each answer stands on its account's row, with its age; nothing is asked "
             "when the window opens.";
    case RowKind::SignedOutRow:
      return "Enter signs every account that reads «signed out» in again, one after another, in "
             "the terminal handed over: a failure does not stop the rest, Ctrl+C stops the queue "
             "and keeps what was done. The session stays on its own account.";
    case RowKind::ImportRow:
      return "Enter takes the other side's API keys, model catalogs and model roles — only what "
             "this side lacks; nothing here is replaced. OAuth sign-ins are not copied: their "
             "tokens rotate, so sign in here. The shell has it too: vexmoor auth import --dry-run.";
    case RowKind::NothingFoundRow:
      return "Nothing of that name. Esc clears the search.";
    case RowKind::SearchAsModelRow:
      return "The search taken as a model's name: Enter switches this account to it, and it stays "
             "in the account's list marked «added». the provider decides whether the account may "
             "use it — a refusal comes with the first turn. Ctrl+X on the row removes it.";
    case RowKind::RoleRow:
      switch (row->index & 0xFF) {
        case 1:
          return "every run starts with this model; it stands in the ring too";
        case 2:
          return "Ctrl+←/→ in the chat walks the ring in this order; Enter changes a member";
        case 4:
          return "the advisor answers /ask; its effort is its own";
        case 16:
          return "the checker judges the tool calls in the auto mode";
        case 64:
          return "summarizes the context; without an assignment, uses the current session model";
        default:
          return "the suggester writes the grey tail of your line";
      }
    case RowKind::ModeRow:
      return row->index == 0
                 ? "Every tool call asks you first. Enter chooses this mode; yolo is turned on by "
                   "Ctrl+Y for the session, or in words: /permissions yolo"
                 : "A checker model judges every tool call, and you are asked only when it doubts. "
                   "Enter chooses this mode.";
    case RowKind::ThemeRow:
      return row->index == 0
                 ? "Dark or light, as the terminal's background is: it is asked at the start. The "
                   "screen wears the theme under the cursor; Enter chooses it, «save» writes it."
                 : "The screen wears the theme under the cursor, the conversation too. Enter "
                   "chooses it, «save» writes it into settings.toml; /theme NAME chooses and "
                   "writes "
                   "at once.";
    case RowKind::SidebarRow:
      return std::string(setting_description(17));
    case RowKind::DomainRow: {
      const auto table = core::permit::checker_domain_table();
      return row->index + 1 < table.size() ? std::string(table[row->index + 1].rule)
                                           : std::string();
    }
    case RowKind::NewPoolRow:
      return "Enter names a new pool, empty: tick its accounts afterwards — the first one ticked "
             "sets the provider, and only that provider's accounts are offered then. A provider "
             "with two or more accounts has one made for it already. A pool is renamed from its "
             "card.";
    default:
      return {};
  }
}

void pad_line(std::string& out, std::size_t used, std::size_t width) {
  if (used < width) out.append(width - used, ' ');
}

// An action line: the selection mark, the entry's own text, its key hint at the right.
void action_line(const AccountsWindow& w, const Theme& theme, const CardEntry& e, bool selected,
                 std::size_t width, std::string& out, std::optional<std::size_t>& cursor) {
  const std::string& dim = theme.style(StyleSlot::dim);
  // The line's own style, taken up again after each secondary piece.
  const std::string& restart = theme.style(selected ? StyleSlot::selected : StyleSlot::text);
  out += restart;
  std::size_t used = push_fitted(selected ? "› " : "  ", width, out);
  auto put = [&](std::string_view t) { used += push_fitted(t, width - used, out); };
  auto secondary = [&](std::string_view t) {
    out += dim;
    put(t);
    out += theme.reset + restart;
  };
  auto padded = [&](std::string_view label, std::size_t columns) {
    put(label);
    const std::size_t lw = styled_width(label);
    for (std::size_t i = lw; i < columns && used < width; ++i) put(" ");
  };
  const std::optional<std::size_t> model = selected_entry(w);
  const std::uint8_t roles = model ? w.lists.model_entries[*model].roles : 0;
  switch (e.kind) {
    case K::Crown:
    case K::Ring:
    case K::Role: {
      const std::uint8_t bit = e.kind == K::Crown  ? kRoleBitDefault
                               : e.kind == K::Ring ? kRoleBitRing
                                                   : e.arg;
      put(roles & bit ? "[√] " : "[ ] ");
      put(card_entry_label(w, e));
      if (e.kind == K::Ring && model && w.lists.model_entries[*model].ring_place != 0)
        secondary(" · " + std::to_string(w.lists.model_entries[*model].ring_place) + " of " +
                  std::to_string(std::max<std::size_t>(w.lists.ring_size,
                                                       w.lists.model_entries[*model].ring_place)));
      break;
    }
    case K::RingMove:
    case K::PoolMove:
      put(card_entry_label(w, e));
      break;
    case K::InPool: {
      const WindowRow* row = selected_row(w);
      const std::optional<std::size_t> place = row ? pool_place(w, *row) : std::nullopt;
      put(place ? "[√] " : "[ ] ");
      put(card_entry_label(w, e));
      if (place)
        secondary(" · " + std::to_string(*place) + " of " +
                  std::to_string(w.pool.pools[row->index].accounts.size()));
      break;
    }
    case K::Policy: {
      const WindowRow* row = selected_row(w);
      padded("Policy", kShortLabel);
      put("‹ ");
      if (row && row->kind == RowKind::PoolRow && row->index < w.pool.pools.size())
        put(pool_policy_text(w.pool.pools[row->index].policy));
      put(" ›");
      break;
    }
    case K::Effort:
      padded(card_entry_label(w, e), kEffortLabel);
      put("‹ ");
      put(effort_cell(w, e.arg, model));
      put(" ›");
      break;
    case K::Name: {
      padded("Name", kShortLabel);
      put("‹ ");
      if (w.card.name_editor) {
        put(w.pool.edit_text);
        cursor = std::min(used, width);
        put("▏ ›");
        secondary("  Enter keeps · Esc");
        break;
      }
      std::string_view own;
      if (auto a = selected_account(w)) own = account_own_name(w, w.lists.accounts[*a].name);
      if (own.empty())
        secondary("none");
      else
        put(own);
      put(" ›");
      break;
    }
    case K::SettingValue: {
      padded("Value", kShortLabel);
      put("‹ ");
      const std::size_t k = e.arg;
      if (w.values.value_edit_key == k) {
        put(w.values.value_text);
        cursor = std::min(used, width);
      } else {
        put(setting_value_text(w, k));
      }
      put(" ›");
      if (!w.values.session_values[k]) secondary(" default");
      break;
    }
    case K::SettingToggle: {
      put(setting_value_text(w, e.arg));
      break;
    }
    default:
      put("[ ");
      put(card_entry_label(w, e));
      put(" ]");
      break;
  }
  const std::string_view hint = key_hint(e);
  const std::size_t hw = styled_width(hint);
  if (!hint.empty() && used + hw + 1 <= width) {
    pad_line(out, used, width - hw);
    used = width - hw;
    secondary(hint);
  }
  pad_line(out, used, width);
  out += theme.reset;
}

}  // namespace

std::string_view setting_description(std::size_t k) {
  return k < kDescriptions.size() ? core::translate(kDescriptions[k]) : std::string_view();
}

bool card_entry_selectable(const CardEntry& e) {
  return e.kind != K::Heading && e.kind != K::Value && e.kind != K::Description &&
         e.kind != K::Refusal;
}

bool card_entries_equal(const CardEntry& a, const CardEntry& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case K::Heading:
      return a.text == b.text;
    case K::Value:
      return a.cont == b.cont && a.arg == b.arg && a.item == b.item;
    case K::Description:
      return a.cont == b.cont && a.arg == b.arg;
    case K::Refusal:
      return a.cont == b.cont && a.arg == b.arg;
    default:
      return a.arg == b.arg;
  }
}

std::string card_entry_label(const AccountsWindow& w, const CardEntry& e) {
  switch (e.kind) {
    case K::UseNow:
      return "Use now";
    case K::SignIn: {
      const auto a = selected_account(w);
      return std::string(
          core::translate(a && w.lists.accounts[*a].signed_out_mark ? "Sign in" : "Sign in again"));
    }
    case K::Effort:
      return e.arg == 0 ? "Effort" : "    its effort";
    case K::Crown:
      return "Start each run with it";
    case K::Ring:
      return "In the ring";
    case K::Role:
      switch (e.arg) {
        case 4:
          return "Advisor for /ask";
        case 16:
          return "Checker in auto mode";
        case 32:
          return "Suggester (grey tail)";
        case 64:
          return "Compactor (context summary)";
        default:
          return "a role";
      }
    case K::Remove:
      return "Remove from the list";
    case K::Balance:
      return "Check the balance";
    case K::Catalog:
      return "Refresh the catalog";
    case K::RingMove:
      return e.arg ? "  ↑ earlier in the ring" : "  ↓ later in the ring";
    case K::InPool:
      return "In the pool";
    case K::PoolMove:
      return e.arg ? "  ↑ earlier in the pool" : "  ↓ later in the pool";
    case K::Policy:
      return "Policy";
    case K::RenamePool:
      return "Rename the pool";
    case K::AddAccount:
      return "Add an account";
    case K::Name:
      return "Name";
    case K::AccountSetting:
      return e.arg ? "Cloud AccessKey" : "Change the API address";
    case K::SignOut:
      return "Sign out";
    case K::GiveRole:
      return "Give it to another model";
    case K::TakeRole:
      return e.arg == kRoleBitDefault ? "Take the crown off"
             : e.arg == kRoleBitRing  ? "Take it out of the ring"
                                      : "Take the role off";
    case K::Heading:
      return std::string(e.text);
    case K::SettingValue:
      return "Value";
    case K::SettingToggle:
      return std::string(setting_label(e.arg));
    case K::BackToDefault:
      return "Back to the default";
    default:
      return {};
  }
}

std::string card_value_text(const AccountsWindow& w, std::uint8_t kind, std::uint8_t item) {
  const std::optional<std::size_t> ai = selected_account(w);
  const AccountEntry* a = ai ? &w.lists.accounts[*ai] : nullptr;
  const std::optional<std::size_t> ei = selected_entry(w);
  const ModelEntry* e = ei ? &w.lists.model_entries[*ei] : nullptr;
  switch (kind) {
    case kSource:
      return a ? a->source : std::string();
    case kPays:
      if (!a) return {};
      return a->is_current ? "for this session" : "not this session";
    case kFrom:
      if (!e) return {};
      return e->origin.empty() ? "the provider's catalog" : e->origin;
    case kWindow:
      return e ? e->detail : std::string();
    case kStatus: {
      const AccountCatalogStatus* st = a ? status_of(w, *a) : nullptr;
      return st ? st->status : std::string();
    }
    case kLevels:
      return w.lists.effort_ladder;
    case kPrice:
      return e ? e->info : std::string();
    case kCanDo: {
      const std::vector<std::string>* can = e ? model_capabilities(w, *e) : nullptr;
      return can && item < can->size() ? (*can)[item] : std::string();
    }
    case kCatalog: {
      if (!a) return {};
      if (w.lists.catalog_loading && w.lists.catalog_loading->first == *ai &&
          is_catalog_fetch_text(w.lists.catalog_loading->second))
        return w.lists.catalog_loading->second;
      const AccountCatalogStatus* st = status_of(w, *a);
      return st ? st->catalog : std::string(kCatalogNotRead);
    }
    case kUsage: {
      const std::string* text = a ? usage_text_of(w, a->name) : nullptr;
      return text ? *text : std::string();
    }
    case kModel: {
      if (!a) return {};
      for (const ModelEntry& m : w.lists.model_entries)
        if (m.account == a->name) return m.name;
      return "none yet";
    }
    case kAddress:
      if (!a || !a->address) return {};
      return a->address->empty() ? "the provider's own" : *a->address;
    case kCloud:
      if (!a || !a->access_key_id) return {};
      return a->access_key_id->empty() ? "none — the balance and the bill need one"
                                       : *a->access_key_id;
    default:
      return {};
  }
}

std::optional<std::string_view> wrapped_line_rest(std::string_view text, std::size_t width,
                                                  std::size_t n) {
  if (width == 0) return std::nullopt;
  std::size_t at = 0;
  for (std::size_t line = 0;; ++line) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at >= text.size()) return std::nullopt;
    if (line == n) return text.substr(at);
    // Walk one line: it ends before the character that would pass the width,
    // at its last space when it has one.
    std::size_t i = at, columns = 0, last_space = std::string_view::npos;
    while (i < text.size()) {
      std::size_t next = i;
      const char32_t c = platform::decode_utf8_lenient(text, next);
      const std::size_t cw = static_cast<std::size_t>(std::max(char_width(c), 0));
      if (columns + cw > width) {
        // A space that would pass the width ends the line right there.
        if (c == U' ') last_space = i;
        break;
      }
      if (c == U' ') last_space = i;
      columns += cw;
      i = next;
    }
    if (i >= text.size()) return std::nullopt;
    if (i == at) (void)platform::decode_utf8_lenient(text, i);  // a character wider than the line
    at = last_space != std::string_view::npos && last_space > at ? last_space : i;
  }
}

std::optional<std::string_view> wrapped_line_cut(std::string_view text, std::size_t width,
                                                 std::size_t n) {
  const std::optional<std::string_view> rest = wrapped_line_rest(text, width, n);
  if (!rest) return std::nullopt;
  const std::optional<std::string_view> after = wrapped_line_rest(*rest, width, 1);
  if (!after) return rest;
  std::string_view line = rest->substr(0, static_cast<std::size_t>(after->data() - rest->data()));
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  return line;
}

// The selected model's levels, as the catalogue's flags and the built-in
// rules give them, for the card's "levels".
void compute_effort_ladder(AccountsWindow& w) {
  w.lists.effort_ladder.clear();
  const std::optional<std::size_t> ei = selected_entry(w);
  if (!ei) return;
  const ModelEntry& e = w.lists.model_entries[*ei];
  ai::TraitsHints hints;
  hints.efforts = e.catalog_flags;
  const ai::ModelTraits traits = ai::resolve_model_traits(e.account, e.name, hints);
  const std::int64_t ns = platform::system_clock().wall_ns();
  core::effort_ladder_text(core::effort_source_of(traits), e.name,
                           ns < 0 ? std::nullopt : std::optional<std::int64_t>(ns / 1'000'000'000),
                           w.lists.effort_ladder);
}

void rebuild_card(AccountsWindow& w) {
  drop_stale_value_edit(w);
  const std::optional<CardEntry> was = w.card.selected < w.card.entries.size()
                                           ? std::optional(w.card.entries[w.card.selected])
                                           : std::nullopt;
  w.card.entries.clear();
  build_entries(w, w.card.entries);
  if (std::any_of(w.card.entries.begin(), w.card.entries.end(),
                  [](const CardEntry& e) { return e.kind == K::Value && e.arg == kLevels; }))
    compute_effort_ladder(w);
  wrap_entries(w);
  if (w.card.entries.empty()) {
    w.card.selected = 0;
    w.card.scroll = 0;
    return;
  }
  std::optional<std::size_t> again;
  if (was)
    for (std::size_t i = 0; i < w.card.entries.size() && !again; ++i)
      if (card_entries_equal(w.card.entries[i], *was)) again = i;
  if (!again)
    for (std::size_t i = 0; i < w.card.entries.size() && !again; ++i)
      if (card_entry_selectable(w.card.entries[i])) again = i;
  w.card.selected = again.value_or(0);
}

void draw_card_pane_line(const AccountsWindow& w, const Theme& theme, std::size_t n,
                         std::size_t width, std::string& out, std::optional<std::size_t>& cursor) {
  const std::string& dim = theme.style(StyleSlot::dim);
  if (w.card.entries.empty()) {
    out += dim;
    const std::string text = row_description(w);
    const auto line = wrapped_line_cut(text, width, n);
    pad_line(out, line ? push_fitted(*line, width, out) : 0, width);
    out += theme.reset;
    return;
  }
  const std::size_t i = n + w.card.scroll;
  if (i >= w.card.entries.size()) {
    out.append(width, ' ');
    return;
  }
  const CardEntry& e = w.card.entries[i];
  const bool next_continues = i + 1 < w.card.entries.size() && [&] {
    CardEntry more = e;
    more.cont = static_cast<std::uint8_t>(e.cont + 1);
    return card_entries_equal(w.card.entries[i + 1], more);
  }();
  auto text_line = [&](std::string_view text, std::size_t room) {
    const auto piece = next_continues ? wrapped_line_cut(text, room, e.cont)
                                      : wrapped_line_rest(text, room, e.cont);
    return piece ? push_fitted(*piece, room, out) : 0;
  };
  switch (e.kind) {
    case K::Heading: {
      out += dim;
      std::size_t used = push_fitted("─ ", width, out);
      used += push_fitted(e.text, width - used, out);
      if (used < width) used += push_fitted(" ", width - used, out);
      while (used < width) {
        out += "─";
        ++used;
      }
      out += theme.reset;
      return;
    }
    case K::Value: {
      static constexpr std::string_view kLabels[] = {
          "source", "pays",   "status",  "from",  "window",  "levels", "price/1M",
          "model",  "can do", "address", "cloud", "catalog", "usage"};
      out += dim;
      const bool labelled =
          e.cont == 0 && e.arg < std::size(kLabels) && (e.arg != kCanDo || e.item == 0);
      std::string label(labelled ? kLabels[e.arg] : "");
      label.resize(std::max(label.size(), kValueLabel), ' ');
      std::size_t used =
          push_fitted(e.cont == 0 ? label : std::string(kValueLabel, ' '), width, out);
      used += text_line(card_value_text(w, e.arg, e.item), width - used);
      pad_line(out, used, width);
      out += theme.reset;
      return;
    }
    case K::Description:
    case K::Refusal: {
      out += e.kind == K::Refusal ? theme.style(StyleSlot::error) : dim;
      const std::size_t used = text_line(
          e.kind == K::Description ? setting_description(e.arg) : refusal_text(w, e.arg), width);
      pad_line(out, used, width);
      out += theme.reset;
      return;
    }
    default:
      action_line(w, theme, e, w.card.focus && i == w.card.selected, width, out, cursor);
      return;
  }
}

std::optional<std::size_t> selected_row_account(const AccountsWindow& w) {
  return selected_account(w);
}

std::string selected_row_title(const AccountsWindow& w) {
  const WindowRow* row = selected_row(w);
  if (!row) return {};
  switch (row->kind) {
    case RowKind::BooksRow:
      return "books";
    case RowKind::AccountRow:
      return row->index < w.lists.accounts.size() ? w.lists.accounts[row->index].name
                                                  : std::string();
    case RowKind::ModelRow:
    case RowKind::GroupRow:
      if (auto e = row_entry(w, *row)) return w.lists.model_entries[*e].name;
      return {};
    case RowKind::UsageRow:
      return "every account's usage";
    case RowKind::SignedOutRow:
      return "the signed out";
    case RowKind::NewAccountRow:
      return "a new account";
    case RowKind::ImportRow:
      return "import";
    case RowKind::SearchAsModelRow:
      return w.view.filter;
    case RowKind::RoleRow:
      if (auto e = row_entry(w, *row)) return w.lists.model_entries[*e].name;
      return std::string(role_name(static_cast<std::uint8_t>(row->index & 0xFF)));
    case RowKind::ModeRow:
      return row->index == 0 ? "ask" : "auto";
    case RowKind::ThemeRow:
      return row->index < kThemeNames.size() ? std::string(theme_name_text(kThemeNames[row->index]))
                                             : std::string();
    case RowKind::SettingRow:
      return std::string(setting_key(row->index));
    case RowKind::SidebarRow:
      return "sidebar";
    case RowKind::DomainRow:
      return row->index < kDomainCount
                 ? std::string(core::permit::checker_domain_table()[row->index + 1].name)
                 : std::string();
    case RowKind::PoolRow:
      return row->index < w.pool.pools.size() ? w.pool.pools[row->index].name : std::string();
    case RowKind::PoolAccountRow:
      return row->second < w.pool.pool_accounts.size() ? w.pool.pool_accounts[row->second]
                                                       : std::string();
    case RowKind::NewPoolRow:
      return "a new pool";
    default:
      return {};
  }
}

bool open_card(AccountsWindow& w) {
  rebuild_card(w);
  if (std::none_of(w.card.entries.begin(), w.card.entries.end(), card_entry_selectable))
    return false;
  w.card.focus = true;
  if (w.card.selected >= w.card.entries.size() ||
      !card_entry_selectable(w.card.entries[w.card.selected]))
    for (std::size_t i = 0; i < w.card.entries.size(); ++i)
      if (card_entry_selectable(w.card.entries[i])) {
        w.card.selected = i;
        break;
      }
  return true;
}

void leave_card(AccountsWindow& w) {
  w.card.focus = false;
  w.card.name_editor = false;
  w.pool.edit_text.clear();
  if (w.view.section == WindowSection::Models && w.view.filter.empty() &&
      w.view.picking_role == 0 && w.lists.expanded_group) {
    const std::size_t group = *w.lists.expanded_group;
    w.lists.expanded_group.reset();
    rebuild_account_rows(w);
    for (std::size_t i = 0; i < w.view.rows.size(); ++i)
      if (w.view.rows[i].kind == RowKind::GroupRow && w.view.rows[i].index == group)
        w.view.selected = i;
  }
  rebuild_card(w);
}

AccountsOutcome step_effort(const AccountsWindow& w, std::uint8_t which, bool forward) {
  const std::optional<std::size_t> model = selected_entry(w);
  if (!model) return notice(kAccountRowNotice);
  AccountsOutcome out{AccountsOutcomeKind::StepEffort, w.lists.model_entries[*model].choice};
  out.mask = forward ? 1 : 0;
  out.setting = which;
  return out;
}

std::optional<std::string_view> drop_model_refusal(const AccountsWindow& w) {
  const std::optional<std::size_t> e = selected_entry(w);
  if (!e) return kAccountRowNotice;
  const ModelEntry& m = w.lists.model_entries[*e];
  if (m.extra == 1)
    return "this is the provider's default, not a record in a file: there is nothing to drop";
  if (m.origin == "current" || m.choice == w.lists.current_choice)
    return "the conversation runs on this model: use another one first, then drop it";
  if ((m.roles & ~kRoleBitUnsaved) != 0 || m.ring_place != 0)
    return "the model has a role: take it off in this panel, then drop it";
  return std::nullopt;
}

AccountsOutcome remove_selected_model(AccountsWindow& w) {
  if (auto refusal = drop_model_refusal(w)) return notice(*refusal);
  const ModelEntry& m = w.lists.model_entries[*selected_entry(w)];
  AccountsOutcome action{AccountsOutcomeKind::RemoveModel, {}};
  action.texts = {m.name, m.account};
  return ask_to_confirm(w, std::move(action), "remove", m.choice);
}

AccountsOutcome run_card_entry(AccountsWindow& w, CardKind kind, std::uint8_t arg) {
  const WindowRow* row = selected_row(w);
  const std::optional<std::size_t> model = selected_entry(w);
  const std::optional<std::size_t> account = selected_account(w);
  auto model_only = [&](AccountsOutcome out) { return model ? out : notice(kAccountRowNotice); };
  auto role = [&](AccountsOutcomeKind k, std::uint8_t bit) {
    AccountsOutcome out{k, model ? w.lists.model_entries[*model].choice : std::string()};
    out.mask = bit;
    return out;
  };
  switch (kind) {
    case K::UseNow: {
      if (!row || !is_model_row(row->kind)) {
        if (!row || row->kind != RowKind::AccountRow || !account) return not_handled();
        // An account's "Use now" takes its first model.
        for (const ModelEntry& m : w.lists.model_entries)
          if (m.account == w.lists.accounts[*account].name) {
            w.view.close_on_switch = true;
            return {AccountsOutcomeKind::UseModel, m.choice};
          }
        return notice("the account lists no model yet: type a model's name to search");
      }
      const std::string choice = row_choice(w, *row);
      if (choice.empty()) return done();
      w.view.close_on_switch = true;
      return {AccountsOutcomeKind::UseModel, choice};
    }
    case K::SignIn:
      if (!account) return not_handled();
      if (!sign_in_offered(w.lists.accounts[*account]))
        return notice("the account holds a key, not a sign-in: there is nothing to sign in again");
      return sign_in_again(w.lists.accounts[*account].name);
    case K::Effort:
      return step_effort(w, arg, true);
    case K::Crown:
      return model_only(role(AccountsOutcomeKind::Crown, kRoleBitDefault));
    case K::Ring:
      return model_only(role(AccountsOutcomeKind::ToggleRole, kRoleBitRing));
    case K::Role:
      return model_only(role(AccountsOutcomeKind::ToggleRole, arg));
    case K::Remove:
      return remove_selected_model(w);
    case K::Balance:
    case K::Catalog:
      if (!account) return not_handled();
      return {kind == K::Balance ? AccountsOutcomeKind::CheckBalance
                                 : AccountsOutcomeKind::FetchCatalog,
              w.lists.accounts[*account].name};
    case K::RingMove:
      if (!model) return not_handled();
      if (w.lists.model_entries[*model].ring_place == 0) return notice(kNotInRing);
      return role(AccountsOutcomeKind::MoveInRing, arg & 1);
    case K::InPool:
    case K::Policy:
      return pools_enter(w);
    case K::PoolMove:
      return move_pool_member_key(w, arg & 1);
    case K::RenamePool:
      return rename_pool(w);
    case K::AddAccount:
      w.card.focus = false;
      return open_account_form(w);
    case K::Name:
      return open_name_editor(w);
    case K::AccountSetting:
      return open_account_setting_form(w, arg & 1);
    case K::SignOut: {
      if (!account) return not_handled();
      return forget_account(w, *account);
    }
    case K::GiveRole:
      w.card.focus = false;
      return pick_model_for_role(w, arg);
    case K::TakeRole:
      w.card.focus = false;
      return arg == kRoleBitDefault ? role(AccountsOutcomeKind::Crown, arg)
                                    : role(AccountsOutcomeKind::ToggleRole, arg);
    case K::SettingValue:
    case K::SettingToggle:
    case K::BackToDefault:
      return setting_card_entry(w, kind, arg);
    case K::Heading:
    case K::Value:
    case K::Description:
    case K::Refusal:
      return done();
    default:
      return not_handled();
  }
}

AccountsOutcome card_key(AccountsWindow& w, KeyEvent key) {
  if (w.card.name_editor) return name_editor_key(w, key);
  if (w.card.selected >= w.card.entries.size()) rebuild_card(w);
  const CardEntry* sel =
      w.card.selected < w.card.entries.size() ? &w.card.entries[w.card.selected] : nullptr;
  // On a setting's value, the keys of its editor and its steps.
  if (sel && sel->kind == K::SettingValue) {
    AccountsOutcome own = setting_value_key(w, key, sel->arg);
    if (own.kind != AccountsOutcomeKind::NotHandled) return own;
  }
  const bool plain = key.mods == 0;
  auto move = [&](bool down) {
    const std::size_t n = w.card.entries.size();
    for (std::size_t step = 1; step <= n; ++step) {
      const std::size_t at = down ? (w.card.selected + step) % n : (w.card.selected + n - step) % n;
      if (card_entry_selectable(w.card.entries[at])) {
        w.card.selected = at;
        return;
      }
    }
  };
  switch (key.kind()) {
    case KeyKind::Enter:
      if (!plain || !sel) return not_handled();
      return run_card_entry(w, sel->kind, sel->arg);
    case KeyKind::Esc:
    case KeyKind::Backspace:
      leave_card(w);
      return done();
    case KeyKind::Left:
      if (!plain) return not_handled();
      if (sel && sel->kind == K::Effort) return step_effort(w, sel->arg, false);
      leave_card(w);
      return done();
    case KeyKind::Right:
      if (!plain) return not_handled();
      if (sel && sel->kind == K::Effort) return step_effort(w, sel->arg, true);
      return done();
    case KeyKind::Up:
    case KeyKind::Down:
      if (!plain) {
        if (key.mods != kCtrl || !sel) return not_handled();
        if (w.view.section == WindowSection::Pools)
          return move_pool_member_key(w, key.kind() == KeyKind::Up);
        return run_card_entry(w, K::RingMove, key.kind() == KeyKind::Up ? 1 : 0);
      }
      if (!w.card.entries.empty()) move(key.kind() == KeyKind::Down);
      return done();
    case KeyKind::Home:
    case KeyKind::End:
      if (!w.card.entries.empty()) {
        w.card.selected = key.kind() == KeyKind::Home ? w.card.entries.size() - 1 : 0;
        move(key.kind() == KeyKind::Home);
      }
      return done();
    case KeyKind::PageUp:
    case KeyKind::PageDown:
    case KeyKind::WheelBack:
    case KeyKind::WheelForward: {
      const bool page = key.kind() == KeyKind::PageUp || key.kind() == KeyKind::PageDown;
      const std::size_t steps = page ? (w.view.height > 6 ? w.view.height - 5 : 1) : 3;
      const bool down = key.kind() == KeyKind::PageDown || key.kind() == KeyKind::WheelForward;
      for (std::size_t i = 0; i < steps && !w.card.entries.empty(); ++i) move(down);
      return done();
    }
    default:
      break;
  }
  if (key.kind() == KeyKind::Char && key.mods == kCtrl && key.ch() == 'h')
    return on_model_row(w) ? run_card_entry(w, K::Role, kRoleBitAdvisor)
                           : notice(kAccountRowNotice);
  return not_handled();
}

}  // namespace vx::tui
