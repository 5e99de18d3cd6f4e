// How fast the model answers: the time to its first token of each request
// and the tokens a second it streams, live while an answer streams and as
// the last answer's figure afterwards. Fed by the turn's events.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "ai/money/usage.h"
#include "platform/clock.h"

namespace vx::tui {

// The last answer's speed: none, counted by the provider, or estimated from
// the streamed text when the provider gave no output count.
enum class SpeedKind : std::uint8_t { None = 0, Exact = 1, Estimated = 2 };

struct StreamPace {
  std::optional<platform::MonoTime> request_at;   // the request in flight went out
  std::optional<platform::MonoTime> first_token;  // its first streamed piece came
  std::uint64_t streamed_bytes = 0;               // of this request's text and thinking
  // The live figure as last taken, and when: it is taken again once a second, so the
  // status row does not change (and is not written to the terminal) at every frame.
  double live_tps = 0;
  std::optional<platform::MonoTime> live_at;
  double last_tps = 0;
  SpeedKind last_kind = SpeedKind::None;
  std::optional<std::chrono::nanoseconds> last_ttft;
  std::chrono::nanoseconds ttft_sum{0};
  std::uint64_t ttft_count = 0;
};

// A request went out (a turn began, or the calls of a step ended).
void pace_request(StreamPace& p, platform::MonoTime now);
// A piece of the answer or of the thinking streamed.
void pace_piece(StreamPace& p, std::uint64_t bytes, platform::MonoTime now);
// The request's answer ended with its usage.
void pace_step_end(StreamPace& p, const ai::Usage& usage, platform::MonoTime now);
// The turn ended: nothing streams any more.
void pace_turn_end(StreamPace& p);

// How often the live estimate is taken again while an answer streams.
inline constexpr std::chrono::seconds kLivePacePeriod{1};

// The live estimate while an answer streams (above 0 only then): the figure taken at the
// last whole period since the first piece, none in the first period.
[[nodiscard]] double live_tps(const StreamPace& p);
// The mean time to first token of the session; none before the first.
[[nodiscard]] std::optional<std::chrono::nanoseconds> mean_ttft(const StreamPace& p);

}  // namespace vx::tui
