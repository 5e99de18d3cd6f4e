// The answer's pace from the turn's events.
#include "tui/main/stream_pace.h"

namespace vx::tui {

namespace {

// A token is about four bytes of text: the estimate when no count came.
constexpr double kBytesPerToken = 4.0;

double seconds(std::chrono::nanoseconds d) {
  return std::chrono::duration<double>(d).count();
}

void forget_live(StreamPace& p) {
  p.first_token.reset();
  p.streamed_bytes = 0;
  p.live_tps = 0;
  p.live_at.reset();
}

}  // namespace

void pace_request(StreamPace& p, platform::MonoTime now) {
  p.request_at = now;
  forget_live(p);
}

void pace_piece(StreamPace& p, std::uint64_t bytes, platform::MonoTime now) {
  if (!p.request_at) p.request_at = now;
  if (!p.first_token) {
    p.first_token = now;
    const auto ttft = std::max(now - *p.request_at, platform::MonoTime::duration::zero());
    p.last_ttft = std::chrono::duration_cast<std::chrono::nanoseconds>(ttft);
    p.ttft_sum += *p.last_ttft;
    ++p.ttft_count;
    p.live_at = now;
  }
  // The figure counts the text that came before this piece, up to now.
  if (p.live_at && now - *p.live_at >= kLivePacePeriod) {
    const double took = seconds(now - *p.first_token);
    if (took > 0) p.live_tps = static_cast<double>(p.streamed_bytes) / kBytesPerToken / took;
    p.live_at = now;
  }
  p.streamed_bytes += bytes;
}

void pace_step_end(StreamPace& p, const ai::Usage& usage, platform::MonoTime now) {
  if (p.first_token) {
    const double took = seconds(now - *p.first_token);
    if (took > 0) {
      if (usage.output > 0) {
        p.last_tps = static_cast<double>(usage.output) / took;
        p.last_kind = SpeedKind::Exact;
      } else if (p.streamed_bytes > 0) {
        p.last_tps = static_cast<double>(p.streamed_bytes) / kBytesPerToken / took;
        p.last_kind = SpeedKind::Estimated;
      }
    }
  }
  // The calls of the step run now; the next request goes out after them.
  p.request_at = now;
  forget_live(p);
}

void pace_turn_end(StreamPace& p) {
  p.request_at.reset();
  forget_live(p);
}

double live_tps(const StreamPace& p) {
  return p.live_tps;
}

std::optional<std::chrono::nanoseconds> mean_ttft(const StreamPace& p) {
  if (p.ttft_count == 0) return std::nullopt;
  return p.ttft_sum / static_cast<std::int64_t>(p.ttft_count);
}

}  // namespace vx::tui
