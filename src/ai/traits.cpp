// Model traits from the name: every unknown name falls back to a stated default,
// so the answers are the same wherever they are asked.
#include "ai/traits.h"

#include <array>
#include <limits>

#include "platform/text/strings.h"

namespace vx::ai {
namespace {

using L = EffortLevel;

struct WindowRow {
  std::string_view provider;
  std::string_view model;
  uint64_t window;
};

constexpr std::array<WindowRow, 58> kWindows{{
    {"deepseek", "deepseek-flash", 1048576},
    {"deepseek", "deepseek-v4-flash", 1048576},
    {"deepseek", "deepseek-v4-pro", 1048576},
    {"google", "gemini-4-argon", 1048576},
    {"openai", "gpt-6-sol", 1050000},
    {"openai", "gpt-6-astra", 1050000},
    {"openai", "gpt-6-luna", 1050000},
    {"openai", "gpt-5.6-sol", 1050000},
    {"openai", "gpt-5.6-terra", 1050000},
    {"openai", "gpt-5.6-luna", 1050000},
    {"openai", "gpt-5.5", 1050000},
    {"openai", "gpt-5.4", 1050000},
    {"openai", "gpt-5.4-mini", 400000},
    {"openai", "gpt-5.2", 400000},
    {"openai", "gpt-5.1", 400000},
    {"openai", "gpt-5", 400000},
    {"codex", "gpt-6-sol", 272000},
    {"codex", "gpt-6-astra", 272000},
    {"codex", "gpt-6-luna", 272000},
    {"codex", "gpt-5.6-sol", 272000},
    {"codex", "gpt-5.6-terra", 272000},
    {"codex", "gpt-5.6-luna", 272000},
    {"codex", "gpt-5.5", 272000},
    {"kimi", "kimi-for-coding", 1048576},
    {"kimi", "kimi-for-coding-highspeed", 262144},
    {"kimi", "k3-256k", 262144},
    {"moonshot", "kimi-k3", 1000000},
    {"moonshot", "kimi-k2.7-code", 256000},
    {"moonshot", "kimi-k2.7-code-highspeed", 256000},
    {"moonshot", "kimi-k2.6", 256000},
    {"qwen", "qwen3-coder-plus", 1000000},
    {"qwen", "qwen3-coder-flash", 1000000},
    {"qwen", "qwen3.8-max", 1000000},
    {"alibaba", "qwen3-coder-plus", 1000000},
    {"alibaba", "qwen3-coder-flash", 1000000},
    {"alibaba", "qwen3.8-max", 1000000},
    {"xiaomi", "mimo-v2.6-pro", 1000000},
    {"xiaomi", "mimo-v2.6-flash", 1000000},
    {"xiaomi", "mimo-v2.5", 1000000},
    {"zai", "glm-5.3", 1000000},
    {"zai", "glm-5.3-highspeed", 1000000},
    {"zai", "glm-5.3-flash", 1000000},
    {"zai", "glm-5.2", 1000000},
    {"zai", "glm-5-turbo", 200000},
    {"zai", "glm-4.7", 204800},
    // The providers' default models: a session started without naming a model knows its
    // window before the first request, so a history that outgrows it is folded in time.
    {"anthropic", "claude-opus-5", 200000},
    {"perplexity", "sonar", 128000},
    {"google", "gemini-3.5-flash", 1048576},
    {"xai", "grok-4.6", 256000},
    {"cerebras", "qwen-3.8-27b", 131072},
    {"opengateway", "deepseek/deepseek-v4.1-flash-ultrafast", 1048576},
    {"inco", "kimi-k3", 1000000},
    {"lithosai", "moonshotai/Kimi-K3-fast", 1000000},
    {"alibaba", "qwen3.8-max-prime", 1000000},
    {"meta", "muse-wonder-1.0", 1048576},
    {"muse", "muse-wonder-full-1.0", 1048576},
    {"antigravity", "gemini-3.8-flash", 1048576},
    {"saffrine", "saffrine-1-flash", 262144},
}};

// The word itself, or the word followed by '-' and more.
bool is_word_or_dashed(std::string_view text, std::string_view word) {
  return text == word ||
         (text.starts_with(word) && text.size() > word.size() && text[word.size()] == '-');
}

// The family itself, or the family followed by '-', '.' or '['.
bool is_family(std::string_view model, std::string_view family) {
  if (model == family) return true;
  if (!model.starts_with(family) || model.size() == family.size()) return false;
  char c = model[family.size()];
  return c == '-' || c == '.' || c == '[';
}

bool is_claude_separator(char c) {
  return c == '-' || c == '.' || c == '[';
}

// Splits the text after the first "claude-" into tokens; none when absent.
struct ClaudeTokens {
  std::string_view rest;
  size_t pos = 0;
  bool done = false;
  // The next token, or none at the end.
  std::optional<std::string_view> next() {
    if (done) return std::nullopt;
    size_t end = pos;
    while (end < rest.size() && !is_claude_separator(rest[end])) ++end;
    std::string_view tok = rest.substr(pos, end - pos);
    if (end >= rest.size()) {
      done = true;
    } else {
      pos = end + 1;
    }
    return tok;
  }
};

std::optional<ClaudeTokens> claude_tokens(std::string_view model) {
  size_t at = model.find("claude-");
  if (at == std::string_view::npos) return std::nullopt;
  return ClaudeTokens{model.substr(at + 7)};
}

uint32_t saturating_add(uint32_t a, uint32_t b) {
  uint32_t r = a + b;
  return r < a ? std::numeric_limits<uint32_t>::max() : r;
}

}  // namespace

std::string_view model_base_name(std::string_view model) {
  size_t slash = model.rfind('/');
  return slash == std::string_view::npos ? model : model.substr(slash + 1);
}

std::pair<std::string_view, EffortLevel> split_effort_suffix(std::string_view model) {
  size_t dash = model.rfind('-');
  if (dash == std::string_view::npos) return {model, L::None};
  std::string_view suffix = model.substr(dash + 1);
  if (suffix == "low" || suffix == "max" || suffix == "high" || suffix == "xhigh" ||
      suffix == "medium")
    return {model.substr(0, dash), parse_effort(suffix)};
  return {model, L::None};
}

std::optional<uint64_t> context_window_for(std::string_view provider, std::string_view choice) {
  std::string_view prov = provider.substr(0, provider.find('/'));
  std::string_view model = choice.substr(0, choice.find('@'));
  for (const WindowRow& row : kWindows)
    if (model == row.model && is_word_or_dashed(prov, row.provider)) return row.window;
  if (is_word_or_dashed(prov, "claude-code") && is_family(model, "claude-sonnet-5")) return 1000000;
  if (is_word_or_dashed(prov, "meta") && is_family(model, "muse-spark-1")) return 1048576;
  return std::nullopt;
}

EffortSet model_efforts(std::string_view model, uint64_t flags) {
  std::string_view base = model_base_name(model);
  if (base.starts_with("saffrine-1")) return EffortSet::of({L::Low, L::High, L::Max});
  if (flags & kTraitOwnList) {
    EffortSet s;
    for (uint8_t n = 0; n < 6; ++n)
      if (flags & (uint64_t{1} << n)) s.push(static_cast<L>(n));
    if (s.empty()) s.push(L::Off);
    return s;
  }
  if (is_non_reasoning_model(model)) return EffortSet::of({L::Off});
  const EffortSet all = EffortSet::of({L::Off, L::Low, L::Medium, L::High, L::XHigh, L::Max});
  if (auto alias = claude_alias(model)) {
    if (*alias == "opus" || *alias == "best" || *alias == "fable" || *alias == "default" ||
        *alias == "opusplan")
      return all;
    if (*alias == "sonnet") return EffortSet::of({L::Low, L::Medium, L::High, L::XHigh, L::Max});
  }
  if (base.starts_with("claude-")) return all;
  return EffortSet::of({L::Off, L::Low, L::Medium, L::High});
}

EffortLevel clamp_effort(EffortLevel asked, EffortSet set) {
  if (set.empty()) return L::Off;
  if (set.contains(asked)) return asked;
  if (asked == L::High && set.contains(L::XHigh)) return L::XHigh;
  std::optional<L> below;
  for (unsigned i = 0; i < set.count(); ++i)
    if (static_cast<uint8_t>(set.at(i)) < static_cast<uint8_t>(asked)) below = set.at(i);
  return below ? *below : set.at(0);
}

EffortLevel parse_effort(std::string_view word) {
  if (word == "off") return L::Off;
  if (word == "low") return L::Low;
  if (word == "medium") return L::Medium;
  if (word == "high") return L::High;
  if (word == "xhigh") return L::XHigh;
  if (word == "max") return L::Max;
  return L::None;
}

EffortLevel next_effort(EffortLevel current, EffortSet set) {
  // Callers always pass a set from model_efforts, which is never empty; an
  // empty set answers off rather than reading past the packed word.
  if (set.empty()) return L::Off;
  for (unsigned i = 0; i < set.count(); ++i)
    if (set.at(i) == current) return set.at((i + 1) % set.count());
  return set.at(0);
}

EffortLevel previous_effort(EffortLevel current, EffortSet set) {
  if (set.empty()) return L::Off;
  const unsigned n = set.count();
  for (unsigned i = 0; i < n; ++i)
    if (set.at(i) == current) return set.at((i + n - 1) % n);
  return set.at(n - 1);
}

uint32_t output_token_budget(std::string_view model, uint32_t base, EffortLevel asked,
                             uint64_t flags) {
  L fitted = clamp_effort(asked, model_efforts(model, flags));
  std::string_view bn = model_base_name(model);
  if (bn.size() >= 14 && bn.starts_with("gemini-4-argon") && fitted == L::Max) return 1048576;
  uint32_t total = saturating_add(base, effort_extra_tokens(fitted));
  return total > 65536 ? 65536 : total;
}

uint32_t effort_extra_tokens(EffortLevel level) {
  switch (level) {
    case L::Low:
      return 2048;
    case L::Medium:
      return 8192;
    case L::High:
      return 24576;
    case L::XHigh:
      return 32768;
    case L::Max:
      return 49152;
    default:
      return 0;
  }
}

std::optional<EffortLevel> effort_of_budget(uint64_t budget) {
  for (L level : {L::Low, L::Medium, L::High, L::XHigh, L::Max})
    if (budget == effort_extra_tokens(level)) return level;
  return std::nullopt;
}

bool claude_version_at_least(std::optional<ClaudeVersion> v, uint32_t major, uint32_t minor) {
  return v && (v->major > major || (v->major == major && v->minor >= minor));
}

uint32_t anthropic_max_tokens(std::string_view model, uint32_t base, EffortLevel asked,
                              uint64_t flags) {
  L fitted = clamp_effort(asked, model_efforts(model, flags));
  auto alias = claude_alias(model);
  auto version = claude_version(model);
  bool new_gen = (alias && *alias != "haiku") || claude_version_at_least(version, 4, 6);
  uint32_t cap = 64000;
  if (new_gen) {
    if (fitted == L::XHigh) return 96000;
    if (fitted == L::Max) return 128000;
    cap = 128000;
  }
  uint32_t extra = effort_extra_tokens(fitted);
  if (fitted == L::Off && version && version->major >= 5) extra = 2048;
  uint32_t total = saturating_add(base, extra);
  return total < cap ? total : cap;
}

bool is_non_reasoning_model(std::string_view model) {
  std::string_view base = model_base_name(model);
  static constexpr std::string_view kPrefixes[] = {
      "gpt-3.5",       "gpt-4-",        "gpt-4o",         "chatgpt-",       "claude-2",
      "deepseek-chat", "claude-3-opus", "claude-instant", "claude-3-haiku", "claude-3-sonnet",
      "claude-3-5-",   "gemini-1.",     "gemini-2.0"};
  for (std::string_view p : kPrefixes)
    if (base.starts_with(p)) return true;
  size_t fast = base.rfind("-fast");
  if (fast == std::string_view::npos || fast < 4) return false;
  std::string_view before = base.substr(0, fast);
  for (std::string_view s : {"-low", "-medium", "-high", "-xhigh", "-max"})
    if (before.ends_with(s)) return true;
  return false;
}

std::optional<uint32_t> parse_version_number(std::string_view token) {
  if (token.size() > 2) return std::nullopt;
  auto v = platform::parse_plus_decimal(token);
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

std::optional<ClaudeVersion> claude_version(std::string_view model) {
  auto tokens = claude_tokens(model);
  if (!tokens) return std::nullopt;
  while (auto tok = tokens->next()) {
    if (auto major = parse_version_number(*tok)) {
      ClaudeVersion v{*major, 0};
      if (auto next = tokens->next())
        if (auto minor = parse_version_number(*next)) v.minor = *minor;
      return v;
    }
  }
  return ClaudeVersion{std::numeric_limits<uint32_t>::max(), 0};
}

bool is_claude_opus_4_8_or_later(std::string_view model) {
  size_t at = model.find("claude-");
  if (at == std::string_view::npos) return false;
  std::string_view rest = model.substr(at + 7);
  if (!rest.starts_with("opus") || rest.size() == 4 || !is_claude_separator(rest[4])) return false;
  rest.remove_prefix(5);
  size_t end = 0;
  while (end < rest.size() && !is_claude_separator(rest[end])) ++end;
  auto major = parse_version_number(rest.substr(0, end));
  if (!major) return false;
  if (end >= rest.size()) return *major > 4;
  rest.remove_prefix(end + 1);
  end = 0;
  while (end < rest.size() && !is_claude_separator(rest[end])) ++end;
  if (*major == 4) {
    auto minor = parse_version_number(rest.substr(0, end));
    return minor && *minor > 7;
  }
  return *major > 4;
}

std::optional<std::string_view> claude_alias(std::string_view model) {
  std::string_view base = model_base_name(model);
  if (base.ends_with(']')) {
    if (base.starts_with('[')) return std::nullopt;
    size_t open = base.find('[');
    if (open != std::string_view::npos) base = base.substr(0, open);
  }
  for (std::string_view a : {"opus", "best", "fable", "haiku", "sonnet", "default", "opusplan"})
    if (base == a) return a;
  return std::nullopt;
}

}  // namespace vx::ai
