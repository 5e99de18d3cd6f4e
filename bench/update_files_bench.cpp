// The installer's file work beside the system's own tools on the same files: the stamp scan
// of a 64 MiB build against `cat >/dev/null` (goal: at most 3×), the SHA-256 of 256 MiB
// against `openssl dgst -sha256` (goal: at least 0.9× its speed), and a copy of the build
// followed by the byte comparison against `cp` (goal: at most 1.2×). The files live in a
// temporary directory and are read warm from the page cache, as an install reads them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/update/install.h"
#include "core/update/stamp.h"

namespace {

namespace fs = std::filesystem;

struct Files {
  fs::path dir;
  fs::path build64;  // 64 MiB, the stamp near its end
  fs::path blob256;  // 256 MiB
  Files() {
    char tmpl[] = "/tmp/vx-update-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    build64 = dir / "vexmoor";
    blob256 = dir / "blob";
    std::mt19937_64 rng(42);
    std::string chunk(1 << 20, '\0');
    auto fill = [&] {
      for (size_t i = 0; i + 8 <= chunk.size(); i += 8) {
        const uint64_t v = rng();
        chunk.replace(i, 8, reinterpret_cast<const char*>(&v), 8);
      }
    };
    {
      std::ofstream out(build64, std::ios::binary);
      for (int i = 0; i < 64; ++i) {
        fill();
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      }
      out << vx::core::stamp_marker()
          << R"({"v":"1.4.1","c":"abc1235","h":"","d":1767605400,"ch":"nightly","t":"x86_64-unknown-linux-gnu"})"
          << '\0';
    }
    {
      std::ofstream out(blob256, std::ios::binary);
      for (int i = 0; i < 256; ++i) {
        fill();
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      }
    }
  }
  ~Files() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Files& files() {
  static Files f;
  return f;
}

void run(const std::string& command, benchmark::State& state) {
  if (std::system(command.c_str()) != 0) state.SkipWithError(command.c_str());
}

void BM_StampScan64MiB(benchmark::State& state) {
  const fs::path p = files().build64;
  for (auto _ : state) {
    auto stamp = vx::core::read_build_stamp_of_file(p);
    if (!stamp || !*stamp) state.SkipWithError("no stamp found");
    benchmark::DoNotOptimize(stamp);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t(fs::file_size(p)));
}
BENCHMARK(BM_StampScan64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Cat64MiB(benchmark::State& state) {
  const std::string command = "cat '" + files().build64.string() + "' >/dev/null";
  for (auto _ : state) run(command, state);
}
BENCHMARK(BM_Cat64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256Of256MiB(benchmark::State& state) {
  const fs::path p = files().blob256;
  for (auto _ : state) benchmark::DoNotOptimize(vx::core::sha256_of_file(p));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t(fs::file_size(p)));
}
BENCHMARK(BM_Sha256Of256MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslDgst256MiB(benchmark::State& state) {
  const std::string command = "openssl dgst -sha256 '" + files().blob256.string() + "' >/dev/null";
  for (auto _ : state) run(command, state);
}
BENCHMARK(BM_OpensslDgst256MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyAndCompare64MiB(benchmark::State& state) {
  const fs::path from = files().build64, to = files().dir / "copy";
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(to, ec);
    if (vx::core::copy_executable(from, to) || !vx::core::same_content(from, to))
      state.SkipWithError("the copy failed");
  }
}
BENCHMARK(BM_CopyAndCompare64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// cp, then a flush as the installer's copy makes (fsync of the new file).
void BM_Cp64MiB(benchmark::State& state) {
  const std::string to = (files().dir / "cp-copy").string();
  const std::string command = "rm -f '" + to + "' && cp '" + files().build64.string() + "' '" + to +
                              "' && sync '" + to + "'";
  for (auto _ : state) run(command, state);
}
BENCHMARK(BM_Cp64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
