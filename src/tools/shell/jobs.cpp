// The job table. Lock order: a capture's lock, then the table's; signals and
// sleeps happen with no lock held.
#include "tools/shell/jobs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/text/strings.h"
#include "platform/text/utf8.h"
#include "tools/shell/spill.h"

namespace vx::tools {
namespace {

using namespace std::chrono_literals;

Job* find_job(JobTable& t, uint32_t id) {
  for (auto& j : t.jobs)
    if (j.id == id) return &j;
  return nullptr;
}

JobSnapshot snapshot_of(const Job& j) {
  return static_cast<const JobSnapshot&>(j);
}

platform::MonoTime now() {
  return platform::system_clock().mono_now();
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

void wait_readers(std::vector<ReaderThread>& readers) {
  auto until = std::chrono::steady_clock::now() + 200ms;
  for (;;) {
    bool all = std::all_of(readers.begin(), readers.end(),
                           [](const ReaderThread& r) { return r.done->load(); });
    if (all || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(1ms);
  }
  for (auto& r : readers) {
    if (!r.thread.joinable()) continue;
    if (r.done->load()) {
      r.thread.join();
    } else {
      r.thread.detach();
    }
  }
}

}  // namespace

void announce_job_change(JobTable& table) {
  if (table.waiters.load() != 0) table.cv.notify_all();
  if (!table.changed.exchange(true) && table.notifier) table.notifier();
}

JobHandle register_job(const JobTablePtr& table, std::string command, pid_t group, uint8_t origin) {
  uint32_t id;
  std::string dir;
  {
    std::lock_guard lock(table->mu);
    id = ++table->last_id;
    if (table->log_dir_state == JobTable::LogDir::NotMade) {
      auto made = make_spill_dir("jobs");
      table->log_dir_state = made ? JobTable::LogDir::Made : JobTable::LogDir::Failed;
      if (made) table->log_dir = *made;
    }
    if (table->log_dir_state == JobTable::LogDir::Made) dir = table->log_dir;
  }
  JobHandle handle;
  handle.table = table;
  handle.id = id;
  handle.group = group;
  std::optional<std::string> log_path;
  if (!dir.empty()) {
    std::string path = fmt::format("{}/{}.log", dir, id);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      handle.log = std::make_shared<JobLogFile>();
      handle.log->fd.reset(fd);
      log_path = std::move(path);
    }
  }
  {
    std::lock_guard lock(table->mu);
    Job job;
    job.command = std::move(command);
    job.log_path = std::move(log_path);
    job.started = now();
    job.id = id;
    job.group = group;
    job.origin = origin;
    job.conversation = table->conversation;
    table->jobs.push_back(std::move(job));
  }
  announce_job_change(*table);
  return handle;
}

std::string job_log_stop_text(int reason) {
  if (reason == kJobLogBudgetSpent)
    return fmt::format("this session's output files hold {} MiB already", kSpillProcessLimit >> 20);
  if (reason == ENOSPC) return "the runtime folder is full (no space left on the device)";
  if (reason == EDQUOT) return "the disk quota is spent";
  return fmt::format("the write failed: {}", std::strerror(reason));
}

namespace {

// Writes what the log still takes of one chunk; a failed write, or the session's allowance
// for output files running out, stops the log for good, so it always holds the first part
// of the output and nothing after a hole.
void write_job_log(JobLogFile& log, std::string_view chunk, bool& partial) {
  const uint64_t c = log.written.fetch_add(chunk.size());
  partial = c + chunk.size() > kJobLogLimit;
  if (log.stop_reason.load() != 0) {
    partial = true;
    return;
  }
  if (c >= kJobLogLimit) return;
  const uint64_t n = std::min<uint64_t>(chunk.size(), kJobLogLimit - c);
  const uint64_t granted = reserve_output_budget(n);
  const std::string_view part = chunk.substr(0, static_cast<size_t>(granted));
  int failure = 0;
  uint64_t done = 0;
  while (done < part.size()) {
    ssize_t w = ::write(log.fd.get(), part.data() + done, part.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      failure = w < 0 ? errno : EIO;
      break;
    }
    done += static_cast<uint64_t>(w);
  }
  release_output_budget(granted - done);
  log.kept.fetch_add(done);
  if (failure == 0 && granted < n) failure = kJobLogBudgetSpent;
  if (failure != 0) {
    int none = 0;
    log.stop_reason.compare_exchange_strong(none, failure);
    partial = true;
    return;
  }
  if (c + chunk.size() >= kJobLogLimit)
    (void)write_all(
        log.fd.get(),
        "\n… the log stops here at 32 MiB; the job's latest output is still kept in memory\n");
}

}  // namespace

void append_job_output(const JobHandle& handle, std::string_view chunk) {
  bool partial = false;
  if (handle.log) write_job_log(*handle.log, chunk, partial);
  {
    std::lock_guard lock(handle.table->mu);
    Job* job = find_job(*handle.table, handle.id);
    if (!job) return;
    if (partial) job->log_partial = true;
    if (handle.log) {
      job->log_kept = handle.log->kept.load();
      job->log_stop_reason = handle.log->stop_reason.load();
    }
    job->total += chunk.size();
    job->ring.push(chunk);
  }
  announce_job_change(*handle.table);
}

void read_pipe_chunks(int fd, const std::function<void(std::string_view)>& sink) {
  std::string buf(16384, '\0');
  for (;;) {
    ssize_t r = ::read(fd, buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    sink(std::string_view(buf.data(), static_cast<size_t>(r)));
  }
}

void read_job_pipe(JobHandle handle, platform::UniqueFd fd,
                   std::shared_ptr<std::atomic<bool>> done) {
  read_pipe_chunks(fd.get(), [&](std::string_view chunk) { append_job_output(handle, chunk); });
  {
    std::lock_guard lock(handle.table->mu);
    if (Job* job = find_job(*handle.table, handle.id)) std::erase(job->open_pipes, fd.get());
    fd.reset();
  }
  done->store(true);
}

ReaderThread start_job_pipe_reader(const JobHandle& handle, platform::UniqueFd fd) {
  {
    std::lock_guard lock(handle.table->mu);
    if (Job* job = find_job(*handle.table, handle.id)) job->open_pipes.push_back(fd.get());
  }
  ReaderThread reader;
  reader.thread = std::thread(read_job_pipe, handle, std::move(fd), reader.done);
  return reader;
}

void start_job_waiter(const JobTablePtr& table, JobHandle handle,
                      std::optional<platform::Child> child, std::vector<ReaderThread> readers) {
  std::thread([table, handle = std::move(handle), child = std::move(child),
               readers = std::move(readers)]() mutable {
    bool known = false;
    uint32_t code = 0;
    if (child) {
      auto st = child->wait();
      if (st && platform::exited_normally(*st)) {
        known = true;
        code = static_cast<uint32_t>(platform::exit_code(*st));
      }
      child.reset();
    }
    // A job lives as long as its process group, not only as long as its shell.
    if (handle.group > 0) {
      while (platform::group_alive(handle.group) && job_is_running(*table, handle.id))
        std::this_thread::sleep_for(250ms);
    }
    wait_readers(readers);
    mark_job_ended(*table, handle.id, known, code);
  }).detach();
}

bool job_is_running(JobTable& table, uint32_t id) {
  std::lock_guard lock(table.mu);
  Job* job = find_job(table, id);
  return job && !job->ended;
}

void mark_job_ended(JobTable& table, uint32_t id, bool code_known, uint32_t code) {
  {
    std::lock_guard lock(table.mu);
    Job* job = find_job(table, id);
    if (!job || job->ended) return;
    job->ended = now();
    job->exit_code_known = code_known;
    job->exit_code = code;
  }
  announce_job_change(table);
}

std::optional<JobSnapshot> job_snapshot(JobTable& table, uint32_t id) {
  std::lock_guard lock(table.mu);
  Job* job = find_job(table, id);
  if (!job) return std::nullopt;
  return snapshot_of(*job);
}

namespace {

// Under the table's lock: the kept bytes from `from` to the end.
void copy_kept_output(const Job& job, uint64_t from, uint64_t cap, NewJobOutput& out) {
  uint64_t t = job.total, r = job.ring.size();
  uint64_t s = std::max(std::min(from, t), t - r);
  if (t - s > cap) s = t - cap;
  out.bytes = job.ring.copy(static_cast<size_t>(r - (t - s)));
  out.skipped = s - std::min(from, t);
}

}  // namespace

std::optional<NewJobOutput> peek_job_output(JobTable& table, uint32_t id, uint64_t from,
                                            uint64_t cap) {
  NewJobOutput out;
  std::lock_guard lock(table.mu);
  Job* job = find_job(table, id);
  if (!job) return std::nullopt;
  copy_kept_output(*job, from, cap, out);
  out.snapshot = snapshot_of(*job);
  return out;
}

std::optional<NewJobOutput> read_new_job_output(JobTable& table, uint32_t id, uint64_t cap) {
  NewJobOutput out;
  bool announce = false;
  {
    std::lock_guard lock(table.mu);
    Job* job = find_job(table, id);
    if (!job) return std::nullopt;
    copy_kept_output(*job, job->read_pos, cap, out);
    job->read_pos = job->total;
    if (job->ended && !job->end_seen) {
      job->end_seen = now();
      announce = true;
    }
    out.snapshot = snapshot_of(*job);
  }
  if (announce) announce_job_change(table);
  return out;
}

std::optional<std::string> read_job_log(const std::string& path, uint64_t from, uint64_t count) {
  if (from >= kJobLogLimit || count > kJobLogLimit - from) return std::nullopt;
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string out(static_cast<size_t>(count), '\0');
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n =
        ::pread(fd.get(), out.data() + got, out.size() - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  return out;
}

std::string job_latest_line(JobTable& table, uint32_t id) {
  std::string tail;
  {
    std::lock_guard lock(table.mu);
    Job* job = find_job(table, id);
    if (!job) return {};
    size_t n = job->ring.size();
    tail = job->ring.copy(n > 4096 ? n - 4096 : 0);
  }
  size_t skip = 0;
  while (skip < 3 && skip < tail.size() && (static_cast<unsigned char>(tail[skip]) & 0xC0) == 0x80)
    ++skip;
  tail.erase(0, skip);
  // Invalid runs become '?' one for one.
  std::string clean;
  clean.reserve(tail.size());
  for (std::string_view rest(tail); !rest.empty();) {
    size_t ok = platform::utf8_valid_prefix(rest);
    clean.append(rest.substr(0, ok));
    rest.remove_prefix(ok);
    if (rest.empty()) break;
    size_t bad = platform::utf8_invalid_run(rest);
    clean.append(bad, '?');
    rest.remove_prefix(bad);
  }
  std::string_view all(clean);
  std::string_view found;
  size_t end = all.size();
  bool have = false;
  while (!have) {
    size_t nl = end == 0 ? std::string_view::npos : all.rfind('\n', end - 1);
    size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = all.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t pe = line.size();
    for (;;) {
      size_t cr = pe == 0 ? std::string_view::npos : line.rfind('\r', pe - 1);
      size_t ps = cr == std::string_view::npos ? 0 : cr + 1;
      std::string_view piece = line.substr(ps, pe - ps);
      if (!platform::is_space(piece)) {
        found = piece;
        have = true;
        break;
      }
      if (cr == std::string_view::npos) break;
      pe = cr;
    }
    if (nl == std::string_view::npos) break;
    end = nl;
  }
  if (!have) return {};
  found = platform::trim_spaces(found);
  if (found.size() > 512) {
    size_t cut = 512;
    while (cut > 0 && (static_cast<unsigned char>(found[cut]) & 0xC0) == 0x80) --cut;
    found = found.substr(0, cut);
  }
  return strip_escapes(found);
}

bool job_was_removed(JobTable& table, uint32_t id) {
  std::lock_guard lock(table.mu);
  return std::find(table.removed.begin(), table.removed.end(), id) != table.removed.end();
}

bool remove_ended_job(JobTable& table, uint32_t id) {
  std::optional<std::string> log;
  uint64_t kept = 0;
  {
    std::lock_guard lock(table.mu);
    auto it = std::find_if(table.jobs.begin(), table.jobs.end(),
                           [&](const Job& j) { return j.id == id; });
    if (it == table.jobs.end() || !it->ended) return false;
    log = it->log_path;
    kept = it->log_kept;
    table.jobs.erase(it);
    table.removed.push_back(id);
  }
  // The log's bytes go back to the session's allowance for output files.
  if (log && ::unlink(log->c_str()) == 0) release_output_budget(kept);
  announce_job_change(table);
  return true;
}

std::vector<uint32_t> job_ids(JobTable& table) {
  std::lock_guard lock(table.mu);
  std::vector<uint32_t> ids;
  for (const auto& j : table.jobs) ids.push_back(j.id);
  return ids;
}

std::optional<JobSnapshot> stop_job(JobTable& table, uint32_t id) {
  pid_t group;
  {
    std::lock_guard lock(table.mu);
    Job* job = find_job(table, id);
    if (!job) return std::nullopt;
    if (job->ended) return snapshot_of(*job);
    job->stopped = true;
    group = job->group;
  }
  platform::stop_process_groups({group});
  if (group <= 0 || !platform::group_alive(group)) mark_job_ended(table, id, false, 0);
  return job_snapshot(table, id);
}

void spawn_job_worker(const JobTablePtr& table, uint32_t id) {
  std::thread([table, id] { (void)stop_job(*table, id); }).detach();
}

void stop_running_jobs_apart(const JobTablePtr& table) {
  std::vector<uint32_t> running;
  {
    std::lock_guard lock(table->mu);
    for (Job& j : table->jobs) {
      if (j.ended) continue;
      j.stopped = true;
      running.push_back(j.id);
    }
  }
  for (uint32_t id : running) spawn_job_worker(table, id);
}

void begin_job_conversation(JobTable& table) {
  std::lock_guard lock(table.mu);
  ++table.conversation;
  for (Job& j : table.jobs)
    if (!j.ended && !j.stopped) j.conversation = table.conversation;
}

bool job_of_this_conversation(const JobTable& table, const JobSnapshot& job) {
  return job.conversation == table.conversation;
}

void stop_all_jobs(JobTable& table) {
  std::vector<std::pair<uint32_t, pid_t>> running;
  {
    std::lock_guard lock(table.mu);
    for (auto& j : table.jobs) {
      if (j.ended) continue;
      j.stopped = true;
      running.emplace_back(j.id, j.group);
    }
  }
  std::vector<pid_t> groups;
  for (auto& [id, g] : running) groups.push_back(g);
  if (!groups.empty()) platform::stop_process_groups(groups);
  for (auto& [id, g] : running)
    if (g <= 0 || !platform::group_alive(g)) mark_job_ended(table, id, false, 0);
  std::vector<std::pair<std::string, uint64_t>> logs;
  std::string dir;
  {
    std::lock_guard lock(table.mu);
    for (auto& j : table.jobs)
      if (j.log_path) {
        logs.emplace_back(*j.log_path, j.log_kept);
        j.log_kept = 0;  // given back once, however often the table is emptied
      }
    if (table.log_dir_state == JobTable::LogDir::Made) dir = table.log_dir;
  }
  for (const auto& [path, kept] : logs)
    if (::unlink(path.c_str()) == 0) release_output_budget(kept);
  if (!dir.empty()) ::rmdir(dir.c_str());
}

std::vector<HandoffJob> running_jobs_for_handoff(JobTable& table) {
  std::vector<HandoffJob> out;
  std::lock_guard lock(table.mu);
  for (const auto& j : table.jobs) {
    if (j.ended) continue;
    HandoffJob h;
    h.command = j.command;
    h.log_path = j.log_path;
    for (int fd : j.open_pipes) {
      int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (dup >= 0) h.fds.push_back(dup);
    }
    h.total = j.total;
    h.read_pos = j.read_pos;
    h.id = j.id;
    h.group = j.group;
    h.origin = j.origin;
    out.push_back(std::move(h));
  }
  return out;
}

JobHandle recreate_job(const JobTablePtr& table, const HandoffJob& h) {
  JobHandle handle;
  handle.table = table;
  handle.id = h.id;
  handle.group = h.group;
  if (h.log_path) {
    int fd = ::open(h.log_path->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
      handle.log = std::make_shared<JobLogFile>();
      handle.log->fd.reset(fd);
      struct stat st;
      if (::fstat(fd, &st) == 0) handle.log->written = static_cast<uint64_t>(st.st_size);
    }
  }
  {
    std::lock_guard lock(table->mu);
    table->last_id = std::max(table->last_id, h.id);
    if (table->log_dir_state == JobTable::LogDir::NotMade && h.log_path) {
      size_t slash = h.log_path->find_last_of('/');
      if (slash != std::string::npos) {
        table->log_dir = h.log_path->substr(0, slash);
        table->log_dir_state = JobTable::LogDir::Made;
      }
    }
    Job job;
    job.command = h.command;
    job.log_path = h.log_path;
    job.started = now();
    job.total = h.total;
    job.read_pos = std::min(h.read_pos, h.total);
    job.id = h.id;
    job.group = h.group;
    job.origin = h.origin;
    job.conversation = table->conversation;
    table->jobs.push_back(std::move(job));
  }
  announce_job_change(*table);
  return handle;
}

std::optional<ReaderThread> reattach_job_pipe(const JobHandle& handle, const std::vector<int>& fds,
                                              size_t& next) {
  while (next < fds.size()) {
    int fd = fds[next++];
    if (fd < 3) continue;
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC)) continue;
    struct stat st;
    if (::fstat(fd, &st) < 0 || !S_ISFIFO(st.st_mode)) continue;
    ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    return start_job_pipe_reader(handle, platform::UniqueFd(fd));
  }
  return std::nullopt;
}

void start_adopted_job_waiter(const JobTablePtr& table, const JobHandle& handle,
                              std::vector<ReaderThread> readers) {
  // The leader is still this process's child: the process id survived the
  // exec. A group whose leader already ended is followed by the group alone.
  std::optional<platform::Child> leader;
  if (handle.group > 0 && is_own_child_group(handle.group))
    leader = platform::Child::adopt(handle.group);
  start_job_waiter(table, handle, std::move(leader), std::move(readers));
}

void adopt_restart_jobs(const std::vector<pid_t>& groups, const std::vector<int>& fds) {
  for (int fd : fds) {
    struct stat st;
    if (fd >= 3 && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) ::close(fd);
  }
  if (groups.empty()) return;
  std::thread([groups] {
    platform::stop_process_groups(groups);
    for (pid_t g : groups) {
      int st;
      if (g > 0) ::waitpid(g, &st, WNOHANG);
    }
  }).detach();
}

}  // namespace vx::tools
