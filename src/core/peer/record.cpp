// Peer records on disk and the liveness of the processes behind them.
#include "core/peer/record.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>

#include "core/permit/mode.h"
#include "json/json.h"
#include "json/jsonw.h"
#include "platform/text/utf8.h"

namespace vx::core {

namespace fs = std::filesystem;

namespace {

std::string os_error(int err) {
  return std::strerror(err);
}

// An unsigned decimal token that fits 64 bits; a sign, fraction, exponent or
// overflow gives none.
std::optional<uint64_t> unsigned_token(std::string_view raw) {
  if (raw.empty() || raw[0] < '0' || raw[0] > '9') return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (ec != std::errc() || end != raw.data() + raw.size()) return std::nullopt;
  return v;
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Printable ASCII, no blank at either end, short enough: what
// clean_line_text leaves as it is.
bool line_text_clean(std::string_view text, size_t most) {
  return text.size() <= most &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; }) &&
         (text.empty() || (text.front() != ' ' && text.back() != ' '));
}

}  // namespace

uint64_t peer_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::string peer_sid_of_log(std::string_view log_path, std::string_view id) {
  const std::string dir = fs::path(log_path).parent_path().filename().string();
  std::string sid = std::string(dir).append("-").append(id);
  return !id.empty() && valid_sid(sid) ? sid : std::string();
}

bool valid_sid(std::string_view sid) {
  if (sid.empty() || sid.size() > 200 || sid == "." || sid == "..") return false;
  if (!platform::utf8_is_valid(sid)) return false;
  for (unsigned char c : sid)
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  // C1 controls in their UTF-8 form.
  for (size_t i = 0; i + 1 < sid.size(); ++i)
    if (static_cast<unsigned char>(sid[i]) == 0xC2 &&
        static_cast<unsigned char>(sid[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(sid[i + 1]) <= 0x9F)
      return false;
  return true;
}

bool valid_peer_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '~' ||
          c == '-'))
      return false;
  return true;
}

std::string clean_line_text(std::string_view text, size_t most) {
  // Most texts are clean already: ASCII without controls, no blank at
  // either end, short enough.
  if (line_text_clean(text, most)) return std::string(text);
  std::string out;
  size_t count = 0;
  size_t i = 0;
  while (i < text.size() && count < most) {
    const size_t at = i;
    const char32_t c = platform::decode_utf8_lenient(text, i);
    if (is_control(c))
      out += ' ';
    else
      out.append(text.substr(at, i - at));
    ++count;
  }
  const size_t first = out.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = out.find_last_not_of(" \t");
  return out.substr(first, last - first + 1);
}

std::string peer_record_json(const PeerRecord& r) {
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "v");
  json::jsonw_u64(w, 1);
  json::jsonw_key(w, "sid");
  json::jsonw_string(w, r.sid);
  json::jsonw_key(w, "name");
  json::jsonw_string(w, r.name);
  json::jsonw_key(w, "pid");
  json::jsonw_u64(w, r.pid);
  json::jsonw_key(w, "start");
  json::jsonw_u64(w, r.start);
  for (auto [key, value] : {std::pair<std::string_view, const std::string*>{"cwd", &r.cwd},
                            {"root", &r.root},
                            {"branch", &r.branch},
                            {"model", &r.model}}) {
    json::jsonw_key(w, key);
    json::jsonw_string(w, *value);
  }
  if (!r.mode.empty()) {
    json::jsonw_key(w, "mode");
    json::jsonw_string(w, r.mode);
  }
  json::jsonw_key(w, "state");
  json::jsonw_string(w, peer_state_word(r.state));
  json::jsonw_key(w, "since");
  json::jsonw_u64(w, r.since < 0 ? 0 : static_cast<uint64_t>(r.since));
  if (!r.host.empty()) {
    json::jsonw_key(w, "host");
    json::jsonw_string(w, r.host);
  }
  if (r.lease != 0) {
    json::jsonw_key(w, "lease");
    json::jsonw_u64(w, r.lease);
  }
  if (!r.ver.empty()) {
    json::jsonw_key(w, "ver");
    json::jsonw_string(w, r.ver);
  }
  if (!r.account.empty()) {
    json::jsonw_key(w, "account");
    json::jsonw_string(w, r.account);
  }
  if (r.ctx) {
    json::jsonw_key(w, "ctx");
    json::jsonw_u64(w, *r.ctx);
  }
  if (r.tok != 0) {
    json::jsonw_key(w, "tok");
    json::jsonw_u64(w, r.tok);
  }
  if (!r.doing.empty()) {
    json::jsonw_key(w, "doing");
    json::jsonw_string(w, r.doing);
  }
  json::jsonw_end_object(w);
  return std::string(w.text());
}

