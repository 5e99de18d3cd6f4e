// The narrow road from the permission engine to a checker model: send one
// request, get the answer's text back. The model backends of the higher layers
// implement it; tests use a scripted one.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "ai/money/usage.h"
#include "ai/dialects/wire.h"

namespace vx::ai {
struct DevinConversation;
}  // namespace vx::ai

namespace vx::core::permit {

struct CheckerReply {
  std::string text;
  ai::Usage usage;
};

// One checker exchange for an ordinary text dialect.
struct CheckerTextRequest {
  std::string model;
  std::string provider;
  std::string system;
  std::string user;
  uint8_t effort = 0;          // an EffortLevel
  uint32_t max_output = 1024;  // tokens
  // The Devin dialect's conversation ids, kept by the caller across its exchanges; null: a
  // fresh pair for this request alone.
  ai::DevinConversation* devin = nullptr;
};

class CheckerLink {
 public:
  virtual ~CheckerLink() = default;
  virtual ai::Wire wire() const = 0;
  // A text model: system text and one user message; the reply's text items
  // joined. Fails with a whole sentence (transport or stream error).
  [[nodiscard]] virtual std::expected<CheckerReply, std::string> send_text(
      const CheckerTextRequest& request, std::chrono::seconds read_timeout,
      std::chrono::seconds call_limit) = 0;
  // The checker service: a finished JSON body; the raw answer body back.
  [[nodiscard]] virtual std::expected<CheckerReply, std::string> send_service(
      const std::string& body, std::chrono::seconds read_timeout,
      std::chrono::seconds call_limit) = 0;
};

// What the checker gets when no model is at hand to its thread.
class UnavailableCheckerLink final : public CheckerLink {
 public:
  explicit UnavailableCheckerLink(std::string text) : text_(std::move(text)) {}
  ai::Wire wire() const override { return ai::Wire::Anthropic; }
  std::expected<CheckerReply, std::string> send_text(const CheckerTextRequest&,
                                                     std::chrono::seconds,
                                                     std::chrono::seconds) override {
    return std::unexpected(text_);
  }
  std::expected<CheckerReply, std::string> send_service(const std::string&, std::chrono::seconds,
                                                        std::chrono::seconds) override {
    return std::unexpected(text_);
  }

 private:
  std::string text_;
};

inline constexpr const char* kNoCheckerOnThread =
    "the session's provider is not at hand to the checker's thread";
inline constexpr const char* kNoCheckerInWorkflow = "a workflow's check has no checker model";

}  // namespace vx::core::permit
