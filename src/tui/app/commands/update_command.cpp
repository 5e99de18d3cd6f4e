// /update and the update check's notices.
#include "tui/app/commands/update_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "ai/url.h"
#include "core/env.h"
#include "core/lang.h"
#include "core/update/release_watch.h"
#include "core/update/site.h"
#include "tui/app/rows.h"

namespace vx::tui {

std::string update_site_host() {
  const std::string address = core::update_site_address(core::process_env());
  auto url = ai::parse_url(address);
  return url ? url->host : address;
}

CommandOutcome update_command(App& app) {
  app.services.update_force = true;
  push_notice(app, fmt::format(fmt::runtime(core::translate("asking {} for a newer build")),
                               update_site_host()));
  return OutDone{};
}

void show_update_answer(App& app, bool requested, bool failed, std::string_view text) {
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
                   app.build_label.empty() ? "" : " " + app.build_label, update_site_host()));
    return;
  }
  if (note.empty()) {
    push_notice(app, fmt::format(fmt::runtime(core::translate("↑ vexmoor {} is installed — {}")),
                                 version, core::translate("/restart runs it")));
    return;
  }
  push_notice(app, fmt::format(fmt::runtime(core::translate("↑ vexmoor {} is out on {} — {}")),
                               version, update_site_host(), note));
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
  return app.services.update_mode == 3 ? 2 : app.services.restart_mode;
}

std::optional<std::string> show_release_notice(
    App& app, std::shared_ptr<const core::InstalledRelease> release, std::uint8_t mode,
    platform::MonoTime now) {
  ServiceState& s = app.services;
  if (!release) {
    s.release.reset();
    s.restart_deadline.reset();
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
  if (mode == 2) return std::nullopt;
  return text;
}

}  // namespace vx::tui
