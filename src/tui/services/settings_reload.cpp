// The session keeps two records: the file as it last read or wrote it, and
// the settings in force. A new read replaces the first; the second becomes
// the new file with the session's own unwritten edits carried over, so that
// neither another program's change nor the session's own edit is lost.
#include "tui/services/settings_reload.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "core/accounts/choice.h"
#include "core/child_env.h"
#include "core/crew/crew.h"
#include "core/env.h"
#include "core/lang/lang.h"
#include "core/permit/state.h"
#include "tools/index/service.h"
#include "tui/accounts/current_model.h"
#include "tui/accounts/roles.h"
#include "tui/commands/calls.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

// The worker's threshold when the settings name none.
constexpr std::uint64_t kDefaultClearTools = 100000;

// Keys the session reads once at its start: a change waits for a restart.
// clang-format off
constexpr std::array<std::string_view, 24> kRestartKeys = {
    "steps", "default", "questions", "search", "fetch_fallback", "peers", "peers_bridge", "git",
    "github", "checks_poll", "index_files", "index_max_mib", "memory", "memory_recall",
    "memory_bytes", "memory_global", "schedules", "schedule_run_steps", "schedule_run_minutes",
    "schedule_run_dollars", "schedule_day_dollars", "schedule_days", "schedule_turns",
    "schedule_min_interval"};
// clang-format on

std::string canonical_model(std::string_view name) {
  return std::string(core::split_choice_model(name).model);
}

// The entries of one table named by a problem line keep the file's former
// entries for that name.
template <typename Entry, typename Key>
void keep_entries(std::vector<Entry>& into, const std::vector<Entry>& from, std::string_view name,
                  Key key) {
  std::erase_if(into, [&](const Entry& e) { return key(e) == name; });
  for (const Entry& e : from)
    if (key(e) == name) into.push_back(e);
}

// A value the file's new text could not give stays as the session last read it.
void keep_former_values(core::Settings& fresh, const core::Settings& former,
                        const std::vector<core::SettingsProblem>& problems) {
  auto model = [](const auto& e) { return canonical_model(e.model); };
  for (const core::SettingsProblem& p : problems) {
    const std::string name =
        p.kind == core::SettingsProblemKind::Names ? p.key : canonical_model(p.key);
    switch (p.kind) {
      case core::SettingsProblemKind::Value:
        if (const core::SettingsKey* key = core::find_settings_key(p.key)) key->copy(fresh, former);
        break;
      case core::SettingsProblemKind::Efforts:
        keep_entries(fresh.efforts, former.efforts, name, model);
        break;
      case core::SettingsProblemKind::Windows:
        keep_entries(fresh.windows, former.windows, name, model);
        break;
      case core::SettingsProblemKind::Names:
        keep_entries(fresh.names, former.names, name,
                     [](const core::NameEntry& e) { return e.account; });
        break;
      case core::SettingsProblemKind::Levels:
        keep_entries(fresh.levels, former.levels, name, model);
        break;
      case core::SettingsProblemKind::File:
        break;
    }
  }
}

// The effort the session's current model runs at by the settings: its
// [efforts] entry, else the top-level `effort`.
std::optional<ai::EffortLevel> model_effort(const core::Settings& s, std::string_view model) {
  const std::string name = canonical_model(model);
  for (const core::EffortEntry& e : s.efforts)
    if (e.model == name) return e.level;
  return s.effort;
}

// Names the restart-bound keys that changed, in the table's order; tells
// whether anything else changed besides them.
std::string restart_key_changes(const core::Settings& old, const core::Settings& now,
                                bool& others_changed) {
  std::string names;
  core::Settings without_restart_keys = now;
  for (std::string_view name : kRestartKeys) {
    const core::SettingsKey* key = core::find_settings_key(name);
    if (key == nullptr) continue;
    key->copy(without_restart_keys, old);
    if (key->same(old, now)) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  others_changed = !(without_restart_keys == old);
  return names;
}

// A mode chosen in the file is followed only when it asks more of the
// session than the mode it runs in.
void follow_permission(App& app, const core::Settings& old, const core::Settings& now) {
  if (!now.permission || now.permission == old.permission || !app.session.permission_mode) return;
  const core::PermissionMode chosen = *now.permission;
  const core::PermissionMode running = app.session.permission_mode->effective();
  if (chosen == running) return;
  const auto word = [](core::PermissionMode m) { return core::permission_mode_word(m); };
  if (static_cast<int>(chosen) < static_cast<int>(running)) {
    app.session.permission_mode->choose(chosen);
    push_notice(
        app,
        fmt::format(fmt::runtime(core::translate("permissions: {} — chosen outside this session")),
                    word(chosen)),
        StyleSlot::text);
    return;
  }
  push_notice(app,
              fmt::format(fmt::runtime(core::translate(
                              "permissions {} were chosen outside this session; this one stays in "
                              "{} — /permissions {} to follow")),
                          word(chosen), word(running), word(chosen)),
              StyleSlot::text);
}

// What can change at once does.
}  // namespace

