// The settings record's key table, enumeration words and table operations.
#include "core/settings/record.h"

#include <algorithm>

#include "ai/traits.h"
#include "core/accounts/account.h"
#include "core/accounts/choice.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core {

// The 72 keys and their fields, in the file's canonical order.
#define VX_SETTINGS_FIELDS(X)                                                                              \
  X(effort, effort)                                                                                        \
  X(service_tier, service_tier)                                                                            \
  X(permission, permission)                                                                                \
  X(steps, steps) X(default, default_model) X(rotation, rotation) X(advisor, advisor) X(                   \
      checker, checker) X(suggestions, suggestions) X(compactor, compactor) X(advisor_effort,              \
                                                                              advisor_effort)              \
      X(checker_effort, checker_effort) X(suggestions_effort, suggestions_effort) X(                       \
          compact_at, compact_at) X(clear_tools, clear_tools) X(theme, theme) X(sidebar, sidebar)          \
          X(questions, questions) X(peers, peers) X(peer_turns, peer_turns) X(                             \
              peers_bridge, peers_bridge) X(todo_continue, todo_continue) X(auto_continue,                 \
                                                                            auto_continue)                 \
              X(hints, hints) X(language, language) X(follow_ups, follow_ups) X(                           \
                  fallback, fallback) X(search, search) X(fetch_fallback, fetch_fallback)                  \
                  X(bell, bell) X(bash_timeout, bash_timeout) X(shell, shell) X(                           \
                      env_passthrough,                                                                     \
                      env_passthrough) X(claude_code_program, claude_code_program)                         \
                      X(claude_code_version_note, claude_code_version_note) X(                             \
                          restart_on_update, restart_on_update) X(updates, updates)                        \
                          X(                                                                               \
                              limits_switch,                                                               \
                              limits_switch) X(limits_switch_at,                                           \
                                               limits_switch_at) X(tool_output_bytes,                      \
                                                                   tool_output_bytes)                      \
                              X(task_lanes, task_lanes) X(task_minutes, task_minutes) X(                   \
                                  ultra_task_effort,                                                       \
                                  ultra_task_effort) X(jobs_keep,                                          \
                                                       jobs_keep) X(subagent_idle, subagent_idle)          \
                                  X(goal_check_timeout, goal_check_timeout) X(                             \
                                      usage_refresh, usage_refresh) X(recap_every, recap_every)            \
                                      X(index,                                                             \
                                        index) X(index_files,                                              \
                                                 index_files) X(index_max_mib, index_max_mib)              \
                                          X(git,                                                           \
                                            git) X(github,                                                 \
                                                   github) X(checks_poll,                                  \
                                                             checks_poll) X(commit_scope, commit_scope)    \
                                              X(goal_turns, goal_turns) X(                                 \
                                                  goal_minutes,                                            \
                                                  goal_minutes) X(goal_dollars, goal_dollars)              \
                                                  X(goal_bell,                                             \
                                                    goal_bell) X(memory,                                   \
                                                                 memory) X(memory_recall,                  \
                                                                           memory_recall)                  \
                                                      X(memory_bytes, memory_bytes) X(                     \
                                                          memory_global,                                   \
                                                          memory_global) X(schedules, schedules)           \
                                                          X(schedule_notify, schedule_notify) X(           \
                                                              schedule_run_steps,                          \
                                                              schedule_run_steps)                          \
                                                              X(schedule_run_minutes,                      \
                                                                schedule_run_minutes)                      \
                                                                  X(schedule_run_dollars,                  \
                                                                    schedule_run_dollars)                  \
                                                                      X(schedule_day_dollars,              \
                                                                        schedule_day_dollars)              \
                                                                          X(schedule_days,                 \
                                                                            schedule_days)                 \
                                                                              X(schedule_turns,            \
                                                                                schedule_turns)            \
                                                                                  X(schedule_min_interval, \
                                                                                    schedule_min_interval)

