// Appending the exclusions a person accepted to the project's .gitignore: the
// one place where the code index writes into the project, so it refuses
// anything it cannot append to with certainty.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/cancel.h"
#include "tools/index/format.h"

namespace vx::tools::index {

inline constexpr size_t kMaxIgnoreRules = 5;
inline constexpr size_t kMaxIgnoreRuleBytes = 4096;
inline constexpr uint64_t kMaxGitignoreBytes = 1 << 20;

// Appends the literal, rooted `rules` that `.gitignore` in `root` does not
// already hold, keeping its line ends; answers how many were added (0 when
// all were in force). `cancel` is watched up to the write; `authorize` is
// asked once, just before writing, and a false answer cancels. The directory
// and the file are locked for the call and checked after every step for
// having been replaced. A failure before the write leaves the file untouched;
// a failure while writing says how many bytes went in.
[[nodiscard]] std::expected<uint32_t, IndexError> append_gitignore(
    const std::string& root, const std::vector<std::string>& rules,
    const platform::CancelFlag& cancel, const std::function<bool()>& authorize);

// Removes what builds leave behind in the index directory: temporary files
// older than a day and index files of older versions older than 30 days.
// Never fails; the current index file is never touched.
void sweep_index_files(const std::filesystem::path& index_dir, struct timespec now);

}  // namespace vx::tools::index
