// The settings.toml writer.
#include "core/settings/write.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "ai/effort.h"
#include "core/settings/parse.h"

namespace vx::core {

namespace {

constexpr std::array<std::string_view, 50> kManagedKeys = {"effort",
                                                           "permission",
                                                           "theme",
                                                           "sidebar",
                                                           "language",
                                                           "service_tier",
                                                           "steps",
                                                           "default",
                                                           "rotation",
                                                           "fallback",
                                                           "search",
                                                           "fetch_fallback",
                                                           "advisor",
                                                           "advisor_effort",
                                                           "checker",
                                                           "checker_effort",
                                                           "compactor",
                                                           "suggestions",
                                                           "suggestions_effort",
                                                           "compact_at",
                                                           "clear_tools",
                                                           "questions",
                                                           "peers",
                                                           "peer_turns",
                                                           "todo_continue",
                                                           "auto_continue",
                                                           "hints",
                                                           "follow_ups",
                                                           "bell",
                                                           "git",
                                                           "github",
                                                           "commit_scope",
                                                           "index",
                                                           "ultra_task_effort",
                                                           "bash_timeout",
                                                           "tool_output_bytes",
                                                           "task_lanes",
                                                           "task_minutes",
                                                           "usage_refresh",
                                                           "recap_every",
                                                           "index_files",
                                                           "index_max_mib",
                                                           "checks_poll",
                                                           "jobs_keep",
                                                           "subagent_idle",
                                                           "goal_check_timeout",
                                                           "goal_turns",
                                                           "goal_minutes",
                                                           "goal_dollars",
                                                           "goal_bell"};

void word_line(std::string& out, std::string_view key, std::string_view value) {
  fmt::format_to(std::back_inserter(out), "{} = \"{}\"\n", key, value);
}

template <typename N>
void number_line(std::string& out, std::string_view key, const std::optional<N>& n) {
  if (n) fmt::format_to(std::back_inserter(out), "{} = {}\n", key, static_cast<uint64_t>(*n));
}

void effort_line(std::string& out, std::string_view key, const std::optional<EffortLevel>& l) {
  if (l && *l != EffortLevel::None) word_line(out, key, ai::effort_word(*l));
}

void switch_line(std::string& out, std::string_view key, const std::optional<bool>& on) {
  if (on) word_line(out, key, *on ? "on" : "off");
}

void choice_line(std::string& out, std::string_view key, const std::optional<std::string>& c) {
  if (c && is_writable_choice(*c)) word_line(out, key, *c);
}

void duration_line(std::string& out, std::string_view key, const std::optional<uint32_t>& s) {
  if (s) word_line(out, key, duration_word(*s));
}

// Only the items that pass the model-choice test; no line when none does.
void choice_list_line(std::string& out, std::string_view key,
                      const std::vector<std::string>& items) {
  std::string line;
  for (const std::string& item : items) {
    if (!is_writable_choice(item)) continue;
    line += line.empty() ? "" : ", ";
    line += '"' + item + '"';
  }
  if (!line.empty()) fmt::format_to(std::back_inserter(out), "{} = [{}]\n", key, line);
}

bool only(std::string_view text, bool (*ok)(char)) {
  return std::all_of(text.begin(), text.end(), ok);
}

bool theme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}
bool tier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

void search_line(std::string& out, const SearchChain& chain) {
  if (chain.kind == SearchKind::Auto) return;
  if (chain.kind == SearchKind::Off || chain.items.empty()) {
    word_line(out, "search", "off");
    return;
  }
  std::string line;
  for (const std::string& item : chain.items) {
    // One item the reader would refuse leaves the whole key out.
    std::string quoted = '"' + item + '"';
    if (!parse_search_chain("[" + quoted + "]")) return;
    line += line.empty() ? "" : ", ";
    line += quoted;
  }
  fmt::format_to(std::back_inserter(out), "search = [{}]\n", line);
}

}  // namespace

std::span<const std::string_view> managed_settings_keys() {
  return kManagedKeys;
}

bool is_managed_settings_key(std::string_view key) {
  return std::find(kManagedKeys.begin(), kManagedKeys.end(), key) != kManagedKeys.end();
}

std::string duration_word(uint32_t seconds) {
  if (seconds == 0) return "off";
  if (seconds % 3600 == 0) return fmt::format("{}h", seconds / 3600);
  if (seconds % 60 == 0) return fmt::format("{}m", seconds / 60);
  return fmt::format("{}s", seconds);
}

std::string money_text(uint32_t cents) {
  if (cents % 100 == 0) return fmt::format("{}", cents / 100);
  return fmt::format("{}.{:02}", cents / 100, cents % 100);
}

