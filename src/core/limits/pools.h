// Pools of accounts of one provider that take turns when one runs out of its plan: the
// pools.toml file, the automatic pools of providers with several plan accounts, the
// member-list edits of the accounts window and the order in which a pool offers members.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::core {

// The most pools.toml may hold: a hand-written list of pools.
inline constexpr std::size_t kPoolsFileBytes = std::size_t{1} << 20;

class LimitTable;

enum class PoolPolicy : uint8_t { Sticky = 0, RoundRobin = 1, LeastUsed = 2 };
// "sticky", "round-robin", "least-used".
std::string_view pool_policy_word(PoolPolicy p);

struct Pool {
  std::string name;
  std::vector<std::string> accounts;  // turn order, all of one provider
  PoolPolicy policy = PoolPolicy::RoundRobin;
  friend bool operator==(const Pool&, const Pool&) = default;
};

struct Pools {
  std::vector<Pool> pools;
  std::vector<std::pair<std::string, std::string>> roles;  // file order
  friend bool operator==(const Pools&, const Pools&) = default;
};

// Remembers the configuration directory process-wide (the switch's catalogue reads use it).
void set_pools_dir(std::optional<std::filesystem::path> dir);
std::optional<std::filesystem::path> pools_dir();

// pools.toml of the directory; any read error, a missing file included, gives empty pools.
Pools read_pools(const std::optional<std::filesystem::path>& dir);
// The same, but a file that exists and cannot be read as text is an error naming it.
std::expected<Pools, std::string> read_pools_checked(const std::filesystem::path& dir);
Pools parse_pools_toml(std::string_view text);
// The file's text. Names and values holding "#", a double quote, a comma or a line break
// would not read back: they are refused with a sentence.
std::expected<std::string, std::string> write_pools_toml(const Pools& pools);

// Adds a pool per provider with two or more of the given plan accounts, unless one of them
// is already pooled or a pool carries the provider's name.
void fit_pools_to_accounts(Pools& pools, const std::vector<std::string>& accounts);
// The pool named by the first role `default`, if any.
const Pool* default_role_pool(const Pools& pools);

bool is_pool_member(const std::vector<std::string>& members, std::string_view name);
void toggle_pool_member(std::vector<std::string>& members, std::string_view name);
bool same_provider_as_first(const std::vector<std::string>& members, std::string_view name);
bool move_pool_member(std::vector<std::string>& members, std::string_view name, bool up);
std::vector<std::string> ring_members(const std::vector<std::string>& members, size_t start,
                                      std::string_view except);
// The members after `account` in the pool's policy order, the account left out.
std::vector<std::string> pool_member_order(const Pool& pool, std::string_view account,
                                           const LimitTable& table, uint64_t now);

}  // namespace vx::core
