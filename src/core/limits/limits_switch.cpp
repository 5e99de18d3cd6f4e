// The limits switch, the usage-limit handler and the fallback chain.
#include "core/limits/limits_switch.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "ai/provider_failure.h"
#include "core/claude_code/child.h"
#include "core/claude_code/models.h"

namespace vx::core {

namespace {

constexpr uint64_t kStaleCatalog = 86400;
constexpr uint64_t kDefaultCooldown = 1800;
constexpr uint64_t kFailedChoiceAge = 60;
constexpr uint32_t kMostMoves = 3;

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool has_candidate(const std::vector<SwitchCandidate>& list, std::string_view account) {
  return std::any_of(list.begin(), list.end(),
                     [&](const SwitchCandidate& c) { return c.account == account; });
}

// The threshold as used: 0 acts as 1, at most 100.
uint64_t effective_threshold(uint8_t threshold) {
  return std::clamp<uint64_t>(threshold, 1, 100);
}

// The models cache of a Claude Code account, read once per directory and account and kept
// for the rest of the process.
struct CachedClaudeModels {
  std::filesystem::path dir;
  std::string account;
  std::optional<std::vector<ClaudeModel>> models;
};
std::mutex g_claude_cache_mu;
std::vector<CachedClaudeModels> g_claude_cache;  // guarded by g_claude_cache_mu

bool claude_cache_lists(const std::filesystem::path& dir, std::string_view account,
                        std::string_view model) {
  std::lock_guard lock(g_claude_cache_mu);
  auto it = std::find_if(g_claude_cache.begin(), g_claude_cache.end(),
                         [&](const auto& e) { return e.dir == dir && e.account == account; });
  if (it == g_claude_cache.end())
    it = g_claude_cache.insert(g_claude_cache.end(),
                               {dir, std::string(account), read_claude_models_cache(dir, account)});
  return it->models && std::any_of(it->models->begin(), it->models->end(),
                                   [&](const ClaudeModel& m) { return m.value == model; });
}

bool lists_model(const SharedClaudeModels& models, std::string_view model) {
  return models && std::any_of(models->begin(), models->end(),
                               [&](const ClaudeModel& m) { return m.value == model; });
}

AccountLimitView view_of(const LimitTable& table, std::string_view account, uint64_t now) {
  AccountLimitView v;
  v.account = std::string(account);
  if (auto e = table.entry(account)) {
    v.limited = e->limited_until > now;
    v.limited_until = e->limited_until;
    v.hits = e->hits;
  }
  v.status = table.account_limit_status(account, now);
  return v;
}

bool report_differs(const std::optional<SwitchShared::Report>& report,
                    const AccountLimitView& view) {
  if (!report || report->account != view.account) return true;
  if (report->limited && view.limited) return report->hits != view.hits;
  return report->limited != view.limited;
}

uint64_t wait_until(uint64_t time, uint64_t now) {
  return time > now ? time - now : 0;
}

}  // namespace

bool offers_model(std::string_view account, std::string_view model) {
  const auto dir = pools_dir();
  if (account_provider_part(account) == "claude-code") {
    static constexpr std::string_view kAliases[] = {"opus", "haiku", "sonnet", "default"};
    if (!dir) return true;
    if (std::ranges::find(kAliases, model) != std::end(kAliases) ||
        std::ranges::find(kClaudeCodeFixedModels, model) != std::end(kClaudeCodeFixedModels))
      return true;
    // What the running program reported for the account, else its models cache file.
    if (SharedClaudeModels live = claude_models_for_account(account)) {
      if (lists_model(live, model)) return true;
    } else if (claude_cache_lists(*dir, account, model)) {
      return true;
    }
    // The account's own pins in its catalogue entry.
    const ModelCatalog catalog = read_model_catalog(dir);
    for (const ModelCatalogAccount& e : catalog.accounts)
      if (e.name == account)
        for (size_t i = 0; i < e.models.size(); ++i)
          if (e.models[i] == model && e.value(CatalogKey::Pinned, i) != 0) return true;
    return false;
  }
  const std::vector<std::string> models = catalog_models(read_model_catalog(dir), account);
  return models.empty() || contains(models, model);
}

bool catalog_is_stale(const ModelCatalog& catalog, std::string_view account, uint64_t now) {
  if (catalog_models(catalog, account).empty()) return true;
  auto taken = catalog_taken_at(catalog, account);
  return !taken || (now >= *taken && now - *taken >= kStaleCatalog);
}

std::vector<SwitchCandidate> build_fallback_order(const SwitchConfig& config,
                                                  std::string_view model, std::string_view account,
                                                  uint64_t now, const LimitTable& table) {
  std::vector<SwitchCandidate> out;
  const std::string_view provider = account_provider_part(account);
  const std::string session_model(model);

  // A. Pools holding the account decide alone.
  bool pooled = false;
  for (const Pool& pool : config.pools) {
    if (!is_pool_member(pool.accounts, account)) continue;
    pooled = true;
    for (const std::string& m : pool_member_order(pool, account, table, now))
      if (account_provider_part(m) == provider && contains(config.plan_accounts, m) &&
          offers_model(m, model) && !has_candidate(out, m))
        out.push_back({m, session_model, false});
  }
  if (pooled) return out;

  // B. The rotation ring, walked once from after the session's own choice.
  std::vector<ModelChoice> ring;
  for (const std::string& text : config.rotation)
    if (auto c = parse_model_choice(text)) ring.push_back(std::move(*c));
  size_t start = 0;
  for (size_t i = 0; i < ring.size(); ++i)
    if (ring[i].account && ring[i].account->text() == account) {
      start = i + 1;
      break;
    }
  std::optional<ModelCatalog> catalog;  // read once, when needed
  for (size_t k = 0; k < ring.size(); ++k) {
    const ModelChoice& c = ring[(start + k) % ring.size()];
    if (!c.account) continue;
    const std::string t = c.account->text();
    if (account_provider_part(t) != provider || t == account ||
        !contains(config.plan_accounts, t) || has_candidate(out, t))
      continue;
    std::string use = session_model;
    bool keep_session_model =
        !c.model || *c.model == model ||
        std::any_of(ring.begin(), ring.end(), [&](const ModelChoice& o) {
          return &o != &c && o.account && o.account->text() == t && o.model == session_model;
        });
    if (!keep_session_model) {
      if (!catalog) catalog = read_model_catalog(pools_dir());
      const std::vector<std::string> listed = catalog_models(*catalog, t);
      if (!contains(listed, model) && !catalog_is_stale(*catalog, t, now)) use = *c.model;
    }
    if (!offers_model(t, use)) continue;
    out.push_back({t, use, use != model});
  }

  // C. The provider's other plan accounts, in ring order after the session's.
  const auto& plan = config.plan_accounts;
  auto at = std::find(plan.begin(), plan.end(), account);
  const size_t from = at == plan.end() ? 0 : static_cast<size_t>(at - plan.begin()) + 1;
  for (size_t k = 0; k < plan.size(); ++k) {
    const std::string& a = plan[(from + k) % plan.size()];
    if (account_provider_part(a) == provider && a != account && offers_model(a, model) &&
        !has_candidate(out, a))
      out.push_back({a, session_model, false});
  }
  return out;
}

bool switch_candidate_eligible(uint8_t threshold, std::string_view account, uint64_t now,
                               const std::vector<std::string>& excluded, const LimitTable& table) {
  const uint64_t p = effective_threshold(threshold);
  const uint64_t limit = p * 10 > 100 ? p * 10 - 100 : 0;
  if (contains(excluded, account) || table.account_limited_until(account, now).first) return false;
  if (auto e = table.entry(account); e && (e->hold_until > now || e->mark != 0)) return false;
  auto status = table.account_limit_status(account, now);
  return !status || status->used < limit;
}

SwitchTarget choose_switch_target(const SwitchConfig& config, std::string_view model,
                                  std::string_view account, uint64_t now,
                                  const std::vector<std::string>& excluded,
                                  const LimitTable& table) {
  SwitchTarget out;
  if (account.empty() || config.mode == SwitchMode::Off) return out;
  out.view = view_of(table, account, now);
  const uint64_t p = effective_threshold(config.threshold);
  if (!out.view.limited &&
      ((out.view.status ? out.view.status->used : 0) < p * 10 || contains(excluded, account)))
    return out;
  const std::vector<SwitchCandidate> candidates =
      build_fallback_order(config, model, account, now, table);
  for (const SwitchCandidate& c : candidates)
    if (switch_candidate_eligible(config.threshold, c.account, now, excluded, table)) {
      out.kind = SwitchTarget::Kind::Found;
      out.target = c;
      return out;
    }
  if (candidates.empty()) return out;
  out.kind = SwitchTarget::Kind::NoneEligible;
  if (out.view.limited)
    out.next = {out.view.account, out.view.limited_until};
  else if (out.view.status && out.view.status->reset)
    out.next = {out.view.account, *out.view.status->reset};
  for (const SwitchCandidate& c : candidates) {
    AccountLimitView v = view_of(table, c.account, now);
    std::optional<uint64_t> t;
    if (v.limited)
      t = v.limited_until;
    else if (v.status && v.status->reset)
      t = *v.status->reset;
    if (t && (!out.next || *t < out.next->second)) out.next = {c.account, *t};
  }
  return out;
}

std::string describe_account_limit(const AccountLimitView& view, uint64_t now) {
  std::string out = view.account;
  if (view.limited || !view.status)
    out += " is spent";
  else
    out += fmt::format(" at {}% of {}", view.status->used / 10, view.status->label);
  if (view.limited)
    out += fmt::format(" (retry in {})", wait_coarse(wait_until(view.limited_until, now)));
  else if (view.status && view.status->reset)
    out += fmt::format(" (resets in {})", wait_coarse(wait_until(*view.status->reset, now)));
  return out;
}

std::string no_eligible_notice(const AccountLimitView& view,
                               const std::optional<std::pair<std::string, uint64_t>>& next,
                               uint64_t now) {
  std::string out =
      "limits: " + describe_account_limit(view, now) + ", no eligible account to switch to";
  if (next)
    out += fmt::format(" — next recorded reset/retry: {} in {}", next->first,
                       wait_coarse(wait_until(next->second, now)));
  else
    out += " — reset/retry time is unknown";
  return out;
}

std::string switch_notice(const AccountLimitView& view, const SwitchCandidate& target,
                          uint64_t now) {
  std::string out = "limits: " + describe_account_limit(view, now) + " → ";
  if (target.model_changes && target.model)
    out += *target.model + "@" + target.account;
  else
    out += target.account;
  if (target.model_changes) out += " · another model";
  out += " · cache starts cold";
  return out;
}

std::optional<ModelChoice> target_choice(std::string_view account,
                                         const std::optional<std::string>& model) {
  auto address = parse_account_address(account);
  if (!address) return std::nullopt;
  return ModelChoice{*address, model};
}

std::vector<std::string> cooling_accounts(const SwitchShared& shared, uint64_t now) {
  std::vector<std::string> out;
  for (const auto& [account, until] : shared.failed)
    if (until > now) out.push_back(account);
  return out;
}

void mark_account_failed(SwitchShared& shared, std::string_view account, uint64_t until) {
  std::erase_if(shared.failed, [&](const auto& f) { return f.first == account; });
  shared.failed.emplace_back(std::string(account), until);
}

SwitchTarget next_pool_member(const SwitchShared& shared, std::string_view model,
                              std::string_view account, uint64_t now, const LimitTable& table) {
  return choose_switch_target(shared.config, model, account, now, cooling_accounts(shared, now),
                              table);
}

std::optional<SwitchCandidate> retry_target(const SwitchShared& shared, std::string_view model,
                                            std::string_view account, uint64_t now,
                                            const LimitTable& table) {
  const SwitchConfig& config = shared.config;
  const bool pooled = std::any_of(config.pools.begin(), config.pools.end(), [&](const Pool& p) {
    return is_pool_member(p.accounts, account);
  });
  if (account.empty() || config.mode != SwitchMode::Auto ||
      (!contains(config.plan_accounts, account) && !pooled))
    return std::nullopt;
  const std::vector<std::string> cooling = cooling_accounts(shared, now);
  for (const SwitchCandidate& c : build_fallback_order(config, model, account, now, table))
    if (switch_candidate_eligible(config.threshold, c.account, now, cooling, table)) return c;
  return std::nullopt;
}

bool switch_due(SwitchShared& shared, std::string_view account, std::string_view model,
                uint64_t now, const LimitTable& table) {
  SwitchTarget t = next_pool_member(shared, model, account, now, table);
  switch (t.kind) {
    case SwitchTarget::Kind::Found:
      return true;
    case SwitchTarget::Kind::NoSwitch:
      if (shared.report && shared.report->account == account) shared.report.reset();
      return false;
    case SwitchTarget::Kind::NoneEligible:
      break;
  }
  return report_differs(shared.report, t.view);
}

bool note_limit_report(SwitchShared& shared, const AccountLimitView& view) {
  if (!report_differs(shared.report, view)) return false;
  shared.report = SwitchShared::Report{view.account, view.limited, view.hits};
  return true;
}

bool switch_due_now(SwitchShared& shared, std::string_view account, std::string_view model) {
  const uint64_t now = now_system_time();
  std::lock_guard lock(shared.mu);
  return switch_due(shared, account, model, now);
}

// --- The usage-limit handler and the fallback chain ---

std::string choice_label(std::string_view model, std::string_view account) {
  return fmt::format("{}@{}", model, account);
}

bool choice_matches(const ModelChoice& choice, std::string_view model, std::string_view account,
                    std::string_view default_account) {
  if (choice.account ? choice.account->text() != account : account != default_account) return false;
  return !choice.model || *choice.model == model;
}

void remember_failed_choice(LimitSwitch& ls, std::string_view label, uint64_t time) {
  std::erase_if(ls.recently_failed, [&](const auto& f) {
    return f.first == label || (f.second <= time && time - f.second >= kFailedChoiceAge);
  });
  ls.recently_failed.emplace_back(std::string(label), time);
}

std::optional<ModelChoice> next_fallback_choice(const LimitSwitch& ls, std::string_view model,
                                                std::string_view account,
                                                const std::vector<std::string>& tried,
                                                uint64_t now) {
  std::vector<ModelChoice> chain;
  for (const std::string& text : ls.chain)
    if (auto c = parse_model_choice(text)) chain.push_back(std::move(*c));
  size_t start = 0;
  for (size_t i = 0; i < chain.size(); ++i)
    if (choice_matches(chain[i], model, account, account)) {
      start = i + 1;
      break;
    }
  auto label_matches = [&](const ModelChoice& c, std::string_view label) {
    size_t at = label.rfind('@');
    if (at == std::string_view::npos) return false;
    return choice_matches(c, label.substr(0, at), label.substr(at + 1), account);
  };
  for (size_t k = 0; k < chain.size(); ++k) {
    const ModelChoice& c = chain[(start + k) % chain.size()];
    if (choice_matches(c, model, account, account)) continue;
    // A Claude Code account known to be signed out cannot take the turn.
    const std::string choice_account = c.account ? c.account->text() : std::string(account);
    if (choice_account.starts_with("claude-code") &&
        claude_code::claude_account_signed_out(choice_account))
      continue;
    if (std::any_of(tried.begin(), tried.end(),
                    [&](const std::string& l) { return label_matches(c, l); }))
      continue;
    if (std::any_of(ls.recently_failed.begin(), ls.recently_failed.end(), [&](const auto& f) {
          const bool young = f.second > now || now - f.second < kFailedChoiceAge;
          return young && label_matches(c, f.first);
        }))
      continue;
    return c;
  }
  return std::nullopt;
}

std::string failure_reason_text(ProviderErrorClass c, uint16_t status) {
  switch (c) {
    case ProviderErrorClass::TransientStatus:
      // An outside program's busy service came with no status of its own.
      if (status == 0) return std::string(ai::kBusyHead);
      return fmt::format("the provider answered {}", status);
    case ProviderErrorClass::TransientType:
      return "the provider is overloaded";
    case ProviderErrorClass::UsageLimit:
      return "the account's limit is reached";
    case ProviderErrorClass::Auth:
      return "the key was not accepted";
    case ProviderErrorClass::ModelNotFound:
      return "the model was not found";
    case ProviderErrorClass::Silent:
      return "the provider sent nothing";
    case ProviderErrorClass::SignInNeeded:
      return "the account needs a sign-in";
    case ProviderErrorClass::Network:
      return "the provider is unreachable";
    case ProviderErrorClass::Other:
      break;
  }
  return "the provider failed";
}

std::string fallback_notice(std::string_view from, std::string_view to, ProviderErrorClass c,
                            uint16_t status) {
  return fmt::format("↻ fallback: {} → {} — {}", from, to, failure_reason_text(c, status));
}

bool handle_usage_limit(LimitSwitch& ls, LimitSession& session, const LimitFailure& failure,
                        const std::function<void(std::string_view)>& notify, uint64_t now,
                        LimitTable& table) {
  if (failure.new_turn) {
    ls.tried.clear();
    ls.excluded.clear();
    ls.moves = 0;
    ls.handled = false;
  }

  if (failure.error_class == ProviderErrorClass::UsageLimit && !ls.handled) {
    ls.handled = true;
    const std::string account = session.account();
    std::optional<uint64_t> reset = reset_time_from_text(failure.text, now);
    if (!reset)
      if (auto status = table.account_limit_status(account, now)) reset = status->reset;
    table.set_account_cooldown(account, reset.value_or(now + kDefaultCooldown), now);
    if (ls.loader) {
      auto loader = std::move(ls.loader);
      ls.loader = nullptr;
      ls.config = loader();
    }
    if (ls.config.mode == SwitchMode::Ask) {
      notify("limits: the switch asks first, and nobody is here to answer — the account stays");
    } else {
      for (;;) {
        SwitchTarget t =
            choose_switch_target(ls.config, session.model(), account, now, ls.excluded, table);
        if (t.kind == SwitchTarget::Kind::NoneEligible)
          notify(no_eligible_notice(t.view, t.next, now));
        if (t.kind != SwitchTarget::Kind::Found) break;
        auto choice = target_choice(t.target.account, t.target.model);
        auto switched = choice ? session.switch_to(*choice)
                               : std::expected<void, std::string>(std::unexpected(fmt::format(
                                     "\"{}\" is not an account address", t.target.account)));
        if (switched) {
          uint64_t hold = now + kDefaultCooldown;
          if (t.view.limited)
            hold = t.view.limited_until;
          else if (t.view.status && t.view.status->reset)
            hold = *t.view.status->reset;
          table.hold_account_until(account, hold);
          notify(switch_notice(t.view, t.target, now));
          return true;
        }
        notify("limits: " + switched.error());
        ls.excluded.push_back(t.target.account);
      }
    }
  }

  if (ls.chain.empty()) return false;
  const std::string model = session.model();
  const std::string account = session.account();
  const std::string label = choice_label(model, account);
  remember_failed_choice(ls, label, now);
  if (ls.moves >= kMostMoves) {
    notify(fmt::format("fallback: {} models were tried in this turn — the chain stops here",
                       kMostMoves));
    return false;
  }
  ++ls.moves;
  ls.tried.push_back(label);
  const std::string from = account.empty() ? model : label;
  for (;;) {
    auto next = next_fallback_choice(ls, model, account, ls.tried, now);
    if (!next) {
      notify("fallback: no model of the chain is left to go to");
      return false;
    }
    ls.tried.push_back(next->text());
    auto switched = session.switch_to(*next);
    if (!switched) {
      notify("fallback: " + switched.error());
      continue;
    }
    notify(fallback_notice(from, choice_label(session.model(), session.account()),
                           failure.error_class, failure.status));
    return true;
  }
}

std::vector<std::string> fallback_chain(const Settings& settings) {
  if (!settings.fallback) return {};
  switch (settings.fallback->mode) {
    case FallbackMode::Ring:
      return settings.rotation;
    case FallbackMode::List:
      return settings.fallback->choices;
    case FallbackMode::Off:
      break;
  }
  return {};
}

}  // namespace vx::core
