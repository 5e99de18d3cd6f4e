// Provider names of the web services, and their key variables.
#include "core/web/service.h"

#include <array>
#include <utility>

namespace vx::core {

namespace {

constexpr std::array<std::pair<std::string_view, WebService>, 14> kNames = {{
    {"xai", WebService::Xai},
    {"openai", WebService::OpenAi},
    {"google", WebService::Google},
    {"openrouter", WebService::OpenRouter},
    {"perplexity", WebService::Perplexity},
    {"firecrawl", WebService::Firecrawl},
    {"brave", WebService::Brave},
    {"tavily", WebService::Tavily},
    {"exa", WebService::Exa},
    {"onion", WebService::Onion},
    {"context.dev", WebService::ContextDev},
    {"context-dev", WebService::ContextDev},
    {"rucaptcha", WebService::Captcha},
    {"2captcha", WebService::Captcha},
}};

}  // namespace

WebService web_service_kind(std::string_view provider) {
  for (const auto& [name, kind] : kNames)
    if (name == provider) return kind;
  return WebService::NotWeb;
}

std::vector<std::string_view> web_service_names(WebService kind) {
  std::vector<std::string_view> names;
  for (const auto& [name, k] : kNames)
    if (k == kind) names.push_back(name);
  return names;
}

std::optional<std::string_view> web_service_key_var(WebService kind) {
  static constexpr std::array<std::string_view, 12> kKeys = {
      "XAI_API_KEY",        "OPENAI_API_KEY",    "GEMINI_API_KEY",  "OPENROUTER_API_KEY",
      "PERPLEXITY_API_KEY", "FIRECRAWL_API_KEY", "BRAVE_API_KEY",   "TAVILY_API_KEY",
      "EXA_API_KEY",        "ONION_API_KEY",     "CONTEXT_API_KEY", "RUCAPTCHA_API_KEY"};
  const auto i = static_cast<std::size_t>(kind);
  if (i >= kKeys.size()) return std::nullopt;
  return kKeys[i];
}

}  // namespace vx::core
