// The whole is the provider's count; the split between the parts is by their
// size, since no provider counts the parts of one request.
#include "tui/text/gauge.h"

#include <algorithm>

#include "core/catalog/context_window.h"
#include "core/lang/lang.h"
#include "core/session/spend.h"
#include "tui/transcript/rows.h"
#include "tui/app/state.h"
#include "tui/term/fold.h"
#include "tui/text/pager.h"

namespace vx::tui {

namespace {

constexpr std::string_view kUnknownWindow =
    "; the model's window is not known — `/context window 200k` names it";

std::uint64_t share_of(std::uint64_t whole, std::uint64_t part, std::uint64_t total) {
  if (total == 0) return 0;
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(whole) * part / total);
}

std::string short_count(std::uint64_t n) {
  std::string out;
  push_token_count(n, out);
  return out;
}

void push_padded_right(std::string& out, std::string_view text, std::size_t columns) {
  if (text.size() < columns) out.append(columns - text.size(), ' ');
  out += text;
}

// The session store's split: exactly counted tokens first, the rest of the
// whole by bytes; without a whole, each part's own estimate.
std::vector<std::uint64_t> part_figures(const std::vector<core::ContextFigureRow>& parts,
                                        std::uint64_t whole) {
  std::vector<core::session::BreakdownRow> rows;
  rows.reserve(parts.size());
  for (const auto& p : parts) rows.push_back({{}, p.count, p.bytes, p.tokens});
  return core::session::breakdown_tokens(rows, whole, whole != 0);
}

}  // namespace

void push_gauge_bar(std::string& out, std::uint64_t value, std::uint64_t total, std::size_t cells) {
  const std::uint64_t eighths = total == 0 ? 0 : share_of(cells * 8, std::min(value, total), total);
  std::size_t used = static_cast<std::size_t>(eighths / 8);
  out += "▕";
  for (std::size_t i = 0; i < used; ++i) out += "█";
  if (eighths % 8 >= 4 && used < cells) {
    out += "▌";
    ++used;
  }
  for (; used < cells; ++used) out += "░";
  out += "▏";
}

void push_token_column(std::string& out, std::uint64_t count) {
  push_padded_right(out, short_count(count), 7);
}

std::string fold_point_text(const ContextFigures& f) {
  const std::uint64_t v = f.fold & ~core::kFoldAtTokens;
  std::string out;
  if (v == 0) return std::string(core::translate("not folded by itself: `/context compact 80` switches it on"));
  if (f.fold & core::kFoldAtTokens) {
    out = core::translate("folded into a summary before the next message at ");
    push_decimal(v, out);
    out += core::translate(" tokens");
  } else if (f.window_known) {
    out = core::translate("folded into a summary before the next message at ");
    push_decimal(v, out);
    out += "% (";
    push_token_count(share_of(f.window, v, 100), out);
    out += ')';
  } else {
    out = core::translate("folded at ");
    push_decimal(v, out);
    out += core::translate("% of the window, once the window is known");
  }
  return out;
}

