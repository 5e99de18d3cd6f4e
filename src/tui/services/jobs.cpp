// Which background service jobs are due, starting them on errand threads, and
// taking their answers back into the App.
#include "tui/services/jobs.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "core/accounts/auth.h"
#include "core/accounts/choice.h"
#include "core/accounts/signed_out_mark.h"
#include "core/env.h"
#include "core/lang/lang.h"
#include "core/limits/limit_table.h"
#include "core/limits/usage.h"
#include "core/memory/recall.h"
#include "core/settings/record.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tui/accounts/app_link.h"
#include "tui/accounts/card.h"
#include "tui/accounts/current_model.h"
#include "tui/accounts/form.h"
#include "tui/accounts/rows.h"
#include "tui/accounts/signed_out.h"
#include "tui/accounts/usage_lines.h"
#include "tui/app/state.h"
#include "tui/commands/calls.h"
#include "tui/host/errand.h"
#include "tui/input/calls.h"
#include "tui/input/chips.h"
#include "tui/input/clipboard.h"
#include "tui/text/pager.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

using platform::MonoTime;
using namespace std::chrono_literals;

constexpr auto kAwayStopsRefresh = 300s;
constexpr auto kUpdateEvery = 600s;
constexpr std::uint8_t kMaxFailures = 8;
// The line of a check that holds the balance.
constexpr std::string_view kBalanceLead = "  balance  ";

using Flag = std::shared_ptr<std::atomic<bool>>;

void services_jobs_fill(ServiceJobDone& done, core::JobReport r) {
  done.failed = r.failed;
  done.text = std::move(r.text);
  done.backend = std::move(r.backend);
}
void services_jobs_fill(ServiceJobDone& done, core::JobText r) {
  done.failed = !r.has_value();
  done.text = r ? std::move(*r) : std::move(r.error());
}

void services_jobs_fill(ServiceJobDone& done, core::PriceLine r) {
  done.text = std::move(r.text);
}

template <typename R>
std::expected<void, std::string> relay(ServiceJobTable& table, std::uint8_t kind,
                                       const std::string& name, core::ServiceJob<R> job,
                                       Flag finished) {
  ErrandJob errand = [stamp = table.stamp, job = std::move(job), finished]() mutable {
    ServiceJobDone done{0, {}, stamp, false, {}};
    try {
      services_jobs_fill(done, job());
    } catch (const std::exception& e) {
      done.failed = true;
      done.text = e.what();
    } catch (...) {
      done.failed = true;
      done.text = "The background job failed.";
    }
    finished->store(true);
    return done;
  };
  return table.spawn([ui = table.ui, kind, name, errand = std::move(errand)]() mutable {
    run_errand(ui, kind, name, errand);
  });
}

template <typename R>
std::optional<std::string> start_relay(ServiceJobTable& table, std::uint8_t kind, std::string name,
                                       core::ServiceJob<R> job) {
  Flag finished = std::make_shared<std::atomic<bool>>(false);
  if (auto started = relay(table, kind, name, std::move(job), finished); !started)
    return std::move(started.error());
  table.running.push_back({kind, std::move(name), std::move(finished)});
  return std::nullopt;
}

bool listed(const ServiceJobTable& table, std::uint8_t kind, std::string_view name,
            bool unfinished_only) {
  return std::any_of(table.running.begin(), table.running.end(), [&](const auto& r) {
    return r.kind == kind && r.name == name && !(unfinished_only && r.finished->load());
  });
}

bool listed_unfinished(const ServiceJobTable& table, std::uint8_t kind) {
  return std::any_of(table.running.begin(), table.running.end(),
                     [&](const auto& r) { return r.kind == kind && !r.finished->load(); });
}

void usage_failed(App& app, std::string_view account, MonoTime now) {
  core::PlanUsageEntry& e = core::plan_usage_entry(app.services.state.usage, account);
  e.in_flight = false;
  e.failures = static_cast<std::uint8_t>(std::min<int>(e.failures + 1, kMaxFailures));
  e.last_attempt = now;
}

