// Session store hot paths: resuming a 200 MB log through its index, appending
// records, rebuilding an index against a plain read of the same file, and a
// catalogue refresh over 1000 sessions.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/session/catalog.h"
#include "core/session/load.h"
#include "core/session/log.h"
#include "core/session/recorder.h"
#include "core/session/repair.h"
#include "core/session/tree.h"

namespace fs = std::filesystem;
using namespace vx::core::session;

namespace {

// Bytes this process has read through read-like calls (/proc/self/io rchar).
uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

struct Scratch {
  fs::path dir;
  Scratch() {
    char tmpl[] = "/tmp/vx-session-bench-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

vx::ai::Message text_message(vx::ai::Role role, size_t bytes, uint32_t n) {
  vx::ai::Message m;
  m.role = role;
  std::string t = "message " + std::to_string(n) + " ";
  t.resize(bytes, 'x');
  m.items.push_back(vx::ai::ContentItem::make_text(std::move(t)));
  return m;
}

// A 200 MB log of a long session that was summarised every 1000 records, so
// its current branch is the last stretch only.
const std::string& big_log() {
  static std::string path = [] {
    std::string p = (scratch().dir / "20260101-000000.jsonl").string();
    auto log = create_session_log(p);
    session_log_append(*log, std::nullopt, LogRecord::meta("/p", "m"));
    uint32_t n = 0;
    while (log->length < 200ull * 1024 * 1024) {
      if (n % 1000 == 999) {
        session_log_append(*log, log->head, LogRecord::summary("what came before"));
      } else {
        auto role = n % 2 ? vx::ai::Role::Assistant : vx::ai::Role::User;
        session_log_append(*log, log->head, LogRecord::of_message(text_message(role, 2000, n)));
      }
      ++n;
      if (log->pending_log.size() > (1 << 20)) (void)flush_session_log(*log);
    }
    (void)flush_session_log(*log);
    return p;
  }();
  return path;
}

void BM_Resume200MB(benchmark::State& state) {
  const std::string& path = big_log();
  uint64_t read_bytes = 0, messages = 0;
  for (auto _ : state) {
    const uint64_t before = bytes_read_so_far();
    auto opened = open_session_log_locked(path);
    SessionTree tree{path, opened->entries, opened->log.start};
    auto loaded = load_session_log(tree, *opened->log.head);
    read_bytes = bytes_read_so_far() - before;
    messages = loaded->messages.size();
    benchmark::DoNotOptimize(loaded);
  }
  struct stat st;
  ::stat(path.c_str(), &st);
  state.counters["log_MB"] = static_cast<double>(st.st_size) / 1e6;
  state.counters["read_MB"] = static_cast<double>(read_bytes) / 1e6;
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_Resume200MB)->Unit(benchmark::kMillisecond);

void BM_Append100kRecordsOf1KiB(benchmark::State& state) {
  const auto msg = text_message(vx::ai::Role::User, 1024, 0);
  const auto record = LogRecord::of_message(msg);
  uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string p = (scratch().dir / "append.jsonl").string();
    ::unlink(p.c_str());
    auto log = create_session_log(p);
    state.ResumeTiming();
    session_log_append(*log, std::nullopt, LogRecord::meta("/p", "m"));
    for (int i = 0; i < 100000; ++i) {
      session_log_append(*log, log->head, record);
      // One flush per batch of events, as a turn does.
      if (i % 16 == 15) (void)flush_session_log(*log);
    }
    (void)flush_session_log(*log);
    bytes += log->length;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Append100kRecordsOf1KiB)->Unit(benchmark::kMillisecond);

void BM_IndexRebuild200MB(benchmark::State& state) {
  const std::string& path = big_log();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  ::fstat(fd, &st);
  for (auto _ : state) {
    auto rep = repair_index_prefix(fd, static_cast<uint64_t>(st.st_size), "");
    benchmark::DoNotOptimize(rep);
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * st.st_size);
}
BENCHMARK(BM_IndexRebuild200MB)->Unit(benchmark::kMillisecond);

// The floor the rebuild is measured against: reading the same file in 1 MiB
// pieces and doing nothing with the bytes but finding the line feeds.
void BM_SequentialRead200MB(benchmark::State& state) {
  const std::string& path = big_log();
  std::string buf(1 << 20, '\0');
  int64_t total = 0;
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    size_t lines = 0;
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n <= 0) break;
      total += n;
      for (const char* p = buf.data();
           (p = static_cast<const char*>(memchr(p, '\n', buf.data() + n - p))) != nullptr; ++p)
        ++lines;
    }
    ::close(fd);
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(total);
}
BENCHMARK(BM_SequentialRead200MB)->Unit(benchmark::kMillisecond);

const std::string& thousand_sessions() {
  static std::string dir = [] {
    fs::path d = scratch().dir / "catalog-dir";
    fs::create_directories(d);
    for (int i = 0; i < 1000; ++i) {
      char name[64];
      snprintf(name, sizeof name, "20250101-%06d.jsonl", i);
      auto r = new_session_recorder((d / name).string(), "/p", "m");
      std::vector<vx::ai::Message> conv{text_message(vx::ai::Role::User, 200, i),
                                        text_message(vx::ai::Role::Assistant, 400, i)};
      (void)recorder_append(r, conv, 2);
      (void)finish_session(r);
    }
    return d.string();
  }();
  return dir;
}

// The common case: the catalogue is current, nothing is listed or summarized.
void BM_CatalogRefresh1000Warm(benchmark::State& state) {
  const std::string& dir = thousand_sessions();
  (void)refresh_catalog(dir, 51, false);
  usleep(60'000);  // let the directory age past the listing threshold
  (void)refresh_catalog(dir, 51, false);
  for (auto _ : state) benchmark::DoNotOptimize(refresh_catalog(dir, 51, false));
}
BENCHMARK(BM_CatalogRefresh1000Warm)->Unit(benchmark::kMillisecond);

// Without a catalogue: every log is summarized from its index.
void BM_CatalogRefresh1000Cold(benchmark::State& state) {
  const std::string& dir = thousand_sessions();
  for (auto _ : state) {
    state.PauseTiming();
    ::unlink((dir + "/catalog").c_str());
    state.ResumeTiming();
    benchmark::DoNotOptimize(refresh_catalog(dir, 51, false));
  }
}
BENCHMARK(BM_CatalogRefresh1000Cold)->Unit(benchmark::kMillisecond);

}  // namespace
