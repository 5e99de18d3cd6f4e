// The status line's session facts read from where they live.
#include "tui/main/status_facts.h"

#include <algorithm>
#include <mutex>

#include "core/catalog/catalog.h"
#include "core/catalog/context_window.h"
#include "core/git/git_dir.h"
#include "core/schedule/list.h"
#include "core/settings/record.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text/text.h"
#include "tools/context.h"
#include "tools/index/service.h"
#include "tools/shell/jobs.h"
#include "tui/agents/subagent_rows.h"
#include "tui/app/state.h"
#include "tui/main/calls.h"
#include "tui/services/peer_gate.h"
#include "tui/services/peer_letters.h"
#include "tui/transcript/rows.h"
#include "tui/ultra/goal_panel.h"

namespace vx::tui {

std::optional<Git> read_checkout_head(const std::string& dir) {
  auto git_dir = core::git::resolve_git_dir(dir);
  if (!git_dir || !*git_dir) return std::nullopt;
  auto read = platform::read_file_head(**git_dir + "/HEAD", core::git::kGitPointerFileBytes);
  if (!read) return std::nullopt;
  std::string head = read->substr(0, read->find('\n'));
  if (!head.empty() && head.back() == '\r') head.pop_back();
  Git git;
  constexpr std::string_view kRef = "ref: refs/heads/";
  std::string name;
  if (head.starts_with(kRef)) {
    name = head.substr(kRef.size());
  } else if (head.starts_with("ref: ")) {
    name = head.substr(5);
  } else {
    git.head = platform::terminal_safe_text(head).str();
    return git;
  }
  git.branch = platform::terminal_safe_text(name).str();
  return git;
}

void note_rate_limits(App& app, const ai::RateLimitHeaders& limits) {
  StatusFacts& f = app.session.status_facts;
  f.limits = limits;
  f.limits_account = app.session.account;
  // A wait counted from the answer turns into a moment here, while it is still fresh.
  f.limits_resets.reset();
  if (limits.reset_kind == ai::ResetKind::At) {
    f.limits_resets = limits.reset_at;
  } else if (limits.reset_kind == ai::ResetKind::After) {
    const std::int64_t now = platform::system_clock().wall_ns() / 1'000'000'000;
    f.limits_resets =
        static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0)) + limits.reset_after_seconds;
  }
}

std::optional<std::uint64_t> limit_left_per_mille(const ai::RateLimitHeaders& limits) {
  std::optional<std::uint64_t> least;
  auto share = [&](const std::optional<std::uint64_t>& left,
                   const std::optional<std::uint64_t>& limit) {
    if (!left || !limit || *limit == 0) return;
    const std::uint64_t v = std::min(*left, *limit) * 1000 / *limit;
    if (!least || v < *least) least = v;
  };
  share(limits.requests_remaining, limits.requests_limit);
  share(limits.tokens_remaining, limits.tokens_limit);
  return least;
}

std::size_t background_job_count(const App& app) {
  if (!app.jobs.table) return 0;
  std::lock_guard lock(app.jobs.table->mu);
  return app.jobs.table->jobs.size();
}

void follow_turn_facts(App& app, const core::TurnEvent& e, platform::MonoTime now) {
  StreamPace& pace = app.session.status_facts.pace;
  switch (e.kind) {
    case core::TurnEventKind::Text:
    case core::TurnEventKind::Thinking:
      // The turn's first request went out when the turn started.
      if (!pace.request_at && app.turn.turn_start) pace_request(pace, *app.turn.turn_start);
      pace_piece(pace, e.text.size(), now);
      break;
    case core::TurnEventKind::StepEnd:
      pace_step_end(pace, e.usage, now);
      if (app.turn.spend.steps != UINT32_MAX) ++app.turn.spend.steps;
      break;
    case core::TurnEventKind::ToolDone:
      // The next request goes out once the step's calls are done.
      if (pace.request_at && !pace.first_token) pace_request(pace, now);
      break;
    case core::TurnEventKind::Peer:
      // A letter the turn took has left the inbox; it counts until the turn ends.
      ++app.session.status_facts.letters.taken;
      break;
    default:
      break;
  }
  follow_subagent_event(app, e, now);
}

void end_turn_facts(App& app, platform::MonoTime now) {
  pace_turn_end(app.session.status_facts.pace);
  app.session.status_facts.letters.taken = 0;
  end_turn_subagents(app, now);
}

void connect_sidebar_sources(App& app, const tools::ToolContext* tools,
                             std::vector<std::string> mcp_names,
                             std::vector<std::string> mcp_summaries,
                             std::shared_ptr<mcp::McpStatusList> mcp_status) {
  StatusFacts& f = app.session.status_facts;
  if (tools != nullptr)
    f.index = std::dynamic_pointer_cast<tools::index::IndexService>(tools->code_index);
  f.mcp_names = std::move(mcp_names);
  f.mcp_summaries = std::move(mcp_summaries);
  f.mcp_status = std::move(mcp_status);
}

