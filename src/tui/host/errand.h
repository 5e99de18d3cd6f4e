// Errand threads: one small piece of the interface's background work (a service job, the
// update check) on a short-lived thread of its own, so that the interface thread never waits.
// Its result comes back on the interface's channel as one ServiceJobDone, labelled with the
// errand's kind and label.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "tui/host/turn_sink.h"

namespace vx::tui {

// Runs once on the errand's thread and gives its result (`failed`, `text`, `stamp`); the
// errand fills in its kind and label. It must not touch the App.
using ErrandJob = std::move_only_function<ServiceJobDone()>;

// The body of an errand: runs the job and sends its result; a channel whose receiver is gone
// drops it without a word. Tests run it in place of a thread.
void run_errand(const std::shared_ptr<UiEvents>& ui, std::uint8_t kind, const std::string& label,
                ErrandJob& job);

// Starts a detached thread "vexmoor-errand" (the default stack size) holding its own sender on
// `ui` until it ends. Errands do not wait for each other: results come in the order they finish.
// The error: "the request did not start: REASON" when no thread could be started (the job and
// the label are dropped then).
[[nodiscard]] std::expected<void, std::string> spawn_errand_thread(std::shared_ptr<UiEvents> ui,
                                                                   std::uint8_t kind,
                                                                   std::string label,
                                                                   ErrandJob job);

// The same thread for an errand whose body sends its own event (it holds its own sender).
[[nodiscard]] std::expected<void, std::string> spawn_errand_body(
    std::move_only_function<void()> body);

}  // namespace vx::tui
