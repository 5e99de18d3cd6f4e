// Goal objects of the session log: written in a fixed key order, read back
// with every count clamped and the run history cut to its bounds. A damaged
// history is dropped alone; the goal itself stays.
#include "core/session/goal_record.h"

#include <utf8proc.h>

#include <algorithm>

#include "core/session/json_steps.h"
#include "platform/text/strings.h"
#include "platform/text/utf8.h"

namespace vx::core::session {

using namespace json;

namespace {

constexpr std::string_view kStopWords[] = {
    "asked", "interrupted", "blocked", "stalled", "talking", "exhausted", "looping",
    "error", "judge",       "turns",   "minutes", "dollars", "resumed"};
constexpr std::string_view kPushWords[] = {"challenge", "judged", "change", "rethink", "assume"};
constexpr std::string_view kStateWords[] = {"running", "paused", "met", "stopped"};

}  // namespace

std::string_view goal_state_word(GoalRunState s) {
  return kStateWords[static_cast<size_t>(s)];
}
std::string_view goal_stop_word(GoalStopKind k) {
  return kStopWords[static_cast<size_t>(k)];
}

namespace {

bool has_reason(GoalStopKind k) {
  return k == GoalStopKind::Blocked || k == GoalStopKind::Error || k == GoalStopKind::Judge;
}

uint32_t clamp32(int64_t v) {
  return v < 0 ? 0 : v > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

uint8_t clamp8(int64_t v) {
  return v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v);
}

JsonResult<uint32_t> read_u32(JsonCursor& c) {
  auto v = json_read_i64(c);
  if (!v) return std::unexpected(v.error());
  return clamp32(*v);
}

// Cut to at most `keep` bytes on a whole character, with "…" appended.
std::string cut_with_ellipsis(std::string s, size_t keep) {
  size_t cut = std::min(keep, s.size());
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  s.resize(cut);
  s += "\u2026";
  return s;
}

std::string collapse_spaces(std::string_view s) {
  std::string out;
  bool space = false;
  for (unsigned char c : s) {
    if (platform::is_space(static_cast<char>(c))) {
      space = true;
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(static_cast<char>(c));
  }
  if (space) out.push_back(' ');
  return out;
}

std::string shorten_trail_text(std::string_view s) {
  std::string out = collapse_spaces(s);
  if (out.size() > 120) out = cut_with_ellipsis(std::move(out), 117);
  return out;
}

template <class T>
void keep_last(std::vector<T>& v, size_t n) {
  if (v.size() > n) v.erase(v.begin(), v.end() - static_cast<ptrdiff_t>(n));
}

// A fault that is not JSON: a required key was missing.
JsonError missing_key(const JsonCursor& c) {
  return JsonError{c.pos, JsonErrorKind::UnexpectedByte};
}

JsonResult<std::vector<GoalSwap>> read_goal_swaps(JsonCursor& c) {
  std::vector<GoalSwap> out;
  VX_J_VOID(json_begin_array(c));
  while (VX_J(json_next_element(c))) {
    VX_J_VOID(json_begin_object(c));
    GoalSwap s;
    for (;;) {
      auto k = VX_J(json_next_key(c));
      if (!k) break;
      const char first = peek_byte(c);
      if (key_is(*k, "turn") && (first == '-' || (first >= '0' && first <= '9'))) {
        s.turn = VX_J(read_u32(c));
      } else if ((key_is(*k, "old") || key_is(*k, "new")) && first == '"') {
        std::string t = VX_J(read_json_string_token(c));
        if (key_is(*k, "old")) {
          s.old_model = std::move(t);
        } else {
          s.new_model = std::move(t);
        }
      } else if (key_is(*k, "approved") && (first == 't' || first == 'f')) {
        s.approved = VX_J(json_read_bool(c));
      } else {
        VX_J_VOID(json_skip_value(c));
      }
    }
    if (!s.new_model.empty()) out.push_back(std::move(s));
  }
  keep_last(out, 16);
  return out;
}

JsonResult<GoalTrail> read_trail(JsonCursor& c) {
  GoalTrail t;
  VX_J_VOID(json_begin_object(c));
  for (;;) {
    auto k = VX_J(json_next_key(c));
    if (!k) break;
    if (key_is(*k, "tried")) {
      VX_J_VOID(json_begin_array(c));
      while (VX_J(json_next_element(c))) {
        VX_J_VOID(json_begin_object(c));
        GoalTried e;
        bool has_way = false;
        for (;;) {
          auto ek = VX_J(json_next_key(c));
          if (!ek) break;
          if (key_is(*ek, "way")) {
            e.way = VX_J(read_json_string_token(c));
            has_way = true;
          } else if (key_is(*ek, "end")) {
            e.end = VX_J(read_json_string_token(c));
          } else if (key_is(*ek, "turns")) {
            e.turns = VX_J(read_u32(c));
          } else {
            VX_J_VOID(json_skip_value(c));
          }
        }
        if (!has_way) return std::unexpected(missing_key(c));
        if (e.way.size() >= 204) e.way = cut_with_ellipsis(std::move(e.way), 203);
        if (e.end.size() >= 204) e.end = cut_with_ellipsis(std::move(e.end), 203);
        t.tried.push_back(std::move(e));
        keep_last(t.tried, 8);
      }
    } else if (key_is(*k, "press")) {
      t.press = clamp8(VX_J(json_read_i64(c))) % 3;
    } else if (key_is(*k, "idle")) {
      t.idle = std::min<uint8_t>(6, clamp8(VX_J(json_read_i64(c))));
    } else if (key_is(*k, "repeats")) {
      t.repeats = std::min<uint8_t>(3, clamp8(VX_J(json_read_i64(c))));
    } else if (key_is(*k, "blocked")) {
      VX_J_VOID(json_begin_array(c));
      while (VX_J(json_next_element(c))) {
        std::string n = normalise_blocked_note(VX_J(read_json_string_token(c)));
        if (std::find(t.blocked.begin(), t.blocked.end(), n) == t.blocked.end())
          t.blocked.push_back(std::move(n));
      }
    } else if (key_is(*k, "seen")) {
      VX_J_VOID(json_begin_array(c));
      while (VX_J(json_next_element(c))) {
        auto token = read_json_string_token(c);
        if (!token) return std::unexpected(token.error());
        if (auto v = platform::parse_plus_decimal(*token)) t.seen.push_back(*v);
      }
      keep_last(t.seen, 8);
    } else if (key_is(*k, "log")) {
      VX_J_VOID(json_begin_array(c));
      while (VX_J(json_next_element(c))) {
        VX_J_VOID(json_begin_object(c));
        GoalTurnEntry e;
        bool has_h = false;
        for (;;) {
          auto ek = VX_J(json_next_key(c));
          if (!ek) break;
          if (key_is(*ek, "h") || key_is(*ek, "r") || key_is(*ek, "o")) {
            std::string s = shorten_trail_text(VX_J(read_json_string_token(c)));
            if (key_is(*ek, "h")) {
              e.h = std::move(s);
              has_h = true;
            } else if (key_is(*ek, "r")) {
              e.r = std::move(s);
            } else {
              e.o = std::move(s);
            }
          } else if (key_is(*ek, "turn") || key_is(*ek, "took") || key_is(*ek, "queued")) {
            uint32_t v = VX_J(read_u32(c));
            (key_is(*ek, "turn") ? e.turn : key_is(*ek, "took") ? e.took : e.queued) = v;
          } else if (key_is(*ek, "repeat") || key_is(*ek, "moved") || key_is(*ek, "waited")) {
            bool v = VX_J(json_read_bool(c));
            (key_is(*ek, "repeat") ? e.repeat : key_is(*ek, "moved") ? e.moved : e.waited) = v;
          } else {
            VX_J_VOID(json_skip_value(c));
          }
        }
        if (!has_h) return std::unexpected(missing_key(c));
        t.log.push_back(std::move(e));
      }
      keep_last(t.log, 500);
    } else if (key_is(*k, "swaps")) {
      t.swaps = VX_J(read_goal_swaps(c));
    } else if (key_is(*k, "push")) {
      VX_J_VOID(json_begin_object(c));
      std::string kind, why;
      for (;;) {
        auto pk = VX_J(json_next_key(c));
        if (!pk) break;
        if (key_is(*pk, "kind")) {
          kind = VX_J(read_json_string_token(c));
        } else if (key_is(*pk, "why")) {
          why = VX_J(read_json_string_token(c));
        } else {
          VX_J_VOID(json_skip_value(c));
        }
      }
      t.push.reset();
      for (size_t i = 0; i < std::size(kPushWords); ++i)
        if (kind == kPushWords[i]) t.push = GoalPush{static_cast<GoalPushKind>(i), why};
    } else {
      VX_J_VOID(json_skip_value(c));
    }
  }
  return t;
}

}  // namespace

std::string normalise_blocked_note(std::string_view note) {
  for (;;) {
    if (note.ends_with(" ") || note.ends_with(".")) {
      note.remove_suffix(1);
    } else if (note.ends_with("\u2026")) {
      note.remove_suffix(3);
    } else {
      break;
    }
  }
  std::string lower;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(note.data());
  utf8proc_ssize_t i = 0, n = static_cast<utf8proc_ssize_t>(note.size());
  while (i < n) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t len = utf8proc_iterate(p + i, n - i, &cp);
    if (len <= 0) {
      lower.push_back(static_cast<char>(p[i]));
      ++i;
      continue;
    }
    platform::append_utf8(lower, static_cast<char32_t>(utf8proc_tolower(cp)));
    i += len;
  }
  return collapse_spaces(lower);
}

bool goal_record_equal(const GoalState& a, const GoalState& b) {
  const auto stopped = [](const GoalState& g) {
    return g.state == GoalRunState::Paused || g.state == GoalRunState::Stopped;
  };
  if (a.done != b.done || a.ran_ms != b.ran_ms || a.pr != b.pr || a.text != b.text ||
      a.check != b.check || a.check_by_model != b.check_by_model || a.turns != b.turns ||
      a.minutes != b.minutes || a.cents != b.cents || a.state != b.state)
    return false;
  if (stopped(a)) {
    if (a.stop != b.stop) return false;
    if (has_reason(a.stop) && a.reason != b.reason) return false;
  }
  return a.trail == b.trail;
}

std::optional<GoalTrail> read_goal_trail(std::string_view raw) {
  JsonCursor c(raw);
  auto t = read_trail(c);
  if (!t) return std::nullopt;
  return std::move(*t);
}

JsonResult<std::optional<GoalState>> read_goal_value(JsonCursor& c) {
  if (peek_byte(c) == 'n') {
    VX_J_VOID(json_read_null(c));
    return std::optional<GoalState>();
  }
  VX_J_VOID(json_begin_object(c));
  GoalState g;
  std::optional<std::string> text, status, why;
  for (;;) {
    auto k = VX_J(json_next_key(c));
    if (!k) break;
    if (key_is(*k, "text")) {
      text = VX_J(read_json_string_token(c));
    } else if (key_is(*k, "check")) {
      g.check = VX_J(read_json_string_token(c));
    } else if (key_is(*k, "check_by")) {
      g.check_by_model = VX_J(read_json_string_token(c)) == "model";
    } else if (key_is(*k, "status")) {
      status = VX_J(read_json_string_token(c));
    } else if (key_is(*k, "why")) {
      why = VX_J(read_json_string_token(c));
    } else if (key_is(*k, "reason")) {
      g.reason = VX_J(read_json_string_token(c));
    } else if (key_is(*k, "turns") || key_is(*k, "minutes") || key_is(*k, "cents") ||
               key_is(*k, "pr") || key_is(*k, "done")) {
      const uint32_t v = VX_J(read_u32(c));
      (key_is(*k, "turns")     ? g.turns
       : key_is(*k, "minutes") ? g.minutes
       : key_is(*k, "cents")   ? g.cents
       : key_is(*k, "pr")      ? g.pr
                               : g.done) = v;
    } else if (key_is(*k, "ran")) {
      const int64_t v = VX_J(json_read_i64(c));
      g.ran_ms = v < 0 ? 0 : static_cast<uint64_t>(v);
    } else if (key_is(*k, "trail")) {
      std::string_view raw = VX_J(json_raw_value(c));
      g.trail = read_goal_trail(raw).value_or(GoalTrail{});
    } else {
      VX_J_VOID(json_skip_value(c));
    }
  }
  const std::string_view trimmed = text ? std::string_view(*text) : std::string_view();
  if (platform::is_space(trimmed)) return std::optional<GoalState>();
  g.text = std::move(*text);
  g.started = g.done > 0;
  g.state = GoalRunState::Paused;
  if (status == "running") g.state = GoalRunState::Running;
  if (status == "met") g.state = GoalRunState::Met;
  if (status == "stopped") g.state = GoalRunState::Stopped;
  g.stop = GoalStopKind::Resumed;
  if (g.state == GoalRunState::Paused || g.state == GoalRunState::Stopped) {
    for (size_t i = 0; i + 1 < std::size(kStopWords); ++i)
      if (why == kStopWords[i]) g.stop = static_cast<GoalStopKind>(i);
  }
  if (!(g.state == GoalRunState::Paused || g.state == GoalRunState::Stopped) || !has_reason(g.stop))
    g.reason.clear();
  return std::optional<GoalState>(std::move(g));
}

void write_goal_object(const GoalState& g, JsonWriter& w) {
  jsonw_begin_object(w);
  jsonw_string_lossy(jsonw_key(w, "text"), g.text);
  if (g.check) jsonw_string_lossy(jsonw_key(w, "check"), *g.check);
  if (g.check && g.check_by_model) jsonw_string(jsonw_key(w, "check_by"), "model");
  jsonw_u64(jsonw_key(w, "turns"), g.turns);
  jsonw_u64(jsonw_key(w, "minutes"), g.minutes);
  jsonw_u64(jsonw_key(w, "cents"), g.cents);
  if (g.pr) jsonw_u64(jsonw_key(w, "pr"), g.pr);
  jsonw_string(jsonw_key(w, "status"), goal_state_word(g.state));
  const bool stopped = g.state == GoalRunState::Paused || g.state == GoalRunState::Stopped;
  if (stopped) jsonw_string(jsonw_key(w, "why"), goal_stop_word(g.stop));
  if (stopped && has_reason(g.stop) && !g.reason.empty())
    jsonw_string_lossy(jsonw_key(w, "reason"), g.reason);
  jsonw_u64(jsonw_key(w, "done"), g.done);
  jsonw_u64(jsonw_key(w, "ran"), g.ran_ms);
  if (!(g.trail == GoalTrail{})) {
    const GoalTrail& t = g.trail;
    jsonw_key(w, "trail");
    jsonw_begin_object(w);
    jsonw_key(w, "tried");
    jsonw_begin_array(w);
    for (const auto& e : t.tried) {
      jsonw_begin_object(w);
      jsonw_string_lossy(jsonw_key(w, "way"), e.way);
      jsonw_u64(jsonw_key(w, "turns"), e.turns);
      jsonw_string_lossy(jsonw_key(w, "end"), e.end);
      jsonw_end_object(w);
    }
    jsonw_end_array(w);
    jsonw_u64(jsonw_key(w, "press"), t.press);
    jsonw_u64(jsonw_key(w, "idle"), t.idle);
    jsonw_u64(jsonw_key(w, "repeats"), t.repeats);
    jsonw_key(w, "blocked");
    jsonw_begin_array(w);
    for (const auto& b : t.blocked) jsonw_string_lossy(w, b);
    jsonw_end_array(w);
    jsonw_key(w, "seen");
    jsonw_begin_array(w);
    for (uint64_t s : t.seen) jsonw_string(w, std::to_string(s));
    jsonw_end_array(w);
    jsonw_key(w, "log");
    jsonw_begin_array(w);
    for (size_t i = t.log.size() > 500 ? t.log.size() - 500 : 0; i < t.log.size(); ++i) {
      const auto& e = t.log[i];
      jsonw_begin_object(w);
      jsonw_u64(jsonw_key(w, "turn"), e.turn);
      jsonw_string_lossy(jsonw_key(w, "h"), e.h);
      jsonw_string_lossy(jsonw_key(w, "r"), e.r);
      jsonw_string_lossy(jsonw_key(w, "o"), e.o);
      if (e.repeat) jsonw_bool(jsonw_key(w, "repeat"), true);
      if (e.moved) jsonw_bool(jsonw_key(w, "moved"), true);
      if (e.took) jsonw_u64(jsonw_key(w, "took"), e.took);
      if (e.queued) jsonw_u64(jsonw_key(w, "queued"), e.queued);
      if (e.waited) jsonw_bool(jsonw_key(w, "waited"), true);
      jsonw_end_object(w);
    }
    jsonw_end_array(w);
    if (!t.swaps.empty()) {
      jsonw_key(w, "swaps");
      jsonw_begin_array(w);
      for (const auto& s : t.swaps) {
        jsonw_begin_object(w);
        jsonw_u64(jsonw_key(w, "turn"), s.turn);
        if (s.old_model) jsonw_string_lossy(jsonw_key(w, "old"), *s.old_model);
        jsonw_string_lossy(jsonw_key(w, "new"), s.new_model);
        jsonw_bool(jsonw_key(w, "approved"), s.approved);
        jsonw_end_object(w);
      }
      jsonw_end_array(w);
    }
    if (t.push) {
      jsonw_key(w, "push");
      jsonw_begin_object(w);
      jsonw_string(jsonw_key(w, "kind"), kPushWords[static_cast<size_t>(t.push->kind)]);
      jsonw_string_lossy(jsonw_key(w, "why"), t.push->why);
      jsonw_end_object(w);
    }
    jsonw_end_object(w);
  }
  jsonw_end_object(w);
}

}  // namespace vx::core::session