void apply_settings_in_place(App& app, const core::Settings& old, const core::Settings& now) {
  if (old.sidebar != now.sidebar) {
    app.furniture.sidebar_mode = static_cast<std::uint8_t>(now.sidebar);
    app.furniture.sidebar.force = true;
  }
  if (old.language != now.language) {
    // A VEXMOOR_LANG that names no language leaves the choice to the file, as at start.
    const std::optional<std::string> chosen = core::process_env().lookup("VEXMOOR_LANG");
    const core::Language language = core::language_after_settings(chosen, now.language);
    if (language != core::interface_language()) {
      core::set_interface_language(language);
      // The key table on the screen is written in the language it was opened in.
      if (app.text.pager.open && app.text.pager.kind == kPagerKeys) {
        const std::size_t scroll = app.text.pager.scroll;
        open_key_table(app);
        app.text.pager.scroll = scroll;
      }
    }
  }
  if (old.index != now.index && app.services.code_index)
    app.services.code_index->set_index_mode(
        static_cast<tools::index::IndexMode>(now.index.value_or(core::IndexMode::Auto)));
  if (old.peer_turns != now.peer_turns) app.services.peer_turns_limit = now.peer_turns;
  if (old.advisor != now.advisor || old.checker != now.checker ||
      old.suggestions != now.suggestions)
    follow_role_settings(app.services.state, now);
  if (old.todo_continue != now.todo_continue)
    app.ultra.auto_turns.todo_continue_off = now.todo_continue == false;
  if (app.agents.crew && (old.task_lanes != now.task_lanes || old.task_minutes != now.task_minutes))
    core::set_crew_limits(*app.agents.crew, now.task_lanes, now.task_minutes);
  if (app.agents.crew && old.subagent_idle != now.subagent_idle)
    core::set_crew_idle(*app.agents.crew, now.subagent_idle);
  // The worker worked its folds and its clearing out from the settings it
  // started with: from now on each turn carries the figures in force here.
  KeyServiceState& ks = app.furniture.key_services;
  if (old.compact_at != now.compact_at || old.windows != now.windows)
    ks.window_settings_changed = true;
  if (old.clear_tools != now.clear_tools) {
    ks.clear_tools = now.clear_tools.value_or(kDefaultClearTools);
    ks.clear_tools_unsent = true;
  }
}

void start_session_settings(App& app, const core::Settings& settings, bool file_exists,
                            const std::optional<std::string>& notice) {
  app.settings.file = settings;
  app.settings.session = settings;
  app.settings.file_seen = file_exists;
  // The run took the file leniently, leaving unset what it could not take: named once now,
  // as a later read of the file names it, so no line is dropped in silence.
  if (notice) show_settings_problem(app, notice);
}

void show_settings_problem(App& app, const std::optional<std::string>& text) {
  if (text && text != app.settings.last_problem)
    push_notice(app, core::translate(*text), StyleSlot::error);
  app.settings.last_problem = text;
}

