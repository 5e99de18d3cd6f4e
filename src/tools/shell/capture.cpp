// Head and tail capture with a spill file.
#include "tools/shell/capture.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/text/utf8.h"

namespace vx::tools {

void append_stream_chunk(StreamCapture& c, std::string_view chunk) {
  if (c.job) {
    append_job_output(*c.job, chunk);
    return;
  }
  if (c.spill) write_spill(*c.spill, chunk);
  if (c.head.size() < c.cap) {
    size_t take = std::min(c.cap - c.head.size(), chunk.size());
    c.head.append(chunk.substr(0, take));
    chunk.remove_prefix(take);
    if (chunk.empty()) return;
  }
  size_t t = c.tail.size(), r = chunk.size();
  if (t + r <= c.cap) {
    c.tail.push(chunk);
    return;
  }
  if (!c.spill && !c.spill_tried) {
    c.spill_tried = true;
    c.spill = open_spill_file(c.name);
    if (c.spill) {
      // The file starts with everything seen so far, so it holds the whole stream.
      write_spill(*c.spill, c.head);
      write_spill(*c.spill, c.tail.copy());
      write_spill(*c.spill, chunk);
    }
  }
  if (r < c.cap) {
    c.tail.drop_front(t + r - c.cap);
    c.truncated = true;
    c.tail.push(chunk);
  } else {
    if (t > 0 || r > c.cap) c.truncated = true;
    c.tail.clear();
    c.tail.push(chunk.substr(r - c.cap));
  }
}

void read_pipe_into_stream(StreamCapturePtr capture, platform::UniqueFd fd,
                           std::shared_ptr<std::atomic<bool>> done) {
  read_pipe_chunks(fd.get(), [&](std::string_view chunk) {
    std::lock_guard lock(capture->mu);
    append_stream_chunk(*capture, chunk);
  });
  {
    std::lock_guard lock(capture->mu);
    capture->ended = true;
    capture->pipe_fd = -1;
    if (capture->job) {
      std::lock_guard tlock(capture->job->table->mu);
      for (auto& j : capture->job->table->jobs)
        if (j.id == capture->job->id) std::erase(j.open_pipes, fd.get());
      fd.reset();
    } else {
      fd.reset();
    }
  }
  done->store(true);
}

ReaderThread start_stream_reader(const StreamCapturePtr& capture, platform::UniqueFd fd) {
  {
    std::lock_guard lock(capture->mu);
    capture->pipe_fd = fd.get();
  }
  ReaderThread reader;
  reader.thread = std::thread(read_pipe_into_stream, capture, std::move(fd), reader.done);
  return reader;
}

StreamText stream_text(StreamCapture& c) {
  std::lock_guard lock(c.mu);
  StreamText out;
  out.text = platform::utf8_lossy(c.head);
  if (c.truncated) {
    out.text += c.spill ? truncation_note(*c.spill) : std::string("\n… output truncated …\n");
  }
  out.text += platform::utf8_lossy(c.tail.copy());
  if (out.text.find('\x1b') != std::string::npos) out.text = strip_escapes(out.text);
  out.truncated = c.truncated;
  return out;
}

void attach_stream_to_job(StreamCapture& c, const JobHandle& handle) {
  std::lock_guard lock(c.mu);
  if (!c.ended && c.pipe_fd >= 0) {
    std::lock_guard tlock(handle.table->mu);
    for (auto& j : handle.table->jobs)
      if (j.id == handle.id) j.open_pipes.push_back(c.pipe_fd);
  }
  c.job = handle;
}

}  // namespace vx::tools
