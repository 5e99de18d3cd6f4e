// The incremental reader of server-sent events: body bytes go in, in pieces of
// any size, and complete events come out one at a time as views into the
// parser, without a copy for events of one data line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vx::ai {

inline constexpr size_t kSseLimit = 16 * 1024 * 1024;

// One event: the name ("message" without an event line) and the data lines
// joined by LF. Both views are valid until the next push or next event.
struct SseEvent {
  std::string_view name;
  std::string_view data;
};

// Lines end at LF (a CR before it is dropped); only "data" and "event" fields
// are used; an event is dispatched at a blank line once any field was seen.
// A line that is no field of the format at all (a name other than data,
// event, id and retry: a JSON body, a page of HTML) is kept, the first of an
// answer, so that a reader can say what came instead of events. Owned by one
// thread. After an overflow it takes no more input until it is reset.
// Leads a stray line handed on to a reader of events: the record separator,
// which no event's JSON begins with, so the line is never read as an event
// even where it is a JSON object (a whole answer sent without streaming).
inline constexpr char kStrayLineMark = '\x1e';

class SseParser {
 public:
  SseParser() { buffer_.reserve(16384); }

  // Back to the state of a fresh parser, keeping the buffer's capacity: an
  // answer never inherits the unfinished event of the one before it.
  void reset();
  // Ignored once overflowed; a push that would make the parser hold more than
  // 16 MiB sets the overflowed flag and is dropped.
  void push(std::string_view piece);
  std::optional<SseEvent> next_event();
  // The body is complete (call it once next_event gives none): a last line without its
  // line feed is taken as a whole line, so that a body reads the same with or without a
  // final line break. Events and the stray line are then taken as after a push.
  void finish();
  bool overflowed() const { return overflowed_; }
  // The first line since the reset that is no field of the format, cut at
  // 200 bytes and marked with kStrayLineMark before it; handed out once.
  std::optional<std::string> take_stray_line();

 private:
  struct Span {
    size_t begin = 0, end = 0;
  };
  std::string buffer_;
  size_t consumed_ = 0;    // prefix of dispatched events, dropped at the next push
  size_t line_start_ = 0;  // next line to examine
  size_t scan_from_ = 0;   // where the LF search resumes
  std::optional<Span> event_name_;
  std::optional<Span> first_data_;
  std::string joined_;  // data of the current event from its second data line on
  bool joined_in_use_ = false;
  bool has_field_ = false;
  bool overflowed_ = false;
  std::optional<std::string> stray_;
  bool stray_seen_ = false;
};

inline SseParser sse_new() {
  return SseParser();
}
inline void sse_push(SseParser& p, std::string_view piece) {
  p.push(piece);
}
inline std::optional<SseEvent> sse_next_event(SseParser& p) {
  return p.next_event();
}

// "an SSE event exceeds 16 MiB".
std::string sse_overflow_text();

}  // namespace vx::ai
