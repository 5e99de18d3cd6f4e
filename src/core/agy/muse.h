// One model request through `muse exec --json`: the conversation as one prompt in a private
// file, its event lines as Anthropic stream events, its session id kept for the next request.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/backend.h"
#include "json/json.h"

namespace vx::core::agy {

enum class MuseLineKind : uint8_t { Text, ToolStep, Completed, Ended, Nothing };

struct MuseLine {
  MuseLineKind kind = MuseLineKind::Nothing;
  std::string_view text;    // Text: raw; ToolStep: the raw step name; Ended: the raw status
  json::JsonStr reason;     // Ended
  std::string_view session_id;  // raw, empty when the line carried none
};

// One trimmed line that begins with "{".
[[nodiscard]] std::expected<MuseLine, std::string> classify_muse_line(std::string_view line);
// The effort word `muse` is given, from output_config's raw effort and the thinking budget.
[[nodiscard]] std::optional<std::string_view> muse_effort_word(json::JsonStr effort,
                                                               uint64_t budget);

struct MuseLaunch {
  std::string program;
  std::vector<std::string> extra_args;
  std::vector<std::pair<std::string, std::string>> extra_env;
  std::string model;
};

class MuseBridge final : public ai::OutsideAgentBridge {
 public:
  explicit MuseBridge(MuseLaunch launch) : launch_(std::move(launch)) {}
  [[nodiscard]] std::expected<void, std::string> turn(std::string_view body,
                                                      std::optional<ai::Duration> limit,
                                                      ai::PayloadSink sink) override;
  void set_cancel_flag(platform::CancelFlag flag) override { cancel_ = std::move(flag); }

 private:
  MuseLaunch launch_;
  std::optional<std::string> session_id_;
  uint64_t session_messages_ = 0;
  std::optional<platform::CancelFlag> cancel_;
  std::string events_;
};

}  // namespace vx::core::agy
