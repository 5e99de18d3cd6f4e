// What a turn shares with the rest of the session while it waits for the
// person: the activity record that the multiplexer reporter reads, and the
// optional extension host that may vet prompts, review tool results and
// hear when a wait for the person begins and ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cancel.h"

namespace vx::core {

enum class ActivityMark : uint8_t {
  AwaitingDecision = 0,  // the person decides on a permission
  AwaitingAnswer = 1,    // the person answers the model's questions
};

// Shared by the turn's thread (which pushes and pops marks) and readers on
// other threads (which wait on `changed`). Every field is guarded by `mu`.
struct ActivityState {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<ActivityMark> marks;
  uint8_t base = 2;     // the state when no mark is pushed: 2 or 3, set by the session
  uint8_t current = 2;  // the top mark, else the base
  uint64_t changes = 0;
  std::string label;
};

// Each recomputes the current state; a change raises the counter and wakes
// every waiter. Popping an empty stack changes nothing.
void push_activity(ActivityState& state, ActivityMark mark);
void pop_activity(ActivityState& state);
// A copy of the label, taken under the lock.
std::string activity_label(ActivityState& state);

// The answer of a review or a vetting: keep the input, replace it, or (for a
// prompt) refuse it / (for a tool result) replace it and mark it an error.
struct HostVerdict {
  enum class Kind : uint8_t { Keep = 0, Replace = 1, Refuse = 2, ReplaceAsError = 3 };
  Kind kind = Kind::Keep;
  std::string text;
};

// The optional extension host of a session. Nothing in the program
// implements it yet; every default is what a missing host means. Called on
// the turn's thread only.
class ExtensionHost {
 public:
  virtual ~ExtensionHost() = default;
  // Keep, Replace or Refuse.
  virtual HostVerdict vet_prompt(std::string_view) { return {}; }
  // Keep, Replace or ReplaceAsError.
  virtual HostVerdict review_tool_result(std::string_view /*tool*/, std::string_view /*text*/,
                                         bool /*is_error*/) {
    return {};
  }
  virtual void session_started(std::optional<std::string_view> /*session_id*/) {}
  // "answer" or "decision", as a wait for the person begins.
  virtual void notify(std::string_view /*event*/, std::string_view /*label*/) {}
  virtual void wait_ended(std::string_view /*label*/) {}
  virtual std::vector<std::string> take_messages() { return {}; }
  // Runs `/NAME ARGS`; none when the host has no such command.
  virtual std::optional<std::string> run_command(std::string_view /*name*/,
                                                 std::string_view /*arguments*/) {
    return std::nullopt;
  }
};

// A test of the turn's cancel flag that code blocking on the person can poll
// from any thread; without a flag it answers false for ever. Copies share the
// flag; `once` answers and then lets the flag go.
class TurnCancelled {
 public:
  explicit TurnCancelled(std::optional<platform::CancelFlag> flag) : flag_(std::move(flag)) {}
  bool operator()() const { return flag_ && flag_->is_set(); }
  bool once() {
    const bool set = (*this)();
    flag_.reset();
    return set;
  }

 private:
  std::optional<platform::CancelFlag> flag_;
};

}  // namespace vx::core
