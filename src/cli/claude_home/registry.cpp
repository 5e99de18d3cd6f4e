// The Claude Code slot store and its registry `accounts.json`.
#include "cli/claude_home/registry.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "core/session/occupancy.h"
#include "json/jsonw.h"
#include "platform/files.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::cli {
namespace {

namespace fs = std::filesystem;

constexpr uintmax_t kFileLimit = 4 << 20;

// A parsed JSON value; object members keep their order. `strict` is the registry's own
// grammar: no booleans, only unsigned 32-bit integers, nesting at most 8.
struct Value {
  enum Kind { Null, Bool, Number, Integer, String, Array, Object } kind = Null;
  uint32_t integer = 0;
  std::string text;
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;
  // Defined below, once Value is complete: clang would otherwise destroy the
  // member pairs while std::pair<std::string, Value> is still being made.
  ~Value();
  Value() = default;
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  const Value* member(std::string_view name) const;
};

Value::~Value() = default;

const Value* Value::member(std::string_view name) const {
  for (const auto& [k, v] : members)
    if (k == name) return &v;
  return nullptr;
}

class Parser {
 public:
  Parser(std::string_view s, bool strict) : s_(s), strict_(strict) {}

  std::optional<Value> document() {
    if (!platform::utf8_is_valid(s_)) return std::nullopt;
    Value v;
    if (!value(v, 1)) return std::nullopt;
    blanks();
    if (at_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void blanks() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\r' || s_[at_] == '\n'))
      ++at_;
  }
  bool take(char c) {
    blanks();
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    if (s_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  bool value(Value& v, int depth) {
    if (depth > (strict_ ? 8 : 128)) return false;
    blanks();
    if (at_ >= s_.size()) return false;
    const char c = s_[at_];
    if (c == '{') {
      ++at_;
      v.kind = Value::Object;
      if (take('}')) return true;
      do {
        blanks();
        std::string key;
        if (!string(key)) return false;
        for (const auto& m : v.members)
          if (m.first == key) return false;
        if (!take(':')) return false;
        Value inner;
        if (!value(inner, depth + 1)) return false;
        v.members.emplace_back(std::move(key), std::move(inner));
      } while (take(','));
      return take('}');
    }
    if (c == '[') {
      ++at_;
      v.kind = Value::Array;
      if (take(']')) return true;
      do {
        Value inner;
        if (!value(inner, depth + 1)) return false;
        v.items.push_back(std::move(inner));
      } while (take(','));
      return take(']');
    }
    if (c == '"') {
      v.kind = Value::String;
      return string(v.text);
    }
    if (word("null")) return true;
    if (!strict_ && (word("true") || word("false"))) {
      v.kind = Value::Bool;
      return true;
    }
    return number(v);
  }

  bool number(Value& v) {
    const size_t start = at_;
    if (!strict_ && at_ < s_.size() && s_[at_] == '-') ++at_;
    const size_t digits = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    if (at_ == digits) return false;
    if (s_[digits] == '0' && at_ - digits > 1) return false;
    if (strict_) {
      v.kind = Value::Integer;
      auto [p, ec] = std::from_chars(s_.data() + digits, s_.data() + at_, v.integer);
      return ec == std::errc() && p == s_.data() + at_;
    }
    auto run = [&] {
      const size_t from = at_;
      while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
      return at_ > from;
    };
    if (at_ < s_.size() && s_[at_] == '.') {
      ++at_;
      if (!run()) return false;
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      if (!run()) return false;
    }
    v.kind = Value::Number;
    v.text = std::string(s_.substr(start, at_ - start));
    return true;
  }

  bool hex4(char32_t& cp) {
    if (at_ + 4 > s_.size()) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = s_[at_++];
      cp <<= 4;
      if (h >= '0' && h <= '9')
        cp |= h - '0';
      else if (h >= 'a' && h <= 'f')
        cp |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F')
        cp |= h - 'A' + 10;
      else
        return false;
    }
    return true;
  }

  bool string(std::string& out) {
    if (at_ >= s_.size() || s_[at_] != '"') return false;
    ++at_;
    while (at_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);  // the whole text was checked as UTF-8 before
        ++at_;
        continue;
      }
      ++at_;
      if (at_ >= s_.size()) return false;
      const char e = s_[at_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {
            char32_t low = 0;
            if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          platform::append_utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  std::string_view s_;
  bool strict_;
  size_t at_ = 0;
};

std::string err_text(const std::error_code& ec) {
  return ec.message();
}

// The file's text; none when it does not exist.
std::expected<std::optional<std::string>, std::string> read_optional(const fs::path& path) {
  if (path_has_symlink(path)) return std::unexpected(std::string(kInvalidRegistry));
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) {
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(err_text(ec));
    return std::optional<std::string>{};
  }
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::unexpected(err_text(ec));
  if (size > kFileLimit) return std::unexpected(std::string(kInvalidRegistry));
  auto text = platform::read_file_text(path, kFileLimit);
  if (!text) return std::unexpected(text.error().message);
  return std::optional<std::string>(std::move(*text));
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::optional<uint32_t> read_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t n = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return n;
}

bool alias_taken(const std::vector<ClaudeSlotRecord>& records, std::string_view alias) {
  return std::any_of(records.begin(), records.end(),
                     [&](const ClaudeSlotRecord& r) { return r.alias == alias; });
}

void add_record(ClaudeSlotRegistry& reg, ClaudeSlotRecord record) {
  if (reg.tombstones.contains("own:" + record.alias)) return;
  if (record.source && reg.tombstones.contains(*record.source)) return;
  if (alias_taken(reg.records, record.alias)) return;
  reg.records.push_back(std::move(record));
}

std::expected<void, std::string> read_registry_file(std::string_view text,
                                                    ClaudeSlotRegistry& reg) {
  const std::string bad(kInvalidRegistry);
  auto doc = Parser(text, true).document();
  if (!doc || doc->kind != Value::Object || doc->members.size() != 3) return std::unexpected(bad);
  const Value* version = doc->member("version");
  const Value* accounts = doc->member("accounts");
  const Value* tombstones = doc->member("tombstones");
  if (!version || !accounts || !tombstones) return std::unexpected(bad);
  if (version->kind != Value::Integer || version->integer != 1) return std::unexpected(bad);
  if (accounts->kind != Value::Object || tombstones->kind != Value::Array)
    return std::unexpected(bad);
  for (const auto& [alias, v] : accounts->members) {
    if (!is_slot_name(alias) || v.kind != Value::Object || v.members.size() != 4)
      return std::unexpected(bad);
    const Value* email = v.member("email");
    const Value* profile = v.member("profile");
    const Value* number = v.member("number");
    const Value* source = v.member("source");
    if (!email || !profile || !number || !source) return std::unexpected(bad);
    if (email->kind != Value::String || !is_plain_email(email->text)) return std::unexpected(bad);
    if (profile->kind == Value::String ? !is_profile_text(profile->text)
                                       : profile->kind != Value::Null)
      return std::unexpected(bad);
    if (number->kind != Value::Integer) return std::unexpected(bad);
    if (source->kind == Value::String ? source->text.empty() : source->kind != Value::Null)
      return std::unexpected(bad);
    ClaudeSlotRecord r{alias, email->text, std::nullopt, std::nullopt, number->integer};
    if (profile->kind == Value::String) r.profile = profile->text;
    if (source->kind == Value::String) r.source = source->text;
    reg.records.push_back(std::move(r));
  }
  for (const Value& t : tombstones->items) {
    if (t.kind != Value::String || t.text.empty()) return std::unexpected(bad);
    reg.tombstones.insert(t.text);
  }
  return {};
}

std::expected<void, std::string> add_own_directories(const fs::path& store, ClaudeSlotRegistry& reg,
                                                     fs::path& broken) {
  std::error_code ec;
  fs::directory_iterator it(store, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(err_text(ec));
  }
  std::vector<std::string> names;
  for (const auto& entry : it) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!is_slot_name(name)) continue;
    const fs::path dir = store / name;
    if (fs::symlink_status(dir, ec).type() != fs::file_type::directory) continue;
    if (path_has_symlink(dir)) continue;
    auto email = read_claude_home_email(dir);
    if (!email) {
      broken = dir / ".claude.json";
      return std::unexpected(email.error());
    }
    if (!*email) continue;
    add_record(reg, {name, **email, name, "own:" + name, 0});
  }
  return {};
}

std::expected<void, std::string> add_legacy(const platform::EnvLookup& env, ClaudeSlotRegistry& reg,
                                            fs::path& broken) {
  auto home = env.lookup("HOME");
  if (!home || home->empty()) return {};
  const fs::path dir = fs::path(*home) / ".claude-swap-backup";
  broken = dir / "sequence.json";
  auto text = read_optional(dir / "sequence.json");
  if (!text) return std::unexpected(text.error());
  if (!*text) return {};
  const std::string bad(kInvalidRegistry);
  auto doc = Parser(**text, false).document();
  if (!doc || doc->kind != Value::Object) return std::unexpected(bad);
  const Value* accounts = doc->member("accounts");
  if (!accounts || accounts->kind != Value::Object) return std::unexpected(bad);
  struct Legacy {
    std::string email;
    std::optional<std::string> alias;
  };
  std::map<uint32_t, Legacy> legacy;
  std::set<std::string> aliases;
  for (const auto& [key, v] : accounts->members) {
    auto n = read_number(key);
    if (!n || *n == 0 || legacy.contains(*n) || v.kind != Value::Object)
      return std::unexpected(bad);
    const Value* email = v.member("email");
    if (!email || email->kind != Value::String || !is_plain_email(email->text))
      return std::unexpected(bad);
    Legacy l{email->text, std::nullopt};
    if (const Value* a = v.member("alias"); a && a->kind != Value::Null) {
      if (a->kind != Value::String) return std::unexpected(bad);
      if (!a->text.empty()) {
        if (!is_slot_name(a->text) || !aliases.insert(a->text).second) return std::unexpected(bad);
        l.alias = a->text;
      }
    }
    legacy.emplace(*n, std::move(l));
  }
  for (const auto& [n, l] : legacy) {
    std::string alias = l.alias.value_or(std::to_string(n));
    const std::string source = "legacy:" + dir.string() + ":" + std::to_string(n);
    if (reg.tombstones.contains(source) || reg.tombstones.contains("own:" + alias)) continue;
    if (std::any_of(reg.records.begin(), reg.records.end(),
                    [&](const ClaudeSlotRecord& r) { return r.source == source; }))
      continue;
    auto same = std::find_if(reg.records.begin(), reg.records.end(),
                             [&](const ClaudeSlotRecord& r) { return r.alias == alias; });
    if (same == reg.records.end()) {
      add_record(reg, {alias, l.email, std::nullopt, source, n});
      continue;
    }
    if (same->profile && same->number == 0 &&
        platform::eq_ignore_ascii_case(same->email, l.email)) {
      same->number = n;
      same->source = source;
      continue;
    }
    alias = std::to_string(n);
    if (alias_taken(reg.records, alias)) alias = derive_slot_alias(reg.records, l.email);
    add_record(reg, {alias, l.email, std::nullopt, source, n});
  }
  return {};
}

std::optional<std::string> nonempty(const platform::EnvLookup& env, std::string_view name) {
  auto v = env.lookup(name);
  if (v && !v->empty()) return v;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> claude_slot_store_dir(const platform::EnvLookup& env) {
  std::optional<fs::path> data;
  if (auto x = nonempty(env, "XDG_DATA_HOME"))
    data = fs::path(*x) / "vexmoor";
  else if (auto h = nonempty(env, "HOME"))
    data = fs::path(*h) / ".local" / "share" / "vexmoor";
  if (!data || !data->string().starts_with('/')) return std::nullopt;
  return *data / "claude-slots";
}

bool path_has_symlink(const fs::path& path) {
  fs::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    std::error_code ec;
    if (fs::symlink_status(prefix, ec).type() == fs::file_type::symlink && !ec) return true;
  }
  return false;
}

std::expected<void, std::string> ensure_slot_store_dir(const fs::path& dir) {
  if (path_has_symlink(dir))
    return std::unexpected(std::string("a Claude store directory cannot be a symlink"));
  fs::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    std::error_code ec;
    if (fs::symlink_status(prefix, ec).type() == fs::file_type::directory) continue;
    // Made private from the start: created wider, it would be open until the chmod.
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(std::string(std::strerror(errno)));
    if (::chmod(prefix.c_str(), 0700) != 0)
      return std::unexpected(std::string(std::strerror(errno)));
  }
  if (path_has_symlink(dir))
    return std::unexpected(std::string("a Claude store directory cannot be a symlink"));
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

std::expected<platform::UniqueFd, std::string> lock_slot_registry(const fs::path& store) {
  const fs::path path = store / "accounts.lock";
  if (path_has_symlink(path)) return std::unexpected(std::string(kInvalidRegistry));
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(std::string(std::strerror(errno)));
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(std::string(std::strerror(errno)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(std::string(std::strerror(errno)));
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(std::string("Claude registry is busy; retry"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::expected<ClaudeSlotRegistry, std::string> load_slot_registry(const platform::EnvLookup& env,
                                                                  fs::path* broken) {
  fs::path culprit;
  auto fail = [&](std::string text) {
    if (broken) *broken = culprit;
    return std::unexpected(std::move(text));
  };
  auto store = claude_slot_store_dir(env);
  if (!store) return std::unexpected(std::string(kNoDataDir));
  ClaudeSlotRegistry reg;
  culprit = *store / "accounts.json";
  auto text = read_optional(culprit);
  if (!text) return fail(text.error());
  if (*text)
    if (auto read = read_registry_file(**text, reg); !read) return fail(read.error());
  if (auto own = add_own_directories(*store, reg, culprit); !own) return fail(own.error());
  if (auto legacy = add_legacy(env, reg, culprit); !legacy) return fail(legacy.error());
  std::stable_sort(reg.records.begin(), reg.records.end(),
                   [](const auto& a, const auto& b) { return a.alias < b.alias; });
  return reg;
}

std::string write_slot_registry(const ClaudeSlotRegistry& registry) {
  auto text = [](std::string& out, const std::optional<std::string>& s) {
    if (!s) {
      out += "null";
      return;
    }
    out += '"';
    json::json_escape_append(out, *s);
    out += '"';
  };
  std::string out = R"({"version":1,"accounts":{)";
  bool first = true;
  for (const auto& r : registry.records) {
    if (!first) out += ',';
    first = false;
    text(out, r.alias);
    out += R"(:{"email":)";
    text(out, r.email);
    out += R"(,"profile":)";
    text(out, r.profile);
    out += R"(,"number":)" + std::to_string(r.number) + R"(,"source":)";
    text(out, r.source);
    out += '}';
  }
  out += R"(},"tombstones":[)";
  first = true;
  for (const auto& t : registry.tombstones) {
    if (!first) out += ',';
    first = false;
    text(out, t);
  }
  out += "]}";
  return out;
}

std::expected<void, std::string> store_slot_registry(const fs::path& store,
                                                     const ClaudeSlotRegistry& before,
                                                     const ClaudeSlotRegistry& after) {
  auto written =
      platform::write_atomically(store / "accounts.json", write_slot_registry(after), true);
  if (!written) return std::unexpected(written.error().message);
  for (const auto& old : before.records) {
    if (!old.profile || !old.profile->starts_with(".profiles/")) continue;
    const bool kept = std::any_of(after.records.begin(), after.records.end(),
                                  [&](const auto& r) { return r.profile == old.profile; });
    if (kept || path_has_symlink(store / *old.profile)) continue;
    std::error_code ec;
    fs::remove_all(store / *old.profile, ec);
  }
  return {};
}

SlotLookup lookup_slot_record(const std::vector<ClaudeSlotRecord>& records, std::string_view text) {
  const std::optional<uint32_t> number = read_number(text);
  std::optional<size_t> found;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].alias != text && (!number || records[i].number != *number)) continue;
    if (found)
      return "claude-code/" + std::string(text) +
             ": ambiguous alias or legacy number; use an unambiguous alias";
    found = i;
  }
  if (found) return *found;
  return std::monostate{};
}

std::vector<ClaudeSlot> resolve_claude_slots(const std::vector<ClaudeSlotRecord>& records,
                                             const platform::EnvLookup& env) {
  const auto store = claude_slot_store_dir(env);
  std::vector<ClaudeSlot> out;
  for (const auto& r : records) {
    ClaudeSlot slot{r.email, r.alias, std::nullopt, r.number};
    if (r.profile && store && !path_has_symlink(*store / *r.profile))
      slot.profile_dir = *store / *r.profile;
    out.push_back(std::move(slot));
  }
  return out;
}

std::vector<ClaudeSlot> list_claude_slots(const platform::EnvLookup& env) {
  auto reg = load_slot_registry(env);
  if (!reg) return {};
  return resolve_claude_slots(reg->records, env);
}

std::optional<std::string> slot_registry_problem(const platform::EnvLookup& env) {
  fs::path broken;
  auto reg = load_slot_registry(env, &broken);
  if (reg || broken.empty()) return std::nullopt;
  return fmt::format("{} cannot be read ({}): it names the Claude Code slots", broken.string(),
                     reg.error());
}

std::optional<ClaudeSlot> find_claude_slot(const platform::EnvLookup& env,
                                           const core::AccountAddress& address) {
  if (!address.alias) return std::nullopt;
  auto reg = load_slot_registry(env);
  if (!reg) return std::nullopt;
  auto found = lookup_slot_record(reg->records, *address.alias);
  const size_t* index = std::get_if<size_t>(&found);
  if (!index) return std::nullopt;
  for (ClaudeSlot& slot : resolve_claude_slots(reg->records, env))
    if (slot.alias == reg->records[*index].alias) return std::move(slot);
  return std::nullopt;
}

bool claude_slot_signed_in(const ClaudeSlot& slot) {
  if (!slot.profile_dir) return false;
  auto email = read_claude_home_email(*slot.profile_dir);
  return email && *email;
}

std::expected<std::optional<std::string>, std::string> read_claude_home_email(const fs::path& dir) {
  auto text = read_optional(dir / ".claude.json");
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<std::string>{};
  const std::string bad(kInvalidRegistry);
  auto doc = Parser(**text, false).document();
  if (!doc) return std::unexpected(bad);
  const Value* account = doc->kind == Value::Object ? doc->member("oauthAccount") : nullptr;
  if (!account) return std::optional<std::string>{};
  const Value* email = account->kind == Value::Object ? account->member("emailAddress") : nullptr;
  if (!email || email->kind != Value::String || !is_plain_email(email->text))
    return std::unexpected(bad);
  return std::optional<std::string>(email->text);
}

std::optional<std::string> claude_home_email(const platform::EnvLookup& env) {
  std::optional<std::string> dir = nonempty(env, "CLAUDE_CONFIG_DIR");
  if (!dir) dir = nonempty(env, "HOME");
  if (!dir) return std::nullopt;
  auto email = read_claude_home_email(*dir);
  if (!email) return std::nullopt;
  return *email;
}

bool is_slot_name(std::string_view text) {
  if (text.empty() || text.starts_with('.')) return false;
  return core::parse_account_address("claude-code/" + std::string(text)).has_value();
}

bool is_plain_email(std::string_view text) {
  const size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= text.size() ||
      text.find('@', at + 1) != std::string_view::npos)
    return false;
  if (!platform::utf8_is_valid(text)) return false;
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = platform::decode_utf8_lenient(text, i);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || platform::is_unicode_space(cp) || cp == '"' ||
        cp == '<' || cp == '>' || cp == '\\')
      return false;
  }
  return true;
}

bool is_profile_text(std::string_view text) {
  if (text.starts_with(".profiles/")) {
    std::string_view name = text.substr(10);
    return !name.empty() && std::all_of(name.begin(), name.end(),
                                        [](char c) { return is_ascii_alnum(c) || c == '-'; });
  }
  return is_slot_name(text);
}

std::string derive_slot_alias(const std::vector<ClaudeSlotRecord>& records, std::string_view text) {
  std::string_view local = text.substr(0, text.find('@'));
  local = local.substr(0, 32);
  std::string base;
  for (char c : local) {
    if (c >= 'A' && c <= 'Z')
      base += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      base += c;
    else
      base += '-';
  }
  if (base.empty()) base = "account";
  if (std::all_of(base.begin(), base.end(), [](char c) { return c >= '0' && c <= '9'; }))
    base = "a-" + base.substr(0, 30);
  if (is_slot_name(base) && !alias_taken(records, base)) return base;
  for (unsigned k = 2;; ++k) {
    const std::string suffix = "-" + std::to_string(k);
    std::string candidate = base.substr(0, 32 - suffix.size()) + suffix;
    if (is_slot_name(candidate) && !alias_taken(records, candidate)) return candidate;
  }
}

}  // namespace vx::cli
