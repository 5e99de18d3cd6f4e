// `/update` and what the update check answers: the check runs as a background service job
// (tui/services/jobs.h); this turns its one-line answer into notices.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/state.h"
#include "tui/term/input.h"
#include "tui/commands/calls.h"

namespace vx::tui {

// Asks the update site now and installs a newer release.
[[nodiscard]] CommandOutcome update_command(App& app);

// The keys of the update offer the status line shows: Enter (or y) on an empty input restarts
// into the installed build, or starts the check that installs the release and then restarts;
// any other key closes the offer and goes on.
[[nodiscard]] KeyOutcome update_offer_keys(App& app, KeyEvent key, platform::MonoTime now);

// The status line's text for a running check: its phase (0 or 1 asking, 2 the signed sums,
// 3 downloading, 4 checking the SHA-256, 5 installing) with the bytes received and expected
// (0: not announced) while it downloads.
[[nodiscard]] std::string update_progress_line(std::string_view host, std::uint8_t phase,
                                               std::uint64_t received, std::uint64_t expected);

// The build another process installed as the command (none: it runs this session's build
// again) kept in the App's update state. `mode`: 0 tell (/restart runs it), 1 restart when
// idle, 2 say nothing. The notice for the flash line, or none.
[[nodiscard]] std::optional<std::string> show_release_notice(
    App& app, std::shared_ptr<const core::InstalledRelease> release, std::uint8_t mode,
    platform::MonoTime now);

// The restart mode the release notice follows: 2 with updates off, else restart_on_update.
[[nodiscard]] std::uint8_t release_notice_mode(const App& app);

// The update site's host name, as the update texts name it.
[[nodiscard]] std::string update_site_host();

}  // namespace vx::tui
