// A finished reply's blocks to the content items of the assistant's message,
// and the short texts that describe attachments where they are not sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/reply/assembler.h"
#include "ai/message.h"

namespace vx::ai {

// The items of the reply; the assembler is reset for the next reply.
std::vector<ContentItem> take_reply_blocks(ReplyAssembler& a);
// One draft to one item, or nothing for drafts that make no valid item; the
// item takes the draft's texts.
std::optional<ContentItem> draft_to_content_item(ToolCallDraft d, FollowUps* follow_ups);
// A block that carries the provider's own JSON to a server text item.
std::optional<ContentItem> draft_to_server_item(const ToolCallDraft& d, FollowUps* follow_ups);

// Byte ranges of the readable text where "text" values landed.
using TextRanges = std::vector<std::pair<size_t, size_t>>;
// Appends the readable text of a provider block to `out`, one value a line.
// A JSON error ends the collection early; what was appended stays.
json::JsonResult<void> collect_json_text(std::string_view json, std::string& out, unsigned depth,
                                         TextRanges* ranges);
// True for blocks the provider ran itself (search calls, grounding), and for
// anything that is not an object or holds no text.
bool is_server_block(std::string_view json);

// "image 800×600, 122 KB", "PDF document, 12 pp., 1.9 MB"; none for other kinds.
std::optional<std::string> describe_attachment_block(const ContentItem& item);
// "1023 B", "1.5 KB", "122 KB", "1 MB", ...
std::string format_byte_size(uint64_t n);

}  // namespace vx::ai
