// The side question's view of the turn's current request: each request the
// turn builds is published here so that a side question (/btw) asked while the
// turn runs can be answered from the same conversation, and the side question
// hands the request body's buffer back for the next request to reuse.
//
// Thread-safe: shared between the turn's thread and the side-question thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ai/dialects/wire.h"
#include "ai/transport/body.h"

namespace vx::core {

struct AgentSession;

// One built request body, read by both threads and never changed.
struct SharedRequest {
  ai::SplicedBody pieces;

  // The body whole: its literal bytes when nothing is spliced, else joined at
  // the first call (a side question's) and kept. Thread-safe.
  std::string_view body() const;

 private:
  mutable std::once_flag joined_once_;
  mutable std::string joined_;
};

class SideQuestionSlot {
 public:
  struct Snapshot {
    uint64_t generation = 0;
    std::string text;  // a refusal posted instead of a request
    std::string model_choice;
    std::string provider;
    std::shared_ptr<const SharedRequest> request;
    ai::Wire wire = ai::Wire::Anthropic;
  };

  // Replaces the latest text and wakes the waiters.
  void post_text(std::string text);
  // Stores a new request and wakes the waiters.
  void publish(std::string model_choice, std::string provider,
               std::shared_ptr<const SharedRequest> request, ai::Wire wire);
  Snapshot latest() const;
  // Waits until the generation differs from `seen` or the time is up.
  uint64_t wait_for_change(uint64_t seen, std::chrono::milliseconds timeout) const;

  // Lets go of the request held for side questions when it is `request` (null: whatever
  // request is held). The body grows with the conversation and nothing reads it once its
  // turn is over: a side question asked between turns waits for a snapshot of its own.
  // Changes no generation, so nobody waiting wakes for it.
  void release(const SharedRequest* request = nullptr);


 private:
  mutable std::mutex mu_;
  mutable std::condition_variable wake_;
  Snapshot state_;  // guarded by mu_
};

inline constexpr std::string_view kNoSideQuestion = "this provider's wire takes no side question";

// For a session with a side-question slot: on the wires that take no side
// question posts the refusal and answers none; otherwise moves the built body
// into a shared request (leaving `body` empty), publishes it and answers it.
// None without a slot, and `body` stays.
std::shared_ptr<const SharedRequest> publish_side_request(AgentSession& s, ai::Wire wire,
                                                          ai::SplicedBody& body);
std::shared_ptr<const SharedRequest> publish_side_request(AgentSession& s, ai::Wire wire,
                                                          std::string& body);

}  // namespace vx::core
