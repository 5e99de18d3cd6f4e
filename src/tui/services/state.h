// What the App keeps for the session's background services: the plan-usage
// refresh table with the accounts it follows, the outside programs' accounts
// and the update check's timing. The session loop's job runner reads and
// changes it; the jobs' answers land here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/limits/pools.h"
#include "core/limits/usage.h"
#include "platform/clock.h"

namespace vx::core {
struct InstalledRelease;
}

namespace vx::tui {

// The job kinds.
inline constexpr std::uint8_t kJobAccountUsage = 7;
inline constexpr std::uint8_t kJobOutsideAccounts = 11;
inline constexpr std::uint8_t kJobUpdateCheck = 12;
inline constexpr std::uint8_t kJobCatalog = 10;
inline constexpr std::uint8_t kJobLimitReset = 13;
inline constexpr std::uint8_t kJobModelPrice = 14;
inline constexpr std::uint8_t kJobClipboard = 15;
// Asked for in the accounts window: an account saved, one account's usage
// of an F5 round (one at a time with the usage refreshes), pools.toml written.
inline constexpr std::uint8_t kJobSaveAccount = 16;
inline constexpr std::uint8_t kJobWindowUsage = 17;
inline constexpr std::uint8_t kJobSavePools = 18;
// `/usage` asked for the account's check: its line, its sign-in and its
// balance, one at a time with the usage reads.
inline constexpr std::uint8_t kJobAccountCheck = 4;
// Asked for on the window's card: an account's catalogue fetched anew, its
// balance and usage read (one at a time with the other account jobs).
inline constexpr std::uint8_t kJobFetchCatalog = 60;
inline constexpr std::uint8_t kJobReadUsage = 61;

// What the window shows while an account's balance is asked for.
inline constexpr std::string_view kAskingProvider = "asking the provider…";

// The roles whose accounts are followed besides the session's own, as bits
// of `role_flags` and of a plan-usage entry's `watch`.
inline constexpr std::uint8_t kRoleAdvisor = 2;
inline constexpr std::uint8_t kRoleChecker = 4;
inline constexpr std::uint8_t kRoleSuggestions = 8;

// Work the accounts window asked for (a save, a usage question); the loop's
// job runner starts it on its next pass. The texts may hold a typed key: they
// are moved into the job, never copied.
struct WindowJobRequest {
  std::uint8_t kind = 0;
  std::string name;
  std::vector<std::string> texts;
};

struct ServiceState {
  core::PlanUsageState usage;
  // From the settings: the roles' model choices ("NAME@account"), the refresh
  // interval in seconds (none: 60; 0: off) and the update mode (0 local, 1 site,
  // 2 automatic, 3 off).
  std::optional<std::string> advisor, checker, suggestions;
  std::optional<std::uint32_t> usage_refresh;
  std::uint8_t update_mode = 3;
  std::uint8_t role_flags = 0;  // the roles in use
  // The terminal lost focus then; none while it has focus.
  std::optional<platform::MonoTime> focus_lost;
  // The plan accounts (the outside programs' and the signed-in ones; unset
  // until first asked for), the pools of pools.toml fitted to them, and the
  // flags that ask for them again.
  std::optional<std::vector<std::string>> outside_accounts;
  std::vector<core::Pool> pools;
  bool outside_requested = false;
  bool outside_reload = false;
  // The update check: when it runs next, a check asked for now, and whether
  // that check installs even what the installer refused.
  std::optional<platform::MonoTime> update_next;
  bool update_force = false;
  bool update_install = false;
  std::string update_text;  // the last check's answer
  // Alt+V asked for the clipboard's image; its job starts on the next pass.
  bool clipboard_asked = false;
  std::vector<WindowJobRequest> window_jobs;
  bool update_running = false;  // a check (and its install) runs now
  // The restart_on_update setting: 0 ask, 1 when idle, 2 off.
  std::uint8_t restart_mode = 0;
  // The build another process installed as the command while this session
  // runs (none: the command runs this session's build), and when an idle
  // session restarts into it.
  std::shared_ptr<const core::InstalledRelease> release;
  std::optional<platform::MonoTime> restart_deadline;
  // What the last checks told: the release named (as "↑ VERSION on HOST"), so that a periodic
  // check tells of it once; the offer the status line shows and Enter acts on, with its kind
  // (0 restart into the installed build, 1 update, 2 install despite the refusal, 3 none).
  std::string release_title;
  std::string offer_line;
  std::uint8_t offer_kind = 3;
  // Enter on an update offer: the check it starts installs, and the session restarts into
  // what it installed, now when the build the background report named is that one, else at
  // the next report.
  bool install_asked = false;
  bool restart_when_installed = false;
};

}  // namespace vx::tui
