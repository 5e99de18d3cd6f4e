// The kinds of web-service accounts (search and page fetching) and the provider names that
// stand for them. Small for now: only what the environment filter needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vx::core {

enum class WebService : std::uint8_t {
  Xai = 0,
  OpenAi = 1,
  Google = 2,
  OpenRouter = 3,
  Perplexity = 4,
  Firecrawl = 5,
  Brave = 6,
  Tavily = 7,
  Exa = 8,
  Onion = 9,
  ContextDev = 10,
  Captcha = 11,
  NotWeb = 12,
};

// The service a provider name stands for; NotWeb for any other name. Exact match.
[[nodiscard]] WebService web_service_kind(std::string_view provider);
// Every provider name a service's key may be saved under ("context.dev" and "context-dev",
// "rucaptcha" and "2captcha"), in the order `web_service_kind` knows them.
[[nodiscard]] std::vector<std::string_view> web_service_names(WebService kind);

// The variable that holds the service's key; none for NotWeb.
[[nodiscard]] std::optional<std::string_view> web_service_key_var(WebService kind);

}  // namespace vx::core
