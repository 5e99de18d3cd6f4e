// Head and tail capture with a spill file.
#include "tools/shell/capture.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/text/utf8.h"

namespace vx::tools {

void append_stream_chunk(StreamCapture& c, std::string_view chunk) {
  if (c.job) {
    append_job_output(*c.job, chunk);
    return;
  }
  c.total += chunk.size();
  c.line_feeds += static_cast<uint64_t>(std::count(chunk.begin(), chunk.end(), '\n'));
  if (!chunk.empty()) c.last = chunk.back();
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
    const size_t drop = t + r - c.cap;  // at least 1, at most t
    c.before_tail = c.tail.at(drop - 1);
    c.tail.drop_front(drop);
    c.truncated = true;
    c.tail.push(chunk);
  } else {
    if (r > c.cap) {
      c.before_tail = chunk[r - c.cap - 1];
    } else if (t > 0) {
      c.before_tail = c.tail.at(t - 1);
    }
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

namespace {

// Output that is not text: a NUL byte early on, or many bytes that are no UTF-8. Shown as
// text it would reach the model as a run of replacement characters.
bool looks_binary(std::string_view head) {
  if (std::memchr(head.data(), 0, std::min<size_t>(head.size(), 8192)) != nullptr) return true;
  size_t invalid = 0;
  for (std::string_view rest = head; !rest.empty();) {
    rest.remove_prefix(platform::utf8_valid_prefix(rest));
    if (rest.empty()) break;
    const size_t bad = std::min(platform::utf8_invalid_run(rest), rest.size());
    invalid += bad;
    rest.remove_prefix(bad);
  }
  // A character cut at the head's end is no sign of binary output.
  return invalid > 3 && invalid * 8 > head.size();
}

// REQUIRES: c.mu held.
std::string binary_note(const StreamCapture& c) {
  std::string where;
  if (c.spill && c.spill->written > 0) {
    where = c.spill->written == c.total
                ? fmt::format("; all of it is in {}", c.spill->path)
                : fmt::format("; the first {} of it are in {}", byte_size_text(c.spill->written),
                              c.spill->path);
  } else {
    where = "; send it to a file, or look at its bytes through od -c | head";
  }
  return fmt::format("(binary output, {}: not shown as text{})\n", byte_size_text(c.total), where);
}

size_t cell_length(std::string_view s, size_t i) {
  const size_t valid = platform::utf8_valid_prefix(s.substr(i, std::min<size_t>(4, s.size() - i)));
  const auto b = static_cast<unsigned char>(s[i]);
  const size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  return valid >= len ? len : 1;
}

uint64_t line_count(std::string_view text) {
  const auto feeds = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

}  // namespace

std::string collapse_carriage_returns(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::vector<std::string_view> cells;
  for (size_t at = 0;;) {
    const size_t lf = text.find('\n', at);
    const std::string_view line =
        text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    if (line.find('\r') == std::string_view::npos) {
      out.append(line);
    } else {
      cells.clear();
      size_t pos = 0;
      for (size_t i = 0; i < line.size();) {
        if (line[i] == '\r') {
          pos = 0;
          ++i;
          continue;
        }
        const size_t len = cell_length(line, i);
        const std::string_view cell = line.substr(i, len);
        i += len;
        if (pos < cells.size()) {
          cells[pos] = cell;
        } else {
          cells.push_back(cell);
        }
        ++pos;
      }
      for (std::string_view cell : cells) out.append(cell);
    }
    if (lf == std::string_view::npos) break;
    out.push_back('\n');
    at = lf + 1;
  }
  return out;
}

StreamText stream_text(StreamCapture& c) {
  std::lock_guard lock(c.mu);
  StreamText out;
  if (looks_binary(c.head)) {
    out.text = binary_note(c);
    out.truncated = c.truncated;
    return out;
  }
  if (!c.truncated) {
    out.text = platform::utf8_lossy(c.head);
    out.text += platform::utf8_lossy(c.tail.copy());
  } else {
    // The cut goes back to the head's last line break and on past the tail's first, so that
    // the note stands on a line of its own between whole lines; the whole stream is in the
    // spill file. Where that would give up more than half of the head or the tail (a line
    // longer than that), the part is kept as it is.
    std::string_view head = c.head;
    if (const size_t nl = head.rfind('\n'); nl != std::string_view::npos && nl >= head.size() / 2)
      head = head.substr(0, nl + 1);
    std::string tail = c.tail.copy();
    if (c.before_tail != '\n')
      if (const size_t nl = tail.find('\n'); nl != std::string::npos && nl < tail.size() / 2)
        tail.erase(0, nl + 1);
    out.text = platform::utf8_lossy(head);
    std::string note =
        c.spill ? truncation_note(*c.spill) : std::string("\n… output truncated …\n");
    if (out.text.empty() || out.text.back() == '\n') note.erase(0, 1);
    out.text += note;
    out.text += platform::utf8_lossy(tail);
  }
  if (out.text.find('\x1b') != std::string::npos) out.text = strip_escapes(out.text);
  if (out.text.find('\r') != std::string::npos) out.text = collapse_carriage_returns(out.text);
  out.truncated = c.truncated;
  if (c.truncated) {
    const uint64_t whole = c.line_feeds + (c.total > 0 && c.last != '\n' ? 1 : 0);
    const uint64_t shown = line_count(out.text);
    out.lines_left_out = whole > shown ? whole - shown : 0;
  }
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