std::expected<platform::UniqueFd, std::string> create_private_file(const fs::path& path) {
  for (int attempt = 0;; ++attempt) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      // The umask may have taken bits the file must have for its owner only.
      (void)::fchmod(fd, 0600);
      return platform::UniqueFd(fd);
    }
    const int err = errno;
    if (err != EEXIST || attempt > 0) return std::unexpected(os_error(err));
    if (::unlink(path.c_str()) != 0) return std::unexpected(os_error(errno));
  }
}

namespace {

std::expected<void, std::string> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_live_record(const fs::path& root, std::string_view sid,
                                                   const PeerRecord& record, std::string_view tag) {
  if (!valid_sid(sid)) return std::unexpected(std::string("the session id cannot name a file"));
  const fs::path live = root / "live";
  const fs::path tmp = live / ("." + std::string(sid) + "." + std::string(tag));
  const fs::path final_path = live / std::string(sid);
  auto file = create_private_file(tmp);
  if (!file) return std::unexpected(file.error());
  std::string text;
  text.reserve(8192);
  text = peer_record_json(record);
  // A record that could not be written whole (a full disk) leaves nothing behind.
  if (auto wrote = write_all(file->get(), text); !wrote) {
    file->reset();
    ::unlink(tmp.c_str());
    return wrote;
  }
  file->reset();
  if (::rename(tmp.c_str(), final_path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(err));
  }
  return {};
}

namespace {

// A JSON string as its text: the raw slice itself when it holds no escape,
// else decoded into `out` (strictly: no unpaired surrogate); none for an
// escape that does not decode or a text that is no UTF-8.
// `ascii`: the whole text the slice lies in is ASCII, and so UTF-8 already.
std::optional<std::string_view> string_text(const json::JsonStr& raw, bool ascii,
                                            std::string& out) {
  if (!raw.has_escapes && ascii) return raw.text;
  std::string_view text = raw.text;
  if (raw.has_escapes) {
    out.clear();
    if (!json::json_decode_string_strict(raw.text, out)) return std::nullopt;
    text = out;
  }
  if (!platform::utf8_is_valid(text)) return std::nullopt;
  return text;
}

bool all_ascii(std::string_view text) {
  unsigned char high = 0;
  for (char c : text) high |= static_cast<unsigned char>(c);
  return high < 0x80;
}

enum class RecordKey {
  Other,
  Sid,
  Name,
  Cwd,
  Root,
  Branch,
  Model,
  Host,
  Ver,
  Account,
  Doing,
  Mode,
  State,
  Pid,
  Start,
  Since,
  Lease,
  Tok,
  Ctx
};

// The key by its length first: a record has some fifteen, read per listing.
RecordKey record_key(std::string_view key) {
  using K = RecordKey;
  auto pick = [&](std::initializer_list<std::pair<std::string_view, K>> keys) {
    for (const auto& [word, k] : keys)
      if (key == word) return k;
    return K::Other;
  };
  switch (key.size()) {
    case 3:
      return pick({{"sid", K::Sid},
                   {"pid", K::Pid},
                   {"cwd", K::Cwd},
                   {"ver", K::Ver},
                   {"tok", K::Tok},
                   {"ctx", K::Ctx}});
    case 4:
      return pick({{"name", K::Name}, {"root", K::Root}, {"host", K::Host}, {"mode", K::Mode}});
    case 5:
      return pick({{"start", K::Start},
                   {"model", K::Model},
                   {"state", K::State},
                   {"since", K::Since},
                   {"lease", K::Lease},
                   {"doing", K::Doing}});
    case 6:
      return key == "branch" ? K::Branch : K::Other;
    case 7:
      return key == "account" ? K::Account : K::Other;
    default:
      return K::Other;
  }
}

// The record's text field a key names; none for the keys read otherwise.
std::string* text_field(PeerRecord& r, RecordKey key) {
  switch (key) {
    case RecordKey::Sid:
      return &r.sid;
    case RecordKey::Name:
      return &r.name;
    case RecordKey::Cwd:
      return &r.cwd;
    case RecordKey::Root:
      return &r.root;
    case RecordKey::Branch:
      return &r.branch;
    case RecordKey::Model:
      return &r.model;
    case RecordKey::Host:
      return &r.host;
    case RecordKey::Ver:
      return &r.ver;
    case RecordKey::Account:
      return &r.account;
    default:
      return nullptr;
  }
}

}  // namespace

std::optional<PeerRecord> read_peer_record(std::string_view bytes) {
  std::optional<PeerRecord> r(std::in_place);
  if (!read_peer_record_into(bytes, *r)) r.reset();
  return r;
}

bool read_peer_record_into(std::string_view bytes, PeerRecord& r) {
  json::JsonCursor c(bytes);
  if (!json::json_begin_object(c)) return false;
  // Keys and values are read in one pass over the text: a key or value
  // without escapes is taken as its slice, with no copy of its own.
  std::string key_buf, value_buf;
  const bool ascii = all_ascii(bytes);
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return false;
    if (!*key) break;
    const std::optional<std::string_view> name = string_text(**key, ascii, key_buf);
    if (!name) return false;
    const RecordKey k = record_key(*name);
    const size_t at = c.pos;
    while (c.pos < c.text.size() && (c.text[c.pos] == ' ' || c.text[c.pos] == '\t' ||
                                     c.text[c.pos] == '\n' || c.text[c.pos] == '\r'))
      ++c.pos;
    const bool is_string = c.pos < c.text.size() && c.text[c.pos] == '"';
    c.pos = at;
    if (is_string) {
      auto raw = json::json_read_string(c);
      if (!raw) return false;
      const std::optional<std::string_view> value = string_text(*raw, ascii, value_buf);
      if (!value) return false;
      if (std::string* field = text_field(r, k)) {
        field->assign(*value);
      } else if (k == RecordKey::Doing) {
        r.doing = clean_line_text(*value);
      } else if (k == RecordKey::Mode) {
        auto mode = parse_permission_mode(*value);
        r.mode = mode ? std::string(permission_mode_word(*mode)) : std::string();
      } else if (k == RecordKey::State) {
        r.state = *value == "blocked" ? PeerState::Blocked
                  : *value == "busy"  ? PeerState::Busy
                                      : PeerState::Idle;
      }
      continue;
    }
    auto raw = json::json_raw_value(c);
    if (!raw) return false;
    const std::optional<uint64_t> n = unsigned_token(*raw);
    if (k == RecordKey::Pid)
      r.pid = n && *n < (uint64_t{1} << 32) ? static_cast<uint32_t>(*n) : 0;
    else if (k == RecordKey::Start)
      r.start = n.value_or(0);
    else if (k == RecordKey::Since)
      r.since = static_cast<int64_t>(std::min<uint64_t>(n.value_or(0), INT64_MAX));
    else if (k == RecordKey::Lease)
      r.lease = n.value_or(0);
    else if (k == RecordKey::Tok)
      r.tok = n.value_or(0);
    else if (k == RecordKey::Ctx && n)
      r.ctx = static_cast<uint8_t>(std::min<uint64_t>(*n, 100));
  }
  if (r.sid.empty() || r.name.empty() || r.pid == 0) return false;
  // What other sessions read as a name or a file name must be one.
  if (!valid_sid(r.sid) || !valid_peer_name(r.name)) return false;
  for (std::string* text : {&r.cwd, &r.root, &r.branch, &r.model, &r.host, &r.ver, &r.account})
    if (!line_text_clean(*text, 4096)) *text = clean_line_text(*text, 4096);
  return true;
}

