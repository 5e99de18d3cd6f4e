// The time-zone reader against the C library: every zone of the system's tzdata
// is swept at each of its transitions, on a grid over two centuries and hourly
// in years only the footer's rule covers, and each offset is compared with
// glibc's localtime_r. Mismatches are counted and the first few printed. Also
// times one offset lookup of ours beside one localtime_r.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ai/money/money.h"
#include "core/zone.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kZoneRoot = "/usr/share/zoneinfo";

struct Zone {
  std::string name;
  std::string bytes;
};

// Every TZif file under the database, leaving out the duplicate "posix/" tree
// and the leap-second "right/" tree (our reader ignores leap seconds by design).
std::vector<Zone> system_zones() {
  std::vector<Zone> zones;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(kZoneRoot, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), kZoneRoot).string();
    if (rel == "posix" || rel == "right") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.starts_with("TZif")) zones.push_back({rel, std::move(bytes)});
  }
  return zones;
}

const std::vector<Zone>& zones() {
  static const std::vector<Zone> all = system_zones();
  return all;
}

std::int64_t utc_of_year(std::int64_t year) {
  return vx::ai::days_from_civil(year, 1, 1) * 86'400;
}

// Transition times of the 64-bit block, read just well enough to aim the sweep.
std::vector<std::int64_t> transition_times(const std::string& b) {
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(b[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) |
           std::uint32_t{static_cast<unsigned char>(b[at + 3])};
  };
  std::vector<std::int64_t> out;
  if (b.size() < 44 || b[4] < '2') return out;
  std::uint64_t skip = 44 + std::uint64_t{be32(32)} * 5 + std::uint64_t{be32(36)} * 6 + be32(40) +
                       std::uint64_t{be32(28)} * 8 + be32(24) + be32(20);
  if (skip + 44 > b.size()) return out;
  std::uint64_t count = be32(skip + 32);
  for (std::uint64_t i = 0; i < count && skip + 44 + i * 8 + 8 <= b.size(); ++i) {
    std::size_t at = skip + 44 + i * 8;
    out.push_back(static_cast<std::int64_t>((std::uint64_t{be32(at)} << 32) | be32(at + 4)));
  }
  return out;
}

void set_tz(const std::string& name) {
  const std::string value = ":" + std::string(kZoneRoot) + "/" + name;
  setenv("TZ", value.c_str(), 1);
  tzset();
}

void BM_SweepAgainstGlibc(benchmark::State& state) {
  if (zones().empty()) {
    state.SkipWithError("no zones under /usr/share/zoneinfo: install tzdata");
    return;
  }
  std::uint64_t compared = 0;
  std::uint64_t mismatches = 0;
  for (auto _ : state) {
    compared = mismatches = 0;
    for (const Zone& zone : zones()) {
      std::vector<std::int64_t> instants;
      for (std::int64_t t : transition_times(zone.bytes)) {
        // glibc and RFC 8536 differ before the first transition (glibc takes
        // the first standard-time type), and the far past is outside our
        // concern: stay from 1900 on.
        if (t < utc_of_year(1900) || t > utc_of_year(2200)) continue;
        instants.push_back(t - 1);
        instants.push_back(t);
      }
      for (std::int64_t t = utc_of_year(1900) + 11'777; t < utc_of_year(2100);
           t += 9 * 86'400 + 3917)
        instants.push_back(t);
      for (std::int64_t t = utc_of_year(2051); t < utc_of_year(2052); t += 3600) {
        instants.push_back(t - 1);
        instants.push_back(t);
      }
      set_tz(zone.name);
      for (std::int64_t t : instants) {
        const std::time_t tt = static_cast<std::time_t>(t);
        std::tm tm{};
        if (localtime_r(&tt, &tm) == nullptr) continue;
        const auto ours = vx::core::tzif_utc_offset(zone.bytes, t);
        ++compared;
        if (!ours || *ours != tm.tm_gmtoff) {
          if (++mismatches <= 20)
            std::fprintf(stderr, "mismatch %s at %lld: ours %lld, glibc %ld\n", zone.name.c_str(),
                         static_cast<long long>(t), ours ? static_cast<long long>(*ours) : -1LL,
                         tm.tm_gmtoff);
        }
      }
    }
  }
  unsetenv("TZ");
  tzset();
  state.counters["zones"] = static_cast<double>(zones().size());
  state.counters["instants"] = static_cast<double>(compared);
  state.counters["mismatches"] = static_cast<double>(mismatches);
  if (mismatches != 0) state.SkipWithError("offsets differ from glibc's localtime_r (see stderr)");
}
BENCHMARK(BM_SweepAgainstGlibc)->Iterations(1)->Unit(benchmark::kMillisecond);

// One zone with a long history; instants spread over 1900..2100.
const Zone* berlin() {
  for (const Zone& z : zones())
    if (z.name == "Europe/Berlin") return &z;
  return nullptr;
}

void BM_OurOffset(benchmark::State& state) {
  const Zone* zone = berlin();
  if (zone == nullptr) {
    state.SkipWithError("Europe/Berlin is not installed");
    return;
  }
  std::int64_t t = utc_of_year(1900);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vx::core::tzif_utc_offset(zone->bytes, t));
    t += 86'400 * 7 + 13;
    if (t > utc_of_year(2100)) t = utc_of_year(1900);
  }
}
BENCHMARK(BM_OurOffset);

void BM_GlibcLocaltime(benchmark::State& state) {
  if (berlin() == nullptr) {
    state.SkipWithError("Europe/Berlin is not installed");
    return;
  }
  set_tz("Europe/Berlin");
  std::int64_t t = utc_of_year(1900);
  for (auto _ : state) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    benchmark::DoNotOptimize(localtime_r(&tt, &tm));
    t += 86'400 * 7 + 13;
    if (t > utc_of_year(2100)) t = utc_of_year(1900);
  }
  unsetenv("TZ");
  tzset();
}
BENCHMARK(BM_GlibcLocaltime);

}  // namespace
