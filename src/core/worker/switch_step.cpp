#include "core/worker/switch_step.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <vector>

#include "core/catalog/catalog.h"

namespace vx::core {

namespace {

constexpr uint64_t kStayAway = 1800;

// Until when the spent account stays out: its own limit, else its window's
// reset, else half an hour.
uint64_t spent_until(const AccountLimitView& view, uint64_t now) {
  if (view.limited) return view.limited_until;
  if (view.status && view.status->reset) return *view.status->reset;
  return now + kStayAway;
}

std::string target_text(const SwitchCandidate& t) {
  if (t.model && t.model_changes) return fmt::format("{}@{}", *t.model, t.account);
  return t.account;
}

bool person_agrees(WorkerContext& ctx, const AgentSession& s, const SwitchTarget& t, uint64_t now) {
  if (!ctx.ui) return false;
  const std::string target = target_text(t.target);
  ScreenQuestion q;
  q.header = "limits";
  q.text = fmt::format("{}. Go on on {}? Its prompt cache starts cold.",
                       describe_account_limit(t.view, now), target);
  q.options = {
      {fmt::format("Switch to {}", target), "the turn goes on there"},
      {fmt::format("Stay on {}", s.choice.account), "not asked again until its window turns over"}};
  const std::optional<size_t> chosen = ctx.ui->ask(q);
  return chosen && *chosen == 0;
}

}  // namespace

uint64_t worker_now(const WorkerContext& ctx) {
  if (!ctx.clock_for_tests) return now_system_time();
  const int64_t ns = ctx.clock_for_tests->wall_ns();
  return ns < 0 ? 0 : static_cast<uint64_t>(ns / 1'000'000'000);
}

LimitTable& worker_limits(WorkerContext& ctx) {
  return ctx.limits_for_tests ? *ctx.limits_for_tests : limit_table();
}

void exclude_account(WorkerContext& ctx, std::string_view account, uint64_t until) {
  if (!ctx.switches) return;
  std::lock_guard lock(ctx.switches->mu);
  mark_account_failed(*ctx.switches, account, until);
}

SwitchAnswer switch_step(AgentSession& s, WorkerModel& model, WorkerContext& ctx) {
  if (!ctx.switches) return {};
  SwitchShared& shared = *ctx.switches;
  LimitTable& table = worker_limits(ctx);
  for (;;) {
    const uint64_t now = worker_now(ctx);
    const std::string session_model = s.choice.model;
    const std::string account = s.choice.account;
    SwitchTarget t;
    SwitchMode mode = SwitchMode::Off;
    {
      std::lock_guard lock(shared.mu);
      const std::vector<std::string> excluded = cooling_accounts(shared, now);
      t = choose_switch_target(shared.config, session_model, account, now, excluded, table);
      mode = shared.config.mode;
    }
    if (t.kind == SwitchTarget::Kind::NoSwitch) return {};
    if (t.kind == SwitchTarget::Kind::NoneEligible) {
      bool changed = false;
      {
        std::lock_guard lock(shared.mu);
        changed = note_limit_report(shared, t.view);
      }
      if (!changed) return {};
      return {SwitchAnswer::Kind::Note, no_eligible_notice(t.view, t.next, now)};
    }
    if (mode == SwitchMode::Ask && !person_agrees(ctx, s, t, now)) {
      exclude_account(ctx, account, spent_until(t.view, now));
      return {};
    }

    ModelChoice choice;
    if (auto address = parse_account_address(t.target.account)) choice.account = *address;
    choice.model = t.target.model;
    auto switched = model.switch_model(s, choice);
    if (!switched) {
      if (!ctx.ui || !ctx.ui->send(UiEvent::notice(UiEvent::Kind::Notice,
                                                   fmt::format("limits: {}", switched.error()))))
        return {SwitchAnswer::Kind::Gone, {}};
      exclude_account(ctx, t.target.account, now + kStayAway);
      continue;
    }
    table.hold_account_until(account, spent_until(t.view, now));
    {
      std::lock_guard lock(shared.mu);
      shared.report.reset();
    }
    if (!ctx.ui ||
        !ctx.ui->send(UiEvent::account_switched(
            switch_notice(t.view, t.target, now),
            ModelRecord{choice_label(s.choice.model, s.choice.account), s.choice.effort})))
      return {SwitchAnswer::Kind::Gone, {}};
    const ModelCatalog catalog = read_model_catalog(ctx.config_dir);
    if (catalog_is_stale(catalog, t.target.account, now) &&
        !ctx.ui->send(UiEvent::notice(UiEvent::Kind::RefreshCatalog, t.target.account)))
      return {SwitchAnswer::Kind::Gone, {}};
    return {SwitchAnswer::Kind::Switched, {}};
  }
}

}  // namespace vx::core
