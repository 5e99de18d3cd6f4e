// The variables the system knows, the process environment seen through them, and the view
// that hides a provider's key variables from what runs on its behalf.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace vx::core {

// Every environment variable name the system reads: fixed names, each provider's key and
// sign-in override variables, and the web services' keys; sorted by bytes, each once. Made
// once on first use; thread-safe.
[[nodiscard]] std::span<const std::string> known_variables();

// The process environment; its snapshot covers known_variables(). Lives forever.
[[nodiscard]] const platform::EnvLookup& process_env();

// The provider of the run and its key variables, made by run setup.
struct ProviderKeyRecord {
  std::string provider;
  std::vector<std::string> key_vars;
};

// The provider whose key the environment holds, as the start rule finds it: the first row of
// the provider table, in table order, with a key variable set to a non-blank value; none when
// no row has one.
[[nodiscard]] std::optional<ProviderKeyRecord> env_key_record(const platform::EnvLookup& env);

// Answers none for the provider's key variables and for the key variable of the web service
// the provider is; asks the wrapped lookup otherwise. The wrapped lookup must outlive this.
class HidingEnv final : public platform::EnvLookup {
 public:
  HidingEnv(const platform::EnvLookup& wrapped, std::optional<ProviderKeyRecord> record)
      : wrapped_(wrapped), record_(std::move(record)) {}
  std::optional<std::string> lookup(std::string_view name) const override;
  // Made anew on each call from known_variables() and this filter's own lookup.
  platform::EnvPairs snapshot() const override;
  bool stdin_is_terminal() const override { return wrapped_.stdin_is_terminal(); }

 private:
  const platform::EnvLookup& wrapped_;
  std::optional<ProviderKeyRecord> record_;
};

}  // namespace vx::core
