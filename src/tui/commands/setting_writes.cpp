// A failed write leaves the choice in force for the session: the notices say
// so, and the file is left exactly as it was.
#include "tui/commands/setting_writes.h"

#include <fmt/format.h>

#include "core/lang/lang.h"
#include "core/settings/record.h"
#include "platform/text/unicode_space.h"
#include "tui/accounts/current_model.h"
#include "tui/app/state.h"
#include "tui/services/jobs.h"
#include "tui/services/peer_letters.h"
#include "tui/services/settings_reload.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

// `done` is flashed once the file holds the change (with `also_unchanged`,
// also when it held it already); `failed` gets the reason for its {}.
void write_told(App& app, const core::SettingsEdit& edit, std::string_view done,
                std::string_view failed, bool also_unchanged, platform::MonoTime now) {
  // In force for the session whether or not the file can take it.
  (void)edit(app.settings.session);
  auto written = write_session_setting(app, edit);
  if (!written) {
    push_notice(
        app,
        fmt::format(fmt::runtime(std::string(failed)), core::translate(written.error().message)),
        StyleSlot::error);
    return;
  }
  if (*written == core::SettingsWriteOutcome::Written || also_unchanged) show_flash(app, done, now);
}

// An on/off key whose default is on: on leaves the key out, off writes "off".
void write_switch_setting(App& app, std::optional<bool> core::Settings::*key, bool on,
                          std::string_view text, platform::MonoTime now) {
  const std::optional<bool> wanted = on ? std::nullopt : std::optional(false);
  write_told(
      app,
      [key, wanted](core::Settings& s) {
        if (s.*key == wanted) return false;
        s.*key = wanted;
        return true;
      },
      fmt::format(fmt::runtime(core::translate("{} · written into settings.toml")), text),
      fmt::format(fmt::runtime(core::translate("{}, but not written: {}")), text, "{}"), true, now);
}

}  // namespace

void write_theme_setting(App& app, std::string_view name, platform::MonoTime now) {
  const std::string word(name);
  write_told(
      app,
      [word](core::Settings& s) {
        if (s.theme == word) return false;
        s.theme = word;
        return true;
      },
      fmt::format(fmt::runtime(core::translate("theme {}: written into settings.toml")), word),
      core::translate("the theme is in force, but was not written: {}"), true, now);
}

void write_sidebar_setting(App& app, std::uint8_t mode, platform::MonoTime now) {
  static constexpr std::string_view kTexts[] = {"sidebar hidden", "sidebar compact", "sidebar wide",
                                                "sidebar shown in full"};
  const std::string_view text = core::translate(kTexts[mode < 4 ? mode : 3]);
  const auto wanted = static_cast<core::SidebarMode>(mode < 4 ? mode : 3);
  write_told(
      app,
      [wanted](core::Settings& s) {
        if (s.sidebar == wanted) return false;
        s.sidebar = wanted;
        return true;
      },
      fmt::format(fmt::runtime(core::translate("{}: written into settings.toml{}")), text,
                  mode == 0 ? core::translate(" · F4 shows it") : std::string_view()),
      fmt::format(fmt::runtime(core::translate("{} for this session, but not written: {}")), text,
                  "{}"),
      false, now);
}

CommandOutcome speed_tier_key(App& app, platform::MonoTime now) {
  SpeedTierStep step = cycle_speed_tier(app, now);
  if (step.kind == SpeedTierStep::Kind::AskCatalog)
    app.services.state.window_jobs.push_back({kJobCatalog, std::move(step.text), {}});
  else if (step.kind == SpeedTierStep::Kind::Chosen)
    app.accounts.model.pending_speed_tier = std::move(step.text);
  hand_speed_tier(app);
  return OutDone{};
}

void hand_speed_tier(App& app) {
  std::optional<std::string> tier =
      std::exchange(app.accounts.model.pending_speed_tier, std::nullopt);
  if (!tier) return;
  const auto wanted = tier->empty() ? std::nullopt : tier;
  auto written = write_session_setting(app, [wanted](core::Settings& s) {
    if (s.service_tier == wanted) return false;
    s.service_tier = wanted;
    return true;
  });
  // The tier is in force for the session either way.
  if (!written)
    push_notice(
        app,
        fmt::format(fmt::runtime(core::translate(
                        "the speed tier is in force for this session, but not written: {}")),
                    core::translate(written.error().message)),
        StyleSlot::error);
  app.turn.worker_outbox.push_back(
      core::WorkerCommand::of_text(core::WorkerCommandKind::SetSpeedTier, std::move(*tier)));
}

CommandOutcome follow_ups_command(App& app, std::string_view args, platform::MonoTime now) {
  const std::string_view word = platform::trim_unicode_space(args);
  if (word.empty()) {
    const bool now_on = app.settings.session.follow_ups.value_or(true);
    push_notice(app,
                fmt::format(fmt::runtime(core::translate(
                                "follow-ups {}: three next prompts under an answer, 1-3 picks one "
                                "\u00b7 `/follow-ups on|off` \u2014 set and remember")),
                            now_on ? "on" : "off"),
                StyleSlot::text);
    return OutDone{};
  }
  if (word != "on" && word != "off") {
    push_notice(app, "`/follow-ups` \u00b7 `/follow-ups on|off`", StyleSlot::text);
    return OutDone{};
  }
  const bool on = word == "on";
  // Off takes the prompts shown now away at once.
  if (!on) app.furniture.follow_ups.clear();
  const std::string_view text =
      core::translate(on ? "follow-ups on: three next prompts under an answer"
                         : "follow-ups off: no next prompts from the next message");
  write_switch_setting(app, &core::Settings::follow_ups, on, text, now);
  return OutDone{};
}

void write_peers_setting(App& app, bool on, platform::MonoTime now) {
  const std::string_view text =
      core::translate(!on ? "peers off: letters are held here, and the next session has none"
                      : app.services.peers ? "peers on"
                                           : "peers on from the next session");
  write_switch_setting(app, &core::Settings::peers, on, text, now);
  // Off holds every letter from now on, as the line says; on lets the next ones through.
  if (app.services.peers) {
    std::lock_guard lock(app.services.peers->mu);
    app.services.peers->off = !on;
  }
}

void write_index_setting(App& app, core::IndexMode mode, platform::MonoTime now) {
  const std::string text =
      fmt::format(fmt::runtime(core::translate("code index {}")), core::index_mode_word(mode));
  write_told(
      app,
      [mode](core::Settings& s) {
        if (s.index == mode) return false;
        s.index = mode;
        return true;
      },
      fmt::format(fmt::runtime(core::translate("{}: written into settings.toml{}")), text, ""),
      fmt::format(fmt::runtime(core::translate("{} for this session, but not written: {}")), text,
                  "{}"),
      true, now);
}

}  // namespace vx::tui
