// Marks and prompt history.
#include "core/session/marks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "core/session/fileio.h"
#include "core/session/store.h"
#include "json/json.h"
#include "json/jsonw.h"
#include "platform/check.h"
#include "platform/files.h"
#include "platform/text/strings.h"
#include "platform/unique_fd.h"

namespace vx::core::session {

namespace {

SessionError from_file_error(const platform::FileError& e) {
  SessionErrorKind kind = SessionErrorKind::Io;
  if (e.kind == platform::FileErrorKind::Busy) kind = SessionErrorKind::WouldBlock;
  if (e.sys_errno == ENOENT) kind = SessionErrorKind::NotFound;
  return SessionError{kind, e.message};
}

}  // namespace

std::vector<SessionMark> read_marks(const std::string& dir) {
  std::vector<SessionMark> out;
  auto text = read_whole_file(join_path(dir, "marks"));
  if (!text || !is_valid_utf8(*text)) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto [id, after] = platform::cut_at(platform::take_line(rest), '\t');
    if (id.empty()) continue;
    SessionMark m;
    m.id = std::string(id);
    if (after) {
      const auto [flag, note] = platform::cut_at(*after, '\t');
      m.flag = flag == "1";
      if (note) m.note = std::string(*note);
    }
    out.push_back(std::move(m));
  }
  return out;
}

SessionMark& mark_for(std::vector<SessionMark>& marks, std::string_view id) {
  for (auto& m : marks)
    if (m.id == id) return m;
  marks.push_back(SessionMark{std::string(id), false, {}});
  return marks.back();
}

std::expected<void, SessionError> write_marks(std::vector<SessionMark> marks,
                                              const std::string& dir) {
  std::string text;
  for (const auto& m : marks) {
    if (!m.flag && m.note.empty()) continue;
    text += m.id;
    text += m.flag ? "\t1\t" : "\t0\t";
    text += m.note;
    text.push_back('\n');
  }
  auto w = platform::write_atomically(join_path(dir, "marks"), text, true);
  if (!w) return std::unexpected(from_file_error(w.error()));
  return {};
}

std::string fold_note(std::string_view note) {
  std::string out(note);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

namespace {

template <class Change>
std::expected<void, SessionError> change_mark(const std::string& dir, std::string_view id,
                                              Change change) {
  auto lock = platform::open_lock_file(dir, "the sessions' marks", std::chrono::seconds(1));
  if (!lock) return std::unexpected(from_file_error(lock.error()));
  auto marks = read_marks(dir);
  change(mark_for(marks, id));
  return write_marks(std::move(marks), dir);
}

}  // namespace

std::expected<void, SessionError> toggle_session_flag(const std::string& dir, std::string_view id) {
  return change_mark(dir, id, [](SessionMark& m) { m.flag = !m.flag; });
}

std::expected<void, SessionError> set_session_note(const std::string& dir, std::string_view id,
                                                   std::string_view note) {
  std::string folded = fold_note(note);
  return change_mark(dir, id, [&](SessionMark& m) { m.note = std::move(folded); });
}

std::vector<std::string> read_prompt_history(const std::string& dir) {
  std::vector<std::string> out;
  platform::UniqueFd fd(open_cloexec(join_path(dir, "prompts").c_str(), O_RDONLY));
  if (!fd) return out;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return out;
  constexpr uint64_t kTail = 262144;
  const uint64_t len = static_cast<uint64_t>(st.st_size);
  const uint64_t from = len > kTail ? len - kTail : 0;
  std::string text(static_cast<size_t>(len - from), '\0');
  if (!pread_exact(fd.get(), from, text.size(), text.data())) return {};
  std::string_view rest = text;
  if (from > 0) {
    size_t nl = rest.find('\n');
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  }
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    json::JsonCursor c(line);
    auto s = json::json_read_string(c);
    if (!s) continue;
    std::string decoded;
    if (!json::json_decode_string(s->text, decoded) || !is_valid_utf8(decoded)) continue;
    if (platform::is_space(decoded)) continue;
    if (!out.empty() && out.back() == decoded) continue;
    out.push_back(std::move(decoded));
  }
  if (out.size() > 500) out.erase(out.begin(), out.end() - 500);
  return out;
}

void record_prompt(const std::string& log_path, std::string_view prompt) {
  const std::string_view parent = path_dir(log_path);
  const std::string dir(parent.empty() ? std::string_view(".") : parent);
  if (!make_private_dirs(dir)) return;
  const std::string path = join_path(dir, "prompts");
  // Every session of the directory appends here: the append and the trim
  // that rewrites the file happen under one lock, or a trim would drop
  // another session's prompt written between its read and its rename.
  const std::string lock_path = join_path(dir, "prompts.lock");
  if (!platform::open_regular_file(lock_path, O_WRONLY | O_CREAT, 0600)) return;
  auto lock = platform::open_lock_file(lock_path, "the prompt history", std::chrono::seconds(1));
  if (!lock) return;
  json::JsonWriter w;
  json::jsonw_string_lossy(w, prompt);
  w.buf.push_back('\n');
  platform::UniqueFd fd(open_cloexec(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600));
  if (!fd || !write_all(fd.get(), w.buf)) return;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || st.st_size <= 1048576) return;
  fd.reset();
  std::string text;
  for (const auto& p : read_prompt_history(dir)) {
    json::JsonWriter line;
    json::jsonw_string(line, p);
    text += line.buf;
    text.push_back('\n');
  }
  (void)platform::write_atomically(path, text, true);
}

}  // namespace vx::core::session