namespace {

std::string plain_body(const ContextFigures& f) {
  std::string out(core::translate("the context: "));
  if (f.whole != 0) {
    out += short_count(f.whole);
    if (f.window_known && f.window != 0) {
      out += " of " + short_count(f.window) + std::string(core::translate(" tokens — "));
      push_decimal(share_of(f.whole, 100, f.window), out);
      out += '%';
    } else if (f.window_known) {
      out += std::string(core::translate(" — the window is ")) + short_count(f.window) +
             std::string(core::translate(" tokens"));
    } else {
      out += core::translate(kUnknownWindow);
    }
  } else {
    out += core::translate("not counted yet");
    if (f.window_known)
      out += std::string(core::translate(" — the window is ")) + short_count(f.window) +
             std::string(core::translate(" tokens"));
    else
      out += core::translate(kUnknownWindow);
  }
  out += core::translate("\nthe parts are counted where the history is: they come when the step lands\n");
  out += fold_point_text(f);
  return out;
}

std::string parts_body(const ContextFigures& f, const std::vector<core::ContextFigureRow>& parts,
                       const core::ClearingStatus* clearing) {
  std::vector<std::uint64_t> figures;
  const std::uint64_t cleared_tokens = clearing ? clearing->cleared_tokens : 0;
  if (f.whole != 0 && cleared_tokens != 0) {
    // The parts are measured before the server cleared: the cleared tokens
    // are counted among the tool results, then taken off them.
    figures = part_figures(parts, f.whole + cleared_tokens);
    for (std::size_t i = 0; i < parts.size(); ++i)
      if (parts[i].name == "tool results")
        figures[i] = figures[i] > cleared_tokens ? figures[i] - cleared_tokens : 0;
  } else {
    figures = part_figures(parts, f.whole);
  }
  std::uint64_t total = 0;
  for (std::uint64_t n : figures) total += n;
  std::string out(core::translate("the context: "));
  if (f.whole != 0 && f.window_known && f.window != 0) {
    const std::uint64_t percent = share_of(f.whole, 100, f.window);
    out += short_count(f.whole) + " of " + short_count(f.window) +
           std::string(core::translate(" tokens — "));
    push_decimal(percent, out);
    out += "%\n  ";
    push_gauge_bar(out, std::min<std::uint64_t>(percent, 100), 100, 40);
    out += ' ';
    push_decimal(percent, out);
    out += '%';
  } else if (f.whole != 0) {
    out += short_count(f.whole) + std::string(core::translate(" tokens"));
    if (!f.window_known) out += core::translate(kUnknownWindow);
  } else {
    out += "≈" + short_count(total);
    if (f.window_known) out += " of " + short_count(f.window);
    out += core::translate(
        " tokens by size — the provider has not counted it since the start or the last fold");
    if (!f.window_known) out += core::translate(kUnknownWindow);
  }
  auto name_column = [&](std::string name) {
    out += "\n  ";
    if (name.size() < 22) name.append(22 - name.size(), ' ');
    out += name;
    out += ' ';
  };
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string name = parts[i].name;
    if (parts[i].count != 0) {
      name += " (";
      push_decimal(parts[i].count, name);
      name += ')';
    }
    name_column(std::move(name));
    push_token_column(out, figures[i]);
    out += ' ';
    push_gauge_bar(out, figures[i], total, 16);
    out += ' ';
    std::string percent;
    push_decimal(share_of(figures[i], 100, total), percent);
    push_padded_right(out, percent, 3);
    out += '%';
  }
  if (f.whole != 0 && f.window_known) {
    name_column(std::string(core::translate("free")));
    push_token_column(out, f.window > f.whole ? f.window - f.whole : 0);
  }
  out += '\n';
  out += fold_point_text(f);
  if (clearing) {
    out += core::translate("\nAnthropic's server clears old tool results past ");
    out += short_count(clearing->threshold);
    if (clearing->cleared != 0) {
      out += core::translate(" tokens: the last request went without ");
      push_decimal(clearing->cleared, out);
      out += core::translate(" of them, ≈");
      out += short_count(cleared_tokens);
    } else {
      out += core::translate(" tokens: none so far");
    }
  }
  if (f.whole != 0)
    out += core::translate(
        "\nthe whole is the provider's count of the last request and its answer; the split "
        "between the parts is by their size (≈)");
  out += core::translate(
      "\n`/context compact N|off` — when to fold · `/context window N|auto` — the window · "
      "`/context clear N|off` — when old tool results are cleared");
  return out;
}

}  // namespace

std::string context_report(const ContextFigures& f,
                           const std::vector<core::ContextFigureRow>* parts, bool turn_running,
                           bool thread_busy, const core::ClearingStatus* clearing) {
  std::string out;
  if (turn_running) {
    out = std::string(core::translate(
              "⋯ a turn is under way: the parts are as of its last landed step, the whole is the "
              "provider's count of its last request — the window follows each step")) +
          "\n";
  } else if (thread_busy) {
    out = std::string(core::translate(
              "⋯ the agent's thread is busy (a fold, a `!command`): the parts are the last "
              "counted — the window follows when it is free")) +
          "\n";
  }
  out += parts ? parts_body(f, *parts, clearing) : plain_body(f);
  return out;
}

namespace {

ContextFigures session_figures(const SessionView& session) {
  ContextFigures f;
  f.whole = session.last_request_in + session.last_request_out;
  f.window = session.context_window;
  f.window_known = session.window_known;
  f.fold = session.fold_at;
  return f;
}

// A `!command` runs on the agent's thread: the measure waits for it.
bool thread_busy(const TurnState& turn) { return turn.shell_running.has_value(); }

bool turn_running(const TurnState& turn) { return turn.run_state != RunState::Idle; }

}  // namespace

void show_context_view(TextPart& window, SessionView& session, const TurnState& turn,
                       std::vector<core::ContextFigureRow> parts,
                       std::optional<core::ClearingStatus> clearing) {
  session.context_parts = std::move(parts);
  session.context_clearing = clearing;
  const std::string text = context_report(
      session_figures(session), &*session.context_parts, turn_running(turn), thread_busy(turn),
      session.context_clearing ? &*session.context_clearing : nullptr);
  open_pager(window.pager, kPagerContext, "context", text);
  session.context_view_live = true;
}

void refresh_context_view(TextPart& window, SessionView& session, const TurnState& turn) {
  Pager& pager = window.pager;
  if (!pager.open || pager.kind != kPagerContext) {
    session.context_view_live = false;
    return;
  }
  const bool running = turn_running(turn);
  const bool busy = thread_busy(turn);
  if (!session.context_parts && !running && !busy) {
    session.context_view_live = false;
    return;
  }
  const std::string text = context_report(
      session_figures(session), session.context_parts ? &*session.context_parts : nullptr, running,
      busy, session.context_clearing ? &*session.context_clearing : nullptr);
  session.context_view_live = running || busy;
  // The same text again leaves the window as the person scrolled it.
  Pager fresh;
  pager_append_text(fresh, text, StyleSlot::text);
  if (std::equal(fresh.lines.begin(), fresh.lines.end(), pager.lines.begin(), pager.lines.end(),
                 [](const PagerLine& a, const PagerLine& b) { return a.text == b.text; }))
    return;
  pager.lines.clear();
  pager.scroll = 0;
  pager_append_text(pager, text, StyleSlot::text);
}

}  // namespace vx::tui