void forget_running(ServiceJobTable& table, std::uint8_t kind, std::string_view name) {
  auto it = std::find_if(table.running.begin(), table.running.end(),
                         [&](const auto& r) { return r.kind == kind && r.name == name; });
  if (it != table.running.end()) table.running.erase(it);
}

void follow_roles(App& app) {
  ServiceState& s = app.services.state;
  const std::pair<const std::optional<std::string>*, std::uint8_t> roles[] = {
      {&s.advisor, kRoleAdvisor}, {&s.checker, kRoleChecker}, {&s.suggestions, kRoleSuggestions}};
  for (const auto& [choice, bit] : roles) {
    std::string_view account;
    if (*choice && (s.role_flags & bit)) account = core::choice_account(**choice);
    for (core::PlanUsageEntry& e : s.usage.entries)
      if (e.account != account || account == app.session.account)
        e.watch = static_cast<std::uint8_t>(e.watch & ~bit);
    if (!account.empty() && account != app.session.account)
      core::plan_usage_entry(s.usage, account).watch |= bit;
  }
}

// Keeps the account's usage line and shows it, aged, in the accounts window.
void store_usage_line(App& app, std::string_view account, std::string_view text) {
  const std::uint64_t wall = core::now_millis() / 1000;
  core::set_plan_usage_text(app.services.state.usage, account, text, wall);
  format_usage_left(app, wall);
}

