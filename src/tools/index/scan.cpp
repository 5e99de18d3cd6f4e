// The freshness scan: the walk merged with the index's file table, then one
// stat per indexed file that is still there, spread over up to four threads.
#include "tools/index/scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "platform/thread.h"
#include "tools/index/format.h"
#include "tools/index/reader.h"
#include "tools/walk.h"

namespace vx::tools::index {
namespace {

struct StatFacts {
  bool examined = false;
  uint64_t size = 0;
  uint64_t mtime_ns = 0;
};

StatFacts examine(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  uint64_t mtime = st.st_mtim.tv_sec < 0 ? 0
                                         : static_cast<uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull +
                                               static_cast<uint64_t>(st.st_mtim.tv_nsec);
  return {true, static_cast<uint64_t>(st.st_size), mtime};
}

}  // namespace

std::filesystem::path index_file_path(const std::filesystem::path& index_dir) {
  return index_dir / kIndexFileName;
}

bool has_index_file(const std::filesystem::path& index_dir) {
  for (const char* name : {"index.v3.bin", "index.bin", "index.v2.bin"}) {
    struct stat st {};
    if (::stat((index_dir / name).c_str(), &st) == 0) return true;
  }
  return false;
}

ChangeScan scan_index_changes(const CodeIndexFile& index, const std::string& root) {
  ChangeScan scan;
  std::vector<uint32_t> present;
  std::vector<std::string> to_examine;
  auto count = static_cast<uint32_t>(index.files.size());
  uint32_t c = 0;
  ProjectWalk walk = load_git_excludes(root, true);
  while (auto w = next_walked_file(walk)) {
    while (c < count && compare_index_paths(index.path(c), w->relative_path) < 0) scan.removed.push_back(c++);
    if (c < count && index.path(c) == w->relative_path) {
      present.push_back(c++);
      to_examine.push_back(std::move(w->full_path));
    } else {
      scan.added.push_back(std::move(w->relative_path));
    }
  }
  while (c < count) scan.removed.push_back(c++);

  std::vector<StatFacts> facts(to_examine.size());
  const unsigned online = platform::usable_processors();
  if (to_examine.size() < 4096 || online <= 1) {
    for (size_t i = 0; i < to_examine.size(); ++i) facts[i] = examine(to_examine[i]);
  } else {
    size_t threads = std::min<size_t>(online, 4);
    size_t chunk = (to_examine.size() + threads - 1) / threads;
    std::vector<std::jthread> workers;
    for (size_t from = 0; from < to_examine.size(); from += chunk) {
      workers.emplace_back([&, from] {
        for (size_t i = from; i < std::min(to_examine.size(), from + chunk); ++i) facts[i] = examine(to_examine[i]);
      });
    }
  }
  for (size_t i = 0; i < present.size(); ++i) {
    const IndexFileEntry& e = index.files[present[i]];
    if (!facts[i].examined || facts[i].size != e.size || facts[i].mtime_ns != e.mtime_ns)
      scan.changed.push_back(present[i]);
  }
  return scan;
}

}  // namespace vx::tools::index
