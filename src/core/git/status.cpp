// Records are NUL-separated; a rename's source path is the record after it,
// so the reader takes it out of the stream before it reads the entry.
#include "core/git/status.h"

#include <algorithm>
#include <charconv>

#include "platform/text/utf8.h"

namespace vx::core::git {
namespace {

// The text after `skip` single-space-separated pieces following the kind
// letter; the letters are the first of those pieces. False when short.
bool split_entry(std::string_view record, std::size_t skip, std::string_view& letters,
                 std::string_view& path) {
  std::size_t pos = 2;  // past the kind letter and its space
  if (record.size() < pos) return false;
  const auto sp = record.find(' ', pos);
  if (sp == std::string_view::npos) return false;
  letters = record.substr(pos, sp - pos);
  pos = sp + 1;
  for (std::size_t i = 0; i < skip; ++i) {
    const auto next = record.find(' ', pos);
    if (next == std::string_view::npos) return false;
    pos = next + 1;
  }
  path = record.substr(pos);
  return letters.size() >= 2;
}

std::uint32_t count_of(std::string_view text, char sign) {
  while (!text.empty() && text.front() == sign) text.remove_prefix(1);
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return n;
}

void read_header(std::string_view record, GitStatus& status) {
  // "#", key, value, rest: at most four pieces.
  const auto k = record.find(' ');
  if (k == std::string_view::npos) return;
  const auto v = record.find(' ', k + 1);
  if (v == std::string_view::npos) return;
  const std::string_view key = record.substr(k + 1, v - k - 1);
  const auto r = record.find(' ', v + 1);
  const std::string_view value = record.substr(v + 1, r == std::string_view::npos ? r : r - v - 1);
  const std::string_view rest = r == std::string_view::npos ? "" : record.substr(r + 1);
  if (key == "branch.oid") {
    if (value != "(initial)") status.oid = std::string(value);
  } else if (key == "branch.head") {
    if (value != "(detached)") status.head = std::string(value);
  } else if (key == "branch.upstream") {
    status.upstream = std::string(value);
  } else if (key == "branch.ab") {
    status.ahead = count_of(value, '+');
    status.behind = rest.empty() ? 0 : count_of(rest, '-');
  }
}

}  // namespace

const std::vector<std::string>& status_command() {
  static const std::vector<std::string> args = {"--no-optional-locks", "status", "--porcelain=v2",
                                                "--branch", "-z", "--untracked-files=normal"};
  return args;
}

const std::vector<std::string>& numstat_command() {
  static const std::vector<std::string> args = {"--no-optional-locks", "diff", "--numstat", "-z",
                                                "--no-renames",        "HEAD", "--"};
  return args;
}

const std::vector<std::string>& worktree_diff_command() {
  // No colour, no external diff program and no renames: the files come in
  // the order and the form that --numstat names them.
  static const std::vector<std::string> args = {
      "--no-optional-locks", "diff", "--no-color", "--no-ext-diff", "--no-renames", "HEAD", "--"};
  return args;
}

std::vector<ChangedFile> parse_worktree_changes(std::string_view numstat, std::string_view diff) {
  std::vector<ChangedFile> files;
  // "added TAB removed TAB path NUL"; a binary file has "-" for both counts.
  while (!numstat.empty()) {
    auto end = numstat.find('\0');
    if (end == std::string_view::npos) end = numstat.size();
    const std::string_view record = numstat.substr(0, end);
    numstat.remove_prefix(std::min(end + 1, numstat.size()));
    const auto t1 = record.find('\t');
    const auto t2 = t1 == std::string_view::npos ? t1 : record.find('\t', t1 + 1);
    if (t2 == std::string_view::npos || t2 + 1 >= record.size()) continue;
    ChangedFile& f = files.emplace_back();
    f.added = count_of(record.substr(0, t1), '+');
    f.removed = count_of(record.substr(t1 + 1, t2 - t1 - 1), '-');
    f.path = platform::utf8_lossy(record.substr(t2 + 1));
  }
  // The diff's sections, one per file in the same order: each hunk from its
  // "@@" line on is one change.
  std::size_t file = 0;
  bool started = false;  // a section was seen
  std::vector<std::string>* hunk = nullptr;
  while (!diff.empty()) {
    auto nl = diff.find('\n');
    if (nl == std::string_view::npos) nl = diff.size();
    std::string_view line = diff.substr(0, nl);
    diff.remove_prefix(std::min(nl + 1, diff.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("diff --git ")) {
      if (started) ++file;
      started = true;
      hunk = nullptr;
      if (file >= files.size()) break;
      continue;
    }
    if (!started) continue;
    if (line.starts_with("@@")) {
      hunk = &files[file].changes.emplace_back();
    } else if (hunk == nullptr) {
      continue;  // the section's header: index, modes, the ---/+++ names
    }
    hunk->push_back(platform::utf8_lossy(line));
  }
  return files;
}

GitStatus parse_porcelain_v2(std::string_view out) {
  std::vector<std::string> records;
  while (!out.empty()) {
    const auto nul = out.find('\0');
    const std::string_view raw = out.substr(0, nul);
    if (!raw.empty()) records.push_back(platform::utf8_lossy(raw));
    if (nul == std::string_view::npos) break;
    out.remove_prefix(nul + 1);
  }
  GitStatus status;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string_view record = records[i];
    std::string_view letters;
    std::string_view path;
    switch (record.front()) {
      case '#':
        read_header(record, status);
        break;
      case '1':
        if (split_entry(record, 6, letters, path))
          status.entries.push_back({std::string(path), {}, EntryKind::TrackedChange, letters[0],
                                    letters[1]});
        break;
      case '2': {
        std::string source = i + 1 < records.size() ? records[++i] : std::string();
        if (split_entry(record, 7, letters, path))
          status.entries.push_back({std::string(path), std::move(source), EntryKind::TrackedChange,
                                    letters[0], letters[1]});
        break;
      }
      case 'u':
        if (split_entry(record, 8, letters, path))
          status.entries.push_back({std::string(path), {}, EntryKind::MergeConflict, letters[0],
                                    letters[1]});
        break;
      case '?':
        status.entries.push_back({record.size() > 2 ? std::string(record.substr(2)) : std::string(),
                                  {}, EntryKind::UntrackedFile, '.', '.'});
        break;
      default:
        break;
    }
  }
  return status;
}

}  // namespace vx::core::git
