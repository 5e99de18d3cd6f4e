// The process-wide model registries of the outside programs and the models cache files.
#include "core/claude_code/models.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/accounts/account.h"
#include "json/json.h"
#include "json/jsonw.h"
#include "platform/files.h"
#include "platform/text/strings.h"
#include "platform/text/unicode_space.h"

namespace vx::core {
namespace {

namespace fs = std::filesystem;

constexpr size_t kCacheLimit = 262144;
constexpr size_t kMaxModels = 128;

struct LiveEntry {
  std::string account;
  SharedClaudeModels models;
  uint64_t child_id = 0;
};
std::mutex g_live_mu;
std::vector<LiveEntry> g_live;  // guarded by g_live_mu, insertion order

struct CatalogEntry {
  fs::path dir;
  std::string account;
  SharedClaudeModels models;
  bool settled = false;
};
std::mutex g_catalog_mu;
std::vector<CatalogEntry> g_catalog;  // guarded by g_catalog_mu

struct AgyEntry {
  fs::path dir;
  SharedAgyModels models;
  bool settled = false;
};
std::mutex g_agy_mu;
std::vector<AgyEntry> g_agy;  // guarded by g_agy_mu


// Paths are equal when their components are: a doubled or trailing "/" does not matter.
fs::path dir_key(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
  return n;
}

CatalogEntry* find_catalog(const fs::path& key, std::string_view account) {
  for (CatalogEntry& e : g_catalog)
    if (e.account == account && e.dir == key) return &e;
  return nullptr;
}

bool is_claude_code_address(std::string_view account) {
  auto a = parse_account_address(account);
  return a && a->provider == "claude-code";
}

bool peek(const json::JsonCursor& c, char ch) {
  const size_t at = c.text.find_first_not_of(" \t\r\n", c.pos);
  return at != std::string_view::npos && c.text[at] == ch;
}

bool has_control(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < s.size()) {
      const auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

// A short string member: decoded, valid UTF-8, at most `limit` bytes, no control characters.
std::optional<std::string> short_text(json::JsonCursor& c, size_t limit) {
  if (!peek(c, '"')) return std::nullopt;
  auto s = json::read_json_string_token(c);
  if (!s || s->size() > limit || has_control(*s)) return std::nullopt;
  return std::move(*s);
}

}  // namespace

std::optional<std::vector<ClaudeModel>> parse_claude_model_list(std::string_view raw) {
  if (raw.size() > kCacheLimit) return std::nullopt;
  json::JsonCursor c(raw);
  if (!peek(c, '[') || !json::json_begin_array(c)) return std::nullopt;
  std::vector<ClaudeModel> out;
  for (;;) {
    auto more = json::json_next_element(c);
    if (!more) return std::nullopt;
    if (!*more) break;
    if (out.size() == kMaxModels || !peek(c, '{') || !json::json_begin_object(c))
      return std::nullopt;
    ClaudeModel m;
    bool has_value = false;
    for (;;) {
      auto key = json::json_next_key(c);
      if (!key) return std::nullopt;
      if (!*key) break;
      std::string* slot = nullptr;
      size_t limit = 1024;
      if (json::json_string_equals(**key, "value")) {
        slot = &m.value;
        limit = 256;
        has_value = true;
      } else if (json::json_string_equals(**key, "displayName")) {
        slot = &m.display_name;
      } else if (json::json_string_equals(**key, "description")) {
        slot = &m.description;
      }
      if (!slot) {
        if (!json::json_skip_value(c)) return std::nullopt;
        continue;
      }
      auto text = short_text(c, limit);
      if (!text) return std::nullopt;
      *slot = std::move(*text);
    }
    if (!has_value || m.value.empty() || m.value.front() == '-' ||
        platform::contains_unicode_space_lenient(m.value))
      return std::nullopt;
    if (std::any_of(out.begin(), out.end(),
                    [&](const ClaudeModel& o) { return o.value == m.value; }))
      return std::nullopt;
    out.push_back(std::move(m));
  }
  if (!platform::is_blank(raw.substr(c.pos))) return std::nullopt;
  return out;
}

SharedClaudeModels claude_models_for_account(std::string_view account) {
  std::lock_guard lock(g_live_mu);
  for (auto it = g_live.rbegin(); it != g_live.rend(); ++it)
    if (it->account == account) return it->models;
  return nullptr;
}

void add_live_claude_models(std::string account, SharedClaudeModels models, uint64_t child_id) {
  std::lock_guard lock(g_live_mu);
  g_live.push_back({std::move(account), std::move(models), child_id});
}

void drop_live_claude_models(uint64_t child_id) {
  std::lock_guard lock(g_live_mu);
  std::erase_if(g_live, [&](const LiveEntry& e) { return e.child_id == child_id; });
}

ClaudeCatalogEntry catalog_claude_models(const fs::path& dir, std::string_view account) {
  std::lock_guard lock(g_catalog_mu);
  const CatalogEntry* e = find_catalog(dir_key(dir), account);
  if (!e) return {};
  if (!e->settled) return {ClaudeListState::Pending, nullptr};
  if (!e->models) return {ClaudeListState::SettledNone, nullptr};
  return {ClaudeListState::Settled, e->models};
}

bool catalog_add_pending(const fs::path& dir, std::string_view account) {
  std::lock_guard lock(g_catalog_mu);
  const fs::path key = dir_key(dir);
  if (find_catalog(key, account)) return false;
  g_catalog.push_back({key, std::string(account), nullptr, false});
  return true;
}

void catalog_drop_pending(const fs::path& dir, std::string_view account) {
  std::lock_guard lock(g_catalog_mu);
  const CatalogEntry* e = find_catalog(dir_key(dir), account);
  if (!e || e->settled) return;
  g_catalog.erase(g_catalog.begin() + (e - g_catalog.data()));
}

bool catalog_fill_from_cache(const fs::path& dir, std::string_view account,
                             SharedClaudeModels models) {
  std::lock_guard lock(g_catalog_mu);
  CatalogEntry* e = find_catalog(dir_key(dir), account);
  if (!e || e->models || e->settled) return false;
  e->models = std::move(models);
  e->settled = true;
  return true;
}

void catalog_set_claude_models(const fs::path& dir, std::string_view account,
                               SharedClaudeModels models) {
  std::lock_guard lock(g_catalog_mu);
  const fs::path key = dir_key(dir);
  CatalogEntry* e = find_catalog(key, account);
  if (!e) e = &g_catalog.emplace_back(CatalogEntry{key, std::string(account), nullptr, false});
  e->models = std::move(models);
  e->settled = true;
}

void store_claude_models(const std::optional<fs::path>& dir, const std::string& account,
                         const std::optional<std::vector<ClaudeModel>>& models) {
  // Two stores never interleave their cache writes.
  static std::mutex cache_mu;
  std::lock_guard cache_lock(cache_mu);
  {
    std::lock_guard lock(g_live_mu);
    std::erase_if(g_live, [&](const LiveEntry& e) { return e.account == account; });
  }
  if (!dir) return;
  if (models) {
    catalog_set_claude_models(*dir, account, std::make_shared<const std::vector<ClaudeModel>>(*models));
    (void)write_claude_models_cache(*dir, account, *models);
  } else {
    catalog_set_claude_models(*dir, account, nullptr);
    if (auto path = claude_models_cache_path(*dir, account)) {
      std::error_code ec;
      fs::remove(*path, ec);
    }
  }
}

std::optional<fs::path> claude_models_cache_path(const fs::path& dir, std::string_view account) {
  if (!is_claude_code_address(account)) return std::nullopt;
  std::string name;
  for (char ch : account) name += fmt::format("{:02x}", static_cast<unsigned char>(ch));
  return dir / "claude-models" / (name + ".json");
}

std::optional<std::vector<ClaudeModel>> read_claude_models_cache(const fs::path& dir,
                                                                 std::string_view account) {
  auto path = claude_models_cache_path(dir, account);
  if (!path) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(*path, ec) || fs::file_size(*path, ec) > kCacheLimit || ec)
    return std::nullopt;
  auto text = platform::read_file_text(*path, kCacheLimit);
  if (!text || text->size() > kCacheLimit) return std::nullopt;

