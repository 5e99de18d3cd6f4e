// pools.toml: a line reader of the small TOML subset, the writer, and the member orders.
#include "core/limits/pools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "core/accounts/account.h"
#include "core/limits/limit_table.h"
#include "platform/files.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core {

namespace fs = std::filesystem;

namespace {

std::mutex g_dir_mu;
std::optional<fs::path> g_dir;  // guarded by g_dir_mu

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

std::string name_from_members(const Pool& p) {
  if (p.accounts.empty()) return "main";
  std::string_view provider = account_provider_part(p.accounts.front());
  return provider.empty() ? "main" : std::string(provider);
}

PoolPolicy parse_policy(std::string_view word) {
  if (word == "sticky" || word == "until-exhausted") return PoolPolicy::Sticky;
  if (word == "least-used") return PoolPolicy::LeastUsed;
  return PoolPolicy::RoundRobin;
}

// Why a name cannot be written, or none.
std::optional<std::string> unwritable(std::string_view what, std::string_view name,
                                      bool key = false) {
  if (name.find_first_of("#\",\n\r") == std::string_view::npos &&
      !(key && name.find('=') != std::string_view::npos))
    return std::nullopt;
  return fmt::format(
      "The {} \"{}\" cannot be saved in pools.toml: names there cannot hold \"#\", a double "
      "quote, a comma or a line break{}.",
      what, name, key ? " (nor \"=\" in a role name)" : "");
}

// A TOML bare key holds only ASCII letters, digits, "_" and "-"; any other
// name (a pool named in Cyrillic) is written quoted so that the table reads.
std::string table_key(std::string_view name) {
  const bool bare = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
  return bare ? std::string(name) : fmt::format("\"{}\"", name);
}

}  // namespace

std::string_view pool_policy_word(PoolPolicy p) {
  switch (p) {
    case PoolPolicy::Sticky:
      return "sticky";
    case PoolPolicy::LeastUsed:
      return "least-used";
    case PoolPolicy::RoundRobin:
      break;
  }
  return "round-robin";
}

void set_pools_dir(std::optional<fs::path> dir) {
  std::lock_guard lock(g_dir_mu);
  g_dir = std::move(dir);
}

std::optional<fs::path> pools_dir() {
  std::lock_guard lock(g_dir_mu);
  return g_dir;
}

Pools parse_pools_toml(std::string_view text) {
  Pools out;
  enum class Section { None, Pool, Roles } section = Section::None;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = platform::trim_unicode_space_lenient(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    if (line.front() == '[') {
      std::string_view inner = line.substr(1);
      while (!inner.empty() && inner.back() == ']') inner.remove_suffix(1);
      inner = platform::trim_unicode_space_lenient(inner);
      if (inner.size() > 5 && inner.starts_with("pool.")) {
        out.pools.push_back(
            {std::string(strip_quotes(inner.substr(5))), {}, PoolPolicy::RoundRobin});
        section = Section::Pool;
      } else if (inner == "roles") {
        section = Section::Roles;
      } else {
        section = Section::None;
      }
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = platform::trim_unicode_space_lenient(line.substr(0, eq));
    std::string_view value = platform::trim_unicode_space_lenient(line.substr(eq + 1));
    if (section == Section::Roles) {
      out.roles.emplace_back(std::string(key), std::string(strip_quotes(value)));
      continue;
    }
    if (section == Section::None) {
      if (key != "accounts" && key != "policy") continue;
      out.pools.push_back({});
      section = Section::Pool;
    }
    Pool& pool = out.pools.back();
    if (key == "policy") {
      pool.policy = parse_policy(strip_quotes(value));
    } else if (key == "accounts") {
      while (!value.empty() && value.front() == '[') value.remove_prefix(1);
      while (!value.empty() && value.back() == ']') value.remove_suffix(1);
      std::vector<std::string> members;
      while (true) {
        size_t comma = value.find(',');
        std::string_view item =
            strip_quotes(platform::trim_unicode_space_lenient(value.substr(0, comma)));
        if (!item.empty() && !is_pool_member(members, item)) toggle_pool_member(members, item);
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
      }
      pool.accounts = std::move(members);
      if (pool.name.empty()) pool.name = name_from_members(pool);
    }
  }
  for (Pool& p : out.pools)
    if (p.name.empty()) p.name = name_from_members(p);
  return out;
}

Pools read_pools(const std::optional<fs::path>& dir) {
  if (!dir || dir->empty()) return {};
  auto text = platform::read_file_text(*dir / "pools.toml", kPoolsFileBytes);
  if (!text) return {};
  return parse_pools_toml(*text);
}

std::expected<Pools, std::string> read_pools_checked(const fs::path& dir) {
  const fs::path path = dir / "pools.toml";
  auto text = platform::read_file_text(path, kPoolsFileBytes);
  if (!text) {
    if (text.error().sys_errno == ENOENT) return Pools{};
    return std::unexpected(
        fmt::format("{} cannot be read: {}", path.string(), text.error().message));
  }
  if (!platform::utf8_is_valid(*text))
    return std::unexpected(fmt::format("{} is not UTF-8 text.", path.string()));
  return parse_pools_toml(*text);
}

std::expected<std::string, std::string> write_pools_toml(const Pools& pools) {
  std::string out;
  for (const Pool& p : pools.pools) {
    if (auto why = unwritable("pool name", p.name)) return std::unexpected(*why);
    out += fmt::format("[pool.{}]\npolicy = \"{}\"\naccounts = [", table_key(p.name),
                       pool_policy_word(p.policy));
    for (size_t i = 0; i < p.accounts.size(); ++i) {
      if (auto why = unwritable("account", p.accounts[i])) return std::unexpected(*why);
      out += fmt::format("{}\"{}\"", i ? ", " : "", p.accounts[i]);
    }
    out += "]\n\n";
  }
  if (!pools.roles.empty()) {
    out += "[roles]\n";
    for (const auto& [key, value] : pools.roles) {
      if (auto why = unwritable("role", key, true)) return std::unexpected(*why);
      if (auto why = unwritable("role value", value)) return std::unexpected(*why);
      out += fmt::format("{} = \"{}\"\n", key, value);
    }
  }
  return out;
}

void fit_pools_to_accounts(Pools& pools, const std::vector<std::string>& accounts) {
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (const std::string& a : accounts) {
    std::string_view provider = account_provider_part(a);
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const auto& group) { return group.first == provider; });
    if (g == groups.end()) {
      groups.push_back({std::string(provider), {}});
      g = std::prev(groups.end());
    }
    g->second.push_back(a);
  }
  for (auto& [provider, names] : groups) {
    if (names.size() < 2) continue;
    bool pooled = std::any_of(pools.pools.begin(), pools.pools.end(), [&](const Pool& p) {
      return p.name == provider || std::any_of(names.begin(), names.end(), [&](const auto& n) {
               return is_pool_member(p.accounts, n);
             });
    });
    if (!pooled) pools.pools.push_back({provider, names, PoolPolicy::RoundRobin});
  }
}

