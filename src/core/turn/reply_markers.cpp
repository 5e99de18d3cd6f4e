// The marker watch over streamed answer text, and the follow-ups cut.
#include "core/turn/reply_markers.h"

#include <algorithm>

#include "core/agent_session.h"
#include "platform/text/strings.h"

namespace vx::core {

const std::string_view kFollowUpsInstruction =
    "\n\nAnswers end with UI-only JSON; tool steps never:\n<vexmoor-follow-ups>[\"a\",\"b\","
    "\"c\"]</vexmoor-follow-ups>\n3 next prompts in user language, one per kind: verify, extend, "
    "ship; one line, <=256B, no fences, only ULTRA/GOAL/CHECK lines after.";

namespace {

constexpr std::string_view kOpenPattern = "\n<vexmoor-follow-ups>";
constexpr std::string_view kClose = "</vexmoor-follow-ups>";
constexpr std::string_view kUltra = "ULTRA:";
constexpr std::string_view kMarkers[] = {"ULTRA:", "GOAL:", "CHECK:"};
static_assert(kOpenPattern.size() == 21 && kClose.size() == 21);

bool is_marker_prefix(std::string_view s) {
  return std::any_of(std::begin(kMarkers), std::end(kMarkers),
                     [&](std::string_view m) { return m.starts_with(s); });
}

bool is_marker(std::string_view s) {
  return std::any_of(std::begin(kMarkers), std::end(kMarkers),
                     [&](std::string_view m) { return m == s; });
}

void emit(TextOut out, std::string_view text) {
  if (!text.empty()) out(text);
}

// The block was not the end of the answer: show everything and stop watching.
void give_up(MarkerFilterState& f, std::string_view rest, TextOut out) {
  emit(out, f.held);
  f.held.clear();
  emit(out, rest);
  f.pass_through = true;
}

// After the closing tag: blanks, then lines that must be marker lines. Returns
// how much of the piece it used, or npos when the watch gave up or waits.
size_t after_block(MarkerFilterState& f, std::string_view p, TextOut out) {
  if (f.after_state == 3) {
    size_t nl = p.find('\n');
    std::string_view line = p.substr(0, nl);
    emit(out, line);
    f.passed_after += line.size();
    if (nl == std::string_view::npos) return std::string_view::npos;
    f.after_state = 0;
    return nl;
  }
  if (f.after_state <= 1) {
    size_t n = 0;
    while (n < p.size() && platform::is_html_space(p[n])) ++n;
    if (f.held.size() + n > kMarkerHoldLimit) {
      give_up(f, p, out);
      return std::string_view::npos;
    }
    std::string_view blanks = p.substr(0, n);
    f.held.append(blanks);
    if (blanks.find('\n') != std::string_view::npos) f.after_state = 1;
    if (n == p.size()) return std::string_view::npos;
    if (f.after_state != 1 || f.held.back() != '\n') {
      give_up(f, p.substr(n), out);
      return std::string_view::npos;
    }
    f.after_state = 2;
    return n;
  }
  // At a line start: the held line must grow into a marker.
  size_t used = 0;
  while (used < p.size()) {
    size_t line_start = f.held.rfind('\n');
    line_start = line_start == std::string::npos ? f.after_block : line_start + 1;
    std::string line = f.held.substr(line_start);
    line += p[used];
    if (!is_marker_prefix(line)) {
      give_up(f, p.substr(used), out);
      return std::string_view::npos;
    }
    f.held += p[used++];
    if (is_marker(line)) {
      std::string_view released = std::string_view(f.held).substr(f.after_block);
      emit(out, released);
      f.passed_after += released.size();
      f.held.resize(f.after_block);
      f.after_state = 3;
      return used;
    }
  }
  return std::string_view::npos;
}

// Inside the block: looks for the closing tag, also across held and piece.
size_t inside_block(MarkerFilterState& f, std::string_view p) {
  size_t end = std::string_view::npos;
  for (size_t n = kClose.size() - 1; n >= 1 && end == std::string_view::npos; --n)
    if (std::string_view(f.held).ends_with(kClose.substr(0, n)) && p.starts_with(kClose.substr(n)))
      end = kClose.size() - n;
  if (end == std::string_view::npos) {
    size_t at = p.find(kClose);
    if (at != std::string_view::npos) end = at + kClose.size();
  }
  f.held.append(p.substr(0, end));
  if (f.held.size() > kMarkerHoldLimit) {
    if (end != std::string_view::npos) f.held.append(p.substr(end));
    f.hold_all = true;
    return std::string_view::npos;
  }
  if (end == std::string_view::npos) return std::string_view::npos;
  f.after_block = f.held.size();
  f.after_state = 0;
  return end;
}

}  // namespace

void filter_reply_markers(MarkerFilterState& f, std::string_view p, TextOut out) {
  if (p.empty()) return;
  while (!p.empty()) {
    if (f.pass_through) {
      out(p);
      return;
    }
    if (f.hold_all) {
      f.held.append(p);
      return;
    }
    size_t used;
    if (f.after_block != 0) {
      used = after_block(f, p, out);
    } else if (f.tag_pos == kOpenPattern.size()) {
      used = inside_block(f, p);
    } else if (f.tag_pos > 0) {
      used = 0;
      while (used < p.size() && f.tag_pos < kOpenPattern.size() &&
             p[used] == kOpenPattern[f.tag_pos]) {
        f.held += p[used++];
        ++f.tag_pos;
      }
      if (used == p.size() && f.tag_pos < kOpenPattern.size()) return;
      if (f.tag_pos < kOpenPattern.size()) {
        // A mismatch: what was held was ordinary text after all. A line that
        // already holds text (past its line feed) can no longer be an ULTRA: line.
        emit(out, f.held);
        bool line_feed = !f.held.empty() && f.held[0] == '\n';
        if ((line_feed && f.held.size() > 1) ||
            (!line_feed && !f.held.empty() && f.line_state == 0))
          f.line_state = 255;
        f.held.clear();
        f.tag_pos = 0;
      }
    } else if (f.line_state < kUltra.size()) {
      used = 0;
      while (used < p.size() && f.line_state < kUltra.size() && p[used] == kUltra[f.line_state]) {
        ++used;
        ++f.line_state;
      }
      emit(out, p.substr(0, used));
      if (used < p.size() && f.line_state < kUltra.size()) f.line_state = 255;
    } else if (f.line_state == 255) {
      size_t nl = p.find('\n');
      emit(out, p.substr(0, nl));
      if (nl == std::string_view::npos) return;
      f.held += '\n';
      f.tag_pos = 1;
      f.line_state = 0;
      used = nl + 1;
    } else {
      // An ULTRA: line: the block may open inside it.
      size_t at = p.find_first_of("\n<");
      emit(out, p.substr(0, at));
      if (at == std::string_view::npos) return;
      f.held += p[at];
      if (p[at] == '\n') {
        f.tag_pos = 1;
        f.line_state = 0;
      } else {
        f.tag_pos = 2;
      }
      used = at + 1;
    }
    if (used == std::string_view::npos) return;
    p.remove_prefix(used);
  }
}

void follow_ups_rule(AgentSession& s) {
  auto is_part = [](const auto& part) { return part.first == "follow-ups"; };
  if (std::none_of(s.conversation.system_parts.begin(), s.conversation.system_parts.end(), is_part))
    return;
  if (size_t at = s.conversation.system.find(kFollowUpsInstruction); at != std::string::npos)
    s.conversation.system.erase(at, kFollowUpsInstruction.size());
  std::erase_if(s.conversation.system_parts, is_part);
}

MarkerFilterState* AnswerWatch::find(uint32_t index) {
  for (auto& [i, w] : watches_)
    if (i == index) return &w;
  return nullptr;
}

void AnswerWatch::close_state(MarkerFilterState& w, TextOut out) {
  emit(out, w.held);
  w.held.clear();
  w.after_block = 0;
  w.after_state = 0;
  w.passed_after = 0;
  w.hold_all = false;
  w.pass_through = true;
}

void AnswerWatch::feed(uint32_t index, std::string_view piece, TextOut out) {
  if (piece.empty()) return;
  if (live_ != index) {
    if (live_)
      if (MarkerFilterState* old = find(*live_)) close_state(*old, out);
    live_ = index;
  }
  MarkerFilterState* w = find(index);
  if (!w) w = &watches_.emplace_back(index, MarkerFilterState{}).second;
  filter_reply_markers(*w, piece, out);
}

void AnswerWatch::close(uint32_t index, TextOut out) {
  if (MarkerFilterState* w = find(index)) close_state(*w, out);
}

void AnswerWatch::finish(std::string_view cut, TextOut out) {
  for (auto& [i, w] : watches_) {
    std::string_view held = w.held;
    size_t at = cut.empty() ? std::string_view::npos : held.find(cut);
    if (at == std::string_view::npos) {
      emit(out, held);
    } else {
      emit(out, held.substr(0, at));
      emit(out, held.substr(at + cut.size()));
    }
    w.held.clear();
  }
}

}  // namespace vx::core
