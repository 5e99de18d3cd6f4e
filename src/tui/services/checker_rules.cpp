// The worker hears of a change only after the file holds it: a failed write
// leaves the rules in force as they were.
#include "tui/services/checker_rules.h"

#include <fmt/format.h>

#include "core/lang/lang.h"
#include "core/permit/checker/checker.h"
#include "core/permit/rule_write.h"
#include "platform/files.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

// Keys, the agent's own settings and the person's own words.
constexpr std::uint8_t kAlwaysChecked = 0x07;

std::string with(std::string_view english, std::string_view value) {
  return fmt::format(fmt::runtime(core::translate(english)), value);
}

std::string with(std::string_view english, std::string_view first, std::string_view second) {
  return fmt::format(fmt::runtime(core::translate(english)), first, second);
}

CommandOutcome rules_changed() {
  return OutWorker{core::WorkerCommand::of(core::WorkerCommandKind::ReloadPermissions)};
}

}  // namespace

std::string app_project_path(const App& app) {
  return app.session.project_dir ? app.session.project_dir->string() : platform::current_dir_or_dot();
}

CommandOutcome set_unchecked_domains(App& app, std::uint8_t mask, platform::MonoTime now) {
  // What the checker always judges is never written as unchecked, whatever
  // the caller's mask says: the engine would ignore it and the words below
  // would name it.
  mask = static_cast<std::uint8_t>(mask & ~kAlwaysChecked);
  if (!app.session.config_dir) {
    push_notice(
        app,
        core::translate("the checker's domains were not written: there is no settings directory"),
        StyleSlot::error);
    return OutDone{};
  }
  auto written =
      core::permit::write_unchecked_domains(app.session.config_dir->string(), app_project_path(app), mask);
  if (!written) {
    push_notice(app, with("the checker's domains were not written: {}", written.error().message),
                StyleSlot::error);
    return OutDone{};
  }
  const std::string text =
      mask == 0
          ? std::string(core::translate("every domain of the checker is checked in this project"))
          : with("unchecked in this project: {}", core::permit::masked_names(mask));
  show_flash(app, with("{} · written into your permissions.toml", text), now);
  return rules_changed();
}

CommandOutcome allow_rule(App& app, std::string_view rule) {
  if (!app.session.config_dir) {
    push_notice(app, with("rule `{}` not written: there is no settings directory", rule),
                StyleSlot::error);
    return OutDone{};
  }
  auto written =
      core::permit::remember_allow_rule(app.session.config_dir->string(), app_project_path(app), rule);
  if (!written) {
    push_notice(app, with("rule `{}` not written: {}", rule, written.error().message),
                StyleSlot::error);
    return OutDone{};
  }
  // A line by the input, where the person looks after pressing the key.
  push_notice(app,
              with("rule `{}` written into your permissions.toml for this project: the next such "
                   "call runs without asking",
                   rule),
              StyleSlot::text);
  return rules_changed();
}

}  // namespace vx::tui
