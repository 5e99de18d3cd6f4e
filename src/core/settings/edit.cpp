// Editing settings.toml in place.
#include "core/settings/edit.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "ai/effort.h"
#include "ai/traits.h"
#include "core/accounts/choice.h"
#include "core/settings/check.h"
#include "core/settings/parse.h"
#include "core/settings/write.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/unique_fd.h"
#include "platform/text/utf8.h"

namespace vx::core {

namespace {

// One line of the file as it stands: its text and the line end that followed
// it ("\n", "\r\n", or nothing for a last line without one). A carriage return
// anywhere but just before the line feed belongs to the text.
struct RawLine {
  std::string_view text;
  std::string_view eol;
};

std::vector<RawLine> raw_lines(std::string_view text) {
  std::vector<RawLine> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back({text, {}});
      break;
    }
    size_t end = nl > 0 && text[nl - 1] == '\r' ? nl - 1 : nl;
    lines.push_back({text.substr(0, end), text.substr(end, nl + 1 - end)});
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool holds_char(std::string_view text, char c) {
  return text.find(c) != std::string_view::npos;
}

// The key of a `key = value` line as the rewrite matches it: before the first
// '=', trimmed, double quotes at either end removed.
std::string_view line_key(std::string_view t) {
  return prepare_value(t.substr(0, t.find('=')));
}

// The writer's lines by key, in the writer's order, without their line feeds.
using KeyedLines = std::vector<std::pair<std::string, std::string>>;

KeyedLines keyed_lines(std::string_view written) {
  KeyedLines out;
  for (std::string_view line : settings_lines(written))
    out.emplace_back(std::string(line_key(line)), std::string(line));
  return out;
}

const std::string* find_line(const KeyedLines& lines, std::string_view key) {
  for (const auto& [k, line] : lines)
    if (k == key) return &line;
  return nullptr;
}

// Lines [begin, end): one key's line, or an array spread over several.
struct Span {
  size_t begin = 0;
  size_t end = 0;
};
using Occurrences = std::map<std::string, std::vector<Span>, std::less<>>;

// One of the three tables the system writes entries into.
struct TableLayout {
  size_t header = std::string_view::npos;  // the first header of the table
  size_t insert_at = 0;                    // after that section's last entry
  size_t section_end = 0;                  // the next header, or the end
  Occurrences entries;                     // in every section of the table
};

// Where things stand in the file: the managed keys at the top level, the end
// of the last top-level key, the first header, and the three tables.
struct Layout {
  Occurrences top;
  size_t top_end = std::string_view::npos;
  size_t first_header = std::string_view::npos;
  TableLayout tables[3];  // [efforts], [windows], [names]
};

TableLayout* table_of(Layout& layout, LineState state) {
  switch (state) {
    case LineState::Efforts:
      return &layout.tables[0];
    case LineState::Windows:
      return &layout.tables[1];
    case LineState::Names:
      return &layout.tables[2];
    default:
      return nullptr;
  }
}

bool is_header(std::string_view text) {
  return settings_trim(strip_toml_comment(text)).starts_with('[');
}

// Lines are read as the parser reads them: a header is a header wherever it
// stands, and only `rotation`, `fallback` and `search` own the lines of an
// array they open. The array of any other key still runs to its closing line
// for the purpose of placing new lines, so nothing is inserted inside it.
Layout read_layout(const std::vector<RawLine>& lines) {
  std::vector<std::string_view> texts;
  texts.reserve(lines.size());
  for (const RawLine& l : lines) texts.push_back(l.text);
  Layout layout;
  LineState section = LineState::Top;
  TableLayout* current = nullptr;  // the first section of a table, while inside it
  for (size_t i = 0; i < lines.size(); ++i) {
    if (section == LineState::Top) {
      if (auto joined = split_settings_line(LineState::Top, texts, i)) {
        Span span{i, i + 1 + joined->taken};
        layout.top["search"].push_back(span);
        layout.top_end = span.end;
        i = span.end - 1;
        continue;
      }
    }
    std::string_view t = settings_trim(strip_toml_comment(texts[i]));
    if (t.starts_with('[')) {
      if (layout.first_header == std::string_view::npos) layout.first_header = i;
      if (current) current->section_end = i;
      section = settings_section(t);
      current = table_of(layout, section);
      if (current && current->header == std::string_view::npos) {
        current->header = i;
        current->insert_at = i + 1;
      } else {
        current = nullptr;
      }
      continue;
    }
    if (!holds_char(t, '=')) continue;
    Span span{i, i + 1};
    size_t extent = i + 1;
    std::string_view value = settings_trim(t.substr(t.find('=') + 1));
    if (value.starts_with('[') && !holds_char(value, ']')) {
      size_t j = i + 1;
      while (j < lines.size() && !is_header(texts[j]) &&
             !holds_char(strip_toml_comment(texts[j]), ']'))
        ++j;
      extent = j < lines.size() && !is_header(texts[j]) ? j + 1 : j;
    }
    if (section == LineState::Top) {
      // A quoted key is the person's own: only a bare managed key is the system's.
      std::string_view bare = settings_trim(t.substr(0, t.find('=')));
      if (bare == "rotation" || bare == "fallback") span.end = extent;
      if (is_managed_settings_key(bare)) layout.top[std::string(bare)].push_back(span);
      if (layout.top_end == std::string_view::npos || extent > layout.top_end)
        layout.top_end = extent;
    } else if (TableLayout* table = table_of(layout, section)) {
      table->entries[std::string(line_key(t))].push_back(span);
      if (table == current) table->insert_at = std::max(table->insert_at, extent);
    }
    i = span.end - 1;
  }
  if (current) current->section_end = lines.size();
  return layout;
}

// The edits of one rewrite, by line of the file as it stands: a line dropped,
// a line given new text (and the line end of the span it stands for), lines
// inserted before a line (index lines.size() is the end).
struct Plan {
  std::vector<bool> drop;
  std::vector<std::optional<std::pair<std::string, std::string_view>>> replace;
  std::vector<std::vector<std::string>> before;
  explicit Plan(size_t n) : drop(n), replace(n), before(n + 1) {}
};

// The writer's line in place of a span. On one line only the value changes, so
// the person's spacing, quotes around the key and trailing comment stay.
void replace_span(Plan& plan, const std::vector<RawLine>& lines, Span span,
                  std::string_view written) {
  std::string_view raw = lines[span.begin].text;
  std::string_view value = written.substr(written.find('=') + 1);
  value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
  std::string text;
  if (span.end - span.begin == 1) {
    size_t start = raw.find('=') + 1;
    while (start < raw.size() && (raw[start] == ' ' || raw[start] == '\t')) ++start;
    std::string_view code = strip_toml_comment(raw);
    std::string_view kept = settings_trim(code);
    size_t stop = std::max(start, static_cast<size_t>(kept.data() + kept.size() - raw.data()));
    text = std::string(raw.substr(0, start)) + std::string(value) + std::string(raw.substr(stop));
  } else {
    text = std::string(raw.substr(0, raw.find_first_not_of(" \t"))) + std::string(written);
  }
  plan.replace[span.begin] = std::pair{std::move(text), lines[span.end - 1].eol};
  for (size_t i = span.begin + 1; i < span.end; ++i) plan.drop[i] = true;
}

void drop_span(Plan& plan, Span span) {
  for (size_t i = span.begin; i < span.end; ++i) plan.drop[i] = true;
}

// Brings the lines of the keys that changed between `before` and `after` (the
// writer's lines of each) in line: the first line of a key takes the new value
// and its repeats go, a key no longer written loses its lines, and a key the
// file lacks is inserted at `insert_at` in the writer's order.
void plan_keys(Plan& plan, const std::vector<RawLine>& lines, const Occurrences& found,
               const KeyedLines& before, const KeyedLines& after, size_t insert_at) {
  for (const auto& [key, line] : before) {
    if (find_line(after, key)) continue;
    if (auto it = found.find(key); it != found.end())
      for (Span span : it->second) drop_span(plan, span);
  }
  for (const auto& [key, line] : after) {
    const std::string* old = find_line(before, key);
    if (old && *old == line) continue;
    auto it = found.find(key);
    if (it == found.end() || it->second.empty()) {
      plan.before[insert_at].push_back(line);
      continue;
    }
    replace_span(plan, lines, it->second.front(), line);
    for (size_t k = 1; k < it->second.size(); ++k) drop_span(plan, it->second[k]);
  }
}

// A table section exactly as the writer appends it (blank line, comment,
// header) that has lost its last line goes as a whole, so that an entry added
// and then removed leaves the file as it was.
void drop_emptied_section(Plan& plan, const std::vector<RawLine>& lines, const TableLayout& table,
                          std::string_view intro) {
  size_t h = table.header;
  if (h == std::string_view::npos || h < 2 || table.section_end <= h + 1 ||
      !plan.before[table.insert_at].empty())
    return;
  for (size_t i = h + 1; i < table.section_end; ++i)
    if (!plan.drop[i]) return;
  std::vector<std::string_view> want = settings_lines(intro);  // "", comment, header
  for (size_t k = 0; k < 3; ++k)
    if (plan.drop[h - 2 + k] || plan.replace[h - 2 + k] || lines[h - 2 + k].text != want[k])
      return;
  for (size_t k = 0; k < 3; ++k) plan.drop[h - 2 + k] = true;
}

// The entry lines that one table's writer gives for the record.
template <auto Table, auto Write>
std::string written_table(const Settings& s) {
  std::string out;
  Write(out, s.*Table);
  return out;
}

std::string written_block(const Settings& s) {
  std::string out;
  settings_write(out, s);
  return out;
}

// The entry of a table whose key field equals `key`, or null.
template <typename Entry>
const Entry* find_entry(const std::vector<Entry>& table, std::string Entry::*field,
                        std::string_view key) {
  auto it =
      std::find_if(table.begin(), table.end(), [&](const Entry& e) { return e.*field == key; });
  return it == table.end() ? nullptr : &*it;
}

}  // namespace

std::string settings_merge_text(std::string_view existing, const Settings& s) {
  if (settings_trim(existing).empty()) return settings_render(s);
  const std::vector<RawLine> lines = raw_lines(existing);
  const size_t n = lines.size();
  const Settings old = settings_parse(existing);
  Layout layout = read_layout(lines);
  Plan plan(n);

  size_t top_at = layout.top_end != std::string_view::npos        ? layout.top_end
                  : layout.first_header != std::string_view::npos ? layout.first_header
                                                                  : n;
  plan_keys(plan, lines, layout.top, keyed_lines(written_block(old)),
            keyed_lines(written_block(s)), top_at);

  struct TableWrite {
    std::string (*written)(const Settings&);
    std::string_view intro;
  };
  const TableWrite writes[3] = {
      {written_table<&Settings::efforts, write_efforts_table>, kEffortsIntro},
      {written_table<&Settings::windows, write_windows_table>, kWindowsIntro},
      {written_table<&Settings::names, write_names_table>, kNamesIntro}};
  for (size_t k = 0; k < 3; ++k) {
    TableLayout& table = layout.tables[k];
    const size_t at = table.header != std::string_view::npos ? table.insert_at : n;
    const size_t waiting = plan.before[at].size();
    plan_keys(plan, lines, table.entries, keyed_lines(writes[k].written(old)),
              keyed_lines(writes[k].written(s)), at);
    // A table the file lacks gets the writer's comment and header first.
    if (table.header == std::string_view::npos && plan.before[at].size() > waiting) {
      std::vector<std::string_view> intro = settings_lines(writes[k].intro);
      plan.before[at].insert(plan.before[at].begin() + static_cast<ptrdiff_t>(waiting),
                             intro.begin(), intro.end());
    }
    drop_emptied_section(plan, lines, table, writes[k].intro);
  }

  // New lines end as the file's lines do.
  std::string_view eol = "\n";
  for (const RawLine& l : lines)
    if (!l.eol.empty()) eol = l.eol;
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (size_t i = 0; i <= n; ++i) {
    for (const std::string& b : plan.before[i]) out.emplace_back(b, eol);
    if (i == n || plan.drop[i]) continue;
    if (plan.replace[i])
      out.emplace_back(plan.replace[i]->first, plan.replace[i]->second);
    else
      out.emplace_back(lines[i].text, lines[i].eol);
  }
  // A file that ended without a line end still does, whichever line is last now.
  if (!out.empty() && lines.back().eol.empty()) {
    for (auto& [text, end] : out)
      if (end.empty()) end = eol;
    out.back().second = {};
  }
  std::string text;
  text.reserve(existing.size() + 256);
  for (const auto& [line, end] : out) {
    text += line;
    text += end;
  }
  return text;
}

void merge_settings_changes(Settings& target, const Settings& edited, const Settings& base) {
  for (std::string_view key : managed_settings_keys()) {
    const SettingsKey* row = find_settings_key(key);
    if (!row->same(edited, base)) row->copy(target, edited);
  }

  for (const EffortEntry& b : base.efforts)
    if (!find_entry(edited.efforts, &EffortEntry::model, b.model))
      remove_model_effort(target, b.model);
  for (const EffortEntry& e : edited.efforts) {
    const EffortEntry* b = find_entry(base.efforts, &EffortEntry::model, e.model);
    if (!b || b->level != e.level)
      set_model_effort(target, split_choice_model(e.model).model, e.level);
  }

  for (const WindowEntry& e : edited.windows) {
    const WindowEntry* b = find_entry(base.windows, &WindowEntry::model, e.model);
    if (!b || b->tokens != e.tokens) set_model_window(target, e.model, e.tokens);
  }
  for (const WindowEntry& b : base.windows)
    if (!find_entry(edited.windows, &WindowEntry::model, b.model))
      set_model_window(target, b.model, std::nullopt);

  for (const NameEntry& e : edited.names) {
    const NameEntry* b = find_entry(base.names, &NameEntry::account, e.account);
    if (!b || b->name != e.name) set_account_name(target, e.account, e.name);
  }
  for (const NameEntry& b : base.names)
    if (!find_entry(edited.names, &NameEntry::account, b.account) &&
        is_valid_account_key(b.account))
      remove_account_name(target.names, b.account);
}

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 5;
constexpr int kCreateAttempts = 17;

SettingsWriteError io_error(int err, std::string_view what, const fs::path& path) {
  return {SettingsWriteErrorKind::Io,
          fmt::format("{} {}: {}", what, path.string(), std::strerror(err))};
}

// The new text in a temporary file beside the target, named as the atomic write
// names its own (target name, process id, attempt counter, nanoseconds, ".tmp"),
// written whole and forced to disk. The rename waits for the compare.
std::expected<fs::path, SettingsWriteError> write_temp_beside(const fs::path& target,
                                                              std::string_view text) {
  // The file keeps the mode it has: a settings.toml made private stays so,
  // whatever the umask would give a new file.
  std::optional<mode_t> kept_mode;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) kept_mode = st.st_mode & 07777;
  static std::atomic<uint32_t> counter{0};
  std::string name = target.filename().string();
  if (name.empty() || name == "." || name == ".." || !platform::utf8_is_valid(name)) name = "file";
  fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  for (int attempt = 0;; ++attempt) {
    int64_t wall = platform::system_clock().wall_ns();
    uint64_t nanos = wall < 0 ? 0 : static_cast<uint64_t>(wall % 1'000'000'000);
    fs::path tmp = dir / fmt::format("{}.{}.{}.{:x}.tmp", name, ::getpid(),
                                     counter.fetch_add(1, std::memory_order_relaxed), nanos);
    platform::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) {
      int err = errno;
      if (err == EEXIST && attempt + 1 < kCreateAttempts) continue;
      return std::unexpected(io_error(err, "cannot create a temporary file", tmp));
    }
    auto fail = [&](int err, std::string_view what) {
      fd.reset();
      ::unlink(tmp.c_str());
      return std::unexpected(io_error(err, what, tmp));
    };
    if (kept_mode && ::fchmod(fd.get(), *kept_mode) != 0)
      return fail(errno, "cannot set the mode of");
    for (std::string_view rest = text; !rest.empty();) {
      ssize_t n = ::write(fd.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(errno, "cannot write");
      if (n == 0) return fail(EIO, "cannot write");
      rest.remove_prefix(static_cast<size_t>(n));
    }
    int r;
    do r = ::fsync(fd.get());
    while (r != 0 && errno == EINTR);
    if (r != 0) return fail(errno, "cannot force to disk");
    if (::close(fd.release()) != 0) {
      int err = errno;
      ::unlink(tmp.c_str());
      return std::unexpected(io_error(err, "cannot close", tmp));
    }
    return tmp;
  }
}

// How old a leftover temporary file must be before it is taken for a dead
// writer's: a pid found free may belong to a writer of another pid namespace
// that shares this directory, and such a writer is never that slow.
constexpr std::chrono::seconds kLeftoverAge{60};

// The process id in a temporary file name of write_temp_beside's form for
// `name` ("NAME.PID.COUNTER.HEX.tmp"); none for any other name.
std::optional<pid_t> temp_writer_pid(std::string_view file, std::string_view name) {
  if (!file.starts_with(name) || !file.ends_with(".tmp")) return std::nullopt;
  file.remove_prefix(name.size());
  file.remove_suffix(4);
  auto field = [&](bool hex) -> std::optional<std::string_view> {
    if (!file.starts_with('.')) return std::nullopt;
    file.remove_prefix(1);
    std::size_t n = 0;
    while (n < file.size() && (hex ? std::isxdigit(static_cast<unsigned char>(file[n])) != 0
                                   : file[n] >= '0' && file[n] <= '9'))
      ++n;
    if (n == 0) return std::nullopt;
    auto out = file.substr(0, n);
    file.remove_prefix(n);
    return out;
  };
  auto pid = field(false);
  if (!pid || pid->size() > 9 || !field(false) || !field(true) || !file.empty())
    return std::nullopt;
  pid_t value = 0;
  for (char c : *pid) value = value * 10 + (c - '0');
  return value > 0 ? std::optional<pid_t>(value) : std::nullopt;
}

// Temporary files of the target left by a writer killed between creating and
// renaming them. Called under the settings lock, which every writer holds
// from its temporary file's creation to its rename: a file whose process is
// gone and which has not changed for a while can belong to no live writer.
// A pid in use again keeps its file; that costs a stray file, never a write.
void remove_leftover_temps(const fs::path& target) {
  const std::string name = target.filename().string();
  if (name.empty()) return;
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const auto now = std::chrono::system_clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    auto pid = temp_writer_pid(file, name);
    if (!pid || ::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto changed = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    if (now - changed < kLeftoverAge) continue;
    ::unlink(it->path().c_str());
  }
}

}  // namespace

