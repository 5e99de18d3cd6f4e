// /update and the update check's notices.
#include "tui/commands/update_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/env.h"
#include "core/lang/lang.h"
#include "core/update/release_watch.h"
#include "core/update/site.h"
#include "tui/commands/session_commands.h"
#include "tui/transcript/rows.h"

namespace vx::tui {

std::string update_site_host() {
  return core::update_site_host(core::process_env());
}

CommandOutcome update_command(App& app) {
  app.services.state.update_force = true;
  const bool ru = core::interface_is_russian();
  if (app.session.build_label.empty()) {
    push_notice(app, fmt::format(fmt::runtime(ru ? "спрашиваю {} о более новой сборке…"
                                                 : "asking {} for a newer build…"),
                                 update_site_host()));
  } else {
    push_notice(app, fmt::format(fmt::runtime(ru ? "спрашиваю {} о сборке новее {}… (ход — в углу)"
                                                 : "asking {} for a newer build than {}… (the "
                                                   "progress is in the corner)"),
                                 update_site_host(), app.session.build_label));
  }
  return OutDone{};
}

namespace {

void set_offer(ServiceState& s, std::uint8_t kind, std::string line) {
  s.offer_line = std::move(line);
  s.offer_kind = kind;
}

// The offer a check's note leaves: Enter updates, or installs what the installer refused
// only for uncommitted changes; any other refusal leaves the offer as it was.
void set_release_offer(ServiceState& s, std::string_view version, std::string_view note) {
  constexpr std::string_view kRefused = "not installed: ";
  if (note.starts_with(kRefused)) {
    const std::string_view rest = note.substr(kRefused.size());
    if (rest.find("uncommitted changes") != std::string_view::npos)
      set_offer(s, 2,
                std::string(rest).append(core::translate(" · Enter installs the release anyway")));
    return;
  }
  if (note.find("not installed") != std::string_view::npos) return;
  set_offer(
      s, 1,
      fmt::format(
          fmt::runtime(core::translate("↑ vexmoor {} is out on {} · Enter updates and restarts")),
          version, update_site_host()));
}

void set_release_title(ServiceState& s, std::string_view version) {
  s.release_title = fmt::format("↑ {} on {}", version, update_site_host());
}

}  // namespace

void show_update_answer(App& app, bool requested, bool failed, std::string_view text) {
  ServiceState& s = app.services.state;
  // What Enter asked of this check is settled by its answer, whatever it is.
  const bool install_asked = requested && std::exchange(s.install_asked, false);
  if (requested) s.update_install = false;
  if (failed) {
    if (requested)
      push_notice(app,
                  fmt::format(fmt::runtime(core::translate("the update check failed: {}")), text),
                  StyleSlot::error);
    return;
  }
  const size_t tab = text.find('\t');
  const std::string_view version = tab == std::string_view::npos ? "" : text.substr(0, tab);
  const std::string_view note = tab == std::string_view::npos ? "" : text.substr(tab + 1);
  if (version.empty() || (!requested && note.empty())) {
    if (requested)
      push_notice(
          app, fmt::format(
                   fmt::runtime(core::translate("vexmoor{}, is up to date: nothing newer on {}")),
                   app.session.build_label.empty() ? "" : " " + app.session.build_label,
                   update_site_host()));
    return;
  }
  const bool same_release = s.release && s.release->version == version;
  if (note.empty()) {
    std::string_view reason = "quit and start vexmoor again to run it";
    if (s.update_mode != 3) {
      reason = "/restart runs it";
      set_offer(
          s, 0,
          fmt::format(fmt::runtime(core::translate("installed {} · Enter restarts now")), version));
      // Enter on the offer asked for the restart too: now when the build the background
      // report named is this one, else when that report comes.
      if (install_asked) {
        if (same_release)
          app.furniture.restart_asked = true;
        else
          s.restart_when_installed = true;
      }
    }
    push_notice(app, fmt::format(fmt::runtime(core::translate("↑ vexmoor {} is installed — {}")),
                                 version, core::translate(reason)));
    return;
  }
  if (!requested) {
    // A periodic check tells of a release once; one already installed needs no offer.
    if (s.release_title.find(version) != std::string::npos) return;
    set_release_title(s, version);
    if (same_release) return;
  } else {
    set_release_title(s, version);
  }
  set_release_offer(s, version, note);
  if (install_asked && s.offer_kind == 2) s.install_asked = true;
  push_notice(app, fmt::format(fmt::runtime(core::translate("↑ vexmoor {} is out on {} — {}")),
                               version, update_site_host(), note));
}

KeyOutcome update_offer_keys(App& app, KeyEvent key, platform::MonoTime now) {
  ServiceState& s = app.services.state;
  if (s.offer_line.empty() || (key.mods & ~kShift) != 0) return std::nullopt;
  const bool confirm = ((key.kind() == KeyKind::Enter && key.mods == 0) ||
                        (key.kind() == KeyKind::Char && (key.ch() == 'y' || key.ch() == 'Y'))) &&
                       app.line.input.empty() && app.line.chips.empty() && app.turn.queue.empty() &&
                       app.turn.steer.empty();
  const std::uint8_t kind = s.offer_kind;
  // Any key closes the offer; only a confirming one acts on it.
  s.offer_line.clear();
  s.offer_kind = 3;
  if (!confirm || kind == 3) {
    s.install_asked = false;
    if (key.kind() == KeyKind::Esc) return OutDone{};
    return std::nullopt;
  }
  if (kind == 0) {
    const BusyReason reason = first_busy_reason(busy_state_snapshot(app), false);
    if (reason.kind == BusyReason::Kind::Warning) {
      s.offer_line = core::translate(reason.text);
      return OutDone{};
    }
    app.furniture.restart_asked = true;
    if (reason.kind == BusyReason::Kind::Busy) {
      s.offer_line = restart_wait_line(reason.text);
      return OutDone{};
    }
    // Jobs still running ask first (the restart question); else the session restarts now.
    if (try_pending_worktree_move(app, now)) return OutQuit{};
    return OutDone{};
  }
  // An update: the check installs, and the session restarts into what it installed.
  if (kind == 1) s.install_asked = true;
  if (kind == 2) s.update_install = true;
  return update_command(app);
}

std::string update_progress_line(std::string_view host, std::uint8_t phase, std::uint64_t received,
                                 std::uint64_t expected) {
  // Megabytes with one decimal, from whole bytes: no floating point.
  auto mb = [](std::uint64_t bytes) {
    const std::uint64_t tenths = bytes / 100'000;
    return fmt::format("{}.{}", tenths / 10, tenths % 10);
  };
  switch (phase) {
    case 2:
      return std::string(core::translate("update: fetching the signed SHA256SUMS…"));
    case 3: {
      if (expected == 0)
        return fmt::format(fmt::runtime(core::translate("update: downloading {} MB…")),
                           mb(received));
      const std::uint64_t percent = std::min(received, expected) * 100 / expected;
      const std::uint64_t full = percent * 4 / 25;
      std::string bar;
      for (std::uint64_t i = 0; i < 16; ++i) bar += i < full ? "█" : "░";
      return fmt::format(fmt::runtime(core::translate("update: downloading {}/{} MB [{}] {}%")),
                         mb(received), mb(expected), bar, percent);
    }
    case 4:
      return std::string(core::translate("update: checking the SHA-256 of the download…"));
    case 5:
      return std::string(core::translate("update: installing the new build…"));
    default:
      return fmt::format(fmt::runtime(core::translate("update: asking {} for the latest release…")),
                         host);
  }
}

std::uint8_t release_notice_mode(const App& app) {
  return app.services.state.update_mode == 3 ? 2 : app.services.state.restart_mode;
}

std::optional<std::string> show_release_notice(
    App& app, std::shared_ptr<const core::InstalledRelease> release, std::uint8_t mode,
    platform::MonoTime now) {
  ServiceState& s = app.services.state;
  if (!release) {
    s.release.reset();
    s.restart_deadline.reset();
    // The command runs this session's build again: nothing to restart into.
    if (s.offer_kind == 0) {
      s.offer_line.clear();
      s.offer_kind = 3;
      s.install_asked = false;
    }
    return std::nullopt;
  }
  // The parts come from the installed build's files: blanked of control characters there.
  std::string text =
      fmt::format(fmt::runtime(core::translate("↑ vexmoor {} installed")), release->version);
  if (release->older) text += core::translate(" (older)");
  if (!release->running.empty())
    text += fmt::format(fmt::runtime(core::translate(" (this session runs {})")), release->running);
  if (!release->note.empty()) text += " · " + release->note;
  if (release->reads_older_formats)
    text += core::translate(" · it reads older formats: this session may not open in it");
  text += core::translate(mode == 1 ? " — restarts when idle, or /restart" : " — /restart");
  s.release = std::move(release);
  s.restart_deadline.reset();
  if (mode == 1) s.restart_deadline = now + std::chrono::seconds(3);
  // Enter on an update offer waited for this report of what the check installed.
  if (std::exchange(s.restart_when_installed, false)) app.furniture.restart_asked = true;
  if (mode == 2) return std::nullopt;
  return text;
}

}  // namespace vx::tui
