// The whole-text log.
#include "tui/render/whole_text.h"

#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::tui {

void log_whole_text(WholeTextLog& log, std::uint8_t kind, std::string_view text) {
  text = platform::trim_unicode_space_end(text);
  if (text.empty()) return;
  const bool cut = text.size() > kWholeTextEntryCap;
  const std::string_view kept =
      cut ? platform::cut_at_char_boundary(text, kWholeTextEntryCap) : text;

  WholeTextEntry entry{kind, {}};
  entry.text.reserve(kept.size() + 32);
  std::size_t pos = 0;
  for (;;) {
    std::size_t nl = kept.find('\n', pos);
    if (nl == std::string_view::npos) nl = kept.size();
    std::string_view line = kept.substr(pos, nl - pos);
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (pos > 0) entry.text.push_back('\n');
    platform::push_terminal_safe(line, entry.text);
    if (nl == kept.size()) break;
    pos = nl + 1;
  }
  if (cut) entry.text.append("\n\u2026 cut here: the rest was not kept");

  log.total_bytes += entry.text.size();
  log.entries.push_back(std::move(entry));
  ++log.entries_logged;
  while (log.total_bytes > kWholeTextLogCap) {
    log.total_bytes -= log.entries.front().text.size();
    log.entries.pop_front();
  }
}

}  // namespace vx::tui
