// Slash-command handlers: help, theme, permissions and optimize.
#include "tui/commands/handlers.h"
#include "tui/commands/setting_writes.h"

#include <algorithm>

#include "core/accounts/account.h"
#include "core/lang/lang.h"
#include "core/permit/rules.h"
#include "core/permit/state.h"
#include "core/permit/tidy.h"
#include "core/settings/edit.h"
#include "platform/files.h"
#include "platform/text/unicode_space.h"
#include "tui/accounts/app_link.h"
#include "tui/accounts/roles.h"
#include "tui/app/arms.h"
#include "tui/commands/help/help_text.h"
#include "tui/commands/help/help_topics.h"
#include "tui/commands/session_commands.h"
#include "tui/commands/table.h"
#include "tui/git/link.h"
#include "tui/transcript/rows.h"
#include "tui/services/settings_reload.h"

namespace vx::tui {

namespace {

void commands_handlers_info(App& app, std::string_view text) {
  push_notice(app, text, StyleSlot::text);
}

std::string commands_handlers_fill(std::string_view tmpl, std::string_view value) {
  std::string out(tmpl);
  if (const std::size_t p = out.find("{}"); p != std::string::npos) out.replace(p, 2, value);
  return out;
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> out;
  text = platform::trim_unicode_space(text);
  while (!text.empty()) {
    std::size_t end = 0;
    while (end < text.size() && platform::unicode_space_at(text.substr(end)) == 0) ++end;
    out.push_back(text.substr(0, end));
    text = platform::trim_unicode_space_start(text.substr(end));
  }
  return out;
}

std::filesystem::path project_root(const App& app) {
  if (app.session.project_dir) return *app.session.project_dir;
  return platform::current_dir_or_dot();
}

void add_templates(std::vector<core::PromptTemplateFile>& out, const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator listing(dir, ec);
  if (ec) return;
  while (auto t = core::next_prompt_template_file(listing)) {
    const bool seen = std::any_of(out.begin(), out.end(),
                                  [&](const core::PromptTemplateFile& f) { return f.name == t->name; });
    if (!seen) out.push_back(std::move(*t));
  }
}

// Writes one settings.toml change; a failure is the person's notice.
void remember_setting(App& app, const core::SettingsEdit& edit) {
  if (!app.session.config_dir) return;
  auto written = write_session_setting(app, edit);
  if (!written) commands_handlers_info(app, written.error().message);
}

void open_permissions_window(App& app) {
  std::string text;
  if (!app.session.permission_mode) {
    text = "no permissions are kept: a script with no checks";
  } else {
    text = "permissions: ";
    text += core::permission_mode_word(app.session.permission_mode->effective());
  }
  if (app.settings.session.checker)
    text += "\nchecker: " + *app.settings.session.checker;
  else
    text += "\nno checker set: in auto the session's model judges (Ctrl+A in /model)";
  text += "\nrules: the project's .vexmoor/permissions.toml and permissions.toml in the settings "
          "directory\n";
  if (app.session.permission_mode) {
    if (auto listing = app.session.permission_mode->rules_listing()) {
      text += *listing;
      if (!text.ends_with('\n')) text += '\n';
    } else {
      text += "rules have not been loaded yet\n";
    }
  }
  text += "Shift+Tab — ask ↔ auto for this session; Ctrl+Y — yolo on and off; "
          "/permissions ask|auto|yolo — change and remember";
  open_pager(app.text.pager, kPagerPermissions, "permissions", text);
}

CommandOutcome optimize_command(App& app, std::string_view args) {
  const std::string_view arg = platform::trim_unicode_space(args);
  if (!arg.empty() && arg != "apply") {
    commands_handlers_info(
        app, core::translate("`/optimize` shows what would change, `/optimize apply` writes it"));
    return OutDone{};
  }
  const bool apply = arg == "apply";
  const std::filesystem::path root = project_root(app);
  std::string report = core::permit::tidy_rule_file(
      {(root / ".vexmoor" / "permissions.toml").string(), core::permit::kProjectRulesLabel,
       std::nullopt, core::permit::RuleScope::Project},
      apply);
  if (app.session.config_dir) {
    // Named as the file it is: the configuration folder need not be ~/.config's.
    const std::string personal = (*app.session.config_dir / "permissions.toml").string();
    report += core::permit::tidy_rule_file(
        {personal, personal, root.string(), core::permit::RuleScope::Personal}, apply);
  }
  // The worker's answer shows the report again with the merged worktrees.
  if (!app.session.status_facts.git_in_status) {
    report +=
        "worktrees: skipped: git = \"off\" in settings.toml: the repository is not looked at\n";
  } else if (ask_merged_worktrees(app, apply, report)) {
    report += "worktrees: looking…\n";
  } else {
    report += "worktrees: skipped: " + std::string(repository_refusal(app)) + "\n";
  }
  if (!apply) report += "`/optimize apply` writes it";
  open_pager(app.text.pager, kPagerPermissions, "permissions", report);
  return OutDone{};
}

}  // namespace

void find_prompt_templates(App& app) {
  app.session.prompt_templates.clear();
  add_templates(app.session.prompt_templates, project_root(app) / ".vexmoor" / "prompts");
  if (app.session.config_dir) add_templates(app.session.prompt_templates, *app.session.config_dir / "prompts");
}

CommandOutcome help_command(App& app, std::string_view args) {
  if (!args.empty()) {
    if (auto topic = find_help_topic(args)) {
      open_pager(app.text.pager, kPagerHelp, "help · " + std::string(topic->name), topic->text);
    } else {
      const std::string text =
          "there is no help topic `" + std::string(args) + "` — the topics: " + help_topic_list();
      commands_handlers_info(app, core::translate(text));
    }
    return OutDone{};
  }
  open_pager(app.text.pager, kPagerHelp, "help", session_help_text(app));
  return OutDone{};
}

CommandOutcome theme_command(App& app, std::string_view args, platform::MonoTime now) {
  if (args.empty()) {
    open_accounts_window(app, WindowSection::Appearance);
    return OutDone{};
  }
  const auto name = parse_theme_name(args);
  if (!name) {
    std::string names;
    for (ThemeName n : kThemeNames) {
      if (!names.empty()) names += ", ";
      names += theme_name_text(n);
    }
    std::string text = core::interface_is_russian() ? "темы `{}` нет; есть: {}"
                                                    : "there is no theme `{}`; there are: {}";
    text = commands_handlers_fill(commands_handlers_fill(text, args), names);
    commands_handlers_info(app, text);
    return OutDone{};
  }
  if (app.screen.theme_choice.no_colour) {
    commands_handlers_info(
        app, core::translate("NO_COLOR is set: the screen wears no colours whatever the theme"));
  }
  ThemeChoice chosen = app.screen.theme_choice;
  chosen.name = *name;
  on_theme_change(app, chosen);
  write_theme_setting(app, theme_name_text(*name), now);
  return OutDone{};
}

namespace {

// `/permissions checker MODEL@ACCOUNT|off`: the checker role, remembered in
// settings.toml and handed to the checker's slot at once.
CommandOutcome checker_words(App& app, std::string_view word) {
  std::optional<std::string> value;
  if (word != "-" && word != "off") {
    auto parsed = core::parse_model_choice(word);
    if (!parsed) {
      commands_handlers_info(app,
                             std::string(core::translate("no checker set: ")) + parsed.error());
      return OutDone{};
    }
    value = parsed->text();
  }
  const core::Settings before = app.settings.session;
  const core::SettingsEdit edit = [value](core::Settings& s) {
    if (s.checker == value) return false;
    s.checker = value;
    return true;
  };
  if (app.session.config_dir)
    remember_setting(app, edit);
  else
    (void)edit(app.settings.session);
  apply_settings_reload(app, settings_handoff(app, before, app.settings.session));
  refresh_model_marks(app);
  return OutDone{};
}

}  // namespace

CommandOutcome permissions_command(App& app, std::string_view word, std::string_view args) {
  if (word == "optimize") return optimize_command(app, args);
  const auto words = words_of(args);
  if (words.empty()) {
    open_permissions_window(app);
    return OutDone{};
  }
  if (words.size() == 1) {
    if (auto mode = core::parse_permission_mode(words[0])) {
      if (app.session.permission_mode) app.session.permission_mode->choose(*mode);
      remember_setting(app, [mode](core::Settings& s) {
        if (s.permission == *mode) return false;
        s.permission = *mode;
        return true;
      });
      return OutDone{};
    }
  }
  if (words.size() == 2 && words[0] == "checker") return checker_words(app, words[1]);
  commands_handlers_info(
      app,
      core::translate("`/permissions` ask | auto | yolo | checker MODEL@ACCOUNT | checker off"));
  return OutDone{};
}

}  // namespace vx::tui
