#include "tui/fold_notice.h"

#include <algorithm>
#include <string_view>

#include "core/worker/context_rows.h"
#include "platform/unicode_space.h"
#include "tui/app/rows.h"
#include "tui/fold.h"

namespace vx::tui {
namespace {

// The failure's lines trimmed, the empty ones dropped, joined by spaces.
std::string one_line(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = platform::trim_unicode_space(text.substr(0, end));
    if (!line.empty()) {
      if (!out.empty()) out += ' ';
      out += line;
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

}  // namespace

std::string fold_done_notice(const core::UiEvent& done) {
  using core::FoldReason;
  if (done.cancelled) return "fold cancelled \xE2\x80\x94 the history is unchanged";
  if (!done.text.empty()) {
    std::string out = "fold failed: " + one_line(done.text) + " \xE2\x80\x94 the history is unchanged";
    switch (done.reason) {
      case FoldReason::BeforeMessage: out += ", and your message goes as it is"; break;
      case FoldReason::Overflow: out += ", and the turn ends"; break;
      case FoldReason::MidTurn: out += ", and the turn goes on as it is"; break;
      default: break;
    }
    return out;
  }
  std::string out = "history folded: \xE2\x89\x88";
  push_token_count(core::rows_tokens(done.rows), out);
  out += " tokens";
  switch (done.reason) {
    case FoldReason::BeforeMessage: out += " \xC2\xB7 your message goes now"; break;
    case FoldReason::Overflow:
      out += " \xC2\xB7 the window overflowed mid-turn, and the turn goes on";
      break;
    case FoldReason::MidTurn:
      out += " \xC2\xB7 the context was ";
      push_decimal(done.figure, out);
      out += "% full mid-turn, and the turn goes on";
      break;
    default: break;
  }
  return out;
}

}  // namespace vx::tui
