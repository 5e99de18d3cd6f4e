// Reading the outside programs' own homes.
#include "cli/agent_homes.h"

#include <fmt/format.h>

#include <charconv>
#include <ctime>
#include <initializer_list>

#include "cli/run/endpoint.h"
#include "cli/jwt_identity.h"
#include "core/settings/parse.h"
#include "json/json.h"
#include "json/jsonw.h"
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

std::optional<fs::path> find_codex_auth_file(const platform::EnvLookup& env,
                                             const core::AccountAddress& address) {
  if (address.provider != "codex" || address.alias) return std::nullopt;
  auto home = default_codex_home(env);
  if (!home) return std::nullopt;
  return *home / "auth.json";
}

std::optional<std::string> read_codex_auth_text(const fs::path& path) {
  return read_small_file(path);
}

namespace {

// The `exp` claim of a JWT in Unix milliseconds; 0 when the token has none.
uint64_t jwt_expiry_ms(std::string_view token) {
  auto payload = jwt_payload(token);
  if (!payload) return 0;
  json::JsonCursor c(*payload);
  if (!enter_member(c, "exp")) return 0;
  auto n = json::json_read_f64(c);
  if (!n || !(*n > 0) || *n >= 1.8e16) return 0;
  return static_cast<uint64_t>(*n) * 1000;
}

}  // namespace

std::optional<core::OAuthCredential> read_codex_tokens(std::string_view text) {
  core::OAuthCredential c;
  c.access = string_at(text, {"tokens", "access_token"}).value_or("");
  if (c.access.empty()) return std::nullopt;
  c.refresh = string_at(text, {"tokens", "refresh_token"}).value_or("");
  c.id = string_at(text, {"tokens", "id_token"}).value_or("");
  c.account = string_at(text, {"tokens", "account_id"}).value_or("");
  // The tokens are a ChatGPT sign-in: its requests go to ChatGPT's Codex backend.
  c.base = std::string(kChatgptCodexBase);
  c.expires = jwt_expiry_ms(c.access);
  return c;
}

std::optional<core::OAuthCredential> codex_home_credential(const platform::EnvLookup& env,
                                                           const core::AccountAddress& address) {
  auto path = find_codex_auth_file(env, address);
  if (!path) return std::nullopt;
  auto text = read_small_file(*path);
  if (!text) return std::nullopt;
  return read_codex_tokens(*text);
}

std::optional<std::string> renew_codex_tokens_text(std::string_view text,
                                                   const core::OAuthCredential& renewed,
                                                   uint64_t now_ms) {
  json::JsonCursor c(text);
  if (!next_is(c, '{') || !json::json_begin_object(c)) return std::nullopt;
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  auto write_tokens = [&] {
    json::jsonw_key(w, "tokens");
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id_token");
    json::jsonw_string(w, renewed.id);
    json::jsonw_key(w, "access_token");
    json::jsonw_string(w, renewed.access);
    json::jsonw_key(w, "refresh_token");
    json::jsonw_string(w, renewed.refresh);
    json::jsonw_key(w, "account_id");
    json::jsonw_string(w, renewed.account);
    json::jsonw_end_object(w);
  };
  auto write_time = [&] {
    const time_t secs = static_cast<time_t>(now_ms / 1000);
    std::tm utc{};
    gmtime_r(&secs, &utc);
    json::jsonw_key(w, "last_refresh");
    json::jsonw_string(w, fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z",
                                      utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                      utc.tm_min, utc.tm_sec, now_ms % 1000));
  };
  bool tokens_written = false, time_written = false;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return std::nullopt;
    if (!*key) break;
    std::string name;
    if (!json::json_decode_string((*key)->text, name)) return std::nullopt;
    auto raw = json::json_raw_value(c);
    if (!raw) return std::nullopt;
    if (name == "tokens") {
      if (!tokens_written) write_tokens();
      tokens_written = true;
    } else if (name == "last_refresh") {
      if (!time_written) write_time();
      time_written = true;
    } else {
      json::jsonw_key(w, name);
      json::jsonw_raw(w, *raw);
    }
  }
  if (!tokens_written) write_tokens();
  if (!time_written) write_time();
  json::jsonw_end_object(w);
  return std::move(w.buf);
}

std::expected<void, std::string> write_codex_sign_in_file(const fs::path& path,
                                                          std::string_view text) {
  std::string bytes(text);
  bytes += '\n';
  auto wrote = platform::write_atomically(path, bytes, true);
  if (!wrote) return std::unexpected(wrote.error().message);
  return {};
}

core::CodexWindowConfig read_codex_config(const fs::path& home) {
  core::CodexWindowConfig out;
  auto text = read_small_file(home / "config.toml");
  if (!text) return out;
  for (std::string_view line : core::settings_lines(*text)) {
    line = core::settings_trim(core::strip_toml_comment(line));
    // Only top-level keys count: a table's keys belong to a profile or a provider.
    if (line.starts_with('[')) break;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = core::settings_trim(line.substr(0, eq));
    std::string_view value = core::settings_trim(line.substr(eq + 1));
    std::optional<uint64_t>* slot = key == "model_context_window" ? &out.model_context_window
                                    : key == "model_auto_compact_token_limit"
                                        ? &out.model_auto_compact_token_limit
                                        : nullptr;
    if (slot == nullptr) continue;
    std::string digits;
    for (char ch : value)
      if (ch != '_') digits.push_back(ch);
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) *slot = n;
  }
  return out;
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