  json::JsonCursor c(*text);
  if (!peek(c, '{') || !json::json_begin_object(c)) return std::nullopt;
  std::optional<std::string> stored_account;
  std::string_view version, models;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return std::nullopt;
    if (!*key) break;
    auto raw = json::json_raw_value(c);
    if (!raw) return std::nullopt;
    if (json::json_string_equals(**key, "account")) {
      json::JsonCursor v(*raw);
      stored_account = short_text(v, 256);
    } else if (json::json_string_equals(**key, "version")) {
      version = *raw;
    } else if (json::json_string_equals(**key, "models")) {
      models = *raw;
    }
  }
  if (!platform::is_blank(std::string_view(*text).substr(c.pos))) return std::nullopt;
  if (stored_account != account || version != "1") return std::nullopt;
  return parse_claude_model_list(models);
}

std::optional<std::string> write_claude_models_cache(const fs::path& dir, std::string_view account,
                                                     const std::vector<ClaudeModel>& models) {
  auto path = claude_models_cache_path(dir, account);
  if (!path) return "invalid Claude Code account";
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "version");
  json::jsonw_u64(w, 1);
  json::jsonw_key(w, "account");
  json::jsonw_string(w, account);
  json::jsonw_key(w, "models");
  json::jsonw_begin_array(w);
  for (const ClaudeModel& m : models) {
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "value");
    json::jsonw_string(w, m.value);
    json::jsonw_key(w, "displayName");
    json::jsonw_string(w, m.display_name);
    json::jsonw_key(w, "description");
    json::jsonw_string(w, m.description);
    json::jsonw_end_object(w);
  }
  json::jsonw_end_array(w);
  json::jsonw_end_object(w);
  const std::string_view text = w.text();
  if (text.size() > kCacheLimit) return "Claude Code model catalog is too large";
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return "create Claude Code model cache: " + ec.message();
  if (auto written = platform::write_atomically(*path, text, false); !written)
    return "write Claude Code model cache: " + written.error().message;
  return std::nullopt;
}

