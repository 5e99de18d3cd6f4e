// Reading a Codex home's `config.toml` and `models_cache.json`.
#include "cli/codex_context/settings.h"

#include <set>

#include "cli/codex_context/homes.h"
#include "cli/codex_context/profiles.h"
#include "core/accounts/account.h"
#include "json/json.h"

namespace vx::cli {
namespace {

namespace fs = std::filesystem;

bool space(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}

// A positive whole number: an optional "+", digits with single "_" between them, no leading
// zero, no overflow. Anything else (a quoted number included) is none.
std::optional<uint64_t> positive_integer(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || v.front() < '1' || v.front() > '9') return std::nullopt;
  uint64_t n = 0;
  bool after_digit = false;
  for (char ch : v) {
    if (ch == '_') {
      if (!after_digit) return std::nullopt;
      after_digit = false;
      continue;
    }
    if (ch < '0' || ch > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(ch - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
    after_digit = true;
  }
  if (!after_digit) return std::nullopt;
  return n;
}

// Finds the end of the statement that starts at `i`: its line, longer while a bracket is
// open or a tripled string runs on. None when the text cannot be walked with certainty.
std::optional<size_t> statement_end(std::string_view t, size_t i) {
  int depth = 0;
  while (i < t.size()) {
    const char ch = t[i];
    if (ch == '\n') {
      if (depth == 0) return i;
      ++i;
    } else if (ch == '#') {
      while (i < t.size() && t[i] != '\n') ++i;
    } else if (ch == '[' || ch == '{') {
      ++depth;
      ++i;
    } else if (ch == ']' || ch == '}') {
      if (depth == 0) return std::nullopt;
      --depth;
      ++i;
    } else if (ch == '"' || ch == '\'') {
      const bool tripled = t.substr(i, 3) == std::string(3, ch);
      i += tripled ? 3 : 1;
      for (;;) {
        if (i >= t.size()) return std::nullopt;
        if (ch == '"' && t[i] == '\\') {
          i += 2;
          continue;
        }
        if (!tripled && t[i] == '\n') return std::nullopt;
        if (tripled ? t.substr(i, 3) == std::string(3, ch) : t[i] == ch) {
          i += tripled ? 3 : 1;
          break;
        }
        ++i;
      }
    } else {
      ++i;
    }
  }
  if (depth != 0) return std::nullopt;
  return t.size();
}

}  // namespace

CodexContextSettings parse_codex_config(std::string_view t) {
  CodexContextSettings out;
  std::set<std::string, std::less<>> seen;
  size_t i = 0;
  for (;;) {
    while (i < t.size() && space(t[i])) ++i;
    if (i >= t.size() || t[i] == '[') break;  // the tables' keys are not Codex's own
    if (t[i] == '#') {
      while (i < t.size() && t[i] != '\n') ++i;
      continue;
    }
    auto end = statement_end(t, i);
    if (!end) return {};
    const std::string_view statement = t.substr(i, *end - i);
    i = *end;
    const size_t eq = statement.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim_json_blanks(statement.substr(0, eq));
    if (key.size() >= 2 && (key.front() == '"' || key.front() == '\'') && key.back() == key.front())
      key = key.substr(1, key.size() - 2);
    if (!seen.emplace(key).second) return {};
    std::optional<uint64_t>* slot = key == "model_context_window" ? &out.model_context_window
                                    : key == "model_auto_compact_token_limit"
                                        ? &out.model_auto_compact_token_limit
                                        : nullptr;
    if (slot == nullptr) continue;
    std::string_view value = statement.substr(eq + 1);
    value = trim_json_blanks(value.substr(0, value.find('#')));
    *slot = positive_integer(value);
  }
  return out;
}

std::shared_ptr<const platform::EnvLookup> capture_codex_home_env(const platform::EnvLookup& env) {
  std::vector<platform::EnvPair> captured;
  for (std::string_view name : {"HOME", "USERPROFILE", "CODEX_HOME"})
    if (auto v = env.lookup(name)) captured.push_back({std::string(name), *v});
  return std::make_shared<platform::PairListEnv>(std::move(captured));
}

CodexContextSettings read_codex_config(const platform::EnvLookup& env, std::string_view account) {
  auto address = core::parse_account_address(account);
  if (!address || address->provider != "codex") return {};
  auto home = codex_home_for_account(env, *address);
  if (!home) return {};
  auto text = read_codex_auth_text(*home / "config.toml");
  if (!text) return {};
  return parse_codex_config(*text);
}

std::optional<std::vector<CodexModelEntry>> read_codex_models_cache(const fs::path& home) {
  auto text = read_codex_auth_text(home / "models_cache.json");
  if (!text) return std::nullopt;
  auto models = json_top_field_raw(*text, "models");
  if (!models) return std::nullopt;
  json::JsonCursor c(*models);
  if (!json::json_begin_array(c)) return std::nullopt;
  std::vector<CodexModelEntry> out;
  for (;;) {
    auto more = json::json_next_element(c);
    if (!more || !*more) break;
    auto raw = json::json_raw_value(c);
    if (!raw) break;
    if (!raw->starts_with('{')) continue;
    auto slug_raw = json_top_field_raw(*raw, "slug");
    auto slug = slug_raw ? json_nonempty_string(*slug_raw) : std::nullopt;
    if (!slug || !core::parse_model_choice(*slug) || slug->find('@') != std::string::npos) continue;
    CodexModelEntry e;
    e.slug = std::move(*slug);
    if (auto w = json_top_field_raw(*raw, "context_window")) {
      json::JsonCursor wc(*w);
      if (auto n = json::json_read_i64(wc); n && *n > 0) e.context_window = *n;
    }
    out.push_back(std::move(e));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace vx::cli