SettingsReloadResult reload_settings_if_changed(App& app, const core::SettingsLoad& read,
                                                platform::MonoTime read_at,
                                                platform::MonoTime now) {
  SettingsReloadResult result;
  if (app.settings.own_write_at && read_at < *app.settings.own_write_at) {
    // A read that began before the session's own write may still have seen
    // a later write of another program (the watcher has taken its stamp by
    // now and would not read it again): the file is read afresh instead.
    if (!app.session.config_dir) return result;
    const platform::MonoTime after = std::max(now, *app.settings.own_write_at);
    return reload_settings_if_changed(
        app, core::load_settings_checked(core::settings_read_file(*app.session.config_dir)), after,
        after);
  }
  if (read.kind == core::SettingsLoadKind::Missing) {
    app.settings.last_problem.reset();
    if (app.settings.file_seen) {
      app.settings.file_seen = false;
      push_notice(app,
                  core::translate("settings.toml was removed: this session keeps its settings, a "
                                  "new one starts with the defaults"),
                  StyleSlot::text);
    }
    return result;
  }
  if (read.kind == core::SettingsLoadKind::Rejected) {
    if (!read.problems.empty())
      show_settings_problem(app, core::format_settings_problem(read.problems[0], 0));
    return result;
  }
  app.settings.file_seen = true;
  core::Settings fresh = read.settings;
  keep_former_values(fresh, app.settings.file, read.problems);
  show_settings_problem(app, read.problems.empty()
                                 ? std::nullopt
                                 : std::optional(core::format_settings_problem(
                                       read.problems[0], read.problems.size() - 1)));
  core::move_role_effort_suffixes(fresh);
  core::Settings merged = fresh;
  core::merge_settings_changes(merged, app.settings.session, app.settings.file);
  app.settings.file = std::move(fresh);
  const core::Settings old = std::exchange(app.settings.session, std::move(merged));
  const core::Settings& current = app.settings.session;
  core::set_env_passthrough(current.env_passthrough);
  // The window's marks and unsaved flag follow both records; a ladder or
  // catalogue that changed the model's levels moves its effort into them.
  const std::uint64_t flags_before = app.accounts.model.traits.flags;
  refresh_model_marks(app);
  current_model_info(app);
  refit_model_effort(app, flags_before);
  if (old == current) return result;

  bool others_changed = false;
  const std::string waiting = restart_key_changes(old, current, others_changed);
  if (others_changed)
    show_flash(
        app,
        core::translate("settings.toml was changed outside this session: the session follows it"),
        now);
  if (!waiting.empty()) {
    const std::string text =
        core::interface_is_russian()
            ? fmt::format("settings.toml: {} — изменения вступят в силу после перезапуска сессии",
                          waiting)
            : fmt::format("settings.toml: {} changed — in force after a restart of this session",
                          waiting);
    push_notice(app, text, StyleSlot::text);
  }
  follow_permission(app, old, current);
  const SettingsReloadResult handed = settings_handoff(app, old, current);
  result.effort = handed.effort;
  result.checker_changed = handed.checker_changed;
  result.checker = handed.checker;
  result.checker_effort = handed.checker_effort;
  result.compactor = handed.compactor;
  return result;
}

SettingsReloadResult settings_handoff(App& app, const core::Settings& old,
                                      const core::Settings& current) {
  SettingsReloadResult result;
  // The worker hears a level the model has, the one the status line shows.
  if (model_effort(old, app.session.model) != model_effort(current, app.session.model))
    if (const auto level = model_effort(current, app.session.model))
      result.effort = fit_current_effort(app, *level);
  apply_settings_in_place(app, old, current);
  // The shell's time limit and the tools' output cap are the worker's, in
  // force at its next turn, whether the window or the file changed them.
  if (old.bash_timeout != current.bash_timeout ||
      old.tool_output_bytes != current.tool_output_bytes)
    app.furniture.key_services.run_settings_unsent = true;
  if (old.checker != current.checker || old.checker_effort != current.checker_effort) {
    result.checker_changed = true;
    result.checker = current.checker;
    result.checker_effort = current.checker_effort;
  }
  if (old.compactor != current.compactor) result.compactor = current.compactor;
  return result;
}

void apply_settings_reload(App& app, const SettingsReloadResult& result) {
  if (result.checker_changed && app.settings.checker_slot)
    app.settings.checker_slot->put(
        {result.checker,
         static_cast<std::uint8_t>(result.checker_effort.value_or(ai::EffortLevel::None))});
  if (result.compactor)
    app.turn.worker_outbox.push_back(core::WorkerCommand::of(
        core::WorkerCommandKind::SetCompactor, core::OptionalText{*result.compactor}));
  hand_effort_note(app);
  if (result.effort) {
    set_app_effort(app, *result.effort);
    app.turn.worker_outbox.push_back(core::WorkerCommand::of(core::WorkerCommandKind::SetEffort,
                                                             core::EffortChange{*result.effort}));
  }
}

std::expected<core::SettingsWriteOutcome, core::SettingsWriteError> write_session_setting(
    App& app, const core::SettingsEdit& edit) {
  if (!app.session.config_dir)
    return std::unexpected(core::SettingsWriteError{
        core::SettingsWriteErrorKind::Io,
        "there is no configuration directory (XDG_CONFIG_HOME, APPDATA or HOME)"});
  // The session means the change whatever the file says: it is in force at once.
  (void)edit(app.settings.session);
  auto written = core::update_settings_file(*app.session.config_dir, edit);
  if (!written) return written;
  // The file holds the edit now: it is no longer the session's own unwritten
  // change, which would win over another program's write that came between
  // this write and the read below.
  (void)edit(app.settings.file);
  read_back_own_write(app);
  return written;
}

void read_back_own_write(App& app) {
  if (!app.session.config_dir) return;
  // Reads that began before this write are stale from here on.
  const platform::MonoTime now = std::chrono::steady_clock::now();
  app.settings.own_write_at = now;
  const core::SettingsLoad read =
      core::load_settings_checked(core::settings_read_file(*app.session.config_dir));
  apply_settings_reload(app, reload_settings_if_changed(app, read, now, now));
}

}  // namespace vx::tui
