// The two protobuf messages sent to the Devin service: the chat request body
// and the request metadata that the HTTP session puts in front of it; and the
// reader of a Connect end-of-stream error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ai/dialects/request.h"
#include "json/json.h"

namespace vx::ai {

// The two ids a Devin request names its conversation by. They stay the same for
// every request of one conversation, so whoever keeps the conversation keeps
// this; empty until the first request of the conversation is built.
struct DevinConversation {
  std::string conversation_id;
  std::string request_id;
};

// Appends the request body to `out` (emptied by the caller). The scratch
// buffers are reused for each entry and nested message.
void build_devin_request(std::string& out, std::string& scratch, std::string& nested,
                         const RequestParams& p, std::string_view first_uuid,
                         std::string_view second_uuid);

// Appends the request metadata record.
void encode_windsurf_metadata(std::string& out, std::string_view api_key,
                              std::string_view session_id, std::string_view request_id,
                              uint64_t unix_ms);

// (code, message) of a Connect end-of-stream message's "error"; the code is
// "error" when absent, the message empty. None when there is no such error.
std::optional<std::pair<json::JsonStr, json::JsonStr>> connect_end_error(std::string_view json);

// A tool description as sent: at most 6998 bytes, never splitting a character.
std::string_view devin_tool_description(std::string_view description);

}  // namespace vx::ai
