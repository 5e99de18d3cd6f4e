// Parsers of account addresses and model choices.
#include "core/accounts/account.h"

#include <fmt/format.h>

#include "platform/text/utf8.h"

namespace vx::core {
namespace {

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Quotes a model name so that blanks and controls are visible in the sentence.
std::string escape_name(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    char32_t c = platform::decode_utf8_lenient(name, i);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (is_control(c) || platform::is_unicode_space(c) || c == 0xFFFD) {
          if (c == ' ')
            out += ' ';
          else
            out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else {
          platform::append_utf8(out, c);
        }
    }
  }
  return out;
}

}  // namespace

std::string_view account_provider_part(std::string_view account_name) {
  return account_name.substr(0, account_name.find('/'));
}

std::string escape_model_name(std::string_view name) {
  return escape_name(name);
}

std::string AccountAddress::text() const {
  return alias ? provider + "/" + *alias : provider;
}

std::string ModelChoice::text() const {
  std::string out = model.value_or("");
  if (account) out += "@" + account->text();
  return out;
}

std::expected<AccountAddress, std::string> parse_account_address(std::string_view text) {
  size_t slash = text.find('/');
  std::string_view provider = text.substr(0, slash);
  if (provider.empty())
    return std::unexpected(fmt::format("account address \"{}\": no provider name", text));
  if (provider.find('@') != std::string_view::npos)
    return std::unexpected(fmt::format(
        "account address \"{}\": a provider name never has \"/\" or \"@\" in it", text));
  AccountAddress out{std::string(provider), std::nullopt};
  if (slash == std::string_view::npos) return out;
  std::string_view alias = text.substr(slash + 1);
  auto bad = [&](std::string_view why) {
    return std::unexpected(fmt::format("invalid alias in \"{}\": {}", text, why));
  };
  if (alias.empty()) return bad("an alias is needed after the \"/\"");
  if (alias.find('/') != std::string_view::npos) return bad("an account address has one \"/\"");
  for (unsigned char c : alias) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    if (!ok) return bad("only lowercase Latin letters, digits, \"_\", \".\" and \"-\" are allowed");
  }
  if (alias.size() > 32) return bad("longer than 32 characters");
  out.alias = std::string(alias);
  return out;
}

std::expected<AccountAddress, std::string> parse_provider_name(std::string_view text) {
  if (text.empty())
    return std::unexpected(fmt::format("invalid provider name \"{}\": no provider name", text));
  if (text.find_first_of("/@") != std::string_view::npos)
    return std::unexpected(fmt::format(
        "invalid provider name \"{}\": a provider name never has \"/\" or \"@\" in it", text));
  return AccountAddress{std::string(text), std::nullopt};
}

std::expected<void, std::string> check_model_name(std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    char32_t c = platform::decode_utf8_lenient(name, i);
    if (platform::is_unicode_space(c) || is_control(c))
      return std::unexpected(fmt::format(
          "a model name never has spaces or control characters in it: \"{}\"", escape_name(name)));
  }
  return {};
}

std::expected<ModelChoice, std::string> parse_model_choice(std::string_view text) {
  static constexpr std::string_view kEmpty =
      "empty choice: it needs a model, an account \"@provider[/alias]\" or both";
  std::string_view choice = platform::trim_unicode_space_lenient(text);
  size_t at = choice.rfind('@');
  if (at == std::string_view::npos) {
    if (choice.empty()) return std::unexpected(std::string(kEmpty));
    if (auto ok = check_model_name(choice); !ok) return std::unexpected(ok.error());
    return ModelChoice{std::nullopt, std::string(choice)};
  }
  std::string_view model = platform::trim_unicode_space_lenient(choice.substr(0, at));
  std::string_view account = platform::trim_unicode_space_lenient(choice.substr(at + 1));
  if (model.find('@') != std::string_view::npos)
    return std::unexpected(fmt::format("a model name never has \"@\" in it: \"{}\"", choice));
  if (auto ok = check_model_name(model); !ok) return std::unexpected(ok.error());
  if (account.empty()) {
    if (model.empty()) return std::unexpected(std::string(kEmpty));
    return std::unexpected(
        fmt::format("an account is needed after the \"@\": \"{}@provider[/alias]\"", model));
  }
  auto address = parse_account_address(account);
  if (!address) return std::unexpected(address.error());
  ModelChoice out{std::move(*address), std::nullopt};
  if (!model.empty()) out.model = std::string(model);
  return out;
}

bool address_matches(const AccountAddress& address, std::string_view stored_name) {
  if (!address.alias) return stored_name == address.provider;
  size_t slash = stored_name.find('/');
  if (slash == std::string_view::npos) return false;
  return stored_name.substr(0, slash) == address.provider &&
         stored_name.substr(slash + 1) == *address.alias;
}

std::vector<AccountAddress> find_accounts(std::span<const std::string> stored_names,
                                          std::string_view provider) {
  std::vector<AccountAddress> out;
  if (!parse_provider_name(provider)) return out;
  for (const auto& name : stored_names)
    if (name == provider) {
      out.push_back({std::string(provider), std::nullopt});
      break;
    }
  for (const auto& name : stored_names) {
    size_t slash = name.find('/');
    if (slash != std::string::npos && std::string_view(name).substr(0, slash) == provider)
      out.push_back({std::string(provider), name.substr(slash + 1)});
  }
  return out;
}

}  // namespace vx::core
