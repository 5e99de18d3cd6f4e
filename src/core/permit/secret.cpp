// The credential-looking text test.
#include "core/permit/secret.h"

#include <unistd.h>

#include <cstring>

#include "core/permit/shell.h"
#include "platform/text/unicode_space.h"

extern char** environ;

namespace vx::core::permit {
namespace {

struct TokenForm {
  std::string_view prefix;
  std::size_t min_after;
};

// The prefixes each service documents for its credentials; order matters:
// the longer forms of "sk-" are tried before the general one.
constexpr TokenForm kTokenForms[] = {
    {"sk-ant-", 16},      // Anthropic API key
    {"sk-proj-", 16},     // OpenAI project API key
    {"sk-", 32},          // OpenAI secret key
    {"ghp_", 30},         // GitHub personal access token (classic)
    {"gho_", 30},         // GitHub OAuth access token
    {"ghs_", 30},         // GitHub server-to-server token
    {"github_pat_", 30},  // GitHub fine-grained personal access token
    {"xoxb-", 10},        // Slack bot token
    {"xoxp-", 10},        // Slack user token
    {"AKIA", 16},         // AWS access key ID
};

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

std::size_t token_run(std::string_view s, std::size_t from) {
  std::size_t n = 0;
  while (from + n < s.size() && is_token_char(s[from + n])) ++n;
  return n;
}

// The base64url form of `{"`, which begins every JSON Web Token header.
constexpr std::string_view kJwtStart = "eyJ";

bool jwt_at(std::string_view s) {
  // Parts are runs of token characters ('.' is none), so each run is read once.
  std::size_t n1 = token_run(s, 0);
  if (n1 < 10 || n1 >= s.size() || s[n1] != '.' || !s.starts_with(kJwtStart)) return false;
  auto second = s.substr(n1 + 1);
  std::size_t n2 = token_run(second, 0);
  if (n2 < 3 || n2 >= second.size() || second[n2] != '.' || !second.starts_with(kJwtStart)) {
    return false;
  }
  return token_run(second, n2 + 1) >= 10;
}

}  // namespace

bool has_token(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != 'A' && c != 'e' && c != 'g' && c != 's' && c != 'x') continue;
    if (i > 0 && is_token_char(text[i - 1])) continue;
    auto rest = text.substr(i);
    for (const auto& f : kTokenForms) {
      if (rest.starts_with(f.prefix) && token_run(rest, f.prefix.size()) >= f.min_after) {
        return true;
      }
    }
    // A JWT's first part is itself a run of token characters; the split at
    // '.' only has to look as far as the first non-token byte after it.
    if (c == 'e' && jwt_at(rest)) return true;
  }
  return false;
}

bool contains_secret(std::string_view text) {
  if (text.find("PRIVATE KEY-----") != std::string_view::npos) return true;
  if (has_token(text)) return true;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    auto name = entry.substr(0, eq);
    auto value = entry.substr(eq + 1);
    if (!(name.ends_with("_KEY") || name.ends_with("_TOKEN") || name.ends_with("_SECRET") ||
          name.ends_with("_PASSWORD"))) {
      continue;
    }
    if (value.size() < 12) continue;
    auto trimmed = platform::trim_unicode_space(value);
    if (!trimmed.empty() && text.find(trimmed) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace vx::core::permit
