// Side requests of the account commands. The endpoint rule is applied before any byte
// leaves: a key never travels in the clear to another machine.
#include "cli/oauth/requests.h"

#include <fmt/format.h>

#include <chrono>

#include "ai/dialects/connect.h"
#include "ai/dialects/devin.h"
#include "ai/dialects/protobuf.h"
#include "ai/transport/auth_headers.h"
#include "ai/transport/http.h"
#include "ai/transport/http_error.h"
#include "ai/transport/url.h"
#include "cli/run/endpoint.h"
#include "core/lang/lang.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/text/text.h"

namespace vx::cli {

namespace {

std::string http_error_text(const ai::HttpError& error) {
  std::string text;
  ai::format_http_error(error, text);
  return text;
}

ai::Wire deciding_wire(const core::ProviderRow& row, const AccountCredential& credential) {
  if (row.name == "custom" && platform::eq_ignore_ascii_case(credential.api, "anthropic"))
    return ai::Wire::Anthropic;
  return row.wire;
}

}  // namespace

std::expected<ai::HttpClient, std::string> http_client_for(std::string_view address) {
  const bool allow_private = platform::process_env_var("VEXMOOR_ALLOW_HTTP") == "1";
  if (auto ok = check_endpoint_url(address, allow_private); !ok) return std::unexpected(ok.error());
  auto url = ai::parse_url(address);
  if (!url) return std::unexpected(http_error_text(url.error()));
  return ai::HttpClient(std::move(*url));
}

std::vector<ai::HttpHeader> api_auth_headers(const core::ProviderRow& row,
                                             const AccountCredential& credential) {
  const ai::Wire wire = deciding_wire(row, credential);
  std::vector<ai::HttpHeader> headers;
  if (wire == ai::Wire::Devin || wire == ai::Wire::Cursor) return headers;
  headers =
      ai::credential_headers(wire, credential.secret, credential.is_oauth, ai::EmptySecret::Omit);
  const bool chatgpt = row.sign_in == core::SignInKind::OpenAi && row.name != "custom";
  if (credential.is_oauth && !credential.id_text.empty() && chatgpt)
    headers.push_back({"chatgpt-account-id", credential.id_text});
  return headers;
}

std::expected<ApiAnswer, std::string> provider_api_call(const core::ProviderRow& row,
                                                        const AccountCredential& credential,
                                                        std::string_view address,
                                                        uint64_t answer_cap) {
  const ai::Wire wire = deciding_wire(row, credential);
  std::vector<ai::HttpHeader> headers;
  std::string method = "GET";
  std::string body;
  std::chrono::seconds limit{15};
  std::optional<ai::HttpClient> client;
  if (wire == ai::Wire::Devin || wire == ai::Wire::Cursor) {
    auto made = http_client_for(address);
    if (!made) return std::unexpected(made.error());
    client.emplace(std::move(*made));
    method = "POST";
    limit = std::chrono::seconds{30};
    if (row.name == "devin") {
      // Devin's key travels inside the body's metadata, never as a header.
      headers = ai::connect_request_headers("application/proto", "");
      std::string metadata;
      ai::encode_windsurf_metadata(
          metadata, credential.secret, ai::new_uuid_v4(), ai::new_uuid_v4(),
          static_cast<uint64_t>(platform::system_clock().wall_ns() / 1'000'000));
      ai::write_proto_field(body, 1, metadata);
    } else {
      headers = ai::connect_request_headers("application/json", credential.secret);
      body = "{}";
    }
  } else {
    headers = api_auth_headers(row, credential);
    if (address.size() >= kXaiChatProxy.size() && address.starts_with(kXaiChatProxy)) {
      headers.push_back({"x-xai-token-auth", "xai-grok-cli"});
      headers.push_back({"x-grok-client-version", "1.0.46"});
    }
    if (row.name == "custom" && credential.secret.empty() && !credential.is_oauth) {
      // A keyless local server: nothing secret travels, so any address will do.
      auto url = ai::parse_url(address);
      if (!url) return std::unexpected(http_error_text(url.error()));
      client.emplace(std::move(*url));
    } else {
      auto made = http_client_for(address);
      if (!made) return std::unexpected(made.error());
      client.emplace(std::move(*made));
    }
  }
  auto answer = ai::http_request(*client, method, headers, body, answer_cap, limit);
  if (!answer) return std::unexpected(http_error_text(answer.error()));
  return ApiAnswer{answer->status, std::move(answer->body)};
}

std::string model_list_address(const core::ProviderRow& row, const AccountCredential& credential) {
  std::string_view base = credential.base;
  while (base.ends_with('/')) base.remove_suffix(1);
  if (row.sign_in == core::SignInKind::OpenAi && credential.is_oauth && base == kChatgptCodexBase)
    return fmt::format("{}/models?client_version=0.159.0", base);
  // An account with a base of its own lists its models there, as its requests go there.
  if (auto api = api_base_url(row, base)) return *api + "/models";
  if (row.models_url.find("{account_id}") != std::string_view::npos) {
    auto id = cloudflare_account_id_in_url(credential.base);
    if (!id) return std::string(kCloudflareAccounts);
    std::string address(row.models_url);
    address.replace(address.find("{account_id}"), 12, core::percent_encode_segment(*id));
    return address;
  }
  return std::string(row.models_url);
}

}  // namespace vx::cli
