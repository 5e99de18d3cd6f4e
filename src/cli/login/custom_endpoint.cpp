// Checks of typed endpoints.
#include "cli/login/custom_endpoint.h"

#include <fmt/format.h>

#include "ai/transport/url.h"
#include "cli/run/endpoint.h"
#include "core/lang/lang.h"
#include "platform/text/unicode_space.h"

namespace vx::cli {

namespace {

std::string_view strip_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

bool is_hex32(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool has_space_or_control(std::string_view text) {
  if (platform::contains_unicode_space(text)) return true;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      unsigned char d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::expected<CheckedEndpoint, std::string> check_custom_base_url(const core::ProviderRow& row,
                                                                  std::string_view url,
                                                                  std::string_view api) {
  if (row.name == "custom") {
    std::string_view base = strip_slashes(platform::trim_unicode_space(url));
    if (base.empty())
      return std::unexpected(
          std::string(core::translate("custom requires a base URL: use --url or /accounts")));
    if (base.size() > 300 || base.find_first_of("?#") != std::string_view::npos ||
        !ai::parse_url(base))
      return std::unexpected(std::string(core::translate(
          "the custom base URL must be HTTP(S), without credentials, query or fragment")));
    std::string kind = lower_ascii(platform::trim_unicode_space(api));
    if (kind != "anthropic" && kind != "openai")
      return std::unexpected(
          std::string(core::translate("custom requires an API type: openai or anthropic")));
    for (std::string_view suffix : {"/chat/completions", "/messages", "/models"})
      if (base.ends_with(suffix)) {
        base.remove_suffix(suffix.size());
        break;
      }
    return CheckedEndpoint{std::string(base), kind};
  }
  if (!platform::trim_unicode_space(api).empty())
    return std::unexpected(std::string(core::translate("--api is only for the custom provider")));

  std::string_view text = strip_slashes(platform::trim_unicode_space(url));
  if (text.ends_with("/chat/completions")) text.remove_suffix(17);
  if (row.endpoint.find("{account_id}") != std::string_view::npos) {
    std::string_view rest = text;
    if (rest.starts_with(kCloudflareAccounts)) {
      rest.remove_prefix(kCloudflareAccounts.size());
      while (rest.starts_with('/')) rest.remove_prefix(1);
    }
    std::string_view id = rest.substr(0, rest.find('/'));
    if (is_hex32(id)) return CheckedEndpoint{fmt::format("{}/{}", kCloudflareAccounts, id), ""};
    if (!text.empty())
      return std::unexpected(fmt::format(
          fmt::runtime(core::translate(
              "type the Cloudflare account id (32 hex digits, from the dashboard URL) or {}/<id>")),
          kCloudflareAccounts));
    return CheckedEndpoint{};
  }
  if (text.empty()) return CheckedEndpoint{};
  const std::string prefix = std::string(text) + "/";
  if (row.endpoint.starts_with(prefix)) return CheckedEndpoint{};
  for (const auto& other : core::provider_table())
    if (other.name != row.name && other.endpoint.starts_with(prefix))
      return std::unexpected(fmt::format(
          fmt::runtime(core::translate("{} is the address of `{}` ({}): its keys work only there "
                                       "— choose that provider, or leave the base URL empty")),
          text, other.name, other.display_name));
  if (text.size() > 300 || has_space_or_control(text) ||
      !(text.starts_with("https://") || text.starts_with("http://")))
    return std::unexpected(std::string(core::translate(
        "the base URL must be an http(s):// address, e.g. https://host/compatible-mode/v1")));
  return CheckedEndpoint{std::string(text), ""};
}

}  // namespace vx::cli
