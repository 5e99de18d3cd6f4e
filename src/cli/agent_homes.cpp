// Reading the outside programs' own homes.
#include "cli/agent_homes.h"

#include <initializer_list>

#include "cli/jwt_identity.h"
#include "json/json.h"
#include "platform/files.h"

namespace vx::cli {
namespace {

namespace fs = std::filesystem;

// Files of these homes are small; a larger one is not what it claims to be.
constexpr uintmax_t kHomeFileLimit = 4 << 20;

std::optional<std::string> read_small_file(const fs::path& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kHomeFileLimit) return std::nullopt;
  auto text = platform::read_file_text(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool next_is(const json::JsonCursor& c, char ch) {
  const size_t at = c.text.find_first_not_of(" \t\r\n", c.pos);
  return at != std::string_view::npos && c.text[at] == ch;
}

// Moves the cursor onto the value of `key` in the object at the cursor; false when absent.
bool enter_member(json::JsonCursor& c, std::string_view key) {
  if (!next_is(c, '{') || !json::json_begin_object(c)) return false;
  for (;;) {
    auto k = json::json_next_key(c);
    if (!k || !*k) return false;
    if (json::json_string_equals(**k, key)) return true;
    if (!json::json_skip_value(c)) return false;
  }
}

// The string at a path of member names in a JSON text; the last occurrence is not sought.
std::optional<std::string> string_at(std::string_view text,
                                     std::initializer_list<std::string_view> path) {
  json::JsonCursor c(text);
  for (std::string_view key : path)
    if (!enter_member(c, key)) return std::nullopt;
  if (!next_is(c, '"')) return std::nullopt;
  auto s = json::read_json_string_token(c);
  if (!s) return std::nullopt;
  return std::move(*s);
}

bool has_member(std::string_view text, std::string_view key) {
  json::JsonCursor c(text);
  return enter_member(c, key) && !next_is(c, 'n');  // `null` counts as absent
}

}  // namespace

std::optional<std::string> env_nonempty(const platform::EnvLookup& env, std::string_view name) {
  auto v = env.lookup(name);
  if (v && !v->empty()) return v;
  return std::nullopt;
}

std::optional<std::string> claude_home_email(const platform::EnvLookup& env) {
  std::optional<fs::path> dir;
  if (auto d = env_nonempty(env, "CLAUDE_CONFIG_DIR"))
    dir = fs::path(*d);
  else if (auto h = env_nonempty(env, "HOME"))
    dir = fs::path(*h);
  if (!dir) return std::nullopt;
  auto text = read_small_file(*dir / ".claude.json");
  if (!text) return std::nullopt;
  auto email = string_at(*text, {"oauthAccount", "emailAddress"});
  if (!email || email->empty()) return std::nullopt;
  return email;
}

std::vector<ClaudeSlot> list_claude_slots(const platform::EnvLookup&) {
  return {};
}

bool claude_slot_signed_in(const ClaudeSlot& slot) {
  if (!slot.profile_dir) return false;
  auto text = read_small_file(*slot.profile_dir / ".claude.json");
  return text && string_at(*text, {"oauthAccount", "emailAddress"}).has_value();
}

std::optional<std::string> claude_program_version() {
  return std::nullopt;
}

std::optional<fs::path> default_codex_home(const platform::EnvLookup& env) {
  if (auto d = env_nonempty(env, "CODEX_HOME")) return fs::path(*d);
  if (auto h = env_nonempty(env, "HOME")) return fs::path(*h) / ".codex";
  return std::nullopt;
}

bool codex_home_signed_in(const fs::path& home) {
  auto text = read_small_file(home / "auth.json");
  if (!text) return false;
  if (auto key = string_at(*text, {"OPENAI_API_KEY"}); key && !key->empty()) return true;
  return has_member(*text, "tokens");
}

std::optional<std::string> codex_signin_label(const platform::EnvLookup& env,
                                              std::string_view account) {
  if (account != "codex") return std::nullopt;
  auto home = default_codex_home(env);
  if (!home || !codex_home_signed_in(*home)) return std::nullopt;
  if (auto text = read_small_file(*home / "auth.json"))
    if (auto id = string_at(*text, {"tokens", "id_token"}))
      if (auto who = jwt_identity(*id)) return who;
  return "signed in";
}

std::vector<CodexProfile> read_codex_profiles(const platform::EnvLookup&) {
  return {};
}

std::vector<CodexAuthAccount> read_codex_auth_registry(const platform::EnvLookup&) {
  return {};
}

std::vector<std::string> codex_models_of_home(const fs::path& home) {
  std::vector<std::string> out;
  auto text = read_small_file(home / "models_cache.json");
  if (!text) return out;
  json::JsonCursor c(*text);
  if (!enter_member(c, "models") || !next_is(c, '[') || !json::json_begin_array(c)) return out;
  for (;;) {
    auto more = json::json_next_element(c);
    if (!more || !*more) break;
    auto raw = json::json_raw_value(c);
    if (!raw) break;
    auto name = string_at(*raw, {"slug"});
    if (!name) name = string_at(*raw, {"id"});
    if (name && !name->empty()) out.push_back(std::move(*name));
  }
  return out;
}

}  // namespace vx::cli