AgyHomeModels agy_models_for_home(const fs::path& dir) {
  std::lock_guard lock(g_agy_mu);
  const fs::path key = dir_key(dir);
  for (const AgyEntry& e : g_agy)
    if (e.dir == key) {
      if (!e.settled) return {ClaudeListState::Pending, nullptr};
      if (!e.models) return {ClaudeListState::SettledNone, nullptr};
      return {ClaudeListState::Settled, e.models};
    }
  return {};
}

bool agy_models_add_pending(const fs::path& dir) {
  std::lock_guard lock(g_agy_mu);
  const fs::path key = dir_key(dir);
  for (const AgyEntry& e : g_agy)
    if (e.dir == key) return false;
  g_agy.push_back({key, nullptr, false});
  return true;
}

void agy_models_drop_pending(const fs::path& dir) {
  std::lock_guard lock(g_agy_mu);
  const fs::path key = dir_key(dir);
  std::erase_if(g_agy, [&](const AgyEntry& e) { return e.dir == key && !e.settled; });
}

void agy_models_settle(const fs::path& dir, SharedAgyModels models) {
  std::lock_guard lock(g_agy_mu);
  const fs::path key = dir_key(dir);
  for (AgyEntry& e : g_agy)
    if (e.dir == key) {
      if (models) e.models = std::move(models);
      e.settled = true;
      return;
    }
  g_agy.push_back({key, std::move(models), true});
}

}  // namespace vx::core
