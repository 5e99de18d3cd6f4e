// One run of an outside agent program (`agy`, `muse`): started in a process group of its
// own, fed its input, its output read line by line on the calling thread in 20 ms slices
// that also watch for a cancel and for silence; the whole group killed and the leader
// reaped on every way out.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/backend.h"
#include "platform/cancel.h"
#include "platform/process.h"

namespace vx::core::agy {

enum class OutsideEnd : uint8_t { Answered, OutputEnded, Cancelled, Silent, Failed };

struct OutsideOutcome {
  OutsideEnd end = OutsideEnd::OutputEnded;
  std::string error;  // Failed
};

// What the run watches: the cancel flag, and how long the program may stay silent (none:
// no bound); `lines_are_life` false counts the bound from the start, whatever it says.
// What a tick of the run saw: a sign of life, and how soon the next tick is wanted.
struct OutsideTick {
  bool life = false;
  int next_ms = 20;  // 1 to 20
};

struct OutsideWatch {
  platform::CancelFlag cancel;
  std::optional<ai::Duration> bound;
  bool lines_are_life = true;
};

class OutsideChild {
 public:
  // Starts the program; the system's errno when it could not.
  [[nodiscard]] static std::expected<std::unique_ptr<OutsideChild>, int> start(
      platform::SpawnSpec spec);
  explicit OutsideChild(platform::Child c);
  OutsideChild(const OutsideChild&) = delete;
  OutsideChild& operator=(const OutsideChild&) = delete;
  ~OutsideChild() { kill(); }

  bool has_pipes() { return out_.get() >= 0; }
  // Writes `input` (then closes its standard input) and hands every output line to
  // `on_line`, which answers true once the answer is whole, or an error text. A line that
  // grows past 16 MiB is the not-JSON failure of `program`.
  [[nodiscard]] OutsideOutcome run_lines(
      std::string_view program, std::string_view input, const OutsideWatch& watch,
      ai::FnRef<std::expected<bool, std::string>(std::string_view)> on_line);
  // The same, with `on_tick` run after every slice (slices are at most 20 ms apart, or
  // as little as the last tick asked); the life it saw counts as a line does.
  [[nodiscard]] OutsideOutcome run_lines(
      std::string_view program, std::string_view input, const OutsideWatch& watch,
      ai::FnRef<std::expected<bool, std::string>(std::string_view)> on_line,
      ai::FnRef<OutsideTick()> on_tick);
  // After its output ended without an answer: waits for its end (no longer than its silence
  // may last, never past a cancel) and words it: "`SHOWN` ended (STATUS) without an answer",
  // with ": " and the tail of its standard error when there is one.
  [[nodiscard]] OutsideOutcome no_answer(std::string_view shown, const OutsideWatch& watch);
  // For a program that answers once: reads its whole output, keeping at most `keep` bytes
  // (the rest is read and dropped), and waits for its end, no longer than `bound` after
  // its start. Its exit status, or none when the bound passed first (the group is killed).
  [[nodiscard]] std::optional<int> collect_output(std::string& out, size_t keep,
                                                  ai::Duration bound);
  // Kills the whole group and reaps the leader.
  void kill();

 private:
  bool silent_too_long(const OutsideWatch& watch) const;
  void read_stderr();

  platform::Child child_;
  platform::UniqueFd in_, out_, err_;
  std::chrono::steady_clock::time_point started_, last_life_;
  std::string pending_;      // output not yet ended by a line feed
  std::string stderr_tail_;  // the latest of what it said on standard error
};

}  // namespace vx::core::agy