std::expected<std::string, SettingsWriteError> settings_text_for_edit(const fs::path& dir) {
  // A file that cannot be read as text is the person's, not an empty one:
  // writing over it would lose what it holds.
  auto read = settings_read_file(dir);
  if (!read)
    return std::unexpected(
        SettingsWriteError{SettingsWriteErrorKind::Unreadable,
                           read.error() + " — it is left as it is; fix or move it and try again"});
  return std::move(*read).value_or(std::string());
}

std::expected<SettingsWriteOutcome, SettingsWriteError> update_settings_file(
    const fs::path& dir, const SettingsEdit& edit) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return std::unexpected(
        SettingsWriteError{SettingsWriteErrorKind::Io,
                           fmt::format("cannot create {}: {}", dir.string(), ec.message())});
  auto lock = platform::open_lock_file(dir, kSettingsFileName, std::chrono::seconds(1));
  if (!lock) {
    auto kind = lock.error().kind == platform::FileErrorKind::Busy ? SettingsWriteErrorKind::Busy
                                                                   : SettingsWriteErrorKind::Io;
    return std::unexpected(SettingsWriteError{kind, lock.error().message});
  }

  const fs::path path = dir / kSettingsFileName;
  remove_leftover_temps(platform::resolve_symlink_target(path).value_or(path));
  for (int round = 0; round < kRounds; ++round) {
    auto read = settings_text_for_edit(dir);
    if (!read) return std::unexpected(std::move(read.error()));
    std::string text = std::move(*read);
    if (auto problem = check_settings_syntax(text))
      return std::unexpected(SettingsWriteError{
          SettingsWriteErrorKind::Syntax,
          format_settings_problem(*problem, 0) + " — fix the file and try again"});
    Settings file = settings_parse(text);
    Settings work = file;
    if (!edit(work) || settings_render(work) == settings_render(file))
      return SettingsWriteOutcome::Unchanged;
    std::string new_text = settings_merge_text(text, work);

    const fs::path target = platform::resolve_symlink_target(path).value_or(path);
    auto tmp = write_temp_beside(target, new_text);
    if (!tmp) return std::unexpected(std::move(tmp.error()));
    // Programs that do not take the lock (editors) are caught here: the file is
    // replaced only when it still holds the text this round started from.
    auto again = settings_read_file(dir);
    if (!again || again->value_or(std::string()) != text) {
      ::unlink(tmp->c_str());
      continue;
    }
    if (::rename(tmp->c_str(), target.c_str()) != 0) {
      int err = errno;
      ::unlink(tmp->c_str());
      return std::unexpected(io_error(err, "cannot replace", target));
    }
    platform::fsync_dir(target.has_parent_path() ? target.parent_path() : fs::path("."));
    return SettingsWriteOutcome::Written;
  }
  return std::unexpected(SettingsWriteError{
      SettingsWriteErrorKind::KeepsChanging,
      std::string(kSettingsFileName) + " keeps changing under another program: try again"});
}

}  // namespace vx::core
