// The Claude Code account slots this process found signed out, so that subagents it starts do
// not try them again: each slot with the state its credential files had when it was marked.
// A slot whose files changed since may be signed in again and leaves the list for good.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vx::core::claude_code {

// A file's modification time and size; none when it cannot be read.
struct FileState {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  uint64_t size = 0;
  friend bool operator==(const FileState&, const FileState&) = default;
};
[[nodiscard]] std::vector<std::optional<FileState>> read_file_states(
    const std::vector<std::string>& paths);

// Thread-safe (one process-wide list under one mutex).
void mark_slot_signed_out(std::string name, std::vector<std::string> credential_files);
// Drops every slot whose files changed, then the names left, in list order, a name equal to
// the one before it left out, joined by line feeds; empty when none.
[[nodiscard]] std::string signed_out_slots_text();

}  // namespace vx::core::claude_code
