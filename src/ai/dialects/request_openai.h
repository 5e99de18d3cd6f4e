// The bodies of streamed OpenAI-style requests: Chat Completions (shared by
// many providers, with a few provider branches that are part of the format)
// and Responses (a flat list of typed input items).
#pragma once

#include <span>
#include <string_view>

#include "ai/dialects/request.h"

namespace vx::ai {

std::string_view build_chat_completions_request(json::JsonWriter& w, const RequestParams& p);
// The wire messages of one conversation message (tool results travel alone).
void write_chat_messages(json::JsonWriter& w, const Message& m, std::string_view provider,
                         bool cache);
// One {"role":"tool"} message per tool result of the items.
void write_chat_tool_messages(json::JsonWriter& w, std::span<const ContentItem> items, bool cache);
// The text as a string, or with `cache` one text part marked for the cache.
void write_chat_text_content(json::JsonWriter& w, std::string_view text, bool cache);
void write_chat_text_part(json::JsonWriter& w, std::string_view text, bool cache);
// One string of the pieces joined by blank lines.
void write_joined_text(json::JsonWriter& w, std::span<const std::string_view> pieces);

std::string_view build_responses_request(json::JsonWriter& w, const RequestParams& p);
// The input items of one conversation message.
void write_responses_input(json::JsonWriter& w, const Message& m, std::string_view provider);
// The content parts of one image or document item.
void write_responses_attachment_parts(json::JsonWriter& w, const ContentItem& item,
                                      std::string_view text_type);

}  // namespace vx::ai
