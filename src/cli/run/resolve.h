// Which account and model a run uses: the command line, the subagent type, VEXMOOR_MODEL,
// the session's remembered choice or the settings' default role, the environment's keys and
// the saved accounts, in that order. Never asks the network.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/accounts/credentials.h"
#include "cli/options.h"
#include "core/accounts/account.h"
#include "core/providers/providers.h"

namespace vx::cli {

struct ResolvedAccount {
  core::AccountAddress account;
  std::optional<std::string> model;        // absent when no source named one
  const core::ProviderRow* row = nullptr;  // never null in a result
  bool named_outright = false;  // from --model/--provider, the subagent type or VEXMOOR_MODEL
  bool base_override_applies = false;  // --url / VEXMOOR_BASE_URL may serve this account
};

// The subagent type's name and model text, as far as resolution reads it.
struct SubagentModel {
  std::string name;
  std::string model;  // empty: the type names no model
};

// A continued session's remembered choice, or the settings' default role; taken as is.
struct SessionChoice {
  std::optional<std::string> provider;
  std::optional<std::string> alias;
  std::optional<std::string> model;
};

struct RunChoices {
  std::optional<core::ModelChoice> command_line;
  std::optional<core::ModelChoice> subagent;
  std::optional<core::ModelChoice> environment;
  std::optional<SessionChoice> session;
};

[[nodiscard]] std::expected<RunChoices, std::string> parse_model_flag(
    const CliOptions& options, const std::optional<SubagentModel>& subagent,
    const std::optional<SessionChoice>& session, const platform::EnvLookup& env);

[[nodiscard]] std::expected<ResolvedAccount, std::string> resolve_account(
    const CliOptions& options, const std::optional<SubagentModel>& subagent,
    const std::optional<SessionChoice>& session, AuthStoreCache& cache);

// Whether the account can be used without signing in.
[[nodiscard]] bool account_is_usable(const core::AccountAddress& address, AuthStoreCache& cache);

// `clef` is read as `cloudflare`. Error: "unknown provider `NAME`: available are …".
[[nodiscard]] std::expected<const core::ProviderRow*, std::string> find_provider_row(
    std::string_view name);

// The first saved model of the account; none for `env`, without a store or models.
[[nodiscard]] std::optional<std::string> stored_default_model(AuthStoreCache& cache,
                                                              const core::AccountAddress& address);

// The address the person gave for the run: --url, else VEXMOOR_BASE_URL; none without either.
[[nodiscard]] std::optional<std::string> base_override(const CliOptions& options,
                                                       const platform::EnvLookup& env);

// The first variable of the row's key variables with a non-blank value: (name, value).
[[nodiscard]] std::optional<std::pair<std::string, std::string>> env_key_of_row(
    const core::ProviderRow& row, const platform::EnvLookup& env);

}  // namespace vx::cli
