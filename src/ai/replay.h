// The replay transport: a recorded scenario answers model requests in place of
// the network, each request taking the next recorded answer, split as a live
// answer would be.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/backend.h"
#include "ai/sse.h"
#include "ai/wire.h"

namespace vx::ai {

// Thread-safe: every request goes through one mutex, so answers are handed out
// strictly in order. Shared (reference-counted) by the backend and its copies.
class ReplayState final : public ReplaySource {
 public:
  // The answers in file order.
  ReplayState(std::vector<std::string> answers, Wire wire);
  // The answers of a whole scenario text, kept as read: each answer is a view
  // into the one text, so a large recording is held once.
  static std::shared_ptr<ReplayState> from_scenario(std::string text, Wire wire);

  Wire wire() const override { return wire_; }
  // Records the body and gives the next answer to the sink: the data of each
  // event for the event-stream wires ("[DONE]" left out, empty data given),
  // the whole answer in one piece for the others. Each answer is read from an
  // empty parser in pieces of a receive buffer's size, as a connection would
  // deliver it. Fails once the answers have run out, and on an event over
  // 16 MiB.
  [[nodiscard]] std::expected<void, std::string> replay(std::string_view body,
                                                        PayloadSink sink) override;
  std::vector<std::string> requests() const;

 private:
  // `scenario`: storage holds one whole scenario text to cut into answers;
  // otherwise each stored string is one answer.
  ReplayState(std::vector<std::string> storage, bool scenario, Wire wire);

  mutable std::mutex mu_;
  SseParser parser_;                        // guarded by mu_; reset for every answer
  const std::vector<std::string> storage_;  // the bytes the answers view; never changed
  std::vector<std::string_view> answers_;   // guarded by mu_; last first
  std::vector<std::string> requests_;       // guarded by mu_
  const Wire wire_;
};

inline std::expected<void, std::string> replay_transport(ReplayState& state, std::string_view body,
                                                         PayloadSink sink) {
  return state.replay(body, sink);
}

// The wire a scenario's text speaks, from the JSON written without blanks in it.
Wire replay_wire_from_text(std::string_view text);
// The recorded answers of a scenario text: the pieces between "=== next ===",
// leading line feeds removed, blank pieces skipped; views into the text.
std::vector<std::string_view> split_replay_scenario(std::string_view text);

}  // namespace vx::ai
