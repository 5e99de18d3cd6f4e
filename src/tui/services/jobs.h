// The session loop's background service jobs: the plan usage of the accounts
// the person works with, the outside programs' accounts and the update check.
// Each runs on an errand thread of its own (tui/host/errand.h) and answers with a
// ServiceJobDone event; at most one account job runs at a time, the others wait in line.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tui_services.h"
#include "platform/clock.h"
#include "tui/host/errand.h"
#include "tui/host/turn_sink.h"
#include "tui/services/calls.h"

namespace vx::core {
struct Settings;
}

namespace vx::tui {

struct App;
struct ServiceState;

// Starts a job's body: the program's is an errand thread of its own (tests run
// the bodies in place). The error says why it did not start.
using RelaySpawner =
    std::function<std::expected<void, std::string>(std::move_only_function<void()>)>;

struct ServiceJobTable {
  struct Running {
    std::uint8_t kind = 0;
    std::string name;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  struct Waiting {
    std::string name;
    std::uint8_t kind = kJobAccountUsage;
    core::ServiceJob<core::JobReport> job;
  };
  core::TuiServices services;
  std::shared_ptr<UiEvents> ui;  // where the answers go
  std::vector<Running> running;
  std::deque<Waiting> waiting;   // account jobs behind the one that runs
  bool busy = false;             // an account job runs
  std::uint64_t stamp = 1;       // answers carrying another stamp are stale
  RelaySpawner spawn = spawn_errand_body;
  bool update_requested = false;  // the running update check was asked for with /update
};

// The seconds between two usage refreshes of the current account; 0 when
// refreshes are off (switched off, or the terminal away for 300 s or more).
[[nodiscard]] std::uint64_t usage_refresh_seconds(const App& app, platform::MonoTime now);

// The earliest instant a usage refresh falls due; none while they are off.
[[nodiscard]] std::optional<platform::MonoTime> next_usage_refresh(const App& app,
                                                                   platform::MonoTime now);

// Starts the service jobs that are due; called once a pass of the loop.
void run_background_jobs(App& app, ServiceJobTable& table, platform::MonoTime now);

// Takes a job's answer into the App and lets the next waiting account job
// run. False when the answer is stale and was dropped.
bool take_service_answer(App& app, ServiceJobTable& table, ServiceJobDone done,
                         platform::MonoTime now);

// Renews an account's model catalogue on an errand thread, as the run setup
// does before a run: never a Claude Code account's (its list is read from
// its own program), never twice at once for one account. The answer only
// ends the job: /model reads the renewed catalogue from the disk.
void refresh_catalog_in_background(ServiceJobTable& table, std::string account);

// The terminal gained or lost focus.
void note_focus(App& app, bool gained, platform::MonoTime now);

}  // namespace vx::tui
