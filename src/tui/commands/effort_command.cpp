// The levels come from the same traits the session resolves for its model,
// so the list never offers a level the request would not carry.
#include "tui/commands/effort_command.h"

#include <fmt/format.h>

#include "ai/capability.h"
#include "ai/traits.h"
#include "core/accounts/choice.h"
#include "core/accounts/session_account.h"
#include "core/catalog/catalog.h"
#include "core/catalog/effort_text.h"
#include "core/lang/lang.h"
#include "core/providers/extra.h"
#include "core/settings/edit.h"
#include "core/settings/record.h"
#include "platform/clock.h"
#include "platform/text/text.h"
#include "tui/accounts/current_model.h"
#include "tui/accounts/model_change.h"
#include "tui/app/state.h"
#include "tui/keys/palette.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

struct ModelLevels {
  core::EffortSource source;
  ai::EffortSet set;
};

// The session's [levels] ladder and the catalogue count, as for the worker's requests.
ModelLevels levels_of(const App& app, const core::ModelCatalog& catalog, std::string_view account,
                      std::string_view model) {
  const ai::ModelTraits traits =
      core::account_model_traits(app.settings.session, catalog, app.session.config_dir, account, model);
  const core::EffortSource source = core::effort_source_of(traits);
  return {source, ai::model_efforts(model, traits.flags)};
}

ModelLevels model_levels(const App& app) {
  return levels_of(app, core::read_model_catalog(app.session.config_dir), app.session.account, app.session.model);
}

std::optional<std::int64_t> wall_seconds() {
  const std::int64_t ns = platform::system_clock().wall_ns();
  if (ns < 0) return std::nullopt;
  return ns / 1'000'000'000;
}

std::string safe_model(const App& app) {
  return platform::terminal_safe_text(app.session.model).str();
}

// "; levels: low·medium·high (provider)".
std::string levels_tail(const App& app, const ModelLevels& m) {
  std::string out = "; levels: ";
  core::effort_list_text(m.source, app.session.model, wall_seconds(), out);
  return out;
}

CommandOutcome effort_command_notice(App& app, std::string_view text) {
  push_notice(app, text, StyleSlot::text);
  return OutDone{};
}

CommandOutcome save_effort(App& app, platform::MonoTime now) {
  const std::string model(core::split_choice_model(app.session.model).model);
  if (!app.session.config_dir)
    return effort_command_notice(app,
                                 core::translate("no settings directory: the level was not saved"));
  const ai::EffortLevel level = app.session.effort;
  auto written = core::update_settings_file(*app.session.config_dir, [&](core::Settings& s) {
    core::set_model_effort_by_name(s, model, level);
    return true;
  });
  if (!written) return effort_command_notice(app, written.error().message);
  core::set_model_effort_by_name(app.settings.session, model, level);
  note_effort_saved(app);
  show_flash(app,
             fmt::format(fmt::runtime(core::translate("effort {} saved for {}")),
                         ai::effort_word(level), platform::terminal_safe_text(model).view()),
             now);
  return OutDone{};
}

std::string_view level_description(ai::EffortLevel level) {
  switch (level) {
    case ai::EffortLevel::Off:
      return "no thought — the quickest answer";
    case ai::EffortLevel::Low:
      return "a short thought, about 2k tokens";
    case ai::EffortLevel::Medium:
      return "a considered answer, about 8k tokens";
    case ai::EffortLevel::High:
      return "deep reasoning, about 24k tokens";
    case ai::EffortLevel::XHigh:
      return "deeper still, about 32k tokens";
    case ai::EffortLevel::Max:
      return "all the model gives, about 48k tokens";
    default:
      return "";
  }
}

std::string_view levels_title(core::EffortSourceKind kind) {
  switch (kind) {
    case core::EffortSourceKind::Settings:
      return "effort · levels: your settings · Ctrl+T steps round it";
    case core::EffortSourceKind::Provider:
      return "effort · levels: provider · Ctrl+T steps round it";
    case core::EffortSourceKind::Learned:
      return "effort · levels: learned · Ctrl+T steps round it";
    case core::EffortSourceKind::Documentation:
      return "effort · levels: documentation · Ctrl+T steps round it";
    case core::EffortSourceKind::Guessed:
      break;
  }
  return "effort · levels: guessed · Ctrl+T steps round it";
}

// Bare `/effort`: the levels to choose from, the one in force marked and
// selected; a model with one level or none only says so.
CommandOutcome open_effort_list(App& app) {
  const ModelLevels m = model_levels(app);
  if (m.set.count() <= 1) return effort_command_notice(app, effort_levels_text(app));
  std::vector<PaletteItem> rows;
  std::size_t in_force = 0;
  for (unsigned i = 0; i < m.set.count(); ++i) {
    const ai::EffortLevel level = m.set.at(i);
    std::string description(core::translate(level_description(level)));
    std::string mark;
    if (level == app.session.effort) {
      description += core::translate(" · in force");
      mark = "●";
      in_force = i;
    }
    rows.push_back({"/effort " + std::string(ai::effort_word(level)), std::move(description),
                    std::move(mark), KeyEvent{kPaletteSendLine, 0}});
  }
  open_list_view(app, std::string(levels_title(m.source.kind)), std::move(rows));
  app.furniture.palette.selected = in_force;
  return OutDone{};
}

}  // namespace

