// Everything a tool call carries came from the model, so every piece of it that reaches a row
// here is written terminal-safe; the command rows are the exception, as they arrive already
// styled (and made safe) by the caller.
#include "tui/render/preview.h"

#include <algorithm>

#include "ai/reply/tool_args.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/term/fold.h"

namespace vx::tui {
namespace {

// The first `n` characters of a text.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) (void)platform::decode_utf8_lenient(s, i);
  return s.substr(0, i);
}

std::size_t char_count(std::string_view s) {
  std::size_t i = 0, n = 0;
  while (i < s.size()) {
    (void)platform::decode_utf8_lenient(s, i);
    ++n;
  }
  return n;
}

// Rows of a text folded at `width`; at least one.
bool render_preview_is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::optional<std::pair<std::string, std::string>> edit_texts_from_args(
    std::string_view tool, std::string_view json_args) {
  if (tool != "write" && tool != "edit") return std::nullopt;
  const auto args = ai::parse_tool_args(json_args);
  if (!args) return std::nullopt;
  if (tool == "write") {
    const std::string* content = ai::arg_string(*args, "content");
    if (!content) return std::nullopt;
    return std::pair{std::string(), *content};
  }
  const std::string* old_text = ai::arg_string(*args, "old");
  const std::string* new_text = ai::arg_string(*args, "new");
  if (!old_text || !new_text) return std::nullopt;
  return std::pair{*old_text, *new_text};
}

std::optional<std::uint64_t> edit_start_line(std::string_view tool, std::string_view text) {
  if (tool == "write") return 1;
  if (tool != "edit") return std::nullopt;
  constexpr std::string_view kMarker = "from line ";
  const std::size_t at = text.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view digits = platform::trim_unicode_space(text.substr(at + kMarker.size()));
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

void tool_call_summary(std::string_view tool, std::string_view summary, std::string& out) {
  std::string_view arg = summary;
  if (tool == "read" || tool == "edit" || tool == "write" || tool == "outline") {
    const std::size_t slash = arg.rfind('/');
    if (slash != std::string_view::npos) arg.remove_prefix(slash + 1);
  } else if (tool == "grep" || tool == "find") {
    arg = arg.substr(0, arg.find(" in "));
  }
  arg = platform::trim_unicode_space(arg);
  constexpr std::size_t kLimit = 40;
  const std::string_view name = first_chars(tool, kLimit);
  platform::push_terminal_safe(name, out);
  if (arg.empty()) return;
  out += ' ';
  const std::size_t name_chars = char_count(name);
  if (name_chars < kLimit - 1) {
    platform::push_terminal_safe(first_chars(arg, kLimit - 1 - name_chars), out);
  }
}

void wrap_command_rows(std::string_view command, std::size_t width,
                       std::vector<std::string>& rows) {
  const std::size_t w = width < 7 ? 6 : width;
  const bool styled = command.find('\x1b') != std::string_view::npos;
  std::string row;
  std::size_t cols = 0, i = 0;
  while (i < command.size()) {
    if (command[i] == '\x1b') {
      std::size_t end = i + 1;
      while (end < command.size() && !render_preview_is_ascii_letter(command[end])) ++end;
      end = std::min(end + 1, command.size());
      row.append(command.substr(i, end - i));
      i = end;
      continue;
    }
    const std::size_t start = i;
    const char32_t c = platform::decode_utf8_lenient(command, i);
    const auto k = static_cast<std::size_t>(char_width(c));
    if (cols + k > w && cols > 4) {
      if (styled) row += "\x1b[0m";
      rows.push_back(std::move(row));
      row = "  ↪ ";
      carry_escapes(command.substr(0, start), row);
      cols = 4;
    }
    row.append(command.substr(start, i - start));
    cols += k;
  }
  rows.push_back(std::move(row));
}

}  // namespace vx::tui
