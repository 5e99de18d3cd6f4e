// The replay transport: a recorded scenario answers model requests in place of
// the network, each request taking the next recorded answer, split as a live
// answer would be.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/backend.h"
#include "ai/dialects/wire.h"
#include "ai/transport/sse.h"

namespace vx::ai {

// Reads up to `cap` bytes of a scenario into `buf`: the count (0 at the end),
// or the failure's text.
using ScenarioRead = std::function<std::expected<size_t, std::string>(char* buf, size_t cap)>;

// Thread-safe: every request goes through one mutex, so answers are handed out
// strictly in order. Shared (reference-counted) by the backend and its copies.
class ReplayState final : public ReplaySource {
 public:
  // The answers in file order, each given whole.
  ReplayState(std::vector<std::string> answers, Wire wire);
  // The answers of a scenario file: the pieces between "=== next ===", leading
  // line feeds removed, blank pieces skipped. Read as the answers are asked for, a piece
  // at a time: a large recording is never held whole. Without a wire, the
  // file's text tells it. Fails with "{path}: {reason}".
  static std::expected<std::shared_ptr<ReplayState>, std::string> open_scenario(
      const std::string& path, std::optional<Wire> wire);
  ~ReplayState() override;

  Wire wire() const override { return wire_; }
  // Records the body and gives the next answer to the sink: the data of each
  // event for the event-stream wires ("[DONE]" left out, empty data given),
  // the whole answer in one piece for the others. Each answer is read from an
  // empty parser in pieces of a receive buffer's size, as a connection would
  // deliver it. Fails once the answers have run out, when the file cannot be
  // read, and on an event over 16 MiB.
  [[nodiscard]] std::expected<void, std::string> replay(BodyView body, PayloadSink sink) override;
  // As replay, the answer read in `wire`: a model picked during a replayed
  // session takes the next answer in its own provider's dialect.
  [[nodiscard]] std::expected<void, std::string> replay_in(Wire wire, BodyView body,
                                                           PayloadSink sink);
  // Hands on every event the parser holds complete, and a line that is not one.
  void take_events(PayloadSink sink);
  // The bodies asked with, when the scenario was given in memory. A scenario
  // file's run keeps only their number: each body holds the conversation so
  // far, so keeping them all would grow with the square of a session's length.
  std::vector<std::string> requests() const;

 private:
  class Cursor;
  ReplayState(std::unique_ptr<Cursor> cursor, Wire wire);
  [[nodiscard]] std::expected<void, std::string> feed(Wire wire, std::string_view piece,
                                                      PayloadSink sink);

  mutable std::mutex mu_;
  SseParser parser_ = sse_new();       // guarded by mu_; reset for every answer
  std::unique_ptr<Cursor> cursor_;     // guarded by mu_: the scenario, when there is one
  std::vector<std::string> answers_;   // guarded by mu_; given answers, last first
  std::vector<std::string> requests_;  // guarded by mu_
  size_t request_count_ = 0;           // guarded by mu_
  const bool keep_bodies_ = true;
  std::string whole_;  // guarded by mu_: a non-stream answer gathered
  const Wire wire_;
};

// The answers of `state` in another dialect: the same answers and the same
// count of requests, every backend of the run taking the next one in turn.
[[nodiscard]] std::shared_ptr<ReplaySource> replay_in_wire(std::shared_ptr<ReplayState> state,
                                                           Wire wire);

}  // namespace vx::ai
