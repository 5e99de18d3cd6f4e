// The edit tool: replacing a fragment of a file, exactly when it can, else by
// a fixed ladder of near matches (trailing spaces, indentation, typographic
// quotes, pasted line numbers) applied only when unambiguous; when nothing
// matches, the most similar lines of the file are shown instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/fs.h"

namespace vx::tools {

struct EditOutcome {
  std::optional<std::string> strategy;  // how `old` was matched; none when exactly
  uint64_t replacements = 0;
  uint64_t first_line = 0;  // 1-based
  uint64_t fingerprint = 0;
};

// The largest file an edit takes: twice the largest file the search and the code index take
// as source text, so that no file the other tools treat as source is refused, while the
// content, its edited copy and its line table held together stay well inside a session's
// memory. A larger file is refused before a byte of it is read.
inline constexpr uint64_t kEditFileLimit = 16ull << 20;

// The near matching takes time in proportion to the file and `old`; a raised `cancel` (the
// turn's flag) ends it with an Io error and leaves the file untouched.
[[nodiscard]] std::expected<EditOutcome, FsError> edit_file(
    const std::string& path, std::string_view old_text, std::string_view new_text, bool replace_all,
    std::optional<uint64_t> expected, const std::atomic<bool>* cancel = nullptr);

// The lines without their numbering prefixes ("12:", "  7 | ", "3\t", "4→"), or
// none when a non-blank line has no such prefix.
std::optional<std::vector<std::string>> strip_line_numbers(const std::vector<std::string>& lines);
// 2 × shared byte pairs / all byte pairs of the two trimmed lines.
double bigram_similarity(std::string_view a, std::string_view b);
// `text` with the pieces at the ascending offsets, each `len` long, replaced.
std::string replace_at_offsets(std::string_view text, const std::vector<size_t>& offsets,
                               size_t len, std::string_view replacement);

}  // namespace vx::tools
