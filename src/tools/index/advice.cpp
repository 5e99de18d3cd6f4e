// Refusal advice: which top-level entries and generated directories hold the
// bytes of a tree too large to index, and the message that offers them.
#include "tools/index/advice.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tools/index/format.h"

namespace vx::tools::index {
namespace {

constexpr std::array<std::string_view, 14> kGeneratedNames = {
    "venv",   "dist",    ".venv",    "build",       ".next",       ".nuxt",        "target",
    ".cache", ".gradle", "coverage", ".mypy_cache", "__pycache__", "node_modules", ".pytest_cache"};

bool generated_name(std::string_view name) {
  return std::find(kGeneratedNames.begin(), kGeneratedNames.end(), name) != kGeneratedNames.end();
}

// Prefixes that could not be written back as a safe literal rule are left out.
bool recordable(std::string_view prefix) {
  if (prefix == ".gitignore") return false;
  for (size_t i = 0; i < prefix.size();) {
    char32_t c = platform::decode_utf8_lenient(prefix, i);
    if (c < 32 || (c >= 127 && c <= 159)) return false;
  }
  for (size_t start = 0; start < prefix.size();) {
    size_t slash = prefix.find('/', start);
    std::string_view part =
        prefix.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (platform::unicode_space_before_end(part) != 0) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

void record(AdviceStats& stats, std::string_view prefix, uint64_t bytes, bool generated) {
  if (!recordable(prefix)) return;
  auto it = stats.dirs.find(prefix);
  if (it != stats.dirs.end()) {
    it->second.bytes += bytes;
    it->second.files += 1;
    return;
  }
  if (stats.dirs.size() >= kAdviceMaxPrefixes) {
    stats.truncated = true;
    return;
  }
  stats.dirs.emplace(std::string(prefix), DirStats{bytes, 1, generated});
}

bool overlaps(std::string_view candidate, const std::vector<std::string_view>& accepted) {
  for (std::string_view a : accepted) {
    if (a == candidate) return true;
    if (candidate.ends_with('/') && a.starts_with(candidate)) return true;
    if (a.ends_with('/') && candidate.starts_with(a)) return true;
  }
  return false;
}

}  // namespace

void note_advice_file(AdviceStats& stats, std::string_view path, uint64_t size) {
  if (size == 0 || size > kTextLimit) return;
  stats.total_bytes += size;
  stats.total_files += 1;
  size_t first = path.find('/');
  std::string_view top = first == std::string_view::npos ? path : path.substr(0, first + 1);
  bool top_generated = first != std::string_view::npos && generated_name(path.substr(0, first));
  record(stats, top, size, top_generated);
  for (size_t start = 0, slash; (slash = path.find('/', start)) != std::string_view::npos;
       start = slash + 1) {
    if (!generated_name(path.substr(start, slash - start))) continue;
    if (slash + 1 != top.size()) record(stats, path.substr(0, slash + 1), size, true);
    break;
  }
}

std::vector<std::pair<const std::string*, const DirStats*>> advice_candidates(
    const AdviceStats& stats) {
  std::vector<std::pair<const std::string*, const DirStats*>> out;
  out.reserve(stats.dirs.size());
  for (const auto& [prefix, dir] : stats.dirs) out.emplace_back(&prefix, &dir);
  // The map is already in bytewise order, which breaks the ties.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.second->generated != b.second->generated) return a.second->generated;
    return a.second->bytes > b.second->bytes;
  });
  return out;
}

std::string literal_ignore_rule(std::string_view path) {
  std::string rule = "/";
  for (char c : path) {
    if (c == '*' || c == '?' || c == '[' || c == '\\' || c == ']') rule += '\\';
    rule += c;
  }
  return rule;
}

std::string estimated_size(uint64_t bytes) {
  if (bytes == 1) return "1 byte";
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  if (bytes < (1u << 20)) return fmt::format("{} KiB", (bytes + 1023) >> 10);
  return fmt::format("{} MiB", (bytes + (1u << 20) - 1) >> 20);
}

std::string readable_size(uint64_t bytes) {
  if (bytes == 1) return "1 byte";
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  static constexpr std::string_view kUnits[] = {"KiB", "MiB", "GiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // A value that rounds to 1024 of a unit is shown as 1 of the next.
  while (unit + 1 < std::size(kUnits) && value >= 1023.95) {
    value /= 1024;
    ++unit;
  }
  std::string number = fmt::format("{:.1f}", value);
  if (value >= 9.95 || number.ends_with(".0")) number = fmt::format("{:.0f}", value);
  return fmt::format("{} {}", number, kUnits[unit]);
}

std::string file_count_text(uint64_t files) {
  return fmt::format("{} {}", files, files == 1 ? "file" : "files");
}

Refusal compose_refusal(const AdviceStats& stats, uint32_t limit_mib) {
  Refusal r;
  r.message = fmt::format(
      "the tree exceeds {} MiB (index_max_mib); observed {} in {} (partial scan); file "
      "types not checked\nReview possible exclusions in the index root's .gitignore.\nReview "
      "before "
      "applying: these paths may contain source.\n",
      limit_mib, estimated_size(stats.total_bytes), file_count_text(stats.total_files));
  std::vector<std::string_view> accepted;
  for (const auto& [prefix, dir] : advice_candidates(stats)) {
    if (accepted.size() >= kMaxExclusions) break;
    if (overlaps(*prefix, accepted)) continue;
    accepted.push_back(*prefix);
    Exclusion e{literal_ignore_rule(*prefix), dir->bytes, dir->files, dir->generated};
    r.message += fmt::format(
        "# {}, {}{}\n{}\n", estimated_size(dir->bytes), file_count_text(dir->files),
        dir->generated ? "; possible build/cache directory" : "; review carefully", e.pattern);
    r.exclusions.push_back(std::move(e));
  }
  if (accepted.empty())
    r.message += "No safe literal exclusion to suggest; check the working directory.\n";
  r.message +=
      "After reviewing exclusions: /index build. /index off keeps ordinary search available.";
  return r;
}

}  // namespace vx::tools::index