std::string effort_levels_text(const App& app) {
  const ModelLevels m = model_levels(app);
  const bool ru = core::interface_is_russian();
  std::string source;
  core::effort_source_text(m.source, wall_seconds(), source);
  const std::string model = safe_model(app);
  if (m.set.count() > 1) {
    std::string list;
    core::effort_list_text(m.source, app.session.model, wall_seconds(), list);
    std::string out = fmt::format(
        fmt::runtime(core::translate(
            "the effort levels of the model {} (`/effort LEVEL` — change, Ctrl+T — round the "
            "circle, both for this session; `/effort save` — keep it):\nlevels: {}")),
        model, list);
    for (unsigned i = 0; i < m.set.count(); ++i) {
      const ai::EffortLevel level = m.set.at(i);
      const std::string_view word = ai::effort_word(level);
      out += fmt::format("\n{} {:<7} {}", level == app.session.effort ? '*' : ' ', word, word);
    }
    return out;
  }
  if (m.set.count() == 1 && m.set.at(0) != ai::EffortLevel::Off) {
    return fmt::format(fmt::runtime(ru ? "у модели {} только один уровень — {} ({})"
                                       : "the model {} has one level only — {} ({})"),
                       model, ai::effort_word(m.set.at(0)), source);
  }
  return fmt::format(
      fmt::runtime(ru ? "модель {} не размышляет: у неё только один уровень — off ({})"
                      : "the model {} cannot reason: it has one level only — off ({})"),
      model, source);
}

CommandOutcome set_effort_level(App& app, ai::EffortLevel level) {
  set_app_effort(app, level);
  // The level belongs to this model for the rest of the session: a switch to
  // another model and back finds it again.
  remember_model_effort(app,
                        app.session.account.empty() ? app.session.model
                                                    : app.session.model + "@" + app.session.account,
                        level);
  return OutWorker{
      core::WorkerCommand::of(core::WorkerCommandKind::SetEffort, core::EffortChange{level})};
}

CommandOutcome next_effort_level(App& app, platform::MonoTime now) {
  const ModelLevels m = model_levels(app);
  if (m.set.count() <= 1) return effort_command_notice(app, effort_levels_text(app));
  unsigned next = 0;
  for (unsigned i = 0; i < m.set.count(); ++i)
    if (m.set.at(i) == app.session.effort) next = (i + 1) % m.set.count();
  const ai::EffortLevel level = m.set.at(next);
  if (app.screen.full_screen && !app.accounts.window.open) {
    // The same English words in both languages: the level words are the
    // settings' own.
    std::string list;
    core::effort_list_text(m.source, app.session.model, wall_seconds(), list);
    show_flash(app, fmt::format("effort {} · levels: {}", ai::effort_word(level), list), now);
  }
  return set_effort_level(app, level);
}

ai::EffortSet model_efforts_of(const App& app, std::string_view model) {
  if (model.empty()) return model_levels(app).set;
  return model_efforts_of(app, core::read_model_catalog(app.session.config_dir), model);
}

ai::EffortSet model_efforts_of(const App& app, const core::ModelCatalog& catalog,
                               std::string_view model) {
  const ai::AccountModel named = ai::split_account_model({}, model);
  const std::string_view name = ai::split_effort_suffix(named.model).first;
  return levels_of(app, catalog,
                   named.account.empty() ? std::string_view(app.session.account) : named.account, name)
      .set;
}

CommandOutcome effort_command(App& app, std::string_view args, platform::MonoTime now) {
  if (args.empty()) return open_effort_list(app);
  const std::string word = core::ascii_lower(args);
  if (word == "save") return save_effort(app, now);
  const ModelLevels m = model_levels(app);
  const ai::EffortLevel level = ai::parse_effort(word);
  const std::string typed = platform::terminal_safe_text(args).str();
  if (level == ai::EffortLevel::None) {
    return effort_command_notice(
        app, fmt::format(fmt::runtime(core::translate("there is no level `{}`")), typed) +
                 levels_tail(app, m));
  }
  if (!m.set.contains(level)) {
    return effort_command_notice(
        app, fmt::format(fmt::runtime(core::translate("the model {} does not take the level `{}`")),
                         safe_model(app), typed) +
                 levels_tail(app, m));
  }
  return set_effort_level(app, level);
}

}  // namespace vx::tui
