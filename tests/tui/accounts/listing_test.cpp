// The accounts window's listings: entries and statuses from the model cards,
// their order and groups, the usage lines and their ages, and what the rows
// and the card show of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/accounts/auth.h"
#include "core/accounts/signed_out_mark.h"
#include "core/limits/limit_table.h"
#include "platform/env.h"
#include "tui/accounts/card.h"
#include "tui/accounts/draw.h"
#include "tui/accounts/rows.h"
#include "tui/accounts/signed_out.h"
#include "tui/accounts/usage_lines.h"
#include "tui/app/app.h"
#include "tui/services/jobs.h"
#include "tui/term/fold.h"

namespace vx::tui {
namespace VX_UNITY_ID {

core::AccountRow listed_account(std::string name) {
  core::AccountRow r;
  r.address = std::move(name);
  r.detail = "auth.json";
  return r;
}

core::ModelRow model(std::string name, std::string tag = {}, std::string context = {},
                     std::string price = {}) {
  return {std::move(name), std::move(tag), std::move(context), std::move(price), 0, 0};
}

core::AccountModelListing listing(std::vector<core::ModelRow> rows) {
  core::AccountModelListing c;
  c.rows = std::move(rows);
  return c;
}

std::string entries_text(const AccountsWindow& w) {
  std::string out;
  for (const ModelEntry& e : w.lists.model_entries)
    out += e.choice + (e.origin.empty() ? "" : "(" + e.origin + ")") + " ";
  return out;
}

TEST(AccountsListing, FormatAgeSteps) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "just now"},   {59, "just now"},    {60, "1 min ago"},  {3599, "59 min ago"},
      {3600, "1 h ago"}, {86399, "23 h ago"}, {86400, "1 d ago"}, {10 * 86400 + 5, "10 d ago"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_age(seconds), text) << seconds;
}

TEST(AccountsListing, CatalogueTextOfEachListing) {
  struct Case {
    const char* name;
    core::AccountModelListing card;
    bool loading;
    std::string catalog;
    bool no_models;
  };
  auto aged = [](std::optional<std::uint64_t> days, bool subscription, bool models) {
    core::AccountModelListing c = models ? listing({model("alpha")}) : listing({});
    c.catalog_age_known = days.has_value();
    c.catalog_age_days = days.value_or(0);
    c.subscription = subscription;
    return c;
  };
  const std::vector<Case> cases = {
      {"taken today", aged(0, false, true), false, "taken today", false},
      {"three days old", aged(3, false, true), false, "taken 3 d. ago", false},
      {"never asked", aged(std::nullopt, false, true), false, "not asked yet", false},
      {"nothing listed", aged(5, false, false), false, "no models yet", true},
      {"the subscription's list", aged(std::nullopt, true, true), false, "the subscription's own",
       false},
      {"being fetched", aged(2, false, false), true, "loading models…", false},
  };
  for (const Case& c : cases) {
    std::vector<AccountCatalogStatus> statuses(1);
    apply_card_status(statuses, 0, c.card, c.loading);
    EXPECT_EQ(statuses[0].catalog, c.catalog) << c.name;
    EXPECT_EQ(statuses[0].no_models, c.no_models) << c.name;
    // An index past the end changes nothing.
    apply_card_status(statuses, 1, c.card, c.loading);
    EXPECT_EQ(statuses.size(), 1u);
  }
}

