// The interface of a model that writes a fold's summary, between folding
// (core/compaction) and the summary request over a backend (core/fold_request).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "ai/message.h"
#include "core/agent_session.h"
#include "core/turn/event.h"

namespace vx::core {

// A model that writes a fold's summary over one backend. `summarize` sends
// the summary request, passes the request's events (fold started with the
// trimmed flag, its usage, its log record) to the sink, and answers the
// checked summary or an error text ("it was stopped" when cancelled).
class FoldWriter {
 public:
  virtual ~FoldWriter() = default;
  virtual std::string model_name() const = 0;
  virtual std::string account_name() const = 0;
  [[nodiscard]] virtual std::expected<std::string, std::string> summarize(
      AgentSession& s, std::span<const ai::Message> messages, std::string_view instruction,
      bool trimmed, const TurnEventSink& sink) = 0;
};

}  // namespace vx::core
