// Reading environment variables through a seam: the real process environment, a fixed list
// of pairs (tests, recorded runs), or a view over another lookup (see core/env.h).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::platform {

// An immutable, shared list of (name, value) pairs; copies are cheap and may cross threads.
using EnvPair = std::pair<std::string, std::string>;
using EnvPairs = std::shared_ptr<const std::vector<EnvPair>>;

[[nodiscard]] EnvPairs make_env_pairs(std::vector<EnvPair> pairs);

// Implementations are thread-safe for concurrent reads.
class EnvLookup {
 public:
  virtual ~EnvLookup() = default;
  // The variable's value; none when unset (or, for the process, not valid UTF-8).
  [[nodiscard]] virtual std::optional<std::string> lookup(std::string_view name) const = 0;
  // The known variables as this lookup sees them.
  [[nodiscard]] virtual EnvPairs snapshot() const = 0;
  [[nodiscard]] virtual bool stdin_is_terminal() const = 0;
};

// The process's variable, read live; none when unset or not valid UTF-8.
[[nodiscard]] std::optional<std::string> process_env_var(std::string_view name);

// The process environment. `lookup` reads the live environment every time; `snapshot` is
// made once, on first use, from the names the owner passes (every name set to valid UTF-8,
// in the names' order) and then shared.
class ProcessEnv final : public EnvLookup {
 public:
  // `known_names` must outlive this object (it is normally a once-made process list).
  explicit ProcessEnv(std::span<const std::string> known_names) : names_(known_names) {}
  std::optional<std::string> lookup(std::string_view name) const override;
  EnvPairs snapshot() const override;
  bool stdin_is_terminal() const override;

 private:
  std::span<const std::string> names_;
  mutable std::once_flag once_;
  mutable EnvPairs snapshot_;  // written once under once_, then read without locks
};

// A fixed list: the first pair of a name wins; never a terminal.
class PairListEnv final : public EnvLookup {
 public:
  explicit PairListEnv(EnvPairs pairs) : pairs_(pairs ? std::move(pairs) : make_env_pairs({})) {}
  explicit PairListEnv(std::vector<EnvPair> pairs) : pairs_(make_env_pairs(std::move(pairs))) {}
  std::optional<std::string> lookup(std::string_view name) const override;
  EnvPairs snapshot() const override { return pairs_; }
  bool stdin_is_terminal() const override { return false; }

 private:
  EnvPairs pairs_;
};

}  // namespace vx::platform