#define VX_SETTINGS_ROW(key, field)                                                    \
  SettingsKey{#key, [](Settings& dst, const Settings& src) { dst.field = src.field; }, \
              [](const Settings& a, const Settings& b) { return a.field == b.field; }},

const std::array<SettingsKey, kSettingsKeyCount> SETTINGS_KEYS = {
    VX_SETTINGS_FIELDS(VX_SETTINGS_ROW)};

#undef VX_SETTINGS_ROW
#undef VX_SETTINGS_FIELDS

const SettingsKey* find_settings_key(std::string_view key) {
  for (const SettingsKey& row : SETTINGS_KEYS)
    if (row.key == key) return &row;
  return nullptr;
}

std::string_view sidebar_word(SidebarMode m) {
  switch (m) {
    case SidebarMode::Off:
      return "off";
    case SidebarMode::Compact:
      return "compact";
    case SidebarMode::Wide:
      return "wide";
    case SidebarMode::Auto:
      return "";
  }
  return "";
}

std::string_view github_word(GithubMode m) {
  switch (m) {
    case GithubMode::On:
      return "on";
    case GithubMode::Off:
      return "off";
    case GithubMode::Manual:
      return "manual";
  }
  return "on";
}

std::string_view commit_scope_word(CommitScope m) {
  switch (m) {
    case CommitScope::Session:
      return "session";
    case CommitScope::All:
      return "all";
    case CommitScope::Staged:
      return "staged";
  }
  return "session";
}

std::string_view index_mode_word(IndexMode m) {
  switch (m) {
    case IndexMode::Auto:
      return "auto";
    case IndexMode::On:
      return "on";
    case IndexMode::Off:
      return "off";
  }
  return "auto";
}

std::string_view fetch_fallback_word(FetchFallback m) {
  switch (m) {
    case FetchFallback::Onion:
      return "";
    case FetchFallback::Firecrawl:
      return "firecrawl";
    case FetchFallback::ContextDev:
      return "context.dev";
    case FetchFallback::Rucaptcha:
      return "rucaptcha";
    case FetchFallback::Off:
      return "off";
  }
  return "";
}

std::string_view language_code(Language l) {
  return l == Language::Russian ? "ru" : "en";
}

// ---- Tables ------------------------------------------------------------------

static bool holds_any(std::string_view text, std::string_view bytes) {
  return text.find_first_of(bytes) != std::string_view::npos;
}

bool is_valid_model_key(std::string_view model) {
  return !model.empty() && !holds_any(model, "\",=@\\") && check_model_name(model).has_value();
}

bool is_valid_account_key(std::string_view account) {
  return !account.empty() && !holds_any(account, "\",=[]\\ #@");
}

bool is_valid_account_name(std::string_view name) {
  if (!platform::utf8_is_valid(name)) return false;
  size_t chars = 0;
  for (size_t i = 0; i < name.size();) {
    unsigned char b = static_cast<unsigned char>(name[i]);
    char32_t cp;
    size_t len;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if (b < 0xE0) {
      cp = ((b & 0x1F) << 6) | (name[i + 1] & 0x3F);
      len = 2;
    } else if (b < 0xF0) {
      cp = 0x10000;  // no control characters up here
      len = 3;
    } else {
      cp = 0x10000;
      len = 4;
    }
    if (cp < 32 || (cp >= 127 && cp <= 159) || cp == '"' || cp == '\\') return false;
    i += len;
    ++chars;
  }
  return chars <= 32;
}

void set_model_effort(Settings& s, std::string_view model, EffortLevel level) {
  if (!is_valid_model_key(model)) return;
  for (EffortEntry& e : s.efforts)
    if (e.model == model) {
      e.level = level;
      return;
    }
  s.efforts.push_back({std::string(model), level});
}

void set_model_effort_by_name(Settings& s, std::string_view model, EffortLevel level) {
  set_model_effort(s, split_choice_model(model).model, level);
}

