// The peers' file work against the bare system calls it needs: delivering one
// letter (goal: within 2x of making its directories, writing the file and
// renaming it into the box), and listing 100 live records (goal: within 1.5x
// of reading the 100 files and each process's /proc entry).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/peer/letters.h"
#include "core/peer/record.h"
#include "core/peer/state.h"

namespace fs = std::filesystem;
using namespace vx::core;

namespace {

struct Root {
  fs::path dir;
  Root() {
    char tmpl[] = "/tmp/vx-peers-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    fs::create_directories(dir / "live");
  }
  ~Root() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

PeerRecord record_of(const std::string& sid, const std::string& name) {
  PeerRecord r;
  r.sid = sid;
  r.name = name;
  r.pid = static_cast<uint32_t>(::getpid());
  r.start = process_start_us(::getpid());
  r.cwd = r.root = "/src/project/with/a/path";
  r.branch = "main";
  r.model = "claude-x";
  r.doing = "working on the benchmark";
  return r;
}

// The box fills up as letters arrive: emptied now and then, outside the clock.
void empty_box(benchmark::State& state, const fs::path& box, int64_t& sent) {
  if (++sent % 100 != 0) return;
  state.PauseTiming();
  std::error_code ec;
  fs::remove_all(box / "new", ec);
  fs::create_directories(box / "new");
  state.ResumeTiming();
}

void BM_SendLetter(benchmark::State& state) {
  Root root;
  PeersState s;
  s.peers_root = root.dir;
  s.sid = "bench-me";
  s.record = record_of("bench-me", "me");
  s.registered = true;
  const LetterRecipient to{"bench-you", "you", record_of("bench-you", "you")};
  const std::string text(400, 'x');
  int64_t sent = 0;
  for (auto _ : state) {
    s.sent_log.clear();  // the ten-minute limit is not what is measured
    auto r = s.send_letter(to, text, "");
    benchmark::DoNotOptimize(r);
    empty_box(state, s.box_dir("bench-you"), sent);
  }
}
BENCHMARK(BM_SendLetter);

// What delivering a letter cannot do without: count the box, make its three
// directories, create, write and close the file, rename it into `new`.
void BM_LetterSyscalls(benchmark::State& state) {
  Root root;
  const fs::path box = root.dir / "box" / "bench-you";
  fs::create_directories(box / "new");
  Letter l;
  l.from = "me";
  l.sid = "bench-me";
  l.to = "bench-you";
  l.text = std::string(400, 'x');
  const std::string tmp_dir = (box / "tmp").string(), new_dir = (box / "new").string();
  const std::string cur_dir = (box / "cur").string();
  int64_t sent = 0;
  uint32_t n = 0;
  for (auto _ : state) {
    if (DIR* d = ::opendir(new_dir.c_str())) {
      while (::readdir(d) != nullptr) {
      }
      ::closedir(d);
    }
    for (const std::string* dir : {&tmp_dir, &new_dir, &cur_dir}) (void)::mkdir(dir->c_str(), 0700);
    l.id = letter_id("bench-me", 1, ++n, 0, 1);
    const std::string json = letter_json(l);
    const std::string tmp = tmp_dir + "/" + l.id;
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    benchmark::DoNotOptimize(::write(fd, json.data(), json.size()));
    ::close(fd);
    ::rename(tmp.c_str(), (new_dir + "/" + l.id).c_str());
    empty_box(state, box, sent);
  }
}
BENCHMARK(BM_LetterSyscalls);

void hundred_records(const fs::path& root) {
  for (int i = 0; i < 100; ++i) {
    const std::string sid = "bench-" + std::to_string(i);
    (void)write_live_record(root, sid, record_of(sid, "peer-" + std::to_string(i)), "tmp");
  }
}

void BM_ListHundredRecords(benchmark::State& state) {
  Root root;
  hundred_records(root.dir);
  for (auto _ : state) {
    auto list = list_local_records(root.dir, "bench-me");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ListHundredRecords);

// The floor: list `live`, read each file whole, and each process's stat.
void BM_ReadHundredRecordsAndProc(benchmark::State& state) {
  Root root;
  hundred_records(root.dir);
  const std::string live = (root.dir / "live").string();
  const std::string proc = "/proc/" + std::to_string(::getpid()) + "/stat";
  char buf[8192];
  for (auto _ : state) {
    DIR* d = ::opendir(live.c_str());
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const int fd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_CLOEXEC);
      benchmark::DoNotOptimize(::read(fd, buf, sizeof buf));
      ::close(fd);
      const int pfd = ::open(proc.c_str(), O_RDONLY | O_CLOEXEC);
      benchmark::DoNotOptimize(::read(pfd, buf, sizeof buf));
      ::close(pfd);
    }
    ::closedir(d);
  }
}
BENCHMARK(BM_ReadHundredRecordsAndProc);

}  // namespace
