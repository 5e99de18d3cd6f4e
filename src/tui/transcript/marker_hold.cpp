// Marker lines are recognised as the session reads them: after blanks and
// Markdown marks ("**ULTRA: done**" is one), at the start of a line outside a
// fenced code block.
#include "tui/transcript/marker_hold.h"

#include <array>

namespace vx::tui {
namespace {

enum class LineKind : unsigned char { Text, Maybe, Ultra, Goal, Check, Note, Wake };

constexpr std::size_t kHeadBytes = 16;

bool is_blank_char(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim_front(std::string_view s) {
  while (!s.empty() && is_blank_char(s.front())) s.remove_prefix(1);
  return s;
}

bool is_blank(std::string_view s) {
  return trim_front(s).empty();
}

// What a line, whole or begun, is: a marker, possibly one still, or text.
// The goal's note lines are markers only under a goal, a `WAKE:` line only in
// a paced loop's run.
LineKind line_kind(std::string_view line, const MarkerHold& h) {
  std::string_view s = trim_front(line);
  while (!s.empty() && (s.front() == '*' || s.front() == '`')) s.remove_prefix(1);
  s = trim_front(s);
  struct Marker {
    std::string_view word;
    LineKind kind;
  };
  static constexpr std::array<Marker, 7> kMarkers = {{{"ULTRA:", LineKind::Ultra},
                                                      {"GOAL:", LineKind::Goal},
                                                      {"CHECK:", LineKind::Check},
                                                      {"HYPOTHESIS:", LineKind::Note},
                                                      {"RESULT:", LineKind::Note},
                                                      {"WAKE:", LineKind::Wake},
                                                      {"Wake:", LineKind::Wake}}};
  bool maybe = false;
  for (const Marker& m : kMarkers) {
    if (m.kind == LineKind::Note && !h.under_goal) continue;
    if (m.kind == LineKind::Wake && !h.paced_loop) continue;
    if (s.starts_with(m.word)) return m.kind;
    maybe = maybe || m.word.starts_with(s);
  }
  return maybe ? LineKind::Maybe : LineKind::Text;
}

bool is_fence(std::string_view head) {
  head = trim_front(head);
  return head.starts_with("```") || head.starts_with("~~~");
}

// The line under way goes on as ordinary text, its start kept for the fence test.
void begin_plain(MarkerHold& h, std::string_view start, std::string& out) {
  out += h.blanks;
  h.blanks.clear();
  out += start;
  h.head.assign(start.substr(0, kHeadBytes));
  h.plain_line = true;
}

// A whole line that was held: shown, or left out as a marker or a goal's text.
void finish_line(MarkerHold& h, std::string_view line, std::string& out) {
  if (is_blank(line)) {
    if (!h.goal_text) {
      h.blanks += line;
      h.blanks += '\n';
    }
    return;
  }
  switch (line_kind(line, h)) {
    case LineKind::Note:
    case LineKind::Wake:
      break;
    case LineKind::Ultra:
      h.ultra_seen = true;
      h.goal_text = false;
      break;
    case LineKind::Goal:
      h.goal_text = h.ultra_seen;
      break;
    case LineKind::Check:
      h.goal_text = false;
      break;
    case LineKind::Text:
    case LineKind::Maybe:
      if (h.goal_text) return;
      out += h.blanks;
      h.blanks.clear();
      out += line;
      out += '\n';
      if (is_fence(line)) h.in_fence = !h.in_fence;
      return;
  }
  // The blanks before a marker line go with it.
  h.blanks.clear();
}

}  // namespace

void hold_markers(MarkerHold& h, std::string_view piece, std::string& out) {
  while (!piece.empty()) {
    const std::size_t nl = piece.find('\n');
    if (!h.plain_line && h.partial.empty() && h.in_fence) begin_plain(h, {}, out);
    if (h.plain_line) {
      const std::string_view part = piece.substr(0, nl == std::string_view::npos ? nl : nl + 1);
      out += part;
      if (h.head.size() < kHeadBytes) h.head.append(part.substr(0, kHeadBytes - h.head.size()));
      if (nl == std::string_view::npos) return;
      h.plain_line = false;
      if (is_fence(h.head)) h.in_fence = !h.in_fence;
      h.head.clear();
      piece.remove_prefix(nl + 1);
      continue;
    }
    h.partial.append(piece.substr(0, nl));
    if (nl == std::string_view::npos) {
      if (!h.goal_text && line_kind(h.partial, h) == LineKind::Text) {
        begin_plain(h, h.partial, out);
        h.partial.clear();
      }
      return;
    }
    finish_line(h, h.partial, out);
    h.partial.clear();
    piece.remove_prefix(nl + 1);
  }
}

void release_markers(MarkerHold& h, std::string& out) {
  if (!h.plain_line && !h.goal_text && !is_blank(h.partial)) {
    const LineKind kind = line_kind(h.partial, h);
    if (kind == LineKind::Text || kind == LineKind::Maybe) {
      out += h.blanks;
      out += h.partial;
    }
  }
  const bool under_goal = h.under_goal;
  const bool paced_loop = h.paced_loop;
  h = MarkerHold{};
  h.under_goal = under_goal;
  h.paced_loop = paced_loop;
}

std::string without_markers(std::string_view answer, bool under_goal, bool paced_loop) {
  MarkerHold h;
  h.under_goal = under_goal;
  h.paced_loop = paced_loop;
  std::string out;
  hold_markers(h, answer, out);
  release_markers(h, out);
  return out;
}

}  // namespace vx::tui