void remove_model_effort(Settings& s, std::string_view model) {
  std::string name(split_choice_model(model).model);
  std::erase_if(s.efforts, [&](const EffortEntry& e) { return e.model == name; });
}

void set_model_window(Settings& s, std::string_view model, std::optional<uint64_t> tokens) {
  std::string name(split_choice_model(model).model);
  if (!is_valid_model_key(name)) return;
  std::erase_if(s.windows, [&](const WindowEntry& e) { return e.model == name; });
  if (tokens && *tokens != 0) s.windows.push_back({std::move(name), *tokens});
}

void set_model_levels(Settings& s, std::string_view model, std::optional<uint8_t> mask) {
  std::string name(split_choice_model(model).model);
  if (!is_valid_model_key(name)) return;
  std::erase_if(s.levels, [&](const LevelsEntry& e) { return e.model == name; });
  if (mask) s.levels.push_back({std::move(name), *mask});
}

void remove_account_name(std::vector<NameEntry>& names, std::string_view account) {
  std::erase_if(names, [&](const NameEntry& e) { return e.account == account; });
}

void set_account_name(Settings& s, std::string_view account, std::optional<std::string_view> name) {
  if (!is_valid_account_key(account)) return;
  std::string_view trimmed =
      name ? platform::trim_unicode_space_lenient(*name) : std::string_view();
  if (trimmed.empty()) {
    remove_account_name(s.names, account);
    return;
  }
  if (!is_valid_account_name(trimmed)) return;
  // Copy first: the name may borrow from an entry that is about to go.
  NameEntry entry{std::string(account), std::string(trimmed)};
  remove_account_name(s.names, account);
  s.names.push_back(std::move(entry));
}

EffortLookup lookup_model_effort(const std::vector<EffortEntry>& efforts,
                                 const ModelCatalog& catalog, std::optional<std::string_view> model,
                                 std::string_view choice) {
  size_t at = choice.rfind('@');
  std::string_view name = at == std::string_view::npos ? std::string_view() : choice.substr(0, at);
  std::string_view account = at == std::string_view::npos ? choice : choice.substr(at + 1);
  if (model) name = *model;
  if (account.substr(0, account.find('/')) == "antigravity")
    name = ai::split_effort_suffix(name).first;
  EffortLookup out;
  out.catalog = model_effort_marks(catalog, account, name);
  std::string_view canonical = split_choice_model(name).model;
  for (const EffortEntry& e : efforts)
    if (e.model == canonical) {
      out.found = true;
      out.level = e.level;
      break;
    }
  return out;
}

std::optional<std::pair<std::string, ai::EffortLevel>> split_antigravity_effort(
    std::string& choice) {
  const size_t at = choice.rfind('@');
  if (at == std::string::npos) return std::nullopt;
  std::string_view account = std::string_view(choice).substr(at + 1);
  if (account != "antigravity" && !account.starts_with("antigravity/")) return std::nullopt;
  auto [base, level] = ai::split_effort_suffix(std::string_view(choice).substr(0, at));
  if (level == ai::EffortLevel::None) return std::nullopt;
  std::string model(base);
  choice = model + "@" + std::string(account);
  return std::make_pair(std::move(model), level);
}

void move_role_effort_suffixes(Settings& settings) {
  std::vector<std::pair<std::string, ai::EffortLevel>> lifted;
  auto lift = [&](std::string& choice) {
    if (auto pair = split_antigravity_effort(choice)) lifted.push_back(std::move(*pair));
  };
  for (auto* role : {&settings.default_model, &settings.advisor, &settings.checker,
                     &settings.suggestions, &settings.compactor})
    if (*role) lift(**role);
  for (std::string& choice : settings.rotation) lift(choice);
  for (const auto& [model, level] : lifted) {
    const std::string_view key = split_choice_model(model).model;
    const bool named = std::any_of(settings.efforts.begin(), settings.efforts.end(),
                                   [&](const EffortEntry& e) { return e.model == key; });
    if (!named) set_model_effort(settings, key, level);
  }
}

}  // namespace vx::core
