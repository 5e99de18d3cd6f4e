// Endpoint addresses and the per-dialect session: which headers carry the credential, which
// dialect the session speaks, and when the session may renew its token.
#include "cli/run/endpoint.h"

#include <fmt/format.h>

#include "ai/dialects/connect.h"
#include "ai/transport/auth_headers.h"
#include "ai/transport/url.h"
#include "cli/run/token_source.h"
#include "platform/text/strings.h"

namespace vx::cli {

namespace {

std::string_view trim_base(std::string_view s) {
  s = platform::trim_blanks(s);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

bool has_account_placeholder(std::string_view s) {
  return s.find("{account_id}") != std::string_view::npos;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string error_text(const ai::HttpError& e) {
  std::string out;
  ai::format_http_error(e, out);
  return out;
}

}  // namespace

std::optional<size_t> url_path_start(std::string_view address) {
  auto scheme = address.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  auto slash = address.find('/', scheme + 3);
  if (slash == std::string_view::npos) return std::nullopt;
  return slash;
}

std::optional<std::string> api_base_url(const core::ProviderRow& row, std::string_view base) {
  std::string_view b = trim_base(base);
  if (b.empty()) return std::nullopt;
  bool custom = row.name == "custom";
  // A base stored with an account is that account's address on the wires whose paths are
  // known under a base: its key goes there, never to the provider's public host instead.
  const bool own_base = row.wire == ai::Wire::ChatCompletions || row.wire == ai::Wire::Anthropic;
  if ((!own_base && !custom) || has_account_placeholder(row.endpoint)) return std::nullopt;
  std::string out = b.starts_with("http") ? std::string(b) : "https://" + std::string(b);
  if (!out.ends_with("/v1") && (!custom || !url_path_start(out))) out += "/v1";
  return out;
}

std::optional<std::string> cloudflare_account_id_in_url(std::string_view base) {
  std::string_view b = trim_base(base);
  if (b.size() < kCloudflareAccounts.size() || !b.starts_with(kCloudflareAccounts))
    return std::nullopt;
  b.remove_prefix(kCloudflareAccounts.size());
  if (b.empty() || b.front() != '/') return std::nullopt;
  b.remove_prefix(1);
  std::string_view seg = b.substr(0, b.find('/'));
  if (seg.size() != 32) return std::nullopt;
  for (char c : seg)
    if (!is_hex(c)) return std::nullopt;
  return std::string(seg);
}

AccountCredential cloudflare_account_id(std::string_view endpoint_template,
                                        AccountCredential credential,
                                        const platform::EnvLookup& env) {
  if (!has_account_placeholder(endpoint_template)) return credential;
  if (cloudflare_account_id_in_url(credential.base)) return credential;
  if (auto id = env.lookup("CLOUDFLARE_ACCOUNT_ID")) {
    std::string base = fmt::format("{}/{}", kCloudflareAccounts, trim_base(*id));
    if (cloudflare_account_id_in_url(base)) credential.base = std::move(base);
  }
  return credential;
}

std::string endpoint_url(const core::ProviderRow& row, std::string_view base,
                         std::string_view model) {
  std::string_view b = trim_base(base);
  if (row.sign_in == core::SignInKind::OpenAi && b.starts_with(kChatgptCodexBase))
    return fmt::format("{}/responses", b);
  if (has_account_placeholder(row.endpoint)) {
    std::string url = fill_model_placeholder(row.endpoint, model);
    if (auto id = cloudflare_account_id_in_url(b)) replace_all(url, "{account_id}", *id);
    return url;
  }
  auto api = api_base_url(row, b);
  if (!api) return fill_model_placeholder(row.endpoint, model);
  return row.wire == ai::Wire::Anthropic ? *api + "/messages" : *api + "/chat/completions";
}

std::expected<std::unique_ptr<ai::HttpSession>, std::string> build_endpoint(
    const core::ProviderRow& row, const ResolvedAccount& account, std::string_view address_in,
    const AccountCredential& cred, const platform::EnvLookup& env) {
  std::string address(address_in);
  if (has_account_placeholder(address))
    return std::unexpected(fmt::format(
        "{0}: the Cloudflare account's id is not known — Ctrl+G on the account in /accounts (or "
        "`vexmoor auth models {0}`) finds it from the token; or type it as the account's base "
        "URL, or set {1}",
        account.account.text(), "CLOUDFLARE_ACCOUNT_ID"));
  if (auto unreadable = unreadable_address(address)) return std::unexpected(std::move(*unreadable));
  if (!cred.secret.empty()) {
    bool allow = platform::process_env_var("VEXMOOR_ALLOW_HTTP") == std::optional<std::string>("1");
    if (auto ok = check_endpoint_url(address, allow); !ok) return std::unexpected(ok.error());
  }
  const bool xai_proxy = trim_base(address).starts_with(kXaiChatProxy);
  bool to_responses = false;
  if (!cred.is_oauth && (row.name == "openai" || row.name == "xai")) {
    const auto* openai = core::find_provider("openai");
    const auto* xai = core::find_provider("xai");
    if ((openai && address == openai->endpoint) || (xai && address == xai->endpoint)) {
      auto at = address.rfind("/chat/completions");
      if (at != std::string::npos) {
        address.replace(at, 17, "/responses");
        to_responses = true;
      }
    }
  }

  const std::string& secret = cred.secret;
  std::vector<ai::HttpHeader> headers;
  ai::Wire wire = row.wire;
  std::optional<std::pair<std::string, std::string>> metadata;
  auto add_credential = [&](ai::Wire dialect) {
    for (ai::HttpHeader& h :
         ai::credential_headers(dialect, secret, cred.is_oauth, ai::EmptySecret::KeepSlot))
      headers.push_back(std::move(h));
  };
  if ((cred.is_oauth && row.sign_in == core::SignInKind::OpenAi) ||
      row.wire == ai::Wire::Responses) {
    wire = ai::Wire::Responses;
    add_credential(wire);
    headers.push_back({"originator", "codex_cli_rs"});
    if (!cred.id_text.empty()) headers.push_back({"chatgpt-account-id", cred.id_text});
  } else {
    if (row.wire == ai::Wire::Devin) {
      headers = ai::connect_request_headers("application/connect+proto", "");
      headers.push_back({"accept", "application/connect+proto"});
      metadata = std::make_pair(secret, ai::new_uuid_v4());
    } else if (row.wire == ai::Wire::Cursor) {
      headers.push_back({"connect-protocol-version", "1"});
    }
    add_credential(row.wire);
    if (row.wire == ai::Wire::ChatCompletions && to_responses) wire = ai::Wire::Responses;
  }

  auto url = ai::parse_url(address);
  if (!url) return std::unexpected(error_text(url.error()));
  auto session =
      std::make_unique<ai::HttpSession>(ai::HttpClient(std::move(*url)), std::move(headers), wire);
  if (metadata) session->set_request_metadata(metadata->first, metadata->second);
  // The Vornholt API expects the session's identifier even from an account of another row
  // that points at it.
  if (const core::ProviderRow* saffrine = core::find_provider("saffrine"))
    if (auto api = ai::parse_url(saffrine->endpoint)) session->set_session_id_host(api->host);

  if (row.name == "anthropic")
    session->add_header("anthropic-beta", "context-management-2025-06-27");
  else if (row.name == "saffrine")
    session->add_header("x-session-id", "");
  else if (xai_proxy) {
    session->add_header("x-xai-token-auth", "xai-grok-cli");
    session->add_header("x-grok-client-version", "1.0.46");
  }
  if (account.account.alias != "env")
    session->set_sign_in_hint("vexmoor login " + account.account.text());

  attach_credential_callables(*session, row, account.account, cred, env);
  return session;
}

}  // namespace vx::cli
