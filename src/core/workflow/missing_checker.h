// The checker model of a workflow step's check command: there is none, so every
// send fails with one fixed text. Stateless; one value may be shared by any
// number of users on any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ai/backend.h"

namespace vx::core {

inline constexpr std::string_view kNoCheckerModel = "a workflow's check has no checker model";

class MissingCheckerBackend final : public ai::ModelBackend {
 public:
  ai::Wire backend_wire() const override { return ai::Wire::Anthropic; }
  // Sends nothing and never calls the sink.
  [[nodiscard]] std::expected<void, std::string> send_turn(std::string_view body,
                                                           ai::Duration limit,
                                                           ai::PayloadSink sink) override;
  void set_cancel_flag(platform::CancelFlag) override {}
  void warm_up() override {}
  void set_first_answer_limit(std::optional<ai::Duration>) override {}
};

}  // namespace vx::core