void set_peer_letters(App& app, const LetterCounts& letters) {
  app.session.status_facts.letters = letters;
}

namespace {

// A rotation entry names a model, or a model and its account ("model@account").
bool rotation_entry_matches(std::string_view entry, std::string_view model,
                            std::string_view account) {
  const std::size_t at = entry.rfind('@');
  if (at == std::string_view::npos) return entry == model;
  return entry.substr(0, at) == model && entry.substr(at + 1) == account;
}

// The speed tier and the rotation place follow the model: worked out when
// the model or the account changed, not on every frame.
void refresh_model_facts(App& app) {
  StatusFacts& f = app.session.status_facts;
  const std::size_t key_size = app.session.model.size() + 1 + app.session.account.size();
  if (f.speed_for.size() == key_size && f.speed_for.starts_with(app.session.model) &&
      f.speed_for.ends_with(app.session.account) && f.speed_for[app.session.model.size()] == '@')
    return;
  f.speed_for.assign(app.session.model);
  f.speed_for += '@';
  f.speed_for += app.session.account;
  f.speed_word.clear();
  if (f.catalog && f.service_tier && !f.service_tier->empty() &&
      core::tier_allowed(*f.catalog, app.session.account, app.session.model, *f.service_tier)) {
    const std::string tier = core::pick_service_tier(*f.catalog, app.session.account,
                                                     app.session.model, *f.service_tier);
    if (!tier.empty()) f.speed_word = tier == "ultrafast" ? "ultrafast" : "fast";
  }
  f.rotation_place = 0;
  for (std::size_t i = 0; i < f.rotation.size(); ++i) {
    if (rotation_entry_matches(f.rotation[i], app.session.model, app.session.account)) {
      f.rotation_place = i + 1;
      break;
    }
  }
}

void refresh_goal_text(App& app) {
  std::string& out = app.session.status_facts.goal_text;
  out = goal_label(app.ultra.auto_turns.goal);
}

}  // namespace

void schedule_summary(const std::vector<core::session::ScheduleEntry>& entries, std::int64_t now,
                      std::string& out) {
  out.clear();
  const core::session::ScheduleEntry* next = nullptr;
  for (const auto& e : entries) {
    if (e.state != core::session::ScheduleEntry::State::Armed) continue;
    if (e.when.kind == core::session::ScheduleWhen::Kind::Paced && !e.next) {
      // A self-paced loop runs again as soon as it may: nothing comes sooner.
      next = &e;
      break;
    }
    if (!e.next) continue;
    if (next == nullptr || (next->next && *e.next < *next->next)) next = &e;
  }
  if (next == nullptr) return;
  out += core::schedule::schedule_kind_word(next->when, next->remind);
  if (!next->next) return;
  if (*next->next <= now) {
    out += translate_ui(" now");
    return;
  }
  out += translate_ui(" in ");
  push_coarse_duration(static_cast<std::uint64_t>(*next->next - now), out);
}

void note_speed_setting(App& app, const std::optional<std::string>& service_tier) {
  StatusFacts& f = app.session.status_facts;
  f.service_tier = service_tier;
  f.catalog =
      std::make_shared<const core::ModelCatalog>(core::read_model_catalog(app.session.config_dir));
  f.speed_for.clear();
}

void refresh_status_facts(App& app) {
  refresh_model_facts(app);
  refresh_goal_text(app);
  StatusFacts& f = app.session.status_facts;
  if (app.schedules.handle) {
    std::lock_guard lock(app.schedules.handle->mu);
    schedule_summary(app.schedules.handle->list.entries,
                     platform::system_clock().wall_ns() / 1'000'000'000, f.schedule_text);
  } else {
    f.schedule_text.clear();
  }
  if (app.services.peers) {
    // The letters segment reads the inbox as it stands: letters a turn took
    // leave it, held ones stay until /peers let or rm.
    LetterCounts letters;
    letters.taken = app.session.status_facts.letters.taken;
    {
      std::lock_guard lock(app.services.peers->inbox->mu);
      letters.waiting = static_cast<std::uint32_t>(app.services.peers->inbox->mail.size() +
                                                   app.services.peers->inbox->letters.size());
    }
    {
      std::lock_guard lock(app.services.peers->mu);
      letters.held = static_cast<std::uint32_t>(app.services.peers->held.size());
    }
    letters.turns_in_row = app.services.peer_turns_in_row;
    // Unset, the gate still stops at its default ceiling, and the line says so.
    letters.turns_ceiling = app.services.peer_turns_limit.value_or(kDefaultPeerTurns);
    set_peer_letters(app, letters);
  }
}

}  // namespace vx::tui
