// The build-gate commands in a shell command and their `--wait`.
#include "core/build_command.h"

#include <algorithm>

#include "platform/text/unicode_space.h"

namespace vx::core {
namespace {

bool ends_simple_command(std::string_view text, size_t i) {
  const char c = text[i];
  if (c == '\n' || c == '"' || c == '\'' || c == ')' || c == ';' || c == '`' || c == '|')
    return true;
  return c == '&' && !(i > 0 && (text[i - 1] == '<' || text[i - 1] == '>'));
}

}  // namespace

std::optional<size_t> find_build_command(std::string_view text, std::string_view word) {
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if (end == text.size()) return at;
    const char c = text[end];
    const bool joined = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                        (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    if (!joined) return at;
  }
  return std::nullopt;
}

std::string add_wait_flag(std::string_view command) {
  std::string out;
  std::string_view rest = command;
  for (;;) {
    const auto ci = find_build_command(rest, "cargo xtask ci");
    const auto budgets = find_build_command(rest, "cargo xtask budgets");
    if (!ci && !budgets) break;
    const size_t at = !ci ? *budgets : !budgets ? *ci : std::min(*ci, *budgets);
    size_t end = at;
    while (end < rest.size() && !ends_simple_command(rest, end)) ++end;
    std::string_view simple = rest.substr(at, end - at);
    const std::string_view body = platform::trim_unicode_space_end(simple);
    const std::string_view trailing = simple.substr(body.size());
    out += rest.substr(0, at);
    out += body;
    bool has_wait = false;
    std::string_view words = body;
    while (!words.empty()) {
      while (size_t n = platform::unicode_space_at(words)) words.remove_prefix(n);
      size_t len = 0;
      while (len < words.size() && platform::unicode_space_at(words.substr(len)) == 0) ++len;
      if (words.substr(0, len) == "--wait") has_wait = true;
      words.remove_prefix(len);
    }
    if (!has_wait) out += " --wait";
    out += trailing;
    rest.remove_prefix(end);
  }
  out += rest;
  return out;
}

}  // namespace vx::core
