// Records are NUL-separated; a rename's source path is the record after it,
// so the reader takes it out of the stream before it reads the entry.
#include "core/git/status.h"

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
