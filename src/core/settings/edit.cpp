// Editing settings.toml in place.
#include "core/settings/edit.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "ai/effort.h"
#include "ai/traits.h"
#include "core/choice.h"
#include "core/settings/check.h"
#include "core/settings/parse.h"
#include "core/settings/write.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

namespace vx::core {

namespace {

// The line state of a rewrite: the parser's states, plus skipping the items of
// a rotation or fallback array whose first line was replaced.
struct Rewrite {
  const Settings& s;
  std::string out;
  bool block_inserted = false;
  bool efforts_written = false;
  bool windows_written = false;
  bool names_written = false;

  void keep(std::string_view raw) {
    out += raw;
    out += '\n';
  }
  void insert_block() {
    if (block_inserted) return;
    settings_write(out, s);
    block_inserted = true;
  }
};

bool holds(std::string_view text, char c) {
  return text.find(c) != std::string_view::npos;
}

// True when the rendered key block holds a line for `key`.
bool block_has_key(const Settings& s, std::string_view key) {
  std::string block;
  settings_write(block, s);
  for (std::string_view line : settings_lines(block))
    if (settings_trim(line.substr(0, line.find('='))) == key) return true;
  return false;
}

// A top-level line: kept, or dropped because the key block carries its key.
// Answers Skipping (as LineState::Rotation) when the rest of an array follows.
LineState managed_settings_key(Rewrite& rw, std::string_view raw, std::string_view t) {
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) {
    rw.keep(raw);
    return LineState::Top;
  }
  std::string_view key = settings_trim(t.substr(0, eq));
  if (!is_managed_settings_key(key)) {
    rw.keep(raw);
    return LineState::Top;
  }
  rw.insert_block();
  if (key == "rotation" || key == "fallback") {
    std::string_view value = settings_trim(t.substr(eq + 1));
    bool opens = value.starts_with('[') && !holds(value, ']');
    return opens ? LineState::Rotation : LineState::Top;
  }
  // A value the reader cannot understand survives until the system writes a
  // value of its own for that key.
  if (check_settings_line(0, t) && !block_has_key(rw.s, key)) rw.keep(raw);
  return LineState::Top;
}

// The entry of a table whose key field equals `key`, or null.
template <typename Entry>
const Entry* find_entry(const std::vector<Entry>& table, std::string Entry::*field,
                        std::string_view key) {
  auto it =
      std::find_if(table.begin(), table.end(), [&](const Entry& e) { return e.*field == key; });
  return it == table.end() ? nullptr : &*it;
}

bool is_effort_word(std::string_view v) {
  return ai::parse_effort(v) != EffortLevel::None;
}

}  // namespace

std::string settings_merge_text(std::string_view existing, const Settings& s) {
  if (settings_trim(existing).empty()) return settings_render(s);
  Rewrite rw{s, {}};
  std::vector<std::string_view> lines = settings_lines(existing);
  // Rotation stands for "skipping the rest of a replaced array" here.
  LineState state = LineState::Top;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto joined = split_settings_line(state, lines, i)) {
      state = managed_settings_key(rw, joined->raw, joined->logical);
      i += joined->taken;
      continue;
    }
    std::string_view raw = lines[i];
    std::string_view t = settings_trim(strip_toml_comment(raw));
    if (t.starts_with('[')) {
      rw.insert_block();
      rw.keep(raw);
      state = settings_section(t);
      if (state == LineState::Efforts && !rw.efforts_written) {
        write_efforts_table(rw.out, s.efforts);
        rw.efforts_written = true;
      } else if (state == LineState::Windows && !rw.windows_written) {
        write_windows_table(rw.out, s.windows);
        rw.windows_written = true;
      } else if (state == LineState::Names && !rw.names_written) {
        write_names_table(rw.out, s.names);
        rw.names_written = true;
      }
      continue;
    }
    switch (state) {
      case LineState::Top:
        state = managed_settings_key(rw, raw, t);
        break;
      case LineState::Rotation:
      case LineState::Fallback:
        if (holds(t, ']')) state = LineState::Top;
        break;
      case LineState::Efforts: {
        size_t eq = t.find('=');
        if (eq == std::string_view::npos) {
          rw.keep(raw);
          break;
        }
        if (is_effort_word(prepare_value(t.substr(eq + 1)))) break;
        std::string_view key = prepare_value(t.substr(0, eq));
        if (!find_entry(s.efforts, &EffortEntry::model, key)) rw.keep(raw);
        break;
      }
      case LineState::Windows:
        if (!read_windows_line(t)) rw.keep(raw);
        break;
      case LineState::Names:
        if (!read_names_line(t)) rw.keep(raw);
        break;
      case LineState::Levels:
      case LineState::Ship:
      case LineState::Other:
        rw.keep(raw);
        break;
    }
  }
  rw.insert_block();
  if (!rw.efforts_written) append_efforts_section(rw.out, s.efforts);
  if (!rw.windows_written) append_windows_section(rw.out, s.windows);
  if (!rw.names_written) append_names_section(rw.out, s.names);
  return std::move(rw.out);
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

}  // namespace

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
  for (int round = 0; round < kRounds; ++round) {
    std::string text = settings_read_text(dir);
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
    if (settings_read_text(dir) != text) {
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
