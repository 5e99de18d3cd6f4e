// What the login, logout and auth commands share: their outcome, the lookup of a typed
// provider, the numbered chooser, the words for a provider's sign-in ways, and the few
// sentences and store lookups every handler needs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/login/console.h"
#include "core/accounts/account.h"
#include "core/accounts/auth.h"
#include "core/providers/providers.h"
#include "platform/env.h"

namespace vx::cli {

// How long the command line waits for auth.json.lock.
inline constexpr auto kCommandLineWait = std::chrono::seconds(40);

// Status 0 done, 1 failed, 2 refused or cancelled; the account written by a sign-in.
struct LoginOutcome {
  int status = 0;
  std::optional<core::AccountAddress> account;
};

struct FoundProvider {
  core::AccountAddress address;  // as typed (`clef` stays `clef`)
  const core::ProviderRow* row = nullptr;
};
// `clef` finds the cloudflare row. The error is the parser's, or names every known provider.
[[nodiscard]] std::expected<FoundProvider, std::string> find_provider(std::string_view text);
// The same for a command that stores or names a stored account: a failure and the `env`
// alias are printed as refusals, and none comes back.
[[nodiscard]] std::optional<FoundProvider> find_stored_provider(std::string_view text,
                                                                LoginConsole& out);

struct ChoiceItem {
  std::string name;
  std::string label;
};
// The chosen name; a status (2) when the choice failed; none for an empty list.
[[nodiscard]] std::optional<std::expected<std::string, int>> choose_from_list(
    std::string_view title, std::string_view object, std::span<const ChoiceItem> items,
    bool interactive, LoginConsole& out);

[[nodiscard]] std::string sign_in_ways(const core::ProviderRow& row);

// The text in the interface language.
[[nodiscard]] std::string tr(std::string_view english);
// "vexmoor: `{address}` is a key from an environment variable: …"
[[nodiscard]] std::string env_refusal(const core::AccountAddress& address);
// Set and not blank.
[[nodiscard]] bool env_set(const platform::EnvLookup& env, std::string_view name);
// The first stored account the address names; null when none.
[[nodiscard]] const core::AccountRecord* stored_account(const core::AuthStore& store,
                                                        const core::AccountAddress& address);

}  // namespace vx::cli