std::optional<size_t> read_private_file_at(int dir_fd, const char* name, uid_t uid, size_t most,
                                           std::string& buf) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  platform::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid ||
      static_cast<uint64_t>(st.st_size) > most)
    return std::nullopt;
  // One byte beyond what fstat gave, to see the end in the same read; a
  // buffer used again keeps its size.
  const size_t want = static_cast<size_t>(st.st_size) + 1;
  if (buf.size() < want) buf.resize(want);
  size_t have = 0;
  for (;;) {
    const size_t asked = buf.size() - have;
    const ssize_t n = ::read(fd, buf.data() + have, asked);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
    if (have > most) return std::nullopt;
    // All that fstat gave, and less than asked for: the end.
    if (have >= static_cast<size_t>(st.st_size) && static_cast<size_t>(n) < asked) break;
    if (have == buf.size()) buf.resize(buf.size() * 2);
  }
  return have;
}

std::optional<std::string> read_private_file(const fs::path& path, size_t most) {
  std::string out;
  const std::optional<size_t> have =
      read_private_file_at(AT_FDCWD, path.c_str(), ::geteuid(), most, out);
  if (!have) return std::nullopt;
  out.resize(*have);
  return out;
}

bool write_small_file(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  platform::UniqueFd file(fd);
  return write_all(fd, text).has_value();
}

