// Environment seam. Values that are not valid UTF-8 count as unset everywhere, so no caller
// has to cope with undecodable text from the environment.
#include "platform/env.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/text/utf8.h"

namespace vx::platform {

EnvPairs make_env_pairs(std::vector<EnvPair> pairs) {
  return std::make_shared<const std::vector<EnvPair>>(std::move(pairs));
}

std::optional<std::string> process_env_var(std::string_view name) {
  const std::string key(name);
  const char* v = std::getenv(key.c_str());
  if (v == nullptr) return std::nullopt;
  std::string value(v);
  if (!utf8_is_valid(value)) return std::nullopt;
  return value;
}

std::optional<std::string> ProcessEnv::lookup(std::string_view name) const {
  return process_env_var(name);
}

EnvPairs ProcessEnv::snapshot() const {
  std::call_once(once_, [this] {
    std::vector<EnvPair> pairs;
    for (const std::string& name : names_)
      if (auto v = process_env_var(name)) pairs.emplace_back(name, std::move(*v));
    snapshot_ = make_env_pairs(std::move(pairs));
  });
  return snapshot_;
}

bool ProcessEnv::stdin_is_terminal() const {
  return ::isatty(STDIN_FILENO) == 1;
}

std::optional<std::string> PairListEnv::lookup(std::string_view name) const {
  for (const auto& [k, v] : *pairs_)
    if (k == name) return v;
  return std::nullopt;
}

}  // namespace vx::platform