// A job's text without the line ends after it.
std::string_view usage_message(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// One answer of an F5 round: counted on the window's usage row, kept as the
// account's usage line, or told when it failed.
void window_usage_answered(App& app, const std::string& account, bool failed, std::string text) {
  AccountsWindow& w = app.accounts.window;
  if (w.sign_in.usage_answered < w.sign_in.usage_asked) ++w.sign_in.usage_answered;
  // push_notice makes each line safe: a line feed of the answer starts a row
  // rather than showing as "^J".
  if (failed) {
    push_notice(app, fmt::format("{}: {}", account, usage_message(text)), StyleSlot::error);
    return;
  }
  store_usage_line(app, account, text);
}

// The account the window's selected row belongs to, when it is `account`.
std::optional<std::size_t> selected_window_account(const App& app, std::string_view account) {
  const AccountsWindow& w = app.accounts.window;
  if (!w.open) return std::nullopt;
  const std::optional<std::size_t> a = selected_row_account(w);
  if (!a || w.lists.accounts[*a].name != account) return std::nullopt;
  return a;
}

// The card's "Check the balance" answered: its line is kept; the card of
// the account, when selected, shows the answer with the minute it was
// fetched, else a notice tells it.
void read_usage_answered(App& app, const std::string& account, bool failed, std::string_view text) {
  AccountsWindow& w = app.accounts.window;
  const std::string_view message = usage_message(text);
  if (!failed) store_usage_line(app, account, message);
  if (w.view.status == kAskingProvider) w.view.status.clear();
  const std::string safe = platform::terminal_safe_text(message).str();
  // A catalogue fetch of the same account still running keeps its "loading" on the card:
  // the balance is told as a notice then.
  if (const auto a = selected_window_account(app, account); a && !catalog_fetch_running(w, *a)) {
    const auto now = static_cast<std::int64_t>(core::now_millis() / 1000);
    w.lists.catalog_loading =
        std::pair(*a, safe + " (fetched " + core::memory::format_utc_minute(now) + ")");
    return;
  }
  push_notice(app, fmt::format("{}: {}", account, message),
              failed ? StyleSlot::error : StyleSlot::text);
}

// The card's "Refresh the catalog" answered: the lists are read again and
// the answer told; a failure on the selected account stays on its card.
void fetch_catalog_answered(App& app, const std::string& account, bool failed,
                            std::string_view text) {
  AccountsWindow& w = app.accounts.window;
  if (w.view.status == kAskingProvider) w.view.status.clear();
  // The fetch is over whatever it brought: its "loading" goes.
  if (w.lists.catalog_loading && w.lists.catalog_loading->second == kCatalogLoading &&
      w.lists.catalog_loading->first < w.lists.accounts.size() &&
      w.lists.accounts[w.lists.catalog_loading->first].name == account)
    w.lists.catalog_loading.reset();
  if (failed) app.accounts.model.tier_query_pending = false;
  const std::string_view message = usage_message(text);
  const auto a = selected_window_account(app, account);
  if (failed && a) {
    const bool subscription =
        *a < w.lists.account_statuses.size() && w.lists.account_statuses[*a].subscription;
    if (subscription)
      w.lists.catalog_loading.reset();
    else
      w.lists.catalog_loading = std::pair(*a, std::string(kCatalogNotReceived));
  }
  if (!message.empty()) push_notice(app, message, failed && a ? StyleSlot::error : StyleSlot::text);
}

// An account check's answer: joins the usage window while it is open, else
// told as a notice. Each line is made terminal-safe where it is drawn.
void show_check_output(App& app, std::string_view text, bool failed) {
  if (app.text.pager.open && app.text.pager.kind == kPagerUsage) {
    const bool at_end = pager_at_end(app.text.pager);
    pager_append_text(app.text.pager, text, failed ? StyleSlot::error : StyleSlot::text);
    if (at_end) app.text.pager.scroll_to_end = true;
    return;
  }
  push_notice(app, text, failed ? StyleSlot::error : StyleSlot::text);
}

// The check's answer: its message (the balance's usage fields left out) is
// shown, and its balance line is kept as the account's usage line.
void account_checked(App& app, const std::string& account, bool failed, std::string_view text) {
  text = usage_message(text);
  show_check_output(app, text, failed);
  if (failed) return;
  // The check names its lines in the interface's language: a Russian one's balance
  // line is found by its own word.
  const std::string shown_lead = fmt::format("  {}  ", core::translate("balance"));
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    for (std::string_view lead : {kBalanceLead, std::string_view(shown_lead)}) {
      if (!line.starts_with(lead)) continue;
      store_usage_line(app, account, line.substr(lead.size()));
      return;
    }
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
}

// An account job asked for in the window or by /usage whose thread did not
// start: its answer is the failure.
void account_job_not_started(App& app, std::uint8_t kind, const std::string& name,
                             std::string_view why) {
  if (kind == kJobAccountCheck)
    show_check_output(app, why, true);
  else if (kind == kJobReadUsage)
    read_usage_answered(app, name, true, why);
  else
    window_usage_answered(app, name, true, std::string(why));
}

// Starts the next waiting account job; one that cannot start counts as a
// failed refresh and the one behind it is tried.
void start_waiting(App& app, ServiceJobTable& table, MonoTime now) {
  while (!table.busy && !table.waiting.empty()) {
    ServiceJobTable::Waiting next = std::move(table.waiting.front());
    table.waiting.pop_front();
    forget_running(table, next.kind, next.name);
    if (!start_relay(table, next.kind, next.name, std::move(next.job))) {
      table.busy = true;
    } else if (next.kind == kJobAccountUsage) {
      usage_failed(app, next.name, now);
    } else {
      account_job_not_started(app, next.kind, next.name, "the request did not start");
    }
  }
}

void refresh_usage(App& app, ServiceJobTable& table, MonoTime now) {
  const std::uint64_t seconds = usage_refresh_seconds(app, now);
  if (seconds == 0 || !table.services.accounts_job) return;
  for (core::PlanUsageEntry& e : app.services.state.usage.entries) {
    const auto due = core::plan_usage_poll(e, now, seconds, {});
    if (!due || *due > now) continue;
    e.in_flight = true;
    e.last_attempt = now;
    e.requested.reset();
    if (listed(table, kJobAccountUsage, e.account, false)) return;
    const std::string name = e.account;
    core::ServiceJob<core::JobReport> job = table.services.accounts_job(name);
    if (table.busy) {
      table.waiting.push_back({name, kJobAccountUsage, std::move(job)});
      table.running.push_back({kJobAccountUsage, name, std::make_shared<std::atomic<bool>>(false)});
    } else if (!start_relay(table, kJobAccountUsage, name, std::move(job))) {
      table.busy = true;
    } else {
      usage_failed(app, name, now);
    }
    return;
  }
}

void list_outside_accounts(App& app, ServiceJobTable& table) {
  ServiceState& s = app.services.state;
  const bool wanted = s.outside_requested || s.outside_reload;
  s.outside_requested = s.outside_reload = false;
  if (!wanted || listed_unfinished(table, kJobOutsideAccounts) || !table.services.external_cli_job)
    return;
  (void)start_relay(table, kJobOutsideAccounts, "", table.services.external_cli_job());
}

void check_for_update(App& app, ServiceJobTable& table, MonoTime now) {
  ServiceState& s = app.services.state;
  const bool forced = std::exchange(s.update_force, false);
  if (!forced) {
    if (s.update_mode != 1 && s.update_mode != 2) {
      s.update_next.reset();
      return;
    }
    if (s.update_next && now < *s.update_next) return;
    s.update_next = now + kUpdateEvery;
  }
  if (listed_unfinished(table, kJobUpdateCheck) || !table.services.update_job) return;
  table.update_requested = forced;
  // The status line shows the check's phases until its answer comes.
  s.update_running = !start_relay(
      table, kJobUpdateCheck, "",
      table.services.update_job(s.update_mode == 2 || forced, forced && s.update_install));
}

// The limit reset the person asked for twice with `/usage reset`.
void reset_limit(App& app, ServiceJobTable& table) {
  std::optional<std::string> account =
      std::exchange(app.furniture.key_services.reset_asked, std::nullopt);
  if (!account) return;
  if (!table.services.limit_reset_job) {
    push_notice(app, core::translate("this session cannot ask for a limit reset"), StyleSlot::text);
    return;
  }
  if (listed_unfinished(table, kJobLimitReset)) return;
  push_notice(
      app, fmt::format(fmt::runtime(core::translate("asking for a limit reset of {}")), *account),
      StyleSlot::dim);
  (void)start_relay(table, kJobLimitReset, *account, table.services.limit_reset_job(*account));
}

// A reset of the session's own account lifts its usage limit: the turn that
// stopped there can go on, and an empty line is given the word that says so.
void note_limit_reset(App& app, std::string_view account, bool failed, std::string_view result) {
  const bool lifted = !failed && app.turn.usage_limit && account == app.session.account;
  if (lifted) app.turn.usage_limit = false;
  if (!lifted || !app.line.input.empty()) {
    push_notice(app, result, failed ? StyleSlot::error : StyleSlot::text);
    return;
  }
  replace_input_text(app, "continue");
  push_notice(app,
              std::string(result) + (core::interface_is_russian()
                                         ? " — «continue» в строке ввода: Enter отправит"
                                         : " — «continue» is on the line: Enter sends it"),
              StyleSlot::text);
}

// The current model's list price, asked once per model and account; usage
// of the model waits for it in the spend record.
void ask_model_price(App& app, ServiceJobTable& table) {
  SpendModel& c = app.session.session_spend.current;
  if (c.model.empty() || c.price_known || c.price_asked) return;
  c.price_asked = true;
  const std::string model = c.model;
  const std::string account = c.account;
  if (!table.services.model_price_job ||
      start_relay(table, kJobModelPrice, model + "\t" + account,
                  table.services.model_price_job(account, model)))
    set_spend_price(app.session.session_spend, model, account, {});
}

// Alt+V: the clipboard's image is read and saved by a job of its own, one at a time.
void paste_clipboard_image(App& app, ServiceJobTable& table) {
  if (!std::exchange(app.services.state.clipboard_asked, false)) return;
  if (listed_unfinished(table, kJobClipboard)) return;
  core::ServiceJob<core::JobReport> job = [] {
    auto saved = read_clipboard_image(core::process_env());
    return saved ? core::JobReport{false, std::move(*saved)}
                 : core::JobReport{true, std::move(saved.error())};
  };
  if (auto failed = start_relay(table, kJobClipboard, "clipboard", std::move(job)))
    push_notice(app, *failed, StyleSlot::error);
}

// What the accounts window asked for: saves run at once, usage questions one
// at a time behind the refreshes.
void start_window_jobs(App& app, ServiceJobTable& table, MonoTime now) {
  std::vector<WindowJobRequest> asked = std::exchange(app.services.state.window_jobs, {});
  for (WindowJobRequest& r : asked) {
    if (listed(table, r.kind, r.name, false)) {
      // A save of the same thing still runs: this one waits for the next pass, in order,
      // never dropped (a pools save carries the whole file, so the last one wins).
      if (r.kind == kJobSaveAccount || r.kind == kJobSavePools) {
        app.services.state.window_jobs.push_back(std::move(r));
      } else if (r.kind == kJobWindowUsage && app.accounts.window.sign_in.usage_asked > 0) {
        // Asked already and still on its way: counted once.
        --app.accounts.window.sign_in.usage_asked;
      }
      continue;
    }
    if (r.kind == kJobFetchCatalog) {
      // What the card shows meanwhile goes with a fetch that cannot start.
      std::optional<std::string> not_started =
          table.services.catalog_job
              ? start_relay(table, r.kind, r.name, table.services.catalog_job(r.name))
              : std::optional<std::string>(core::translate("this session cannot do that here"));
      if (not_started) fetch_catalog_answered(app, r.name, true, *not_started);
      continue;
    }
    std::optional<std::string> failed;
    if (r.kind == kJobCatalog) {
      // The card's "Refresh the catalog": the window reads its cards again when it ends.
      refresh_catalog_in_background(table, std::move(r.name));
      continue;
    }
    // An account save carries its five texts; an AccessKey pair three (account, id,
    // secret); a model taken off its account's list two (account, model); the
    // import of the other side's keys and roles none (the side's name is its name).
    if (r.kind == kJobSaveAccount && r.texts.empty() && table.services.import_other_side_job) {
      failed = start_relay(table, r.kind, r.name, table.services.import_other_side_job());
    } else if (r.kind == kJobSaveAccount && r.texts.size() == 3 &&
               table.services.save_access_key_job) {
      failed =
          start_relay(table, r.kind, r.name,
                      table.services.save_access_key_job(
                          std::move(r.texts[0]), std::move(r.texts[1]), std::move(r.texts[2])));
    } else if (r.kind == kJobSaveAccount && r.texts.size() == 2 &&
               table.services.sign_in_result_job) {
      failed = start_relay(
          table, r.kind, r.name,
          table.services.sign_in_result_job(std::move(r.texts[0]), std::move(r.texts[1])));
    } else if (r.kind == kJobSaveAccount && table.services.save_custom_account_job &&
               r.texts.size() == 5) {
      failed = start_relay(table, r.kind, r.name,
                           table.services.save_custom_account_job(
                               std::move(r.texts[0]), std::move(r.texts[1]), std::move(r.texts[2]),
                               std::move(r.texts[3]), std::move(r.texts[4])));
    } else if (r.kind == kJobSavePools && table.services.save_pools_job && r.texts.size() == 1) {
      failed =
          start_relay(table, r.kind, r.name, table.services.save_pools_job(std::move(r.texts[0])));
    } else if (((r.kind == kJobWindowUsage || r.kind == kJobReadUsage) &&
                table.services.accounts_job) ||
               (r.kind == kJobAccountCheck && table.services.account_status_job)) {
      core::ServiceJob<core::JobReport> job = r.kind == kJobAccountCheck
                                                  ? table.services.account_status_job(r.name)
                                                  : table.services.accounts_job(r.name);
      if (table.busy) {
        table.waiting.push_back({r.name, r.kind, std::move(job)});
        table.running.push_back({r.kind, r.name, std::make_shared<std::atomic<bool>>(false)});
        continue;
      }
      failed = start_relay(table, r.kind, r.name, std::move(job));
      if (!failed)
        table.busy = true;
      else
        account_job_not_started(app, r.kind, r.name, *failed);
      continue;
    } else if (r.kind == kJobReadUsage) {
      read_usage_answered(app, r.name, true, core::translate("this session cannot do that here"));
      continue;
    } else {
      failed = core::translate("this session cannot do that here");
    }
    // The key's copy, if one is left, goes with the request.
    for (std::string& t : r.texts) wipe_text(t);
    if (failed) push_notice(app, *failed, StyleSlot::error);
  }
  (void)now;
}

}  // namespace

