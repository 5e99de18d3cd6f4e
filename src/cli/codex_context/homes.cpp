// Reading and rewriting the sign-ins the Codex CLI keeps in its homes.
#include "cli/codex_context/homes.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "cli/accounts/jwt_identity.h"
#include "cli/agents/homes.h"
#include "cli/agents/programs.h"
#include "cli/run/endpoint_addresses.h"
#include "json/json.h"
#include "json/jsonw.h"
#include "platform/fd_write.h"
#include "platform/files.h"
#include "platform/text/utf8.h"

namespace vx::cli {
namespace {

namespace fs = std::filesystem;

// Files of these homes are small; a larger one is not what it claims to be.
constexpr uintmax_t kHomeFileLimit = 4 << 20;

// The `exp` claim of a JWT access token in milliseconds: 1 for 0 (known, long passed),
// saturating; 0 when the token names none.
uint64_t access_expiry_ms(std::string_view token) {
  auto payload = jwt_payload(token);
  if (!payload) return 0;
  auto raw = json_top_field_raw(*payload, "exp");
  if (!raw) return 0;
  json::JsonCursor c(*raw);
  auto n = json::json_read_i64(c);
  if (!n || *n < 0) return 0;
  if (*n == 0) return 1;
  const uint64_t secs = static_cast<uint64_t>(*n);
  return secs > UINT64_MAX / 1000 ? UINT64_MAX : secs * 1000;
}

std::string utc_millis_text(uint64_t now_ms) {
  const time_t secs = static_cast<time_t>(now_ms / 1000);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                     now_ms % 1000);
}

std::mutex notice_mu;
std::function<void(std::string)> notice_sink;  // guarded by notice_mu

std::atomic<uint64_t> private_write_counter{0};

}  // namespace

bool codex_program_available(const platform::EnvLookup& env) {
  if (env.lookup("VEXMOOR_CODEX")) return true;
  return env.lookup("PATH") && find_in_path("codex", env).has_value();
}

std::string codex_program(const platform::EnvLookup& env) {
  if (auto set = env.lookup("VEXMOOR_CODEX")) return *set;
  if (auto found = find_in_path("codex", env)) return found->string();
  return "codex";
}

std::optional<fs::path> plain_codex_home(const platform::EnvLookup& env) {
  if (auto d = env_nonempty(env, "CODEX_HOME")) return fs::path(*d);
  if (auto h = env_nonempty(env, "HOME")) return fs::path(*h) / ".codex";
  return std::nullopt;
}

std::optional<fs::path> zendro_codex_root(const platform::EnvLookup& env) {
  if (auto h = env_nonempty(env, "HOME")) return fs::path(*h) / ".subs" / "codex";
  return std::nullopt;
}

fs::path profile_home(const fs::path& root, uint32_t number) {
  return root / "profiles" / std::to_string(number);
}

std::optional<std::string> read_codex_auth_text(const fs::path& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kHomeFileLimit) return std::nullopt;
  auto text = platform::read_file_text(path, kHomeFileLimit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool auth_file_signed_in(const fs::path& path) {
  auto text = platform::read_file_text(path, kHomeFileLimit);
  if (!text) return text.error().sys_errno != ENOENT && text.error().sys_errno != ENOTDIR;
  const std::string_view t = trim_json_blanks(*text);
  // Something is there that this reader does not understand: the Codex CLI may.
  if (t.empty() || t.front() != '{') return true;
  if (auto tokens = json_top_field_raw(t, "tokens")) return *tokens != "null";
  if (auto key = json_top_field_raw(t, "OPENAI_API_KEY")) return *key != "null";
  return false;
}

std::optional<std::string_view> json_top_field_raw(std::string_view text, std::string_view name) {
  std::optional<std::string_view> found;
  (void)json_each_member(text, [&](const std::string& key, std::string_view raw) {
    if (key == name) found = raw;
    return !found;
  });
  return found;
}

bool json_each_member(
    std::string_view object,
    const std::function<bool(const std::string& name, std::string_view raw)>& member) {
  json::JsonCursor c(object);
  if (!json::json_begin_object(c)) return false;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return false;
    if (!*key) return true;
    std::string name;
    if (!json::json_decode_string((*key)->text, name)) return false;
    auto raw = json::json_raw_value(c);
    if (!raw || !member(name, *raw)) return false;
  }
}

std::optional<std::string> json_nonempty_string(std::string_view raw) {
  json::JsonCursor c(raw);
  const size_t at = raw.find_first_not_of(" \t\r\n");
  if (at == std::string_view::npos || raw[at] != '"') return std::nullopt;
  auto s = json::json_read_string(c);
  if (!s) return std::nullopt;
  std::string out;
  if (!json::json_decode_string_strict(s->text, out)) return std::nullopt;
  if (out.empty() || !platform::utf8_is_valid(out)) return std::nullopt;
  return out;
}

