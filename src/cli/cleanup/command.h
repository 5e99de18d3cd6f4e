// `vexmoor cleanup [--days N]`: offers what the repository no longer needs,
// removes what the person chose and reports what was freed.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace vx::cli::cleanup {

// 0 done, nothing to clean or cancelled; 1 a chosen entry could not be
// removed; 2 bad arguments; 3 not in a git repository. Everything goes to
// standard output.
// The age limit in days from the words after `cleanup` (14 without --days),
// or the sentence that refuses them.
[[nodiscard]] std::expected<std::uint64_t, std::string> parse_cleanup_words(
    const std::vector<std::string>& words);

[[nodiscard]] int cleanup_command(const std::vector<std::string>& words, const std::string& cwd);

}  // namespace vx::cli::cleanup