TEST(AccountsListing, EntriesKeepTheListingAndAddTheSessionsModels) {
  AccountsWindow w;
  w.open = true;
  set_window_accounts(w, {listed_account("deepseek"), listed_account("claude-code"),
                          listed_account("antigravity")});
  core::AccountModelListing first = listing({model("beta", "recent", "128k", "$0.27/$1.1")});
  first.catalog_age_known = true;
  first.status = "key\x07 stored";
  first.cards.emplace_back(
      "beta", core::ModelInfoCard{"", "", "", "Images: taken in; reasoning not verified", ""});
  core::AccountModelListing plan =
      listing({model("opus", "Max plan", "1M"), model("sonnet", "subscription")});
  plan.subscription = true;
  set_model_entries(w, {first, plan}, "alpha", "deepseek",
                    {"gamma@deepseek", "nope@nowhere", "gem-high@antigravity", "@deepseek"});
  // The session's model missing from its list comes first; the ring's member and
  // the crown are listed on their accounts; an unknown account's choice is not.
  EXPECT_EQ(entries_text(w),
            "alpha@deepseek(current) beta@deepseek(recent) gamma@deepseek(rotation) "
            "opus@claude-code(Max plan) sonnet@claude-code(subscription) "
            "gem@antigravity(rotation) ");
  const ModelEntry& beta = w.lists.model_entries[1];
  EXPECT_EQ(beta.detail, "128k");
  EXPECT_EQ(beta.info, "$0.27/$1.1");
  EXPECT_EQ(w.lists.model_entries[3].label, "opus · Max plan");
  EXPECT_EQ(w.lists.model_entries[4].label, "sonnet");
  ASSERT_EQ(w.lists.account_statuses.size(), 3u);
  EXPECT_EQ(w.lists.account_statuses[0].status, "key^G stored");
  EXPECT_EQ(w.lists.account_statuses[0].catalog, "taken today");
  EXPECT_EQ(w.lists.account_statuses[1].catalog, "the subscription's own");
  EXPECT_TRUE(w.lists.account_statuses[1].subscription);
  // The antigravity card was empty but for the ring's model.
  EXPECT_FALSE(w.lists.account_statuses[2].no_models);
  ASSERT_EQ(w.lists.account_statuses[0].capabilities.size(), 1u);
  EXPECT_EQ(w.lists.account_statuses[0].capabilities[0].second,
            (std::vector<std::string>{"Images: taken in", "reasoning not verified"}));
}

// An account named by its provider alone (`default = "beta@anthropic"`, --provider anthropic)
// is the listed `anthropic/env`: the session's model and the ring's are listed and marked there.
TEST(AccountsListing, AProviderNamedAloneIsItsEnvAccount) {
  AccountsWindow w;
  w.open = true;
  set_window_accounts(w, {listed_account("anthropic/env"), listed_account("anthropic/a1")});
  set_model_entries(w, {listing({model("claude-opus-5")}), listing({model("claude-opus-5")})},
                    "beta", "anthropic", {"x@anthropic", "y@anthropic/a1"});
  EXPECT_EQ(entries_text(w),
            "beta@anthropic/env(current) claude-opus-5@anthropic/env x@anthropic/env(rotation) "
            "claude-opus-5@anthropic/a1 y@anthropic/a1(rotation) ");
  EXPECT_EQ(w.lists.current_choice, "beta@anthropic/env");
  EXPECT_TRUE(w.lists.accounts[0].is_current);
  EXPECT_FALSE(w.lists.accounts[1].is_current);
}

TEST(AccountsListing, SortRanksAndGroupPicks) {
  AccountsWindow w;
  w.open = true;
  const std::string limited = "custom/limited-listing-test";
  set_window_accounts(w, {listed_account(limited), listed_account("custom/free")});
  set_model_entries(w,
                    {listing({model("plain"), model("ringb"), model("shared", {}, "64k"),
                              model("ringa"), model("crowned"), model("recent", "recent")}),
                     listing({model("shared", {}, "32k")})},
                    "", "");
  for (ModelEntry& e : w.lists.model_entries) {
    if (e.name == "ringa") e.roles = kRoleBitRing, e.ring_place = 1;
    if (e.name == "ringb") e.roles = kRoleBitRing | kRoleBitUnsaved, e.ring_place = 2;
    if (e.name == "crowned") e.roles = kRoleBitDefault | kRoleBitRing, e.ring_place = 3;
  }
  switch_accounts_section(w, WindowSection::Models);
  sort_model_entries(w);
  std::string names;
  for (const ModelEntry& e : w.lists.model_entries) names += e.name + " ";
  EXPECT_EQ(names, "crowned ringa ringb recent plain shared shared ");

  // The group of "shared" shows the first window and stands for the member on an
  // account with no limit in force.
  const std::uint64_t now = core::now_millis() / 1000;
  core::limit_table().set_account_cooldown(limited, now + 3600, now);
  sort_model_entries(w);
  const auto group = std::find_if(
      w.lists.model_groups.begin(), w.lists.model_groups.end(),
      [&](const ModelGroup& g) { return w.lists.model_entries[g.pick].name == "shared"; });
  ASSERT_NE(group, w.lists.model_groups.end());
  EXPECT_EQ(w.lists.model_entries[group->pick].account, "custom/free");
  EXPECT_EQ(w.lists.model_entries[group->info_member].detail, "64k");
  core::limit_table().set_account_cooldown(limited, 0, now);
}

