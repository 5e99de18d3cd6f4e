// Event-stream splitting. Dropping dispatched bytes waits for the next push,
// and the LF search never re-scans bytes, so each byte is looked at once
// however the body is cut.
#include "ai/transport/sse.h"

#include <fmt/format.h>

#include <cstring>
#include <utility>

namespace vx::ai {

std::string sse_overflow_text() {
  return fmt::format("an SSE event exceeds {} MiB", kSseLimit / (1024 * 1024));
}

void SseParser::reset() {
  buffer_.clear();
  consumed_ = line_start_ = scan_from_ = 0;
  event_name_.reset();
  first_data_.reset();
  joined_.clear();
  joined_in_use_ = has_field_ = overflowed_ = false;
  stray_.reset();
  stray_seen_ = false;
}

std::optional<std::string> SseParser::take_stray_line() {
  return std::exchange(stray_, std::nullopt);
}

void SseParser::push(std::string_view piece) {
  if (overflowed_) return;
  if (consumed_ > 0) {
    buffer_.erase(0, consumed_);
    line_start_ -= consumed_;
    scan_from_ = scan_from_ > consumed_ ? scan_from_ - consumed_ : 0;
    if (event_name_) {
      event_name_->begin -= consumed_;
      event_name_->end -= consumed_;
    }
    if (first_data_) {
      first_data_->begin -= consumed_;
      first_data_->end -= consumed_;
    }
    consumed_ = 0;
  }
  if (buffer_.size() + piece.size() > kSseLimit) {
    overflowed_ = true;
    return;
  }
  buffer_.append(piece);
}

void SseParser::finish() {
  if (!overflowed_ && line_start_ < buffer_.size()) push("\n");
}

std::optional<SseEvent> SseParser::next_event() {
  for (;;) {
    size_t from = std::max(scan_from_, line_start_);
    const char* base = buffer_.data();
    const void* lf =
        from < buffer_.size() ? std::memchr(base + from, '\n', buffer_.size() - from) : nullptr;
    if (!lf) {
      scan_from_ = buffer_.size();
      return std::nullopt;
    }
    size_t lf_at = size_t(static_cast<const char*>(lf) - base);
    size_t begin = line_start_, end = lf_at;
    line_start_ = lf_at + 1;
    if (end > begin && base[end - 1] == '\r') --end;

    if (end == begin) {
      consumed_ = line_start_;
      if (!has_field_) continue;
      SseEvent ev;
      ev.name = event_name_ ? std::string_view(base + event_name_->begin,
                                               event_name_->end - event_name_->begin)
                            : std::string_view("message");
      if (joined_in_use_)
        ev.data = joined_;
      else if (first_data_)
        ev.data =
            std::string_view(base + first_data_->begin, first_data_->end - first_data_->begin);
      event_name_.reset();
      first_data_.reset();
      joined_in_use_ = false;
      has_field_ = false;
      return ev;
    }
    if (base[begin] == ':') continue;  // a comment

    std::string_view line(base + begin, end - begin);
    size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    Span value{end, end};
    if (colon != std::string_view::npos) {
      value.begin = begin + colon + 1;
      if (value.begin < end && base[value.begin] == ' ') ++value.begin;
    }
    has_field_ = true;
    if (name == "data") {
      std::string_view v(base + value.begin, value.end - value.begin);
      if (joined_in_use_) {
        joined_.push_back('\n');
        joined_.append(v);
      } else if (first_data_) {
        joined_.assign(base + first_data_->begin, first_data_->end - first_data_->begin);
        joined_.push_back('\n');
        joined_.append(v);
        joined_in_use_ = true;
      } else {
        first_data_ = value;
      }
    } else if (name == "event") {
      event_name_ = value;
    } else if (name != "id" && name != "retry" && !stray_seen_) {
      constexpr size_t kStrayKept = 200;
      stray_seen_ = true;
      stray_.emplace(1, kStrayLineMark);
      stray_->append(line.substr(0, kStrayKept));
    }
  }
}

}  // namespace vx::ai
