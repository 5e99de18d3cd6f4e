// `vexmoor --export [ID]`: one recorded session of the current directory as a
// Markdown document or one HTML page on standard output.
#pragma once

#include <optional>
#include <string>

#include "cli/options.h"
#include "platform/env.h"

namespace vx::cli {

// Returns the exit status: 0 written, 1 nothing to export or unreadable.
// Messages are English only and go to standard error.
int run_export_command(const std::optional<std::string>& id, ExportFormat format,
                       const platform::EnvLookup& env, const std::string& cwd);

}  // namespace vx::cli