void refresh_catalog_in_background(ServiceJobTable& table, std::string account) {
  if (account.empty() || account.starts_with("claude-code") || !table.services.catalog_job) return;
  if (listed(table, kJobCatalog, account, true)) return;
  forget_running(table, kJobCatalog, account);
  core::ServiceJob<core::JobReport> job = table.services.catalog_job(account);
  (void)start_relay(table, kJobCatalog, std::move(account), std::move(job));
}

std::uint64_t usage_refresh_seconds(const App& app, MonoTime now) {
  const ServiceState& s = app.services.state;
  if (s.usage_refresh && *s.usage_refresh == 0) return 0;
  if (s.focus_lost && now - *s.focus_lost >= kAwayStopsRefresh) return 0;
  return std::max<std::uint64_t>(s.usage_refresh.value_or(60), 60);
}

std::optional<MonoTime> next_usage_refresh(const App& app, MonoTime now) {
  const std::uint64_t seconds = usage_refresh_seconds(app, now);
  if (seconds == 0) return std::nullopt;
  std::optional<MonoTime> at;
  for (const core::PlanUsageEntry& e : app.services.state.usage.entries)
    if (auto due = core::plan_usage_poll(e, now, seconds, {}); due && (!at || *due < *at)) at = due;
  return at;
}

