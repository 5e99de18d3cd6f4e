// The log files of `agy`'s subagents, read a pass at a time on the turn's thread.
#include "core/agy/logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/agy/lines.h"
#include "core/agy/request.h"
#include "json/json.h"
#include "platform/path_parts.h"
#include "platform/text/utf8.h"

namespace vx::core::agy {

namespace {

constexpr size_t kChunk = 8192;

bool blank_or_feed(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank_or_feed(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank_or_feed(s.back())) s.remove_suffix(1);
  return s;
}

char next_byte(const json::JsonCursor& c) {
  for (size_t i = c.pos; i < c.text.size(); ++i)
    if (!blank_or_feed(c.text[i])) return c.text[i];
  return 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The detail of one tool call: the summary of its first "args" member.
std::string_view call_detail(std::string_view element) {
  json::JsonCursor c(element);
  if (next_byte(c) != '{' || !json::json_begin_object(c)) return {};
  while (true) {
    auto k = json::json_next_key(c);
    if (!k || !*k) return {};
    if ((*k)->text == "args") {
      auto raw = json::json_raw_value(c);
      if (!raw) return {};
      auto summary = tool_args_summary(*raw);
      return summary ? *summary : std::string_view{};
    }
    if (!json::json_skip_value(c)) return {};
  }
}

// Reads the tool calls of one line into `calls`; false when the line does not read.
// `planner_done` says the planner answered without calling a tool.
bool read_log_line(LogTailer& t, std::string_view line, bool& planner_done) {
  json::JsonCursor c(line);
  if (!json::json_begin_object(c)) return false;
  std::string_view type;
  bool any_call = false;
  t.calls.clear();
  while (true) {
    auto k = json::json_next_key(c);
    if (!k) return false;
    if (!*k) break;
    const std::string_view key = (*k)->text;
    if (key == "type" && next_byte(c) == '"') {
      auto v = json::json_read_string(c);
      if (!v) return false;
      type = v->text;
    } else if (key == "tool_calls" && next_byte(c) == '[') {
      if (!json::json_begin_array(c)) return false;
      while (true) {
        auto more = json::json_next_element(c);
        if (!more) return false;
        if (!*more) break;
        auto element = json::json_raw_value(c);
        if (!element) return false;
        any_call = true;
        auto name = json_member_string("agy", *element, "name");
        if (!name) return false;
        if (!name->text.empty()) t.calls.emplace_back(name->text, call_detail(*element));
      }
    } else if (!json::json_skip_value(c)) {
      return false;
    }
  }
  planner_done = type == "PLANNER_RESPONSE" && !any_call;
  return true;
}

void take_log_line(LogTailer& t, WatchedLog& log, std::string_view line,
                   ai::FnRef<void(std::string_view)> notice) {
  line = trimmed(line);
  if (line.empty() || line.front() != '{') return;
  bool planner_done = false;
  if (!read_log_line(t, line, planner_done)) return;
  if (planner_done) log.finished = true;
  const std::string_view role = log.role;
  for (const auto& [name, detail] : t.calls) {
    agy_thinking_event(t.event, {"[agy \xE2\x80\xBA ", role, role.empty() ? "" : ": ", name,
                                 detail.empty() ? "" : " ", detail, "]\\n"});
    notice(t.event);
  }
}

// Hands every complete line of the buffer over and keeps the unfinished rest; a line that
// outgrows the limit is dropped up to its line feed.
void take_lines(LogTailer& t, WatchedLog& log, ai::FnRef<void(std::string_view)> notice) {
  std::string_view rest = log.buffer;
  size_t used = 0;
  while (true) {
    const size_t nl = rest.find('\n', used);
    if (nl == std::string_view::npos) break;
    if (log.skipping)
      log.skipping = false;
    else
      take_log_line(t, log, rest.substr(used, nl - used), notice);
    used = nl + 1;
  }
  log.buffer.erase(0, used);
  if (log.buffer.size() > kLogLineLimit) {
    log.buffer.clear();
    log.skipping = true;
  }
}

// Reads what the log gained; true when it grew.
bool read_log(LogTailer& t, WatchedLog& log, ai::FnRef<void(std::string_view)> notice) {
  if (!log.fd) {
    // Non-blocking, so that a path that is not a plain file cannot hold the turn.
    int fd = ::open(log.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;  // not written yet, perhaps: tried again next pass
    log.fd = platform::UniqueFd(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      // A pipe or a device would never end a read; only a log file is followed.
      log.finished = true;
      return false;
    }
    if (log.buffer.capacity() < 16384) log.buffer.reserve(16384);
  }
  bool grew = false;
  char chunk[kChunk];
  while (true) {
    const ssize_t n = ::read(log.fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    grew = true;
    const std::string_view got(chunk, static_cast<size_t>(n));
    if (log.skipping && got.find('\n') == std::string_view::npos) continue;
    log.buffer.append(got);
    if (got.find('\n') != std::string_view::npos || log.buffer.size() > kLogLineLimit)
      take_lines(t, log, notice);
  }
  return grew;
}

}  // namespace

std::string agy_log_path(std::string_view address) {
  if (!address.starts_with("file://")) return {};
  address.remove_prefix(7);
  std::string bytes;
  bytes.reserve(address.size());
  for (size_t i = 0; i < address.size(); ++i) {
    if (address[i] == '%' && i + 2 < address.size()) {
      const int hi = hex_digit(address[i + 1]), lo = hex_digit(address[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += address[i];
  }
  std::string path = platform::utf8_lossy(bytes);
  if (path.empty() || path.front() != '/') return {};
  return path;
}

bool watch_agy_log(std::vector<WatchedLog>& logs, std::string path, std::string_view role) {
  for (const WatchedLog& l : logs)
    if (platform::paths_equal(l.path, path)) return false;
  WatchedLog& added = logs.emplace_back();
  added.path = std::move(path);
  added.role.assign(role);
  return true;
}

bool poll_watched_logs(LogTailer& t, ai::FnRef<void(std::string_view)> notice) {
  bool grew = false;
  for (WatchedLog& log : t.logs)
    if (read_log(t, log, notice)) grew = true;
  std::erase_if(t.logs, [](const WatchedLog& l) { return l.finished; });
  return grew;
}

}  // namespace vx::core::agy
