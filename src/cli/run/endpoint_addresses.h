// The fixed addresses the endpoint rules compare with, apart from the rules so
// that the account stores that write them need not include the endpoint.
#pragma once

#include <string_view>

namespace vx::cli {

inline constexpr std::string_view kChatgptCodexBase = "https://chatgpt.com/backend-api/codex";
inline constexpr std::string_view kCloudflareAccounts =
    "https://api.cloudflare.com/client/v4/accounts";
inline constexpr std::string_view kXaiChatProxy = "https://cli-chat-proxy.grok.com/v1";

}  // namespace vx::cli