App listing_app() {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = 100;
  options.rows = 30;
  options.model = "alpha";
  options.account = "deepseek";
  return new_app(options, lookup);
}

TEST(AccountsListing, UsageLinesCarryTheirAgeAndTheLastAnswer) {
  App app = listing_app();
  core::set_plan_usage_text(app.services.state.usage, "openai/work", "$3.00 left", 1000);
  core::set_plan_usage_text(app.services.state.usage, "zai", "fresh", 1990);
  ai::RateLimitHeaders limits;
  limits.requests_remaining = 30;
  limits.requests_limit = 100;
  limits.tokens_remaining = 900;
  limits.tokens_limit = 1000;
  app.session.status_facts.limits = limits;
  app.session.status_facts.limits_account = "deepseek";
  format_usage_left(app, 2000);
  using Lines = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(app.accounts.window.lists.usage_texts,
            (Lines{{"openai/work", "$3.00 left · 16 min ago"},
                   {"zai", "fresh"},
                   {"deepseek", "left 30% · by the last answer"}}));
  // More left than the limit reads as all of it; a stored line wins over the answer's.
  app.session.status_facts.limits->tokens_remaining.reset();
  app.session.status_facts.limits->requests_remaining = 150;
  format_usage_left(app, 2000);
  EXPECT_EQ(app.accounts.window.lists.usage_texts.back().second, "left 100% · by the last answer");
  core::set_plan_usage_text(app.services.state.usage, "deepseek", "$1.00 left", 2000);
  format_usage_left(app, 2000);
  EXPECT_EQ(app.accounts.window.lists.usage_texts.back(),
            (std::pair<std::string, std::string>{"deepseek", "$1.00 left"}));
}

TEST(AccountsListing, AccountRowStatusesAndTheDetailColumn) {
  const Theme plain{};
  struct Case {
    const char* name;
    bool mark, signs_in, marked;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"marked by the listing", true, false, false, "× needs sign-in · Enter signs in"},
      {"a sign-in marked this session", false, true, true, "× signed out · Enter signs in"},
      {"a key account shows its usage", false, false, true, "$5.00 left"},
  };
  for (const Case& c : cases) {
    AccountsWindow w;
    w.open = true;
    set_window_accounts(w, {listed_account("deepseek"), listed_account("openai/longer-name")});
    w.lists.accounts[0].signed_out_mark = c.mark;
    w.lists.accounts[0].signs_in = c.signs_in;
    if (c.marked) w.sign_in.marked_signed_out.push_back("deepseek");
    w.lists.usage_texts = {{"deepseek", "$5.00 left"}};
    set_model_entries(w, {listing({model("alpha", {}, "128k")}), listing({model("beta")})}, "", "");
    switch_accounts_section(w, WindowSection::Accounts);
    std::vector<std::string> rows;
    draw_accounts_window(w, fit_accounts_window(w, 100, 20, true), plain, rows);
    std::string screen;
    for (const std::string& r : rows) screen += r + "\n";
    // The status stands after the widest name and two spaces (cut at the list's edge).
    EXPECT_NE(screen.find("deepseek" + std::string(12, ' ') + c.shown.substr(0, 12)),
              std::string::npos)
        << c.name << "\n"
        << screen;
  }
  // Models: the group with a window shows it in the last columns of its row.
  AccountsWindow w;
  w.open = true;
  set_window_accounts(w, {listed_account("deepseek")});
  set_model_entries(w, {listing({model("alpha", {}, "128k"), model("beta")})}, "", "");
  switch_accounts_section(w, WindowSection::Models);
  std::vector<std::string> rows;
  draw_accounts_window(w, fit_accounts_window(w, 100, 20, true), plain, rows);
  std::string screen;
  for (const std::string& r : rows) screen += r + "\n";
  EXPECT_NE(screen.find("  128k │"), std::string::npos) << screen;
}

