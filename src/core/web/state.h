// The session's web memory: its web configuration (built once, on first use), the texts
// web_fetch and web_search already produced, and the addresses the person typed or a search
// returned, which the model may fetch without asking.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/web/service.h"

namespace vx::core::web {

// One search engine or the fetch-fallback account. The key is a secret: never print it.
struct WebEngine {
  core::WebService kind = core::WebService::NotWeb;
  std::string label;  // provider[/alias]
  std::string key;
  std::optional<std::string> endpoint;  // from the account's own base address only
  std::string model;
};

struct WebConfig {
  std::vector<WebEngine> chain;
  std::optional<WebEngine> fetch_fallback;
};

inline constexpr size_t kMaxKnownUrls = 4096;
inline constexpr uint64_t kWebCacheBytes = 8u << 20;

// Shared by the turn loop, the tool handlers and the permission engine; thread-safe.
class WebState {
 public:
  explicit WebState(std::function<WebConfig()> build) : build_(std::move(build)) {}

  const WebConfig& config();

  std::optional<std::string> lookup_web_cache(const std::string& key);
  void store_web_cache(const std::string& key, const std::string& text);
  // The addresses the person types reach it one by one, found by core::urls_in_text.
  void remember_web_url(std::string_view url);
  bool is_known_web_url(std::string_view url);

 private:
  std::function<WebConfig()> build_;
  std::once_flag built_;
  WebConfig config_;

  std::mutex mu_;
  std::set<std::string> known_;
  std::map<std::string, std::string, std::less<>> cache_;
  uint64_t cache_bytes_ = 0;
};

// True for what cannot be parsed, localhost and .local names, and private or special-use IP
// literals; a host name is not looked up here.
[[nodiscard]] bool is_local_web_url(std::string_view url);

}  // namespace vx::core::web
