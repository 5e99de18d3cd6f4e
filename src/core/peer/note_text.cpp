// Shell words that reveal a repository change, and names fit for a note.
#include "core/peer/note_text.h"

#include <array>
#include <utility>

#include "platform/unicode_space.h"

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

std::string defuse_framing(std::string_view text) {
  // Each opener is matched as written; the replacement keeps the words
  // readable and cannot form the opener again.
  static constexpr std::pair<std::string_view, std::string_view> kOpeners[] = {
      {"[vexmoor", "(vexmoor"},
      {"[This came from another agent session", "(This came from another agent session"},
      {"<note", "\xE2\x80\xB9note"},
      {"</note", "\xE2\x80\xB9/note"},
  };
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    for (const auto& [from, to] : kOpeners) {
      if (text.substr(i, from.size()) == from) {
        out += to;
        i += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

namespace {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, from.size(), from) == 0) {
      out += to;
      i += from.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

void break_tags(std::string_view text, std::string_view name, std::string& out) {
  const std::string tag(name);
  out += replace_all(replace_all(text, "</" + tag, "</ " + tag), "<" + tag, "< " + tag);
}

}  // namespace vx::core
