// The checker's road through a session's model backend: the request body of
// the backend's dialect, the streamed answer collected into text. Run setup
// wraps the backend it builds for the checker (or the session's own) in it.
#pragma once

#include "ai/backend.h"
#include "core/permit/checker/checker_link.h"

namespace vx::core::permit {

// Borrows the backend, which must outlive the link. Not thread-safe.
class BackendCheckerLink final : public CheckerLink {
 public:
  explicit BackendCheckerLink(ai::ModelBackend& backend) : backend_(backend) {}
  ai::Wire wire() const override { return backend_.backend_wire(); }
  std::expected<CheckerReply, std::string> send_text(const CheckerTextRequest& request,
                                                     std::chrono::seconds read_timeout,
                                                     std::chrono::seconds call_limit) override;
  std::expected<CheckerReply, std::string> send_service(const std::string& body,
                                                        std::chrono::seconds read_timeout,
                                                        std::chrono::seconds call_limit) override;

 private:
  ai::ModelBackend& backend_;
};

inline constexpr const char* kWireNotSpoken =
    "this provider cannot judge a tool call: its wire is not spoken by this build";

}  // namespace vx::core::permit
