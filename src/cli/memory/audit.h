// `vexmoor memory audit`: the facts a person should look at (a source gone or changed, old
// facts, repeated texts, a store near its limit), and with --prune their deletion, each
// guarded by the revision the audit saw.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/memory/store.h"

namespace vx::cli {

struct MemoryAuditOptions {
  std::optional<std::uint64_t> older_than;  // days
  bool prune = false;
  bool yes = false;
  bool stale_source = false;
};

// `facts` are the live facts looked at, project first, each store newest first. The finding
// lines go to standard output; Ok and Err carry the closing sentence.
[[nodiscard]] std::expected<std::string, std::string> memory_audit(
    core::memory::MemoryHub& hub, const std::vector<core::memory::MemoryFact>& facts,
    const MemoryAuditOptions& options, const std::filesystem::path& root, std::int64_t now);

}  // namespace vx::cli
