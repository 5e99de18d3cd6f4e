// The provider table. Hosts are each provider's public API address; they are
// configuration of this build, not part of any wire format.
#include "core/providers/providers.h"

#include <array>

namespace vx::core {
namespace {

using W = ai::Wire;
using S = SignInKind;

constexpr std::string_view kDeepseek[] = {"DEEPSEEK_API_KEY"};
constexpr std::string_view kPerplexity[] = {"PERPLEXITY_API_KEY"};
constexpr std::string_view kAnthropic[] = {"ANTHROPIC_API_KEY"};
constexpr std::string_view kOpenai[] = {"OPENAI_API_KEY"};
constexpr std::string_view kGoogle[] = {"GEMINI_API_KEY", "GOOGLE_API_KEY"};
constexpr std::string_view kOpenrouter[] = {"OPENROUTER_API_KEY"};
constexpr std::string_view kXai[] = {"XAI_API_KEY"};
constexpr std::string_view kQwen[] = {"DASHSCOPE_API_KEY"};
constexpr std::string_view kKimi[] = {"KIMI_API_KEY"};
constexpr std::string_view kCerebras[] = {"CEREBRAS_API_KEY"};
constexpr std::string_view kOpengateway[] = {"OPENGATEWAY_API_KEY"};
constexpr std::string_view kInco[] = {"INCO_API_KEY"};
constexpr std::string_view kLithosai[] = {"LITHOSAI_API_KEY"};
constexpr std::string_view kXiaomi[] = {"XIAOMI_API_KEY"};
constexpr std::string_view kXiaomiSgp[] = {"XIAOMI_SGP_API_KEY"};
constexpr std::string_view kXiaomiAms[] = {"XIAOMI_AMS_API_KEY"};
constexpr std::string_view kXiaomiCn[] = {"XIAOMI_CN_API_KEY"};
constexpr std::string_view kZai[] = {"ZAI_API_KEY"};
constexpr std::string_view kAlibaba[] = {"ALIBABA_API_KEY"};
constexpr std::string_view kAlibabaPlan[] = {"ALIBABA_PLAN_API_KEY"};
constexpr std::string_view kCloudflare[] = {"CLOUDFLARE_API_TOKEN"};
constexpr std::string_view kQuorvane[] = {"QUORVANE_API_KEY"};
constexpr std::string_view kDevin[] = {"DEVIN_API_KEY"};
constexpr std::string_view kCursor[] = {"CURSOR_ACCESS_TOKEN"};
constexpr std::string_view kMistral[] = {"MISTRAL_API_KEY"};
constexpr std::string_view kMoonshot[] = {"MOONSHOT_API_KEY"};
constexpr std::string_view kMeta[] = {"MODEL_API_KEY"};
constexpr std::string_view kInfron[] = {"INFRON_API_KEY"};
constexpr std::string_view kNous[] = {"NOUS_API_KEY"};
constexpr std::string_view kVornholt[] = {"VORNHOLT_API_KEY"};

constexpr std::span<const std::string_view> kNone{};
constexpr std::optional<std::string_view> kNoModel{};

constexpr std::string_view kIssuesKeys = "the service issues API keys";

const std::array<ProviderRow, 35> kTable = {{
    {S::KeysOnly, "the service has no OAuth", "deepseek", "DeepSeek",
     "https://api.deepseek.com/chat/completions", kDeepseek, "https://platform.deepseek.com/api_keys",
     "https://api.deepseek.com/models", "https://api.deepseek.com/user/balance", "deepseek-flash", 1,
     W::ChatCompletions},
    {S::KeysOnly, "the service issues API keys", "perplexity", "Perplexity",
     "https://api.perplexity.ai/chat/completions", kPerplexity,
     "https://www.perplexity.ai/settings/api", "", "", "sonar", 0, W::ChatCompletions},
    {S::KeysOnly, "the subscription goes through \xE2\x80\xB9" "claude-code\xE2\x80\xBA, the next one \xE2\x86\x92",
     "anthropic", "Anthropic", "https://api.anthropic.com/v1/messages", kAnthropic,
     "https://console.anthropic.com/settings/keys", "https://api.anthropic.com/v1/models",
     "https://api.anthropic.com/api/oauth/usage", "claude-opus-5", 1, W::Anthropic},
    {S::OutsideProgram, "sign in inside `claude` (/login)", "claude-code",
     "Claude Code (your subscription)", "", kNone, "https://docs.anthropic.com/docs/en/setup", "", "",
     "claude-sonnet-5", 1, W::Anthropic},
    {S::OpenAi, "", "openai", "OpenAI", "https://api.openai.com/v1/chat/completions", kOpenai,
     "https://platform.openai.com/api-keys", "https://api.openai.com/v1/models",
     "https://chatgpt.com/backend-api/wham/usage", kNoModel, 1, W::ChatCompletions},
    {S::OpenAi, "", "codex", "Codex (your ChatGPT subscription)",
     "https://api.openai.com/v1/chat/completions", kNone, "https://chatgpt.com/codex", "",
     "https://chatgpt.com/backend-api/wham/usage", "gpt-6-astra", 1, W::ChatCompletions},
    {S::KeysOnly, "signing in with a subscription was closed on 2026-06-18", "google",
     "Google Gemini",
     "https://generativelanguage.googleapis.com/v1beta/models/{model}:streamGenerateContent?alt=sse",
     kGoogle, "https://aistudio.google.com/apikey",
     "https://generativelanguage.googleapis.com/v1beta/models", "", "gemini-3.5-flash", 1, W::Gemini},
    {S::OpenRouterKey, "", "openrouter", "OpenRouter", "https://openrouter.ai/api/v1/chat/completions",
     kOpenrouter, "https://openrouter.ai/keys", "https://openrouter.ai/api/v1/key",
     "https://openrouter.ai/api/v1/key", kNoModel, 1, W::ChatCompletions},
    {S::DeviceCode, "", "xai", "xAI Grok", "https://api.x.ai/v1/chat/completions", kXai,
     "https://console.x.ai/", "https://api.x.ai/v1/models", "", "grok-4.6", 1, W::ChatCompletions},
    {S::DeviceCode, "", "qwen", "Qwen",
     "https://dashscope-intl.aliyuncs.com/compatible-mode/v1/chat/completions", kQwen,
     "https://bailian.console.alibabacloud.com/?tab=model",
     "https://dashscope-intl.aliyuncs.com/compatible-mode/v1/models", "", "qwen3-coder-plus", 1,
     W::ChatCompletions},
    {S::DeviceCode, "", "kimi", "Kimi Code", "https://api.kimi.com/coding/v1/messages", kKimi,
     "https://www.kimi.com/console/api-keys", "https://api.kimi.com/coding/v1/models",
     "https://api.kimi.com/coding/v1/usages", "kimi-for-coding", 1, W::Anthropic},
    {S::KeysOnly, kIssuesKeys, "cerebras", "Cerebras", "https://api.cerebras.ai/v1/chat/completions",
     kCerebras, "https://cloud.cerebras.ai/", "https://api.cerebras.ai/v1/models", "", "qwen-3.8-27b",
     1, W::ChatCompletions},
    {S::KeysOnly, kIssuesKeys, "opengateway", "OpenGateway",
     "https://api.opengateway.ai/v1/chat/completions", kOpengateway, "https://opengateway.ai/",
     "https://api.opengateway.ai/v1/models", "", "deepseek/deepseek-v4.1-flash-ultrafast", 1,
     W::ChatCompletions},
    {S::KeysOnly, kIssuesKeys, "inco", "Inco", "https://api.inco.ai/v1/chat/completions", kInco,
     "https://inco.ai/keys", "https://api.inco.ai/v1/models", "", "kimi-k3", 1, W::ChatCompletions},
    {S::KeysOnly, kIssuesKeys, "lithosai", "LithosAI", "https://api.lithosai.com/v1/chat/completions",
     kLithosai, "https://lithosai.com/keys", "https://api.lithosai.com/v1/models", "",
     "moonshotai/Kimi-K3-fast", 1, W::ChatCompletions},
    {S::KeysOnly, "the platform issues keys only", "xiaomi", "Xiaomi MiMo",
     "https://api.xiaomimimo.com/v1/chat/completions", kXiaomi,
     "https://platform.xiaomimimo.com/console/api-keys", "https://api.xiaomimimo.com/v1/models", "",
     "mimo-v2.6-pro", 1, W::ChatCompletions},
    {S::KeysOnly, "the Token Plan issues keys only", "xiaomi-sgp",
     "Xiaomi MiMo \xC2\xB7 Token Plan Singapore", "https://sgp.api.xiaomimimo.com/v1/chat/completions",
     kXiaomiSgp, "https://platform.xiaomimimo.com/token-plan",
     "https://sgp.api.xiaomimimo.com/v1/models", "", "mimo-v2.6-pro", 1, W::ChatCompletions},
    {S::KeysOnly, "the Token Plan issues keys only", "xiaomi-ams",
     "Xiaomi MiMo \xC2\xB7 Token Plan Amsterdam", "https://ams.api.xiaomimimo.com/v1/chat/completions",
     kXiaomiAms, "https://platform.xiaomimimo.com/token-plan",
     "https://ams.api.xiaomimimo.com/v1/models", "", "mimo-v2.6-pro", 1, W::ChatCompletions},
    {S::KeysOnly, "the Token Plan issues keys only", "xiaomi-cn",
     "Xiaomi MiMo \xC2\xB7 Token Plan China", "https://cn.api.xiaomimimo.com/v1/chat/completions",
     kXiaomiCn, "https://platform.xiaomimimo.com/token-plan", "https://cn.api.xiaomimimo.com/v1/models",
     "", "mimo-v2.6-pro", 1, W::ChatCompletions},
    {S::KeysOnly, "the Coding Plan issues keys only", "zai", "Z.ai \xC2\xB7 GLM Coding Plan",
     "https://api.z.ai/api/coding/paas/v4/chat/completions", kZai,
     "https://z.ai/manage-apikey/apikey-list", "https://api.z.ai/api/coding/paas/v4/models", "",
     "glm-5.3", 0, W::ChatCompletions},
    {S::KeysOnly, "Model Studio issues keys only", "alibaba",
     "Alibaba Model Studio \xC2\xB7 pay as you go",
     "https://dashscope-intl.aliyuncs.com/compatible-mode/v1/chat/completions", kAlibaba,
     "https://modelstudio.console.alibabacloud.com/?tab=playground",
     "https://dashscope-intl.aliyuncs.com/compatible-mode/v1/models", "", "qwen3.8-max-prime", 1,
     W::ChatCompletions},
    {S::KeysOnly, "the Token Plan issues keys only", "alibaba-plan",
     "Alibaba Model Studio \xC2\xB7 Token Plan",
     "https://coding-intl.dashscope.aliyuncs.com/compatible-mode/v1/chat/completions", kAlibabaPlan,
     "https://modelstudio.console.alibabacloud.com/?tab=token-plan",
     "https://coding-intl.dashscope.aliyuncs.com/compatible-mode/v1/models", "", "qwen3.8-max", 1,
     W::ChatCompletions},
    {S::KeysOnly, "Cloudflare issues API tokens only (Workers AI permission)", "cloudflare",
     "Cloudflare Workers AI",
     "https://api.cloudflare.com/client/v4/accounts/{account_id}/ai/v1/chat/completions", kCloudflare,
     "https://dash.cloudflare.com/profile/api-tokens",
     "https://api.cloudflare.com/client/v4/accounts/{account_id}/ai/models/"
     "search?task=Text%20Generation&per_page=100",
     "", kNoModel, 1, W::ChatCompletions},
    {S::KeysOnly, "the service has no OAuth", "quorvane", "Quorvane Wux",
     "https://api.quorvane.com/v1/tolvenite", kQuorvane, "https://quorvane.com/", "", "", "wux-latest",
     0, W::CheckerService},
    {S::Windsurf, "", "devin", "Devin (Windsurf)",
     "https://server.codeium.com/exa.api_server_pb.ApiServerService/GetChatMessage", kDevin,
     "https://windsurf.com/settings/api-keys",
     "https://server.codeium.com/exa.api_server_pb.ApiServerService/GetCliModelConfigs", "", kNoModel,
     1, W::Devin},
    {S::Cursor, "", "cursor", "Cursor", "https://api2.cursor.sh/agent.v1.AgentService/RunSSE",
     kCursor, "https://cursor.com/settings",
     "https://api2.cursor.sh/agent.v1.AgentService/GetUsableModels",
     "https://api2.cursor.sh/aiserver.v1.DashboardService/GetCurrentPeriodUsage", kNoModel, 0,
     W::Cursor},
    {S::KeysOnly, "Mistral issues API keys; a Mistral Vibe key is one of them", "mistral", "Mistral",
     "https://api.mistral.ai/v1/chat/completions", kMistral, "https://console.mistral.ai/api-keys",
     "https://api.mistral.ai/v1/models", "", kNoModel, 1, W::ChatCompletions},
    {S::KeysOnly, "Moonshot issues API keys in its console", "moonshot", "Moonshot",
     "https://api.moonshot.ai/v1/chat/completions", kMoonshot,
     "https://platform.moonshot.ai/console/api-keys", "https://api.moonshot.ai/v1/models",
     "https://api.moonshot.ai/v1/users/me/balance", "kimi-k3", 1, W::ChatCompletions},
    {S::KeysOnly, "Meta issues Model API keys in its dashboard", "meta", "Meta",
     "https://api.llama.com/v1/chat/completions", kMeta, "https://llama.developer.meta.com/",
     "https://api.llama.com/v1/models", "", "muse-wonder-1.0", 0, W::ChatCompletions},
    {S::OutsideProgram, "sign in inside `muse`", "muse", "Muse Code (your muse)", "", kNone,
     "https://muse.meta.com/", "", "", "muse-wonder-full-1.0", 0, W::Anthropic},
    {S::OutsideProgram, "sign in inside `agy`", "antigravity", "Antigravity (your subscription)", "",
     kNone, "https://antigravity.google/", "", "", "gemini-3.8-flash", 0, W::Anthropic},
    {S::KeysOnly, "Infron issues API keys", "infron", "Infron",
     "https://api.infron.ai/v1/chat/completions", kInfron, "https://infron.ai/",
     "https://api.infron.ai/v1/models", "", kNoModel, 1, W::ChatCompletions},
    {S::KeysOnly, "Nous Portal issues API keys", "nous", "Nous Portal",
     "https://inference-api.nousresearch.com/v1/chat/completions", kNous,
     "https://portal.nousresearch.com/", "https://inference-api.nousresearch.com/v1/models", "",
     kNoModel, 1, W::ChatCompletions},
    {S::KeysOnly, "Vornholt issues API keys in its platform", "saffrine", "Vornholt (Saffrine)",
     "https://api.vornholt.ai/v1/chat/completions", kVornholt, "https://platform.vornholt.ai/",
     "https://api.vornholt.ai/v1/models", "https://api.vornholt.ai/v1/usage", "saffrine-1-flash", 1,
     W::ChatCompletions},
    {S::KeysOnly, "set the base URL and API type (openai or anthropic)", "custom",
     "Custom (OpenAI / Anthropic URL)", "", kNone, "", "", "", kNoModel, 1, W::ChatCompletions},
}};

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

std::span<const ProviderRow> provider_table() { return kTable; }

const ProviderRow* find_provider(std::string_view name) {
  for (const auto& row : kTable)
    if (row.name == name) return &row;
  return nullptr;
}

std::string provider_names_joined(std::string_view sep) {
  std::string out;
  for (const auto& row : kTable) {
    if (!out.empty()) out += sep;
    out += row.name;
  }
  return out;
}

std::string percent_encode_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string fill_model_placeholder(std::string_view tmpl, std::string_view model) {
  auto at = tmpl.find("{model}");
  if (at == std::string_view::npos) return std::string(tmpl);
  return std::string(tmpl.substr(0, at)) + percent_encode_segment(model) +
         std::string(tmpl.substr(at + 7));
}

std::string provider_endpoint_for(const ProviderRow& row, std::string_view model,
                                  std::string_view account_id) {
  std::string url = fill_model_placeholder(row.endpoint, model);
  replace_all(url, "{account_id}", percent_encode_segment(account_id));
  return url;
}

}  // namespace vx::core