void run_background_jobs(App& app, ServiceJobTable& table, MonoTime now) {
  follow_roles(app);
  refresh_usage(app, table, now);
  list_outside_accounts(app, table);
  check_for_update(app, table, now);
  reset_limit(app, table);
  ask_model_price(app, table);
  paste_clipboard_image(app, table);
  start_window_jobs(app, table, now);
}

bool take_service_answer(App& app, ServiceJobTable& table, ServiceJobDone done, MonoTime now) {
  // A check's end ends its phases on the status line, stale or not.
  if (done.kind == kJobUpdateCheck) app.services.state.update_running = false;
  if (done.stamp != table.stamp) return false;
  forget_running(table, done.kind, done.name);
  ServiceState& s = app.services.state;
  // The account jobs run one at a time: each answer lets the next waiting one start.
  const bool account_job = done.kind == kJobAccountUsage || done.kind == kJobWindowUsage ||
                           done.kind == kJobAccountCheck || done.kind == kJobReadUsage;
  if (account_job) {
    table.busy = false;
    // An account's usage read: a failure that found it signed out marks it so (the window's
    // row to sign it in again), the mark itself never shown; an answer unmarks it.
    const bool signed_out = done.failed && done.text.starts_with(core::kSignedOutMark);
    if (signed_out) done.text.erase(0, core::kSignedOutMark.size());
    if (signed_out || !done.failed)
      set_account_signed_out(app.accounts.window, done.name, signed_out);
    // The figures after the readable text go to the limit table and the account's refresh
    // entry; what is shown or kept as the usage line is the text before them.
    if (!done.failed) {
      const core::UsageAnswer answer = core::split_usage_answer(done.text);
      if (answer.fields) {
        core::take_usage_reading(s.usage, core::limit_table(), done.name, *answer.fields, now,
                                 core::now_system_time());
      } else if (done.kind == kJobAccountUsage) {
        // An answer with no figures: the periodic refresh leaves this account be.
        core::plan_usage_entry(s.usage, done.name).stopped = true;
      }
      done.text.resize(usage_message(answer.message).size());
    }
  }
  switch (done.kind) {
    case kJobAccountUsage: {
      core::PlanUsageEntry& e = core::plan_usage_entry(s.usage, done.name);
      e.in_flight = false;
      e.last_attempt = now;
      if (done.failed) {
        e.failures = static_cast<std::uint8_t>(std::min<int>(e.failures + 1, kMaxFailures));
      } else {
        e.failures = 0;
        store_usage_line(app, done.name, done.text);
      }
      break;
    }
    case kJobOutsideAccounts:
      if (!done.failed) {
        std::vector<std::string> names;
        std::string_view rest = done.text;
        constexpr std::string_view kPoolsSeam = "\n--pools--\n";
        const std::size_t seam = rest.find(kPoolsSeam);
        s.pools.clear();
        if (seam != std::string_view::npos) {
          s.pools = core::parse_pools_toml(rest.substr(seam + kPoolsSeam.size())).pools;
          rest = rest.substr(0, seam);
        }
        while (!rest.empty()) {
          const std::size_t nl = rest.find('\n');
          std::string_view line = platform::trim_unicode_space(rest.substr(0, nl));
          if (!line.empty()) names.emplace_back(line);
          rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        }
        s.outside_accounts = std::move(names);
      }
      break;
    case kJobUpdateCheck: {
      // A periodic check tells of a release once, not every ten minutes.
      const bool requested = std::exchange(table.update_requested, false);
      if (requested || done.failed || done.text != s.update_text)
        show_update_answer(app, requested, done.failed, done.text);
      if (!done.failed) s.update_text = std::move(done.text);
      break;
    }
    case kJobLimitReset:
      note_limit_reset(app, done.name, done.failed, done.text);
      break;
    case kJobWindowUsage:
      window_usage_answered(app, done.name, done.failed, std::move(done.text));
      break;
    case kJobAccountCheck:
      account_checked(app, done.name, done.failed, done.text);
      break;
    case kJobSaveAccount:
    case kJobSavePools:
      account_work_done(app, done.kind == kJobSaveAccount, done.failed, done.text,
                        std::move(done.backend));
      break;
    case kJobReadUsage:
      read_usage_answered(app, done.name, done.failed, done.text);
      break;
    case kJobFetchCatalog:
      fetch_catalog_answered(app, done.name, done.failed, done.text);
      [[fallthrough]];
    case kJobCatalog:
      accounts_card_known(app);
      // The catalogue read anew may know other levels and fast modes of the
      // current model; a failed one answers the speed key's question too.
      if (done.name != app.session.account) break;
      if (!done.failed) {
        apply_catalog_update(app, now);
        hand_speed_tier(app);
      } else {
        app.accounts.model.tier_query_pending = false;
      }
      break;
    case kJobClipboard:
      if (done.failed) {
        push_notice(app, done.text, StyleSlot::text);
      } else if (auto refused = attach_file(app, done.text)) {
        push_notice(app, *refused, StyleSlot::text);
      }
      break;
    case kJobModelPrice: {
      const std::size_t tab = done.name.find('\t');
      set_spend_price(app.session.session_spend, std::string_view(done.name).substr(0, tab),
                      tab == std::string::npos ? std::string_view{}
                                               : std::string_view(done.name).substr(tab + 1),
                      done.failed ? std::string_view{} : std::string_view(done.text));
      break;
    }
    default:
      break;
  }
  if (account_job) start_waiting(app, table, now);
  return true;
}

void follow_role_settings(ServiceState& s, const core::Settings& settings) {
  s.advisor = settings.advisor;
  s.checker = settings.checker;
  s.suggestions = settings.suggestions;
  s.role_flags = static_cast<std::uint8_t>((settings.advisor ? kRoleAdvisor : 0) |
                                           (settings.checker ? kRoleChecker : 0) |
                                           (settings.suggestions ? kRoleSuggestions : 0));
}

void connect_service_settings(ServiceState& s, const core::Settings& settings) {
  follow_role_settings(s, settings);
  s.usage_refresh = settings.usage_refresh;
  s.update_mode = static_cast<std::uint8_t>(settings.updates.value_or(core::UpdatesMode::Local));
  if (core::process_env().lookup("VEXMOOR_NO_UPDATE")) s.update_mode = 3;
  s.restart_mode =
      static_cast<std::uint8_t>(settings.restart_on_update.value_or(core::RestartOnUpdate::Ask));
}

void note_focus(App& app, bool gained, MonoTime now) {
  if (gained)
    app.services.state.focus_lost.reset();
  else if (!app.services.state.focus_lost)
    app.services.state.focus_lost = now;
}

}  // namespace vx::tui
