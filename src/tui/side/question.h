// The side question's thread ("vexmoor-btw"): takes one question at a time,
// reuses the request the session last built (or asks the worker for one),
// adds the question's messages, lets the model read the project with a few
// read-only tools that the permission engine decides like any other call,
// and streams the answer back to the interface as SideAnswer events.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/backend.h"
#include "ai/dialects/wire.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "tui/app/event.h"
#include "tui/side/window.h"

namespace vx::core {
class SideQuestionSlot;
}
namespace vx::core::permit {
struct PermitState;
}
namespace vx::tools {
struct ToolContext;
}

namespace vx::tui {

using UiSender = platform::Channel<UiEvent>;

// Builds a backend for a model choice text ("MODEL@account"), or says why not.
using SideBackendFactory =
    std::function<std::expected<std::unique_ptr<ai::ModelBackend>, std::string>(std::string_view)>;

// What the thread holds for the whole session.
struct SideThreadState {
  std::shared_ptr<UiSender> ui;
  std::shared_ptr<SideRequests> requests;
  // The session's tools; none: the model gets no tool.
  std::shared_ptr<tools::ToolContext> tools;
  // Decides each tool call as the session would; an ask is a refusal.
  std::shared_ptr<core::permit::PermitState> permit;
  std::shared_ptr<core::SideQuestionSlot> slot;
  // Asks the worker for a fresh request of the current history; false when
  // the worker is gone.
  std::function<bool()> request_snapshot;
  SideBackendFactory backend_factory;
  // How long to wait for the worker's request.
  std::chrono::milliseconds snapshot_wait{30'000};
};

inline constexpr std::size_t kSideAnswerBudget = 8192;
inline constexpr int kSidePasses = 6;
// Answer text reaches the interface at most this often per question.
inline constexpr std::chrono::milliseconds kSideForwardEvery{40};

// The thread's body: runs until the request channel closes or the interface
// is gone.
void background_request_thread(SideThreadState state);

// The factory the App keeps: the first call starts the thread and hands out
// the request channel; the host joins the thread when the session ends.
class SideThreadHost {
 public:
  explicit SideThreadHost(SideThreadState state) : state_(std::move(state)) {}
  ~SideThreadHost();
  SideThreadHost(const SideThreadHost&) = delete;
  SideThreadHost& operator=(const SideThreadHost&) = delete;
  std::shared_ptr<SideRequests> start();
  // Closes the channel and waits for the thread (a running request is
  // cancelled by its flag first).
  void stop();

 private:
  SideThreadState state_;
  std::optional<platform::Thread> thread_;
};

// The throttle of the answer text: pieces are gathered and let through at
// most once every kSideForwardEvery; anything else goes at once.
struct SideSink {
  std::shared_ptr<UiSender> ui;
  std::uint32_t number = 0;
  std::string pending;
  platform::MonoTime last_forward{};
  bool alive = true;
};
void side_sink_text(SideSink& sink, std::string_view piece, platform::MonoTime now);
void side_sink_activity(SideSink& sink);
// Sends what is still gathered.
void side_sink_flush(SideSink& sink);

// Where further messages go in a built body: just before the closing bracket
// of its message list ("messages", "contents" or "input" by wire); none when
// the body does not read that far.
[[nodiscard]] std::optional<std::size_t> side_insertion_point(std::string_view body, ai::Wire wire);

// The body with the follow-ups rule cut out of its system part; unchanged
// when the rule is not there.
void remove_follow_ups_rule(std::string& body, ai::Wire wire);

// Why a side tool call may not run, or none: not one of the read-only tools,
// a path outside the working directory, or a call the permission engine does
// not allow outright.
[[nodiscard]] std::optional<std::string> side_call_refusal(const SideThreadState& state,
                                                           std::string_view id,
                                                           std::string_view name,
                                                           std::string_view arguments);

}  // namespace vx::tui
