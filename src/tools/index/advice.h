// The advice of a refused index build: per-directory statistics of the tree
// that was too large, and the `.gitignore` rules suggested to bring it down.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::tools::index {

// One suggested rule: literal and rooted ("/" and the relative path, with
// '*', '?', '[', '\' and ']' escaped); a directory ends in '/'.
struct Exclusion {
  std::string pattern;
  uint64_t bytes = 0;
  uint64_t files = 0;
  bool generated = false;  // named like a build or cache directory
};

// Shared by reference once it leaves the build: the service offers it and
// keeps it with the failure; "the same offer" means the same object.
struct Refusal {
  std::string message;
  std::vector<Exclusion> exclusions;  // 0 to 5
};

struct DirStats {
  uint64_t bytes = 0;
  uint64_t files = 0;
  bool generated = false;
};

inline constexpr size_t kAdviceMaxPrefixes = 4096;
inline constexpr size_t kMaxExclusions = 5;

struct AdviceStats {
  // A directory prefix ending in '/', or the name of a file in the root.
  std::map<std::string, DirStats, std::less<>> dirs;
  uint64_t total_bytes = 0;
  uint64_t total_files = 0;
  bool truncated = false;  // a prefix was dropped at the bound
};

// Counts one file of the refused tree under its top-level entry and under
// the first generated directory on its path.
void note_advice_file(AdviceStats& stats, std::string_view path, uint64_t size);

// Generated prefixes first, then by bytes (largest first), then bytewise.
[[nodiscard]] std::vector<std::pair<const std::string*, const DirStats*>> advice_candidates(
    const AdviceStats& stats);

// "/" and the path with the glob characters escaped.
[[nodiscard]] std::string literal_ignore_rule(std::string_view path);

// A size as the advice estimates it: bytes below 1 KiB, whole KiB (rounded
// up) below 1 MiB, else whole MiB rounded up, so that a small file is not
// shown as a mebibyte.
[[nodiscard]] std::string estimated_size(uint64_t bytes);

// "1 file", "2 files".
[[nodiscard]] std::string file_count_text(uint64_t files);

// A size as a person reads it: bytes below 1 KiB, then KiB, MiB or GiB, rounded to the
// nearest tenth below ten of the unit ("1.5 MiB", "3 MiB") and to whole ones above.
[[nodiscard]] std::string readable_size(uint64_t bytes);

// The refusal's text and up to five non-overlapping exclusions, for a tree
// over `limit_mib`.
[[nodiscard]] Refusal compose_refusal(const AdviceStats& stats, uint32_t limit_mib);

}  // namespace vx::tools::index