std::string_view trim_json_blanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const size_t from = s.find_first_not_of(kBlanks);
  if (from == std::string_view::npos) return {};
  return s.substr(from, s.find_last_not_of(kBlanks) - from + 1);
}

std::optional<core::OAuthCredential> parse_codex_tokens(std::string_view text) {
  auto tokens = json_top_field_raw(text, "tokens");
  if (!tokens) return std::nullopt;
  auto field = [&](std::string_view name) -> std::string {
    auto raw = json_top_field_raw(*tokens, name);
    return raw ? json_nonempty_string(*raw).value_or("") : std::string();
  };
  core::OAuthCredential c;
  c.access = field("access_token");
  if (c.access.empty()) return std::nullopt;
  c.refresh = field("refresh_token");
  c.id = field("id_token");
  if (auto payload = jwt_payload(c.id))
    if (auto raw = json_top_field_raw(*payload, "chatgpt_account_id"))
      c.account = json_nonempty_string(*raw).value_or("");
  if (c.account.empty()) c.account = field("account_id");
  // The tokens are a ChatGPT sign-in: its requests go to ChatGPT's Codex backend.
  c.base = std::string(kChatgptCodexBase);
  c.expires = access_expiry_ms(c.access);
  return c;
}

std::string codex_token_email(const core::OAuthCredential& tokens) {
  return jwt_identity(tokens.id).value_or("");
}

std::optional<std::string> rewrite_codex_auth(std::string_view old_text,
                                              const core::OAuthCredential& renewed,
                                              uint64_t now_ms) {
  auto old_tokens = json_top_field_raw(old_text, "tokens");
  if (!old_tokens) return std::nullopt;
  std::string account;
  if (auto raw = json_top_field_raw(*old_tokens, "account_id"))
    account = json_nonempty_string(*raw).value_or("");
  if (account.empty()) account = renewed.account;

  json::JsonWriter w;
  json::jsonw_begin_object(w);
  bool had_time = false;
  const bool read = json_each_member(old_text, [&](const std::string& name, std::string_view raw) {
    json::jsonw_key(w, name);
    if (name == "tokens") {
      json::jsonw_begin_object(w);
      json::jsonw_key(w, "id_token");
      json::jsonw_string(w, renewed.id);
      json::jsonw_key(w, "access_token");
      json::jsonw_string(w, renewed.access);
      json::jsonw_key(w, "refresh_token");
      json::jsonw_string(w, renewed.refresh);
      json::jsonw_key(w, "account_id");
      json::jsonw_string(w, account);
      json::jsonw_end_object(w);
    } else if (name == "last_refresh") {
      json::jsonw_string(w, utc_millis_text(now_ms));
      had_time = true;
    } else {
      json::jsonw_raw(w, raw);
    }
    return true;
  });
  if (!read) return std::nullopt;
  if (!had_time) {
    json::jsonw_key(w, "last_refresh");
    json::jsonw_string(w, utc_millis_text(now_ms));
  }
  json::jsonw_end_object(w);
  return std::move(w.buf);
}

std::optional<std::string> write_codex_auth(const fs::path& path, std::string_view text) {
  return write_private_file(path, text);
}

std::optional<std::string> write_private_file(const fs::path& path, std::string_view bytes) {
  // Every file of these stores ends in ".json": the name's extension is replaced by
  // "json.vexmoor-PID-N", so the temporary file sits beside its target under its name.
  fs::path tmp = path;
  tmp.replace_extension(
      fmt::format("json.vexmoor-{}-{}", ::getpid(), private_write_counter.fetch_add(1)));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::string(std::strerror(errno));
  int err = platform::write_all_raw(fd, bytes, -1);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err == 0) {
    // The new name is only on the disk once its directory is.
    platform::fsync_dir(path.has_parent_path() ? path.parent_path() : fs::path("."));
    return std::nullopt;
  }
  // Only the file this call made goes: a name it could not take is someone else's.
  ::unlink(tmp.c_str());
  return std::string(std::strerror(err));
}

void post_notice(std::string_view text) {
  std::lock_guard lock(notice_mu);
  if (notice_sink) {
    notice_sink(std::string(text));
    return;
  }
  std::string line(text);
  line += '\n';
  (void)!fwrite(line.data(), 1, line.size(), stderr);
}

void set_notice_sink(std::function<void(std::string)> sink) {
  std::lock_guard lock(notice_mu);
  notice_sink = std::move(sink);
}

}  // namespace vx::cli