// The card's balance and catalogue answers: on the card of the selected account, else
// as a notice; a failed catalogue of its own says to try again.
TEST(AccountsListing, BalanceAndCatalogueAnswers) {
  App app = listing_app();
  ServiceJobTable table;
  AccountsWindow& w = app.accounts.window;
  w.open = true;
  set_window_accounts(w, {listed_account("deepseek"), listed_account("codex")});
  core::AccountModelListing plan = listing({model("gpt")});
  plan.subscription = true;
  set_model_entries(w, {listing({model("alpha")}), plan}, "alpha", "deepseek");
  switch_accounts_section(w, WindowSection::Accounts);
  ASSERT_EQ(selected_row_account(w), std::optional<std::size_t>(0));
  const auto answer = [&](std::uint8_t kind, std::string name, bool failed, std::string text) {
    app.transcript.last_notice.reset();
    ServiceJobDone done{kind, std::move(name), table.stamp, failed, std::move(text)};
    (void)take_service_answer(app, table, std::move(done), platform::MonoTime{});
  };
  w.view.status = std::string(kAskingProvider);
  const std::string catalog = card_value_text(w, 11);
  answer(kJobReadUsage, "deepseek", false, "5.00 USD left\n\x1eusage\tm=5.00 USD left\n");
  ASSERT_TRUE(w.lists.catalog_loading);
  EXPECT_EQ(w.lists.catalog_loading->first, 0u);
  EXPECT_TRUE(w.lists.catalog_loading->second.starts_with("5.00 USD left (fetched 20"))
      << w.lists.catalog_loading->second;
  EXPECT_TRUE(w.lists.catalog_loading->second.ends_with(" UTC)"))
      << w.lists.catalog_loading->second;
  // The balance fills its own row; the catalogue's row keeps telling the catalogue.
  EXPECT_EQ(card_value_text(w, 11), catalog);
  EXPECT_EQ(card_value_text(w, 12), "5.00 USD left");
  EXPECT_TRUE(w.view.status.empty());
  EXPECT_FALSE(app.transcript.last_notice);
  // Another account's answer is told, made printable row by row: a line feed
  // starts a row of its own.
  answer(kJobReadUsage, "codex", true, "refused\x1b[31m\nlater");
  EXPECT_EQ(app.transcript.last_notice.value_or(""), "codex: refused\x1b[31m\nlater");
  ASSERT_GE(app.transcript.pending_rows.size(), 2u);
  const auto& rows = app.transcript.pending_rows;
  EXPECT_NE(rows[rows.size() - 2].find("codex: refused^[[31m"), std::string::npos);
  EXPECT_NE(rows.back().find("later"), std::string::npos);
  EXPECT_EQ(rows.back().find("^J"), std::string::npos);

  // The catalogue: a failure of the selected account's stays on its card, one of a
  // subscription's own list clears what the card showed.
  w.lists.catalog_loading = std::pair(std::size_t{0}, std::string(kCatalogLoading));
  w.view.status = std::string(kAskingProvider);
  answer(kJobFetchCatalog, "deepseek", true, "the provider did not answer\n");
  EXPECT_TRUE(w.view.status.empty());
  ASSERT_TRUE(w.lists.catalog_loading);
  EXPECT_EQ(w.lists.catalog_loading->second, "not received — try again");
  EXPECT_EQ(app.transcript.last_notice.value_or(""), "the provider did not answer");
  // (The answer read the lists again; this window has no services to read them from.)
  set_model_entries(w, {listing({model("alpha")}), plan}, "alpha", "deepseek");
  switch_accounts_section(w, WindowSection::Accounts);
  w.view.selected = 1;
  answer(kJobFetchCatalog, "codex", true, "no list");
  EXPECT_FALSE(w.lists.catalog_loading);
  // A failure for an account not selected leaves the card's text alone; a new list
  // cancels a removal waiting for its confirmation.
  w.lists.catalog_loading = std::pair(std::size_t{1}, std::string("kept"));
  w.confirm = PendingConfirmation{AccountsOutcome{AccountsOutcomeKind::RemoveModel}, "remove",
                                  "alpha@deepseek", make_key(KeyKind::Char), false};
  answer(kJobFetchCatalog, "deepseek", true, "no list");
  EXPECT_EQ(w.lists.catalog_loading->second, "kept");
  EXPECT_FALSE(w.confirm);
  EXPECT_EQ(w.view.status, "List changed; removal cancelled");

  // Asked where no job can run, the waiting texts go and the refusal takes their place.
  w.view.selected = 0;
  w.view.status = std::string(kAskingProvider);
  w.lists.catalog_loading = std::pair(std::size_t{1}, std::string(kCatalogLoading));
  app.services.state.window_jobs = {{kJobReadUsage, "deepseek", {}},
                                    {kJobFetchCatalog, "codex", {}}};
  run_background_jobs(app, table, platform::MonoTime{});
  EXPECT_TRUE(w.view.status.empty());
  ASSERT_TRUE(w.lists.catalog_loading);
  EXPECT_TRUE(
      w.lists.catalog_loading->second.starts_with("this session cannot do that here (fetched"))
      << w.lists.catalog_loading->second;
}

