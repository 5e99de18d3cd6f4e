// One model request through `agy`: a fresh child per request, its output lines turned
// into Anthropic stream events, its conversation id kept for the next request.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/backend.h"
#include "core/agy/logs.h"
#include "core/agy/request.h"

namespace vx::core::agy {

// Thinking notes held back behind a half-written text line, in slots kept across turns.
struct HeldThinking {
  std::array<std::string, 16> events;
  size_t count = 0;
};

struct AgyLaunch {
  std::string program;  // path or bare name
  std::vector<std::string> extra_args;
  std::vector<std::pair<std::string, std::string>> extra_env;
};

class AgyBridge final : public ai::OutsideAgentBridge {
 public:
  AgyBridge(AgyLaunch launch, AgyState state)
      : launch_(std::move(launch)), state_(std::move(state)) {}
  [[nodiscard]] std::expected<void, std::string> turn(std::string_view body,
                                                      std::optional<ai::Duration> limit,
                                                      ai::PayloadSink sink) override;
  void set_cancel_flag(platform::CancelFlag flag) override { cancel_ = std::move(flag); }
  const AgyState& state() const { return state_; }

 private:
  AgyLaunch launch_;
  AgyState state_;
  std::optional<platform::CancelFlag> cancel_;
  std::string events_;  // the event being written, kept across turns
  LogTailer tailer_;    // the subagents' logs, followed on into the next turn
  HeldThinking held_;
};

// "agy said nothing for N s; turn stopped": whole seconds, else one decimal.
[[nodiscard]] std::string agy_silence_text(ai::Duration limit);

}  // namespace vx::core::agy
