// A recorded session as one readable document: Markdown, or a single HTML
// page with its style sheet inline.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "core/session/error.h"
#include "core/session/record.h"
#include "core/session/tree.h"

namespace vx::core::session {

// The branch from the log's root to `leaf`, rendered.
[[nodiscard]] std::expected<std::string, SessionError> export_session(const SessionTree& tree,
                                                                      uint32_t leaf, bool html);

// "committed <short hash> <subject>" and the number of files.
std::string format_commit_note(const CommitRecord& c);

}  // namespace vx::core::session