const Pool* default_role_pool(const Pools& pools) {
  auto role = std::find_if(pools.roles.begin(), pools.roles.end(),
                           [](const auto& r) { return r.first == "default"; });
  if (role == pools.roles.end()) return nullptr;
  for (const Pool& p : pools.pools)
    if (p.name == role->second) return &p;
  return nullptr;
}

bool is_pool_member(const std::vector<std::string>& members, std::string_view name) {
  return std::find(members.begin(), members.end(), name) != members.end();
}

void toggle_pool_member(std::vector<std::string>& members, std::string_view name) {
  auto it = std::find(members.begin(), members.end(), name);
  if (it != members.end())
    members.erase(it);
  else if (same_provider_as_first(members, name))
    members.emplace_back(name);
}

bool same_provider_as_first(const std::vector<std::string>& members, std::string_view name) {
  return members.empty() || account_provider_part(members.front()) == account_provider_part(name);
}

bool move_pool_member(std::vector<std::string>& members, std::string_view name, bool up) {
  auto it = std::find(members.begin(), members.end(), name);
  if (it == members.end()) return false;
  size_t i = static_cast<size_t>(it - members.begin());
  if (up ? i == 0 : i + 1 == members.size()) return false;
  std::swap(members[i], members[up ? i - 1 : i + 1]);
  return true;
}

std::vector<std::string> ring_members(const std::vector<std::string>& members, size_t start,
                                      std::string_view except) {
  std::vector<std::string> out;
  const size_t n = members.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string& m = members[(start + i) % n];
    if (m != except) out.push_back(m);
  }
  return out;
}

std::vector<std::string> pool_member_order(const Pool& pool, std::string_view account,
                                           const LimitTable& table, uint64_t now) {
  size_t start = 0;
  if (pool.policy != PoolPolicy::Sticky) {
    auto it = std::find(pool.accounts.begin(), pool.accounts.end(), account);
    start = it == pool.accounts.end() ? 0 : static_cast<size_t>(it - pool.accounts.begin()) + 1;
  }
  std::vector<std::string> order = ring_members(pool.accounts, start, account);
  if (pool.policy == PoolPolicy::LeastUsed) {
    std::vector<std::pair<uint16_t, std::string>> used;
    for (std::string& m : order) {
      auto status = table.account_limit_status(m, now);
      used.emplace_back(status ? status->used : 0, std::move(m));
    }
    std::stable_sort(used.begin(), used.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    order.clear();
    for (auto& [u, m] : used) order.push_back(std::move(m));
  }
  return order;
}

}  // namespace vx::core
