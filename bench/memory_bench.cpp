// The memory against the programs it stands beside: `vexmoor memory list` of 500 facts against
// `jq -c .` over the same file (goal: at most twice jq's time), the English stemmer against
// `stemwords` over the system's word list (goal: at least half its words a second), and one
// recall of 1,000 facts for a message of 64 words (goal: under 1 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory/recall.h"
#include "platform/files.h"
#include "tools/books/text/stem.h"

namespace {

namespace fs = std::filesystem;
namespace mem = vx::core::memory;

constexpr const char* kWords = "/usr/share/dict/words";

// A private home whose project (the home itself) holds 500 facts.
struct Home {
  fs::path root = fs::temp_directory_path() / ("vx-memory-bench-" + std::to_string(::getpid()));
  fs::path file;
  Home() {
    fs::create_directories(root / "data" / "vexmoor");
    file = vx::platform::project_memory_dir(root / "data" / "vexmoor", root.string());
    fs::create_directories(file.parent_path());
    std::ofstream out(file);
    for (int i = 0; i < 500; ++i)
      out << R"({"k":"area)" << i % 40 << ".topic" << i << R"(","r":1,"t":"fact number )" << i
          << R"( about the build, the tests and the release of the project","s":"notes/)" << i
          << R"(.md:12","at":)" << 1700000000 + i << "}\n";
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::temp_directory_path() / ("vx-memory-bench-" + std::to_string(::getpid())), ec);
    });
  }
};

const Home& home() {
  static const Home h;
  return h;
}

std::string program() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return (fs::path(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0)).parent_path() /
          "vexmoor")
      .string();
}

void BM_MemoryList500(benchmark::State& state) {
  const Home& h = home();
  const std::string cmd = "cd '" + h.root.string() + "' && HOME='" + h.root.string() +
                          "' XDG_DATA_HOME='" + (h.root / "data").string() + "' XDG_CONFIG_HOME='" +
                          (h.root / "config").string() + "' '" + program() +
                          "' memory list > /dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
}
BENCHMARK(BM_MemoryList500)->Unit(benchmark::kMillisecond);

void BM_JqCompact500(benchmark::State& state) {
  const std::string cmd = "jq -c . '" + home().file.string() + "' > /dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
}
BENCHMARK(BM_JqCompact500)->Unit(benchmark::kMillisecond);

std::vector<std::string> dictionary() {
  std::vector<std::string> words;
  std::ifstream in(kWords);
  for (std::string w; std::getline(in, w);)
    if (!w.empty() && w.find('\'') == std::string::npos) words.push_back(w);
  return words;
}

void BM_StemEnglish(benchmark::State& state) {
  static const std::vector<std::string> words = dictionary();
  for (auto _ : state)
    for (const auto& w : words) benchmark::DoNotOptimize(vx::tools::books::stem_english(w));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * words.size()));
}
BENCHMARK(BM_StemEnglish)->Unit(benchmark::kMillisecond);

void BM_Stemwords(benchmark::State& state) {
  static const std::vector<std::string> words = dictionary();
  const fs::path list = home().root / "words";
  {
    std::ofstream out(list);
    for (const auto& w : words) out << w << '\n';
  }
  const std::string cmd = "stemwords -l english -i '" + list.string() + "' -o /dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * words.size()));
}
BENCHMARK(BM_Stemwords)->Unit(benchmark::kMillisecond);

void BM_Recall1000Facts64Words(benchmark::State& state) {
  mem::MemoryHub hub;
  for (int i = 0; i < 1000; ++i) {
    mem::MemoryRecord r;
    r.key = "area" + std::to_string(i % 50) + ".topic" + std::to_string(i);
    r.revision = 1;
    r.text = "fact " + std::to_string(i) + " about building, testing and releasing component " +
             std::to_string(i % 70) + " with care";
    r.source = "notes.md:" + std::to_string(i);
    r.at = 1700000000 + i;
    hub.stores[i % 5 == 0 ? 1 : 0].facts.push_back(mem::fact_from_record(r, i % 5 == 0 ? 1 : 0));
  }
  std::string message;
  for (int i = 0; i < 64; ++i) message += "word" + std::to_string(i * 7) + " ";
  message += "component releasing";
  for (auto _ : state) {
    auto words = mem::memory_query_words(message);
    auto matches = mem::memory_matches(hub, words);
    std::string out;
    for (std::size_t i = 0; i < matches.size() && i < 5; ++i)
      mem::format_memory_fact_line(hub, *matches[i].fact, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Recall1000Facts64Words)->Unit(benchmark::kMicrosecond);

}  // namespace