std::expected<void, std::string> make_private_dirs(const fs::path& dir) {
  // Most calls find the directory there: one system call then.
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return {};
  if (errno != ENOENT) return std::unexpected(dir.string() + ": " + os_error(errno));
  fs::path built;
  for (const fs::path& part : dir) {
    built /= part;
    if (built == built.root_path() || built.empty()) continue;
    if (::mkdir(built.c_str(), 0700) == 0) continue;
    const int err = errno;
    if (err != EEXIST) return std::unexpected(built.string() + ": " + os_error(err));
  }
  return {};
}

std::optional<uint64_t> mtime_ms(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  const uint64_t s = static_cast<uint64_t>(st.st_mtim.tv_sec);
  if (s > UINT64_MAX / 1000 - 1) return std::nullopt;
  return s * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

namespace {

// Seconds since 1970 at boot, from /proc/stat's btime; read once; a listing
// asks for it per record, and the line lies behind every CPU's counters.
uint64_t read_boot_time() {
  std::ifstream in("/proc/stat");
  std::string word;
  while (in >> word)
    if (word == "btime") {
      uint64_t v = 0;
      in >> v;
      return v;
    }
  return 0;
}

uint64_t boot_time() {
  static const uint64_t once = read_boot_time();
  return once;
}

// The start after the epoch in microseconds (0: no such process, or no
// /proc) and the state letter of field 3.
uint64_t read_process_stat(int64_t pid, char& state) {
  state = 0;
  if (pid <= 0) return 0;
  // A listing reads this per record: the path and the text stay on the stack.
  char path[32];
  const auto made = fmt::format_to_n(path, sizeof path - 1, "/proc/{}/stat", pid);
  *made.out = '\0';
  char buf[4096];
  size_t have = 0;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  {
    platform::UniqueFd file(fd);
    for (;;) {
      const ssize_t n = ::read(fd, buf + have, sizeof buf - have);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      have += static_cast<size_t>(n);
      // A process's stat comes in one read; a short one is its end.
      if (have == sizeof buf || static_cast<size_t>(n) < sizeof buf) break;
    }
  }
  const std::string_view text(buf, have);
  // The command name may hold spaces and parentheses: fields count from the last ')'.
  const void* paren = ::memrchr(text.data(), ')', text.size());
  if (paren == nullptr) return 0;
  const size_t close = static_cast<size_t>(static_cast<const char*>(paren) - text.data());
  std::string_view rest = std::string_view(text).substr(close + 1);
  // Field 3 (the state) comes first; field 22 is the start after boot in ticks.
  if (rest.size() > 1 && rest[0] == ' ') state = rest[1];
  int field = 2;
  uint64_t ticks = 0;
  size_t i = 0;
  while (i < rest.size()) {
    const size_t begin = rest.find_first_not_of(' ', i);
    if (begin == std::string_view::npos) break;
    i = std::min(rest.find(' ', begin), rest.size());
    if (++field == 22) {
      if (auto v = unsigned_token(rest.substr(begin, i - begin))) ticks = *v;
      break;
    }
  }
  if (field != 22) return 0;
  const uint64_t boot = boot_time();
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (boot == 0 || hz <= 0) return 0;
  const uint64_t h = static_cast<uint64_t>(hz);
  return (boot + ticks / h) * 1'000'000 + (ticks % h) * 1'000'000 / h;
}

}  // namespace

uint64_t process_start_us(int64_t pid) {
  char state = 0;
  return read_process_stat(pid, state);
}

bool is_process_alive(uint32_t pid, uint64_t start) {
  if (static_cast<int32_t>(pid) <= 0) return false;
  char state = 0;
  const uint64_t actual = read_process_stat(pid, state);
  if (actual == 0) return false;  // no such process (or no /proc)
  // A killed session stays in /proc until its parent reaps it; it runs no
  // more, and a parent that never reaps must not keep it listed.
  if (state == 'Z' || state == 'X') return false;
  if (start == 0) return true;
  const uint64_t diff = actual > start ? actual - start : start - actual;
  return diff <= 1'000'000;
}

}  // namespace vx::core