void settings_write(std::string& out, const Settings& s) {
  effort_line(out, "effort", s.effort);
  if (s.permission) word_line(out, "permission", permission_mode_word(*s.permission));
  if (s.theme && !s.theme->empty() && only(*s.theme, theme_char)) word_line(out, "theme", *s.theme);
  if (s.sidebar != SidebarMode::Auto) word_line(out, "sidebar", sidebar_word(s.sidebar));
  if (s.language) word_line(out, "language", language_code(*s.language));
  if (s.service_tier && only(*s.service_tier, tier_char))
    word_line(out, "service_tier", *s.service_tier);
  number_line(out, "steps", s.steps);
  choice_line(out, "default", s.default_model);
  choice_list_line(out, "rotation", s.rotation);
  if (s.fallback) {
    switch (s.fallback->mode) {
      case FallbackMode::Off:
        word_line(out, "fallback", "off");
        break;
      case FallbackMode::Ring:
        word_line(out, "fallback", "ring");
        break;
      case FallbackMode::List:
        choice_list_line(out, "fallback", s.fallback->choices);
        break;
    }
  }
  search_line(out, s.search);
  if (s.fetch_fallback != FetchFallback::Onion)
    word_line(out, "fetch_fallback", fetch_fallback_word(s.fetch_fallback));
  choice_line(out, "advisor", s.advisor);
  effort_line(out, "advisor_effort", s.advisor_effort);
  choice_line(out, "checker", s.checker);
  effort_line(out, "checker_effort", s.checker_effort);
  choice_line(out, "compactor", s.compactor);
  choice_line(out, "suggestions", s.suggestions);
  effort_line(out, "suggestions_effort", s.suggestions_effort);
  number_line(out, "compact_at", s.compact_at);
  number_line(out, "clear_tools", s.clear_tools);
  switch_line(out, "questions", s.questions);
  switch_line(out, "peers", s.peers);
  number_line(out, "peer_turns", s.peer_turns);
  switch_line(out, "todo_continue", s.todo_continue);
  switch_line(out, "auto_continue", s.auto_continue);
  switch_line(out, "hints", s.hints);
  switch_line(out, "follow_ups", s.follow_ups);
  switch_line(out, "bell", s.bell);
  switch_line(out, "git", s.git);
  if (s.github) word_line(out, "github", github_word(*s.github));
  if (s.commit_scope) word_line(out, "commit_scope", commit_scope_word(*s.commit_scope));
  if (s.index) word_line(out, "index", index_mode_word(*s.index));
  effort_line(out, "ultra_task_effort", s.ultra_task_effort);
  number_line(out, "bash_timeout", s.bash_timeout);
  number_line(out, "tool_output_bytes", s.tool_output_bytes);
  number_line(out, "task_lanes", s.task_lanes);
  number_line(out, "task_minutes", s.task_minutes);
  number_line(out, "usage_refresh", s.usage_refresh);
  number_line(out, "recap_every", s.recap_every);
  number_line(out, "index_files", s.index_files);
  number_line(out, "index_max_mib", s.index_max_mib);
  number_line(out, "checks_poll", s.checks_poll);
  duration_line(out, "jobs_keep", s.jobs_keep);
  duration_line(out, "subagent_idle", s.subagent_idle);
  duration_line(out, "goal_check_timeout", s.goal_check_timeout);
  number_line(out, "goal_turns", s.goal_turns);
  number_line(out, "goal_minutes", s.goal_minutes);
  if (s.goal_dollars)
    fmt::format_to(std::back_inserter(out), "goal_dollars = {}\n", money_text(*s.goal_dollars));
  if (s.goal_bell) fmt::format_to(std::back_inserter(out), "goal_bell = {}\n", *s.goal_bell);
}

void write_efforts_table(std::string& out, std::span<const EffortEntry> entries) {
  for (const EffortEntry& e : entries)
    if (is_valid_model_key(e.model) && e.level != EffortLevel::None)
      fmt::format_to(std::back_inserter(out), "\"{}\" = \"{}\"\n", e.model,
                     ai::effort_word(e.level));
}

void write_windows_table(std::string& out, std::span<const WindowEntry> entries) {
  for (const WindowEntry& e : entries)
    if (is_valid_model_key(e.model))
      fmt::format_to(std::back_inserter(out), "\"{}\" = {}\n", e.model, e.tokens);
}

void write_names_table(std::string& out, std::span<const NameEntry> entries) {
  for (const NameEntry& e : entries)
    if (is_valid_account_key(e.account) && is_valid_account_name(e.name))
      fmt::format_to(std::back_inserter(out), "\"{}\" = \"{}\"\n", e.account, e.name);
}

void append_efforts_section(std::string& out, std::span<const EffortEntry> entries) {
  if (std::none_of(entries.begin(), entries.end(),
                   [](const EffortEntry& e) { return is_valid_model_key(e.model); }))
    return;
  out += kEffortsIntro;
  write_efforts_table(out, entries);
}

void append_windows_section(std::string& out, std::span<const WindowEntry> entries) {
  if (std::none_of(entries.begin(), entries.end(),
                   [](const WindowEntry& e) { return is_valid_model_key(e.model); }))
    return;
  out += kWindowsIntro;
  write_windows_table(out, entries);
}

void append_names_section(std::string& out, std::span<const NameEntry> entries) {
  if (entries.empty()) return;
  out += kNamesIntro;
  write_names_table(out, entries);
}

std::string settings_render(const Settings& s) {
  std::string out(kSettingsHead);
  settings_write(out, s);
  append_efforts_section(out, s.efforts);
  append_windows_section(out, s.windows);
  append_names_section(out, s.names);
  return out;
}

}  // namespace vx::core
