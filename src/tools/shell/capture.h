// Captured output of one stream of a shell command: the head and the tail
// within a fixed size, the whole stream in a spill file once bytes would be
// dropped, and the switch to feeding a background job while the command runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "tools/shell/byte_ring.h"
#include "tools/shell/jobs.h"
#include "tools/shell/spill.h"

namespace vx::tools {

// Shared between its reader thread and the run; every field under `mu`.
struct StreamCapture {
  StreamCapture(std::string name_, size_t cap_) : tail(cap_), name(std::move(name_)), cap(cap_) {}
  std::mutex mu;
  int pipe_fd = -1;  // the read end while its reader still owns it
  std::string head;
  ByteRing tail;
  std::optional<SpillFile> spill;
  std::string name;  // "out" or "err"
  size_t cap;
  std::optional<JobHandle> job;
  uint64_t total = 0;  // bytes the stream carried before a job took it
  // Line feeds among those bytes and the last of them: a cut output's lines are counted
  // whole, as they stream through, where its text holds only the head and the tail.
  uint64_t line_feeds = 0;
  char last = '\n';
  // The byte just before the tail once bytes were dropped: whether the tail starts a line.
  char before_tail = '\n';
  bool truncated = false;
  bool spill_tried = false;
  bool ended = false;
};
using StreamCapturePtr = std::shared_ptr<StreamCapture>;

// Adds one chunk; the caller holds the capture's lock.
void append_stream_chunk(StreamCapture& capture, std::string_view chunk);
// The reader thread body: reads 16 KiB at a time until end of file.
void read_pipe_into_stream(StreamCapturePtr capture, platform::UniqueFd fd,
                           std::shared_ptr<std::atomic<bool>> done);
ReaderThread start_stream_reader(const StreamCapturePtr& capture, platform::UniqueFd fd);

struct StreamText {
  std::string text;
  bool truncated = false;
  // Lines of the stream the text does not hold (the cut middle, less the note's one line
  // standing for it): the text's lines and these are the lines the command printed.
  uint64_t lines_left_out = 0;
};
// Head, the note when bytes were dropped, and tail, as lenient UTF-8 without
// terminal escapes, each line as a terminal would leave it after its carriage returns.
// A cut falls between lines where the head or the tail holds a line break, so that no line
// shows broken in two at the note.
// A stream whose head is binary is named as such with its size and its spill file instead.
// Takes the capture's lock.
StreamText stream_text(StreamCapture& capture);

// Each line as a terminal shows it once its carriage returns have moved the cursor back:
// what a later piece writes over stays, the rest of the longer earlier piece shows after it.
std::string collapse_carriage_returns(std::string_view text);

// From now on the capture feeds the job and nothing else. Takes the
// capture's lock, then the table's.
void attach_stream_to_job(StreamCapture& capture, const JobHandle& handle);

}  // namespace vx::tools
