// Shell words that reveal a repository change, and names fit for a note.
#include "core/peer/note_text.h"

#include <array>
#include <cctype>
#include <utility>

#include "platform/text/unicode_space.h"

namespace vx::core {
namespace {

bool is_shell_separator(char ch) {
  return ch == ';' || ch == '&' || ch == '|' || ch == '(' || ch == ')' || ch == '`';
}

constexpr std::array<std::string_view, 15> kRepoChanging = {
    "am",   "apply",  "checkout", "cherry-pick", "clean",  "commit", "merge", "pull",
    "push", "rebase", "reset",    "restore",     "revert", "stash",  "switch"};

}  // namespace

std::optional<std::string_view> next_shell_word(std::string_view command, std::size_t& pos) {
  for (;;) {
    if (pos >= command.size()) return std::nullopt;
    if (std::size_t w = platform::unicode_space_at(command.substr(pos)); w > 0) {
      pos += w;
    } else if (is_shell_separator(command[pos])) {
      ++pos;
    } else {
      break;
    }
  }
  std::size_t start = pos;
  while (pos < command.size() && platform::unicode_space_at(command.substr(pos)) == 0 &&
         !is_shell_separator(command[pos]))
    ++pos;
  return command.substr(start, pos - start);
}

bool runs_repo_changing_git(std::string_view command) {
  std::size_t pos = 0;
  while (auto word = next_shell_word(command, pos)) {
    if (*word != "git" && !word->ends_with("/git")) continue;
    std::size_t look = pos;
    std::optional<std::string_view> sub;
    while ((sub = next_shell_word(command, look))) {
      if (*sub == "-C" || *sub == "-c" || *sub == "--git-dir" || *sub == "--work-tree") {
        if (!next_shell_word(command, look)) sub.reset();
        if (!sub) break;
        continue;
      }
      if (sub->starts_with("-")) continue;
      break;
    }
    if (!sub) continue;
    for (std::string_view name : kRepoChanging)
      if (*sub == name) return true;
  }
  return false;
}

void push_note_safe(std::string_view text, std::string& out) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (i + len > text.size()) len = text.size() - i;
    std::string_view ch = text.substr(i, len);
    i += len;
    bool dropped = b < 0x20 || b == 0x7F || b == '<' || b == '>' ||
                   (b == 0xC2 && len == 2 && static_cast<unsigned char>(ch[1]) <= 0x9F);
    if (dropped) continue;
    if (kept == 64) break;
    out += ch;
    ++kept;
  }
}

}  // namespace vx::core

namespace vx::core {

namespace {

// The length of the blanks (ASCII or Unicode white space) at the start of text.
std::size_t blanks_at(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size()) {
    const std::size_t w = platform::unicode_space_at(text.substr(n));
    if (w == 0) break;
    n += w;
  }
  return n;
}

bool starts_with_word(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[i]);
    const auto b = static_cast<unsigned char>(word[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

// Whether the character at `at` carries a name on ("<notebook" is no note tag).
bool name_goes_on(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  const auto c = static_cast<unsigned char>(text[at]);
  return std::isalnum(c) != 0 || c == '_' || c == '-' || c == ':' || c == '.';
}

// A readable stand-in for the bracket of a broken opener: no reader takes it
// for "<" or "[", and nothing matched here can be formed from it again.
constexpr std::string_view kBrokenAngle = "\xE2\x80\xB9";  // ‹

}  // namespace

void break_tags(std::string_view text, std::string_view name, std::string& out) {
  // A reader forgives case and blanks ("</NOTE >", "< /note>"), so the match
  // does too; what follows the name does not matter ("<note from=...").
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '<') {
      std::size_t j = i + 1;
      j += blanks_at(text.substr(j));
      if (j < text.size() && text[j] == '/') {
        ++j;
        j += blanks_at(text.substr(j));
      }
      if (starts_with_word(text.substr(j), name) && !name_goes_on(text, j + name.size())) {
        out += kBrokenAngle;
        ++i;
        continue;
      }
    }
    out += text[i++];
  }
}

std::string defuse_framing(std::string_view text) {
  // The headers of a letter and of its closing paragraph lose their bracket,
  // whatever the case and blanks; the words stay readable.
  static constexpr std::string_view kHeaders[] = {"vexmoor",
                                                  "This came from another agent session"};
  std::string headers;
  headers.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '[') {
      const std::string_view after = text.substr(i + 1 + blanks_at(text.substr(i + 1)));
      bool header = false;
      for (std::string_view h : kHeaders) header = header || starts_with_word(after, h);
      if (header) {
        headers += '(';
        continue;
      }
    }
    headers += text[i];
  }
  std::string out;
  break_tags(headers, "note", out);
  return out;
}

}  // namespace vx::core
