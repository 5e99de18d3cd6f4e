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

  std::string whole;
  whole.reserve(kept.size() + 32);
  std::size_t pos = 0;
  for (;;) {
    std::size_t nl = kept.find('\n', pos);
    if (nl == std::string_view::npos) nl = kept.size();
    std::string_view line = kept.substr(pos, nl - pos);
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (pos > 0) whole.push_back('\n');
    platform::push_terminal_safe(line, whole);
    if (nl == kept.size()) break;
    pos = nl + 1;
  }
  if (cut) whole.append("\n\u2026 cut here: the rest was not kept");

  WholeTextEntry entry{kind, {}, whole.size()};
  entry.source = std::move(whole);
  log.total_bytes += entry.size;
  log.entries.push_back(std::move(entry));
  ++log.entries_logged;
  while (log.total_bytes > kWholeTextLogCap) {
    log.total_bytes -= log.entries.front().size;
    log.entries.pop_front();
  }
}

void log_whole_shared(WholeTextLog& log, std::uint8_t kind, const platform::SharedText& text) {
  const std::uint64_t before = log.entries_logged;
  log_whole_text(log, kind, text);
  if (log.entries_logged == before || log.entries.empty()) return;
  WholeTextEntry& e = log.entries.back();
  if (std::string_view(text).substr(0, e.size) == e.text()) e.source = text;
}

bool share_whole_text(WholeTextLog& log, std::uint8_t kind, const platform::SharedText& text,
                      std::string_view logged) {
  // The answer was logged when its turn ended: only the last few entries can be it.
  constexpr std::size_t kLooked = 8;
  std::size_t looked = 0;
  for (auto it = log.entries.rbegin(); it != log.entries.rend() && looked < kLooked;
       ++it, ++looked) {
    WholeTextEntry& e = *it;
    if (e.kind != kind || e.source.same_as(text) || text.size() < e.size) continue;
    const std::string_view whole = text;
    if (platform::trim_unicode_space_end(logged).size() != e.size ||
        !logged.starts_with(e.text()) || !whole.starts_with(e.text()))
      continue;
    e.source = text;
    return true;
  }
  return false;
}

}  // namespace vx::tui
