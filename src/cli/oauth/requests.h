// Requests made with an account's credential outside a model turn (model lists, key checks,
// balances): the client under the endpoint rule, the account's authentication headers, one
// request of any status, and the words for a refused key.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ai/transport/http_client.h"
#include "ai/transport/http_message.h"
#include "cli/accounts/credentials.h"
#include "core/providers/providers.h"

namespace vx::cli {

// A client for the address's origin when credentials may go there (VEXMOOR_ALLOW_HTTP=1
// read from the process); else the refusal, before anything is sent.
[[nodiscard]] std::expected<ai::HttpClient, std::string> http_client_for(std::string_view address);

// The headers that authenticate the account in its provider's dialect (a custom account of
// API kind anthropic speaks the Anthropic dialect); an empty secret sends no secret header.
[[nodiscard]] std::vector<ai::HttpHeader> api_auth_headers(const core::ProviderRow& row,
                                                          const AccountCredential& credential);

struct ApiAnswer {
  uint16_t status = 0;
  std::string body;
};
// One request to a provider API: GET for the HTTP dialects (15 s), a Connect POST for Devin
// and Cursor (30 s); any status is an answer. A keyless custom account may use plain http.
[[nodiscard]] std::expected<ApiAnswer, std::string> provider_api_call(
    const core::ProviderRow& row, const AccountCredential& credential, std::string_view address,
    uint64_t answer_cap);

// Where the account's model list is asked: its own base (+/v1)/models for a Chat Completions
// or custom account with a base, the Codex models address for a ChatGPT plan, the Cloudflare
// account's models address, else the row's; empty when there is none.
[[nodiscard]] std::string model_list_address(const core::ProviderRow& row,
                                             const AccountCredential& credential);

}  // namespace vx::cli
