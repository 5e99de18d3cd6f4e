// The threads never interpret what they carry; the client does (client.cpp).
#include "mcp/stdio.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "mcp/group.h"
#include "platform/text/utf8.h"

namespace vx::mcp {
namespace {

// One read, repeated when a signal interrupted it; -1 on failure.
ssize_t read_some(int fd, char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

std::string to_text(std::string_view bytes) {
  if (platform::utf8_is_valid(bytes)) return std::string(bytes);
  return platform::utf8_lossy(bytes);
}

}  // namespace

void append_to_tail(std::string& tail, std::string_view bytes) {
  tail.append(bytes);
  if (tail.size() <= kStderrTailCut) return;
  std::string_view last = std::string_view(tail).substr(tail.size() - kStderrTailKeep);
  const size_t lf = last.find('\n');
  std::string kept(lf == std::string_view::npos ? last : last.substr(lf + 1));
  tail = std::move(kept);
}

void mcp_stdout_reader(platform::UniqueFd out, std::shared_ptr<TextChannel> incoming,
                       std::shared_ptr<StderrTail> tail) {
  std::string buf(kStdoutReadSize, '\0');
  size_t start = 0, end = 0;  // unread bytes of buf
  std::string line;
  bool eof = false;
  for (;;) {
    // Collect one line: up to and including a line feed, at most kLongestLine + 1 bytes.
    line.clear();
    bool got_lf = false;
    while (!got_lf && line.size() <= kLongestLine) {
      if (start == end) {
        if (eof) break;
        ssize_t n = read_some(out.get(), buf.data(), buf.size());
        if (n <= 0) {
          eof = true;
          break;
        }
        start = 0;
        end = static_cast<size_t>(n);
      }
      const size_t room = kLongestLine + 1 - line.size();
      const size_t avail = std::min(end - start, room);
      const void* lf = std::memchr(buf.data() + start, '\n', avail);
      const size_t take =
          lf ? static_cast<size_t>(static_cast<const char*>(lf) - (buf.data() + start)) + 1 : avail;
      line.append(buf.data() + start, take);
      start += take;
      got_lf = lf != nullptr;
    }
    if (line.empty() && !got_lf) break;  // the output has ended
    if (got_lf) {
      line.pop_back();
    } else if (line.size() > kLongestLine) {
      std::lock_guard lock(tail->mu);
      append_to_tail(tail->bytes,
                     fmt::format("\na line of stdout past {} MiB\n", kLongestLine >> 20));
      break;
    }
    if (!incoming->send(to_text(line))) break;
    if (!got_lf) break;  // a last line without a line feed
  }
  out.reset();
  incoming->close();
}

void mcp_stderr_reader(platform::UniqueFd err, std::shared_ptr<EndChannel> end,
                       std::shared_ptr<StderrTail> tail) {
  char buf[kStderrReadSize];
  for (;;) {
    ssize_t n = ::read(err.get(), buf, sizeof buf);
    if (n <= 0) break;
    std::lock_guard lock(tail->mu);
    append_to_tail(tail->bytes, std::string_view(buf, static_cast<size_t>(n)));
  }
  err.reset();
  end->close();
}

void mcp_writer_thread(platform::UniqueFd in, std::shared_ptr<TextChannel> queue,
                       std::shared_ptr<LinkState> link, std::shared_ptr<EndChannel> ended) {
  while (auto line = queue->recv()) {
    std::string_view rest = *line;
    std::optional<std::string> failure;
    while (!rest.empty()) {
      const size_t chunk = std::min<size_t>(rest.size(), 2147483647u);
      ssize_t n = ::write(in.get(), rest.data(), chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = std::strerror(errno);
        break;
      }
      if (n == 0) {
        failure = "failed to write whole buffer";
        break;
      }
      rest.remove_prefix(static_cast<size_t>(n));
    }
    link->pending.fetch_sub(line->size());
    if (failure) {
      std::lock_guard lock(link->mu);
      link->failure = std::move(failure);
      break;
    }
  }
  queue->close();
  in.reset();
  if (ended) ended->close();
}

void stop_server_processes(const std::vector<std::shared_ptr<ChildRecord>>& records) {
  std::vector<platform::Child> taken;
  std::vector<std::shared_ptr<EndChannel>> writers;
  for (const auto& r : records) {
    if (!r) continue;
    std::lock_guard lock(r->mu);
    if (r->child) {
      taken.push_back(std::move(*r->child));
      if (r->writer && r->writer_ended) {
        r->writer->close();
        writers.push_back(r->writer_ended);
      }
    }
    r->child.reset();
  }
  if (taken.empty()) return;
  // A writer blocked on a server that does not read is not waited for past the
  // limit: the signals below end the server and with it the write.
  const auto drained_by = std::chrono::steady_clock::now() + kWriterDrainLimit;
  for (const auto& w : writers)
    for (auto now = std::chrono::steady_clock::now(); now < drained_by;
         now = std::chrono::steady_clock::now()) {
      auto r = w->recv_wait(drained_by - now);
      if (!r && r.error() == platform::ChannelEnd::Closed) break;
    }
  std::vector<pid_t> groups;
  for (const auto& c : taken)
    if (c.pid() > 0) groups.push_back(c.pid());
  for (pid_t g : groups) ::kill(-g, SIGTERM);
  // The leaders stay unreaped until every group is settled: a reaped leader's
  // id could be handed to a new process that the SIGKILL below would then hit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (!groups.empty()) {
    const std::vector<pid_t> alive = platform::groups_alive(groups);
    if (alive.empty()) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      for (pid_t g : alive) ::kill(-g, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto& c : taken) {
    (void)c.wait();
    if (c.pid() >= 0) unregister_child_group(c.pid());
    c.stdin_pipe().reset();
    c.stdout_pipe().reset();
    c.stderr_pipe().reset();
  }
}

}  // namespace vx::mcp