// F5's usage answer that finds a sign-in account signed out marks its row and offers the
// sign-in on its card at once; a later answer takes both back. A save that went through takes
// away the refusal of the try before it.
TEST(AccountsListing, AnAnswerMarksTheAccountAtOnce) {
  App app = listing_app();
  ServiceJobTable table;
  AccountsWindow& w = app.accounts.window;
  w.open = true;
  core::AccountRow claude = listed_account("claude-code");
  claude.subscription = true;
  set_window_accounts(w, {listed_account("deepseek"), claude});
  set_model_entries(w, {listing({model("alpha")}), listing({model("opus")})}, "alpha", "deepseek");
  switch_accounts_section(w, WindowSection::Accounts);
  std::size_t row = 0;
  while (row < w.view.rows.size() && selected_row_account(w) != std::optional<std::size_t>(1))
    w.view.selected = ++row;
  ASSERT_EQ(selected_row_account(w), std::optional<std::size_t>(1));
  rebuild_card(w);
  const auto offers_sign_in = [&] {
    return std::any_of(w.card.entries.begin(), w.card.entries.end(),
                       [](const CardEntry& e) { return e.kind == CardKind::SignIn; });
  };
  ASSERT_FALSE(offers_sign_in());
  const auto answer = [&](std::uint8_t kind, std::string name, bool failed, std::string text) {
    ServiceJobDone done{kind, std::move(name), table.stamp, failed, std::move(text)};
    (void)take_service_answer(app, table, std::move(done), platform::MonoTime{});
  };
  answer(kJobWindowUsage, "claude-code", true,
         std::string(core::kSignedOutMark) + "the account needs a sign-in — claude: Not logged in");
  EXPECT_TRUE(needs_sign_in(w, w.lists.accounts[1]));
  EXPECT_TRUE(offers_sign_in());
  answer(kJobWindowUsage, "claude-code", false, "12% of the week\n");
  EXPECT_FALSE(needs_sign_in(w, w.lists.accounts[1]));
  EXPECT_FALSE(offers_sign_in());

  w.view.status = "a custom provider needs a base URL: type it in the «base url» field";
  answer(kJobSaveAccount, "custom/gw", false, "custom/gw saved\n");
  EXPECT_EQ(w.view.status, "");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
