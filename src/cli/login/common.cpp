// The shared pieces of the login family.
#include "cli/login/common.h"

#include <fmt/format.h>

#include <charconv>

#include "cli/login/key_entry.h"
#include "core/lang/lang.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"

namespace vx::cli {

std::string tr(std::string_view english) { return std::string(core::translate(english)); }

std::string env_refusal(const core::AccountAddress& address) {
  return fmt::format(
      fmt::runtime(tr(
          "vexmoor: `{}` is a key from an environment variable: auth.json never has such an account")),
      address.text());
}

bool env_set(const platform::EnvLookup& env, std::string_view name) {
  auto v = env.lookup(name);
  return v && !platform::trim_unicode_space(*v).empty();
}

const core::AccountRecord* stored_account(const core::AuthStore& store,
                                          const core::AccountAddress& address) {
  for (const auto& account : store.accounts)
    if (core::address_matches(address, account.name)) return &account;
  return nullptr;
}

std::optional<FoundProvider> find_stored_provider(std::string_view text, LoginConsole& out) {
  auto found = find_provider(text);
  if (!found) {
    out.line("vexmoor: " + found.error());
    return std::nullopt;
  }
  if (found->address.alias == "env") {
    out.line(env_refusal(found->address));
    return std::nullopt;
  }
  return std::move(*found);
}

std::expected<FoundProvider, std::string> find_provider(std::string_view text) {
  auto address = core::parse_account_address(text);
  if (!address) return std::unexpected(address.error());
  const core::ProviderRow* row =
      core::find_provider(address->provider == "clef" ? "cloudflare" : address->provider);
  if (row == nullptr)
    return std::unexpected(fmt::format(fmt::runtime(tr("unknown provider `{}`; the known ones: {}")),
                                       address->provider, core::provider_names_joined(", ")));
  return FoundProvider{std::move(*address), row};
}

std::optional<std::expected<std::string, int>> choose_from_list(std::string_view title,
                                                               std::string_view object,
                                                               std::span<const ChoiceItem> items,
                                                               bool interactive,
                                                               LoginConsole& out) {
  if (items.empty()) return std::nullopt;
  if (!interactive) {
    std::string names;
    for (const auto& item : items) names += (names.empty() ? "" : ", ") + item.name;
    out.line(fmt::format(fmt::runtime(tr("vexmoor: name {}: {}")), object, names));
    return std::unexpected(2);
  }
  out.line(fmt::format("{}:", title));
  for (size_t i = 0; i < items.size(); ++i)
    out.line(fmt::format("  {}) {:<20} {}", i + 1, items[i].name, items[i].label));
  out.write(fmt::format(fmt::runtime(tr("number (1–{}) or name: ")), items.size()));
  const std::string line = read_stdin_line().value_or(std::string());
  const std::string_view answer = platform::trim_unicode_space(line);
  if (answer.empty()) {
    if (line.empty()) out.write("\n");
    out.line(tr("cancelled"));
    return std::unexpected(2);
  }
  if (answer != "-" && answer != "+") {
    std::string_view digits = answer;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    uint64_t n = 0;
    bool all_digits = !digits.empty();
    for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
    if (all_digits) {
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (ec == std::errc() && end == digits.data() + digits.size() && n >= 1 && n <= items.size())
        return items[n - 1].name;
    }
  }
  for (const auto& item : items)
    if (item.name == answer) return item.name;
  out.line(fmt::format(fmt::runtime(tr("vexmoor: no such option: `{}`")),
                       platform::terminal_safe_text(answer).view()));
  return std::unexpected(2);
}

std::string sign_in_ways(const core::ProviderRow& row) {
  switch (row.sign_in) {
    case core::SignInKind::KeysOnly: return fmt::format("key: {}", row.sign_in_note);
    case core::SignInKind::OpenRouterKey: return "browser";
    case core::SignInKind::DeviceCode:
    case core::SignInKind::OpenAi: return "device code, subscription";
    case core::SignInKind::Windsurf: return "browser, paste the token, subscription";
    case core::SignInKind::Cursor: return "browser, subscription";
    case core::SignInKind::OutsideProgram: return fmt::format("no key: {}", row.sign_in_note);
  }
  return {};
}

}  // namespace vx::cli
