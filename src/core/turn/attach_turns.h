// Attachments across turns: the per-message budget of a new message, the
// bytes of a resumed session's newest attachments read back from their files,
// and the check at every turn of what the current model takes. Every problem
// becomes a notice for the person; none stops the turn.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/dialects/wire.h"
#include "ai/message.h"
#include "core/attach.h"

namespace vx::core {

struct AgentSession;

// Bytes of all restored attachments: the newest win.
inline constexpr uint64_t kRestoreBudget = 12582912;

// The attachments of one message against the count and the byte total of
// every road's message.
[[nodiscard]] std::expected<void, std::string> check_attachment_budget(
    const std::vector<ai::ContentItem>& items, const AttachmentLimits& limits);

// Why a file could not be read back.
enum class RereadError : uint8_t { Missing = 0, Changed = 1, ChangedSize = 2, Unreadable = 3 };
std::string_view reread_error_text(RereadError e);

// The file's bytes when it still has the recorded size.
[[nodiscard]] std::expected<std::string, RereadError> reread_attachment(const std::string& path,
                                                                        uint64_t recorded_size);

// At the opening of a turn: the restore after a resume (once), then the media
// checks against this turn's wire and what the catalogue tells of the model
// taking images, both of which become the session's.
void prepare_attachments(AgentSession& s, ai::Wire wire);

}  // namespace vx::core
