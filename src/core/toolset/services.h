// The session services the built-in tools reach through small interfaces:
// the todo list and the rewind journal, owned by the engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace vx::ai {
struct Usage;
}

namespace vx::core {

// The session's todo list as the `todo` tool updates it. Thread-safe.
class TodoService {
 public:
  virtual ~TodoService() = default;
  struct Answer {
    std::string text;
    bool is_error = false;
  };
  // Parses the raw argument text and, under the list's lock, applies it.
  virtual Answer update(std::string_view raw_arguments, platform::MonoTime now) = 0;
  // Under the list's lock: the list now follows a replaced history.
  virtual void mark_history_replaced() {}
  // Under the list's lock: a new conversation starts; the generation goes up
  // by one, the turn-start time stamp stays, everything else is emptied.
  virtual void reset_for_new_conversation() {}
  // Under the list's lock: a counter raised by every change of the list, and
  // its steps as a JSON array in the record format (what a `todo` event
  // carries).
  virtual uint32_t change_count() { return 0; }
  virtual std::string steps_json() { return "[]"; }
  // The turn clock: started by every turn driver at a turn's start, charged
  // at its end; each reply's spend goes to the step in progress.
  virtual void start_clock(platform::MonoTime) {}
  virtual void charge_time(platform::MonoTime) {}
  virtual void charge_usage(const ai::Usage&) {}
  // Under the list's lock: puts the steps of a `todo` record read back from a
  // log in place, repaired; a record that does not read leaves the list empty.
  virtual void restore(std::string_view /*record_json*/, platform::MonoTime) {}
};

// The rewind journal's two hooks around every write of a file tool.
// Thread-safe; nothing fails for the caller.
class RewindJournal {
 public:
  virtual ~RewindJournal() = default;
  virtual void snapshot_before_write(const std::string& normalized_path) = 0;
  virtual void note_snapshot_after(const std::string& normalized_path, uint64_t fingerprint) = 0;
};

}  // namespace vx::core
