// The freshness scan: a loaded index compared with the tree, file by file,
// by size and modification time, plus the names of index files on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vx::tools::index {

class CodeIndexFile;

struct ChangeScan {
  std::vector<uint32_t> changed;  // ascending, no repeats
  std::vector<uint32_t> removed;  // ascending
  std::vector<std::string> added;  // walk order
  uint64_t total() const { return changed.size() + removed.size() + added.size(); }
};

std::filesystem::path index_file_path(const std::filesystem::path& index_dir);
// True when the current or an older index file lies in the directory.
bool has_index_file(const std::filesystem::path& index_dir);

ChangeScan scan_index_changes(const CodeIndexFile& index, const std::string& root);

}  // namespace vx::tools::index
