// The Connect services of Devin and Cursor: their shared request headers, the
// wording of their JSON error answers, and Devin's model list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/transport/http_message.h"

namespace vx::ai {

inline constexpr std::string_view kDevinChatPath =
    "/exa.api_server_pb.ApiServerService/GetChatMessage";
inline constexpr std::string_view kDevinModelsPath =
    "/exa.api_server_pb.ApiServerService/GetCliModelConfigs";
inline constexpr std::string_view kDevinRegisterPath =
    "/exa.seat_management_pb.SeatManagementService/RegisterUser";
inline constexpr std::string_view kCursorChatPath = "/agent.v1.AgentService/RunSSE";
inline constexpr std::string_view kCursorModelsPath = "/agent.v1.AgentService/GetUsableModels";
inline constexpr std::string_view kCursorUsagePath =
    "/aiserver.v1.DashboardService/GetCurrentPeriodUsage";

// content-type, the Connect protocol and encoding headers, and with a token
// its bearer authorization and the client type.
std::vector<HttpHeader> connect_request_headers(std::string_view content_type,
                                                std::string_view token);

// The string value of the first member whose raw key equals `key`; none for
// another value type, a bad escape, or no such member.
std::optional<std::string> json_string_field(std::string_view json, std::string_view key);
// "CODE: MESSAGE", or the code alone; none without a code.
std::optional<std::string> error_code_message(std::string_view json);

struct DevinModel {
  std::string id;
  std::string label;    // the id when the answer gave none
  uint64_t window = 0;  // context window in tokens, 0 when unknown
  friend bool operator==(const DevinModel&, const DevinModel&) = default;
};
// The entries of a model-list answer, in order; damaged parts are left out.
std::vector<DevinModel> parse_devin_model_configs(std::string_view bytes);

}  // namespace vx::ai
