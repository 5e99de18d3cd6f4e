// The session's web state.
#include "core/web/state.h"

#include "ai/transport/url.h"
#include "core/web/client.h"
#include "platform/text/text.h"

namespace vx::core::web {

const WebConfig& WebState::config() {
  std::call_once(built_, [&] {
    if (build_) config_ = build_();
  });
  return config_;
}

std::optional<std::string> WebState::lookup_web_cache(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = cache_.find(key);
  if (it == cache_.end()) return std::nullopt;
  return it->second;
}

void WebState::store_web_cache(const std::string& key, const std::string& text) {
  uint64_t size = key.size() + text.size();
  if (size > kWebCacheBytes) return;
  std::lock_guard lock(mu_);
  if (cache_bytes_ + size > kWebCacheBytes) {
    cache_.clear();
    cache_bytes_ = 0;
  }
  cache_bytes_ += size;
  cache_[key] = text;
}

void WebState::remember_web_url(std::string_view url) {
  auto n = normalize_url(url);
  if (!n) return;
  std::lock_guard lock(mu_);
  if (known_.size() >= kMaxKnownUrls) return;
  known_.insert(std::move(*n));
}

bool WebState::is_known_web_url(std::string_view url) {
  auto n = normalize_url(url);
  if (!n) return false;
  std::lock_guard lock(mu_);
  return known_.contains(*n);
}

bool is_local_web_url(std::string_view url) {
  auto u = ai::parse_url(url);
  if (!u) return true;
  const std::string& h = u->host;
  if (platform::eq_ignore_ascii_case(h, "localhost") || h.ends_with(".localhost") ||
      h.ends_with(".local"))
    return true;
  if (auto refused = is_refused_ip_text(h)) return *refused;
  return false;
}

}  // namespace vx::core::web
