// The sidebar's row writer, its section pieces and its layout.
#include "tui/main/sidebar.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "core/catalog/context_window.h"
#include "core/limits/limit_table.h"
#include "core/session/signature.h"
#include "platform/text/utf8.h"
#include "tui/app/state.h"
#include "tui/main/status.h"
#include "tui/main/status_facts.h"
#include "tui/term/fold.h"
#include "tui/term/title.h"
#include "tui/transcript/row_builders.h"
#include "tui/transcript/rows.h"

namespace vx::tui {

namespace {

constexpr std::string_view kBold = "\x1b[1m";

std::size_t fit(std::string_view text, std::size_t columns, std::string& out) {
  return push_fitted(text, columns, out);
}

std::size_t left(std::size_t width, std::size_t used) {
  return width > used ? width - used : 0;
}

const std::string& st(const Theme& t, StyleSlot s) {
  return t.style(s);
}

}  // namespace

// ---- The row writer ----

std::string* new_sidebar_row(SidebarRows& r, std::uint16_t kind, std::uint16_t value) {
  if (r.count >= r.max_rows) {
    r.overflow = true;
    return nullptr;
  }
  if (r.rows.size() <= r.count) {
    r.rows.emplace_back();
    r.rows.back().reserve(128);
  }
  r.tags.push_back({static_cast<std::uint16_t>(r.count), kind, value});
  std::string& row = r.rows[r.count++];
  row.clear();
  return &row;
}

void push_more_row(SidebarRows& r, std::uint64_t n) {
  if (r.count >= r.max_rows) {
    r.overflow = true;
    return;
  }
  if (r.rows.size() <= r.count) r.rows.emplace_back();
  std::string& row = r.rows[r.count++];
  row.clear();
  row += st(*r.theme, StyleSlot::dim);
  std::string_view more = translate_ui(" more");
  // "… N more" cut to the width like every other row.
  std::size_t used = fit("… ", r.width, row);
  const std::size_t before = row.size();
  push_decimal(n, row);
  if (used + (row.size() - before) > r.width)
    row.resize(before);
  else
    used += row.size() - before;
  fit(more, left(r.width, used), row);
  row += r.theme->reset;
}

std::optional<HeadingRow> push_section_heading(SidebarRows& r, std::uint16_t kind,
                                               std::string_view text, HeadingCount count) {
  std::string* row = new_sidebar_row(r, kind, 0);
  if (row == nullptr) return std::nullopt;
  const Theme& t = *r.theme;
  *row += st(t, StyleSlot::heading);
  if (t.colours()) *row += kBold;
  std::size_t count_cols = 0;
  if (count.shown) {
    count_cols = 1 + decimal_width(count.total) + (count.done ? decimal_width(*count.done) + 1 : 0);
  }
  // The count is kept inside the width: the heading text gives way first.
  std::size_t used = fit(translate_ui(text), left(r.width, count_cols), *row);
  if (count.shown && used + count_cols <= r.width) {
    *row += ' ';
    if (count.done) {
      push_decimal(*count.done, *row);
      *row += '/';
    }
    push_decimal(count.total, *row);
    used += count_cols;
  }
  *row += t.reset;
  return HeadingRow{row, used};
}

void push_gauge(std::string& out, const Theme& theme, std::size_t filled, std::size_t cells,
                std::string_view style) {
  const std::size_t f = std::min(filled, cells);
  out += style;
  for (std::size_t i = 0; i < f; ++i) out += "▰";
  out += theme.style(StyleSlot::dim);
  for (std::size_t i = f; i < cells; ++i) out += "▱";
  out += theme.reset;
}

void push_todo_row(SidebarRows& r, std::uint16_t index, const TodoRow& todo,
                   std::optional<platform::MonoTime> now) {
  std::string* row = new_sidebar_row(r, 4, index);
  if (row == nullptr) return;
  const Theme& t = *r.theme;
  const auto [slot, glyph] = todo_mark_look(todo.state);
  *row += st(t, slot);
  std::size_t used = 0;
  if (r.width > 16 && todo.sub) used += fit("  ", r.width, *row);
  used += fit(glyph, left(r.width, used), *row);
  const std::size_t b = left(r.width, used);
  if (todo.state == TodoMark::Doing && (todo.spent != 0 || todo.since)) {
    std::uint64_t ms = todo.spent;
    if (todo.since && now && *now > *todo.since) {
      ms += static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(*now - *todo.since).count());
    }
    std::string clock;
    format_elapsed_hms(ms, clock);
    const std::size_t c = clock.size();
    if (c + 13 <= b) {
      const std::size_t w = fit(todo.text, b - c - 1, *row);
      row->append(b - c - w, ' ');
      *row += st(t, StyleSlot::dim);
      *row += clock;
      *row += t.reset;
      return;
    }
  }
  fit(todo.text, b, *row);
  *row += t.reset;
}

void push_running_detail_row(SidebarRows& r, std::uint16_t index, std::string_view prefix,
                             bool all_dim, std::string_view text) {
  std::string* row = new_sidebar_row(r, 6, index);
  if (row == nullptr || r.width == 0) return;
  const Theme& t = *r.theme;
  *row += st(t, StyleSlot::dim);
  const std::size_t used = fit(prefix, r.width, *row);
  if (used < r.width) {
    if (all_dim) *row += st(t, StyleSlot::dim);
    std::string safe;
    push_shown_text(text, safe);
    fit(safe, r.width - used, *row);
  }
  *row += t.reset;
}

void push_context_hint_row(SidebarRows& r) {
  if (r.compact) return;
  std::string* row = new_sidebar_row(r, 13, 0);
  if (row == nullptr || r.width == 0) return;
  *row += st(*r.theme, StyleSlot::dim);
  fit(translate_ui("/context window 200k names it"), r.width, *row);
  *row += r.theme->reset;
}

void push_percent_or_tokens(std::uint64_t value, std::string& out) {
  if (value & core::kFoldAtTokens) {
    push_token_count(value & ~core::kFoldAtTokens, out);
  } else {
    push_decimal(value, out);
    out += '%';
  }
}

void push_change_counts(std::string& out, const Theme& theme, const Moves& m) {
  bool first = true;
  auto piece = [&](std::uint32_t n, StyleSlot slot, std::string_view sign) {
    if (n == 0) return;
    if (!first) out += ' ';
    first = false;
    out += theme.style(slot);
    out += sign;
    push_decimal(n, out);
    out += theme.reset;
  };
  piece(m.added, StyleSlot::added, "+");
  piece(m.updated, StyleSlot::heading, "~");
  piece(m.deleted, StyleSlot::removed, "−");
}

std::size_t push_memory_changes(std::string& out, const Theme& theme, const Moves& m,
                                std::size_t used, std::size_t width, std::string_view label) {
  std::size_t need = used + 3;
  std::size_t nonzero = 0;
  for (std::uint32_t n : {m.added, m.updated, m.deleted}) {
    if (n == 0) continue;
    need += decimal_width(n) + 1;
    ++nonzero;
  }
  if (nonzero > 0) need += nonzero - 1;
  if (need > width) return used;
  out += theme.style(StyleSlot::dim);
  out += " · ";
  out += theme.reset;
  push_change_counts(out, theme, m);
  const std::size_t label_cols = text_columns(label);
  if (!label.empty() && need + label_cols <= width) {
    out += theme.style(StyleSlot::dim);
    out += translate_ui(label);
    out += theme.reset;
    need += label_cols;
  }
  return need;
}

void push_memory_counts(std::string& out, std::uint32_t project, std::uint32_t global) {
  push_decimal(project, out);
  out += translate_ui(" project · ");
  push_decimal(global, out);
  out += translate_ui(" global");
}

void push_coarse_duration(std::uint64_t s, std::string& out) {
  const std::uint64_t d = s / 86400, h = (s / 3600) % 24, m = (s / 60) % 60;
  auto part = [&](std::uint64_t v, char unit) {
    push_decimal(v, out);
    out += unit;
  };
  if (s >= 864000) {
    part(d, 'd');
  } else if (s >= 86400) {
    part(d, 'd');
    if (h != 0) part(h, 'h');
  } else if (h != 0) {
    part(h, 'h');
    if (m != 0) part(m, 'm');
  } else if (m != 0) {
    part(m, 'm');
  } else {
    part(s, 's');
  }
}

void push_age(std::uint64_t s, std::string& out) {
  if (s < 60) {
    out += translate_ui("now");
    return;
  }
  push_coarse_duration(s, out);
  out += translate_ui(" ago");
}

std::size_t age_columns(std::uint64_t s) {
  if (s < 60) return text_columns("now");
  std::string d;
  push_coarse_duration(s, d);
  return d.size() + text_columns(" ago");
}

std::size_t text_columns(std::string_view text) {
  const std::string_view shown = translate_ui(text);
  std::size_t cols = 0;
  for (std::size_t i = 0; i < shown.size();) {
    cols += static_cast<std::size_t>(char_width(platform::decode_utf8_lenient(shown, i)));
  }
  return cols;
}

std::size_t branch_label(const Git& git, std::size_t c, std::string& out) {
  if (!git.branch.empty()) {
    std::string safe;
    push_shown_text(git.branch, safe);
    return fit(safe, c, out);
  }
  std::size_t used = fit(translate_ui("detached "), c, out);
  std::string_view id = git.head;
  if (id.size() > 7 && (static_cast<unsigned char>(id[7]) & 0xC0) != 0x80) id = id.substr(0, 7);
  std::string safe;
  push_shown_text(id, safe);
  used += fit(safe, left(c, used), out);
  return used;
}

void push_model_effort(const SidebarModel& model, std::size_t c, const Theme& theme,
                       std::string_view base_style, std::string& out) {
  const SidebarModelRow& m = model.model;
  const std::string_view e = m.effort ? std::string_view(*m.effort) : std::string_view("off");
  const bool missing = !m.second || !m.effort;
  const std::size_t we = text_columns(e) + 3;
  const std::size_t wl = missing ? text_columns("effort ") : 0;
  const std::size_t wn = m.note ? text_columns(*m.note) + 3 : 0;
  std::size_t used = 0;
  if (m.second) {
    std::string safe;
    push_shown_text(*m.second, safe);
    used += fit(safe, c > we + wl + wn ? c - (we + wl + wn) : 0, out);
    used += fit(" · ", left(c, used), out);
  }
  if (missing) used += fit(translate_ui("effort "), left(c, used), out);
  if (const std::string& style = effort_style(theme, e); !style.empty()) {
    out += theme.reset;
    out += style;
    used += fit(e, left(c, used), out);
    out += theme.reset;
    out += base_style;
  } else {
    used += fit(e, left(c, used), out);
  }
  if (m.note) {
    used += fit(" · ", left(c, used), out);
    std::string safe;
    push_shown_text(*m.note, safe);
    fit(safe, left(c, used), out);
  }
}

// ---- Usage, git and pull-request pieces ----

UsageSource usage_source(std::string_view account, const Figure* figure) {
  const std::string_view provider = account.substr(0, account.find('/'));
  if (provider == "anthropic" || provider == "claude-code") return UsageSource::Subscription;
  const bool windows = figure != nullptr && !figure->windows.empty();
  if (provider == "codex" || (provider == "openai" && windows)) return UsageSource::Windowed;
  if (provider == "deepseek" || provider == "openrouter") return UsageSource::Balance;
  if (figure != nullptr && !windows && (!figure->money.empty() || !figure->spent.empty())) {
    return UsageSource::Balance;
  }
  return UsageSource::Other;
}

std::size_t window_label_columns(UsageSource source, std::string_view name) {
  if (source == UsageSource::Windowed && name == "7d") return text_columns("weekly");
  return text_columns(name);
}

void push_usage_window_row(SidebarRows& r, std::string_view label, std::size_t c,
                           std::uint32_t used_pm, bool reset_known, std::uint64_t reset,
                           std::uint64_t now) {
  std::string* row = new_sidebar_row(r, 17, 0);
  if (row == nullptr) return;
  const Theme& t = *r.theme;
  *row += st(t, StyleSlot::dim);
  std::size_t used = fit(translate_ui(label), std::min(c, r.width), *row);
  const std::size_t pad = std::min(c, r.width) - used;
  row->append(pad, ' ');
  used += pad;
  *row += t.reset;
  // The rest is measured piece by piece so that the row never passes the width.
  std::string piece;
  auto add = [&](std::string_view text) { used += fit(text, left(r.width, used), *row); };
  add(" ");
  if (r.bar_cells + used <= r.width) {
    const std::size_t filled = (r.bar_cells * used_pm + 999) / 1000;
    push_gauge(*row, t, filled, r.bar_cells,
               st(t, used_pm < 900 ? StyleSlot::prompt : StyleSlot::error));
    used += r.bar_cells;
    add(" ");
  }
  if (used_pm >= 1 && used_pm <= 9) {
    piece = "<1%";
  } else {
    push_decimal(used_pm / 10, piece);
    piece += '%';
  }
  add(piece);
  if (reset_known && reset > now) {
    piece.clear();
    piece += " · ";
    push_coarse_duration(reset - now, piece);
    *row += st(t, StyleSlot::dim);
    add(piece);
    *row += t.reset;
  }
}

void push_usage_windows(SidebarRows& r, UsageSource source, const Figure* figure,
                        const Allowance& allowance) {
  const bool windows = figure != nullptr && !figure->windows.empty();
  std::size_t entries = 0;
  std::size_t c = 0;
  if (windows) {
    entries = figure->windows.size();
    for (const UsageWindow& w : figure->windows)
      c = std::max(c, window_label_columns(source, w.name));
  } else if (allowance.live) {
    entries = 1;
    c = text_columns("last");
  } else {
    return;
  }
  c = std::min<std::size_t>(c, 8);
  const std::size_t free = r.max_rows > r.count ? r.max_rows - r.count : 0;
  const std::size_t rows = free < 3 ? 0 : std::min(free, r.section_rows);
  if (rows == 0) return;
  const std::size_t shown = rows >= entries ? entries : rows - 1;
  if (!windows) {
    push_usage_window_row(r, "last", c, allowance.live->used, allowance.live->resets.has_value(),
                          allowance.live->resets.value_or(0), allowance.epoch);
    return;
  }
  // Subscriptions and windowed accounts put the five-hour window first, then the week.
  std::size_t order[64];
  std::size_t n = 0;
  const auto& ws = figure->windows;
  const bool sorted = source == UsageSource::Subscription || source == UsageSource::Windowed;
  auto take = [&](auto pred) {
    for (std::size_t i = 0; i < ws.size() && n < 64; ++i) {
      if (pred(i)) order[n++] = i;
    }
  };
  if (sorted) {
    take([&](std::size_t i) { return ws[i].name == "5h"; });
    take([&](std::size_t i) { return ws[i].name == "7d"; });
    take([&](std::size_t i) { return ws[i].name != "5h" && ws[i].name != "7d"; });
  } else {
    take([](std::size_t) { return true; });
  }
  for (std::size_t k = 0; k < shown && k < n; ++k) {
    const UsageWindow& w = ws[order[k]];
    const std::string_view label =
        source == UsageSource::Windowed && w.name == "7d" ? std::string_view("weekly") : w.name;
    push_usage_window_row(r, label, c, w.used, w.resets.has_value(), w.resets.value_or(0),
                          allowance.epoch);
  }
  if (shown < entries) push_more_row(r, entries - shown);
}

void push_usage_note_row(SidebarRows& r, std::string_view text) {
  std::string* row = new_sidebar_row(r, 17, 0);
  if (row == nullptr || r.width == 0) return;
  *row += st(*r.theme, StyleSlot::text);
  std::string safe;
  push_shown_text(text, safe);
  fit(safe, r.width, *row);
  *row += r.theme->reset;
}

namespace {

struct CountLabel {
  std::uint32_t count;
  std::string_view long_label, short_label;
};

std::array<CountLabel, 4> git_count_labels(const Git& g) {
  return {{{g.conflicts, "conflicts", "conf"},
           {g.staged, "staged", "staged"},
           {g.modified, "modified", "mod"},
           {g.untracked, "untracked", "new"}}};
}

}  // namespace

void push_git_status(const Git& git, const Theme& theme, std::string& row, std::size_t u,
                     std::size_t w) {
  const auto counts = git_count_labels(git);
  if (git.conflicts == 0 && git.staged == 0 && git.modified == 0 && git.untracked == 0) {
    if (u < w) {
      row += theme.style(StyleSlot::dim);
      fit(translate_ui(git.unread ? "status not read" : "clean"), w - u, row);
      row += theme.reset;
    }
    return;
  }
  if (u < w) {
    row += theme.style(git.conflicts != 0 ? StyleSlot::error
                       : git.staged != 0  ? StyleSlot::added
                                          : StyleSlot::heading);
    u += fit("● ", w - u, row);
    row += theme.reset;
  }
  std::size_t long_form = 0;
  for (const CountLabel& c : counts) {
    if (c.count != 0) long_form += decimal_width(c.count) + 1 + text_columns(c.long_label) + 3;
  }
  long_form = long_form >= 3 ? long_form - 3 : 0;
  const bool short_labels = u + long_form > w;
  row += theme.style(StyleSlot::dim);
  bool first = true;
  for (const CountLabel& c : counts) {
    if (c.count == 0) continue;
    if (!first && u < w) u += fit(" · ", w - u, row);
    first = false;
    if (u + decimal_width(c.count) >= w) break;
    push_decimal(c.count, row);
    u += decimal_width(c.count);
    u += fit(" ", left(w, u), row);
    u += fit(translate_ui(short_labels ? c.short_label : c.long_label), left(w, u), row);
  }
  row += theme.reset;
}

std::size_t push_pr_checks(const Tally& tally, const Theme& theme, bool compact, std::size_t u,
                           std::size_t w, std::string& row) {
  if (tally.total == 0) return u;
  StyleSlot slot = StyleSlot::added;
  std::string_view glyph = "✓";
  if (tally.failed != 0) {
    slot = StyleSlot::error, glyph = "✗";
  } else if (tally.pending != 0) {
    slot = StyleSlot::heading, glyph = "◐";
  }
  if (u < w) {
    row += theme.style(StyleSlot::dim);
    u += fit(compact ? " " : " · ", w - u, row);
    row += theme.reset;
  }
  if (u < w) {
    row += theme.style(slot);
    u += fit(glyph, w - u, row);
    row += theme.reset;
  }
  if (u < w) u += fit(compact ? std::string_view(" ") : translate_ui(" checks "), w - u, row);
  if (u + 1 + decimal_width(tally.passed) + decimal_width(tally.total) <= w) {
    push_decimal(tally.passed, row);
    row += '/';
    push_decimal(tally.total, row);
    u += 1 + decimal_width(tally.passed) + decimal_width(tally.total);
  }
  return u;
}

void push_line_changes(std::string& row, const Theme& theme, std::uint32_t added,
                       std::uint32_t removed) {
  row += theme.style(StyleSlot::added);
  row += '+';
  push_decimal(added, row);
  row += theme.reset;
  row += ' ';
  row += theme.style(StyleSlot::removed);
  row += "−";
  push_decimal(removed, row);
  row += theme.reset;
}

// ---- Layout ----

std::size_t list_section_rows(const SidebarRows& r) {
  const std::size_t free = r.max_rows > r.count ? r.max_rows - r.count : 0;
  return free < 3 ? 0 : std::min(free, r.section_rows);
}

namespace {

std::size_t list_rows(const SidebarRows& r) {
  return list_section_rows(r);
}

void header_rows(const SidebarModel& m, SidebarRows& r) {
  const Theme& t = *r.theme;
  if (std::string* row = new_sidebar_row(r, 0, 0)) {
    *row += st(t, StyleSlot::dim);
    std::string safe;
    push_shown_text(m.title.empty() ? std::string_view("new session") : std::string_view(m.title),
                    safe);
    fit(safe, r.width, *row);
    *row += t.reset;
  }
  if (std::string* row = new_sidebar_row(r, 0, 0)) {
    *row += st(t, StyleSlot::heading);
    if (t.colours()) *row += kBold;
    fit("vexmoor", r.width, *row);
    *row += t.reset;
  }
  if (m.git) {
    if (std::string* row = new_sidebar_row(r, 24, 0)) {
      *row += st(t, StyleSlot::dim);
      std::size_t used = fit("⎇ ", r.width, *row);
      *row += t.reset;
      used += branch_label(*m.git, left(r.width, used), *row);
      if (!m.git->worktree.empty() && left(r.width, used) >= 4) {
        *row += st(t, StyleSlot::dim);
        used += fit(" · ", left(r.width, used), *row);
        std::string safe;
        push_shown_text(m.git->worktree, safe);
        fit(safe, left(r.width, used), *row);
        *row += t.reset;
      }
    }
  }
  if (!m.notice.empty()) {
    if (std::string* row = new_sidebar_row(r, 0, 0)) {
      *row += st(t, StyleSlot::warn);
      std::string safe;
      push_shown_text(m.notice, safe);
      fit(safe, r.width, *row);
      *row += t.reset;
    }
  }
  std::string* row = new_sidebar_row(r, 0, 0);
  if (row == nullptr) return;
  if (t.colours()) *row += kBold;
  std::string safe;
  push_shown_text(m.model.first, safe);
  std::size_t used = fit(safe, r.width, *row);
  *row += t.reset;
  // The effort piece follows on the row when it fits whole, else on its own row.
  std::string piece;
  piece += st(t, StyleSlot::dim);
  push_model_effort(m, r.width, t, st(t, StyleSlot::dim), piece);
  piece += t.reset;
  const std::size_t piece_cols = styled_width(piece);
  if (used + 3 + piece_cols <= r.width) {
    *row += st(t, StyleSlot::dim);
    *row += " · ";
    *row += piece;
  } else if (std::string* own = new_sidebar_row(r, 0, 0)) {
    *own += piece;
  }
}

void todo_section(const SidebarModel& m, SidebarRows& r) {
  if (m.todo_count == 0) return;
  const Theme& t = *r.theme;
  auto heading = push_section_heading(r, 3, "Todo", {m.todo_done, m.todo_count, true});
  if (!heading) return;
  const std::span<const TodoRow> rows(m.todo.data(), m.todo_count);
  if (r.compact) {
    if (m.todo_done < m.todo_count) {
      for (const TodoRow& row : rows) {
        if (row.state != TodoMark::Doing) continue;
        std::string& h = *heading->row;
        h += st(t, StyleSlot::prompt);
        heading->used += fit(" ◐ ", left(r.width, heading->used), h);
        h += st(t, StyleSlot::dim);
        fit(row.text, left(r.width, heading->used), h);
        h += t.reset;
        break;
      }
    }
    return;
  }
  const std::size_t room = list_rows(r);
  if (room == 0 || rows.size() <= room) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      push_todo_row(r, static_cast<std::uint16_t>(i), rows[i], m.now);
    }
    return;
  }
  // Not all fit: the done steps fold into one row, then the open ones in order.
  std::size_t budget = room;
  if (m.todo_done > 0) {
    if (std::string* row = new_sidebar_row(r, 3, 0)) {
      *row += st(t, StyleSlot::dim);
      std::string text = "● ";
      push_decimal(m.todo_done, text);
      text += translate_ui(" done");
      fit(text, r.width, *row);
      *row += t.reset;
    }
    --budget;
  }
  std::size_t open = rows.size() - m.todo_done;
  std::size_t written = 0;
  for (std::size_t i = 0; i < rows.size() && budget > 0; ++i) {
    if (rows[i].state == TodoMark::Done) continue;
    if (budget == 1 && open - written > 1) {
      push_more_row(r, open - written);
      return;
    }
    push_todo_row(r, static_cast<std::uint16_t>(i), rows[i], m.now);
    ++written;
    --budget;
  }
}

void running_section(const SidebarModel& m, SidebarRows& r) {
  if (m.running.empty()) return;
  const Theme& t = *r.theme;
  if (!push_section_heading(r, 5, "Running", {std::nullopt, m.running.size(), true})) return;
  if (r.compact || (m.folded & kSidebarFoldRunning) != 0) return;
  const std::size_t room = list_rows(r);
  if (room == 0) return;
  std::size_t details = 0;
  for (const auto& e : m.running) details += (e.tool ? 1 : 0) + (e.output ? 1 : 0);
  const bool with_details = room >= m.running.size() + details;
  const std::size_t shown = room >= m.running.size() ? m.running.size() : room - 1;
  for (std::size_t i = 0; i < shown; ++i) {
    const SidebarRunning& e = m.running[i];
    std::string* row = new_sidebar_row(r, 6, static_cast<std::uint16_t>(i));
    if (row == nullptr) return;
    const bool advisor = e.advisor || e.side_question;
    *row += st(t, advisor ? StyleSlot::advisor : StyleSlot::prompt);
    std::size_t used = fit(advisor ? "◇ " : "▸ ", r.width, *row);
    *row += t.reset;
    std::string clock;
    if (e.start && m.now) {
      clock = " · ";
      push_decimal(
          static_cast<std::uint64_t>(std::max<std::int64_t>(
              std::chrono::duration_cast<std::chrono::seconds>(*m.now - *e.start).count(), 0)),
          clock);
      clock += 's';
    }
    std::string safe;
    push_shown_text(e.text, safe);
    used += fit(safe, left(r.width, used + clock.size()), *row);
    if (!clock.empty()) {
      *row += st(t, StyleSlot::dim);
      fit(clock, left(r.width, used), *row);
      *row += t.reset;
    }
    if (with_details) {
      if (e.tool) push_running_detail_row(r, static_cast<std::uint16_t>(i), "  ↳ ", false, *e.tool);
      if (e.output)
        push_running_detail_row(r, static_cast<std::uint16_t>(i), "  ", true, *e.output);
    }
  }
  if (shown < m.running.size()) push_more_row(r, m.running.size() - shown);
}

void context_section(const SidebarModel& m, SidebarRows& r) {
  const Theme& t = *r.theme;
  if (!push_section_heading(r, 13, "Context")) return;
  if (!m.window_known || m.window == 0) {
    push_context_hint_row(r);
    return;
  }
  if (r.compact) return;
  std::string* row = new_sidebar_row(r, 13, 0);
  if (row == nullptr) return;
  const std::uint64_t share =
      m.context_used >= UINT64_MAX / 100 ? UINT64_MAX / m.window : m.context_used * 100 / m.window;
  std::size_t used = 0;
  if (r.bar_cells <= r.width) {
    const std::size_t filled =
        static_cast<std::size_t>(std::min<std::uint64_t>(share, 100) * r.bar_cells / 100);
    push_gauge(*row, t, filled, r.bar_cells,
               st(t, share < 90 ? StyleSlot::prompt : StyleSlot::error));
    used = r.bar_cells;
  }
  std::string piece = " ";
  push_decimal(share, piece);
  piece += "% · ";
  push_token_count(m.context_used, piece);
  piece += '/';
  push_token_count(m.window, piece);
  used += fit(piece, left(r.width, used), *row);
  if ((m.fold_at & ~core::kFoldAtTokens) != 0) {
    piece.clear();
    piece += translate_ui(" · folds at ");
    push_percent_or_tokens(m.fold_at, piece);
    if (used + styled_width(piece) <= r.width) {
      *row += st(t, StyleSlot::dim);
      *row += piece;
      *row += t.reset;
    }
  }
}

void memory_section(const SidebarModel& m, SidebarRows& r) {
  if (!m.remembered) return;
  const Theme& t = *r.theme;
  const Remembered& mem = *m.remembered;
  auto heading = push_section_heading(
      r, 15, "Memory", {std::nullopt, std::uint64_t{mem.project} + mem.global, true});
  if (!heading) return;
  const Moves sum{mem.model.added + mem.person.added, mem.model.updated + mem.person.updated,
                  mem.model.deleted + mem.person.deleted};
  if (sum.added + sum.updated + sum.deleted > 0) {
    heading->used = push_memory_changes(*heading->row, t, sum, heading->used, r.width,
                                        r.compact ? "" : " this session");
  }
  if (r.compact) return;
  if (mem.global != 0) {
    std::string counts = " · ";
    push_memory_counts(counts, mem.project, mem.global);
    std::string* row = heading->row;
    if (heading->used + styled_width(counts) > r.width) {
      row = new_sidebar_row(r, 15, 0);
      if (row == nullptr) return;
      counts.erase(0, std::string_view(" · ").size());
    }
    *row += st(t, StyleSlot::dim);
    fit(counts, r.width, *row);
    *row += t.reset;
  }
  const bool by_model = mem.model.added + mem.model.updated + mem.model.deleted > 0;
  const bool by_hand = mem.person.added + mem.person.updated + mem.person.deleted > 0;
  if (by_model || by_hand) {
    std::string* row = new_sidebar_row(r, 15, 0);
    if (row == nullptr) return;
    if (by_model) {
      *row += st(t, StyleSlot::dim);
      *row += translate_ui("model ");
      *row += t.reset;
      push_change_counts(*row, t, mem.model);
    }
    if (by_model && by_hand) {
      *row += st(t, StyleSlot::dim);
      *row += " · ";
      *row += t.reset;
    }
    if (by_hand) {
      *row += st(t, StyleSlot::dim);
      *row += translate_ui("by hand ");
      *row += t.reset;
      push_change_counts(*row, t, mem.person);
    }
  }
  if (mem.newest) {
    std::string* row = new_sidebar_row(r, 15, 0);
    if (row == nullptr) return;
    const std::uint64_t age = m.allowance.epoch > *mem.newest ? m.allowance.epoch - *mem.newest : 0;
    *row += st(t, StyleSlot::dim);
    // Measured rather than built, the age goes straight into the row when it fits.
    const std::size_t label = fit(translate_ui("last "), r.width, *row);
    if (label + age_columns(age) <= r.width) {
      push_age(age, *row);
    } else {
      std::string text;
      push_age(age, text);
      fit(text, left(r.width, label), *row);
    }
    *row += t.reset;
  }
}

// " · ~$0.42", and " (partial)" when some usage had no price; " · cost
// unknown" when none had one.
void push_spend(const SidebarModel& m, std::string& text) {
  if (m.spend_priced) {
    std::string money;
    core::session::format_money_approx(money, m.spend, false);
    if (money.empty()) money = "~$0.00";
    text += " · ";
    text += money;
    if (m.spend_partial) text += translate_ui(" (partial)");
  } else if (m.spend_partial) {
    text += translate_ui(" · cost unknown");
  }
}

void tokens_section(const SidebarModel& m, SidebarRows& r) {
  if (m.tokens_in + m.tokens_out == 0) return;
  if (!push_section_heading(r, 16, "Tokens")) return;
  if (r.compact) return;
  std::string* row = new_sidebar_row(r, 16, 0);
  if (row == nullptr) return;
  std::string text(translate_ui("in "));
  push_token_count(m.tokens_in, text);
  text += translate_ui(" · out ");
  push_token_count(m.tokens_out, text);
  if (m.cache_read > 0 && m.tokens_in > 0) {
    text += translate_ui(" · cache ");
    push_decimal(m.cache_read * 100 / m.tokens_in, text);
    text += '%';
  }
  push_spend(m, text);
  *row += st(*r.theme, StyleSlot::text);
  fit(text, r.width, *row);
  *row += r.theme->reset;
}

void usage_section(const SidebarModel& m, SidebarRows& r) {
  const Allowance& a = m.allowance;
  if (a.figures.empty() && !a.live) return;
  if (!push_section_heading(r, 17, "Usage")) return;
  if (r.compact) return;
  const Figure* figure = a.figures.empty() ? nullptr : &a.figures.front();
  const UsageSource source = usage_source(a.account, figure);
  auto notes = [&] {
    if (figure == nullptr) return;
    if (!figure->money.empty()) push_usage_note_row(r, figure->money);
    if (!figure->spent.empty()) push_usage_note_row(r, figure->spent);
  };
  if (source == UsageSource::Balance) notes();
  push_usage_windows(r, source, figure, a);
  if (source != UsageSource::Balance) notes();
}

void files_section(const SidebarModel& m, SidebarRows& r) {
  if (m.files.empty()) return;
  const Theme& t = *r.theme;
  auto heading = push_section_heading(r, 19, "Files", {std::nullopt, m.files.size(), true});
  if (!heading) return;
  if (r.compact || (m.folded & kSidebarFoldFiles) != 0) {
    std::uint32_t added = 0, removed = 0;
    for (const Touched& f : m.files) added += f.added, removed += f.removed;
    std::string piece = " · ";
    push_line_changes(piece, t, added, removed);
    if (heading->used + styled_width(piece) <= r.width) {
      *heading->row += st(t, StyleSlot::dim);
      *heading->row += piece;
    }
    return;
  }
  const std::size_t room = list_rows(r);
  if (room == 0) return;
  const std::size_t shown = room >= m.files.size() ? m.files.size() : room - 1;
  for (std::size_t i = 0; i < shown; ++i) {
    const Touched& f = m.files[i];
    std::string* row = new_sidebar_row(r, 20, static_cast<std::uint16_t>(i));
    if (row == nullptr) return;
    std::string changes;
    push_line_changes(changes, t, f.added, f.removed);
    const std::size_t cw = styled_width(changes) + 1;
    std::string safe;
    push_shown_text(f.path, safe);
    *row += st(t, StyleSlot::text);
    const std::size_t used = fit(safe, left(r.width, cw), *row);
    *row += t.reset;
    if (used + cw <= r.width) {
      *row += ' ';
      *row += changes;
    }
  }
  if (shown < m.files.size()) push_more_row(r, m.files.size() - shown);
}

void git_sections(const SidebarModel& m, SidebarRows& r) {
  if (!m.git) return;
  const Theme& t = *r.theme;
  auto heading = push_section_heading(r, 24, "Git");
  if (!heading) return;
  if (r.compact) {
    if (heading->used < r.width) {
      *heading->row += ' ';
      push_git_status(*m.git, t, *heading->row, heading->used + 1, r.width);
    }
  } else if (std::string* row = new_sidebar_row(r, 24, 0)) {
    push_git_status(*m.git, t, *row, 0, r.width);
  }
  if (!m.git->pr) {
    // The row opens the pull-request view, which asks GitHub.
    if (!m.git->pr_on_request) return;
    auto ask = push_section_heading(r, 25, "PR");
    if (!ask || ask->used >= r.width) return;
    *ask->row += st(t, StyleSlot::dim);
    fit(translate_ui(" · ask GitHub"), r.width - ask->used, *ask->row);
    *ask->row += t.reset;
    return;
  }
  const Pull& pr = *m.git->pr;
  auto pr_heading = push_section_heading(r, 25, "PR");
  if (!pr_heading) return;
  std::string& row = *pr_heading->row;
  std::string number = " #";
  push_decimal(pr.number, number);
  pr_heading->used += fit(number, left(r.width, pr_heading->used), row);
  push_pr_checks(pr.tally, t, r.compact, pr_heading->used, r.width, row);
}

void key_hint_row(SidebarRows& r) {
  std::string* row = new_sidebar_row(r, 26, 0);
  if (row == nullptr) return;
  *row += st(*r.theme, StyleSlot::dim);
  fit(translate_ui("F4 · F6 rows · Shift+F4 fold"), r.width, *row);
  *row += r.theme->reset;
}

// No row leaves its column: whatever a piece wrote past the width is cut.
void clip_rows(SidebarRows& r) {
  for (std::size_t i = 0; i < r.count; ++i) {
    std::string& row = r.rows[i];
    if (styled_width(row) <= r.width) continue;
    const CutResult cut = cut_styled_row(row, r.width);
    const bool reset = cut.reset_needed;
    row.resize(cut.kept.size());
    if (reset) row += r.theme->reset;
  }
}

}  // namespace

bool render_sidebar(const SidebarModel& model, const Theme& theme, std::size_t text_width,
                    std::size_t height, bool retry, bool compact, SidebarRows& r) {
  r.theme = &theme;
  r.width = text_width;
  r.bar_cells = text_width >= 24 ? 10 : std::max<std::size_t>(text_width / 3, 1);
  r.max_rows = std::max<std::size_t>(256, height);
  r.section_rows = std::min<std::size_t>(height / 6 < 3 ? 2 : height / 6, 8);
  r.compact = compact || retry;
  r.count = 0;
  r.overflow = false;
  r.tags.clear();
  header_rows(model, r);
  goal_section(model, r);
  todo_section(model, r);
  running_section(model, r);
  queue_section(model, r);
  workflow_section(model, r);
  jobs_section(model, r);
  schedule_section(model, r);
  context_section(model, r);
  index_section(model, r);
  memory_section(model, r);
  tokens_section(model, r);
  usage_section(model, r);
  files_section(model, r);
  git_sections(model, r);
  peers_section(model, r);
  mcp_section(model, r);
  key_hint_row(r);
  clip_rows(r);
  return r.overflow;
}

void build_sidebar_model(const App& app, SidebarModel& m) {
  // Until the title is known, the session is named by its goal or its first request, as
  // the window title names it: a continued session is not a new one.
  std::string_view title = app.session.session_title;
  if (title.empty() && app.ultra.auto_turns.goal)
    title = first_request_line(app.ultra.auto_turns.goal->text);
  if (title.empty()) title = first_request_line(app.turn.first_request);
  m.title.assign(title);
  m.notice.clear();
  m.model.first.assign(app.session.model);
  if (!app.session.account.empty()) {
    if (!m.model.second) m.model.second.emplace();
    m.model.second->assign(app.session.account);
  } else {
    m.model.second.reset();
  }
  m.model.effort.reset();
  if (const ai::EffortLevel e = app.session.status_facts.effort;
      e != ai::EffortLevel::Off && e != ai::EffortLevel::None)
    m.model.effort.emplace(ai::effort_word(e));
  m.model.note.reset();
  m.git = app.session.status_facts.git;
  const auto& checkout = app.session.status_facts.checkout;
  const std::size_t changed = m.git && checkout ? checkout->changed.size() : 0;
  m.files.resize(changed);
  for (std::size_t i = 0; i < changed; ++i) {
    const core::git::ChangedFile& from = checkout->changed[i];
    Touched& to = m.files[i];
    to.path.assign(from.path);
    to.added = from.added;
    to.removed = from.removed;
    to.changes = static_cast<std::uint32_t>(from.changes.size());
  }
  const TodoView& v = app.todo.view;
  if (m.todo.size() < v.shown) m.todo.resize(v.shown);
  for (std::size_t i = 0; i < v.shown; ++i) {
    TodoRow& to = m.todo[i];
    const TodoRow& from = v.rows[i];
    to.text.assign(from.text);
    to.state = from.state;
    to.spent = from.spent;
    to.since = from.since;
    to.sub = from.sub;
  }
  m.todo_count = v.shown;
  m.todo_done = v.done_count;
  m.running.clear();
  m.window_known = app.session.window_known;
  m.window = app.session.context_window;
  m.context_used = ai::sat_add(app.session.last_request_in, app.session.last_request_out);
  m.fold_at = app.session.fold_at;
  m.folded = app.furniture.sidebar_folds;
  m.tokens_in = app.session.session_in;
  m.tokens_out = app.session.session_out;
  m.cache_read = app.session.session_cache_read;
  m.spend = app.session.session_spend.total;
  m.spend_priced = app.session.session_spend.priced;
  m.spend_partial = app.session.session_spend.partial;
  m.now = app.screen.clock;
  m.remembered = app.memory.counts;
  // The live row: the provider's own word on its limits with the last answer.
  m.allowance.account.assign(app.session.account);
  m.allowance.live.reset();
  const StatusFacts& facts = app.session.status_facts;
  if (facts.limits && facts.limits_account == app.session.account)
    if (const std::optional<std::uint64_t> free = limit_left_per_mille(*facts.limits))
      m.allowance.live = Live{static_cast<std::uint32_t>(1000 - *free), facts.limits_resets};
  {
    const std::int64_t wall = platform::system_clock().wall_ns() / 1'000'000'000;
    m.allowance.epoch = wall > 0 ? static_cast<std::uint64_t>(wall) : 0;
  }
  // The plan's windows, money and spend of the account in use, as its last usage reading
  // left them in the limit table.
  m.allowance.figures.clear();
  if (!app.session.account.empty())
    if (std::optional<core::LimitEntry> e = core::limit_table().entry(app.session.account);
        e && (!e->windows.empty() || !e->money.empty() || !e->spent.empty())) {
      Figure& f = m.allowance.figures.emplace_back();
      f.account = std::move(e->account);
      for (core::LimitWindow& w : e->windows)
        f.windows.push_back({std::move(w.label), w.used, w.reset});
      f.money = std::move(e->money);
      f.spent = std::move(e->spent);
      f.resets = e->resets;
    }
  build_sidebar_work(app, m);
}

namespace {

void hash_field(std::string& s, std::string_view v) {
  push_decimal(v.size(), s);
  s += ':';
  s += v;
}
void hash_field(std::string& s, std::uint64_t v) {
  push_decimal(v, s);
  s += ';';
}
// An absent text hashes apart from every present one, the empty one included.
void hash_opt(std::string& s, const std::optional<std::string>& v) {
  if (v) {
    hash_field(s, std::string_view(*v));
  } else {
    s += '-';
  }
}

bool shows_clock(const SidebarModel& m) {
  for (std::size_t i = 0; i < m.todo_count; ++i) {
    const TodoRow& t = m.todo[i];
    if (t.state == TodoMark::Doing && (t.spent != 0 || t.since)) return true;
  }
  for (const auto& e : m.running) {
    if (e.start) return true;
  }
  if (m.workflow)
    for (const auto& w : m.workflow->steps)
      if (w.start) return true;
  return false;
}

}  // namespace

std::uint64_t sidebar_model_hash(const SidebarModel& m, const Theme& theme, std::string& s) {
  s.clear();
  hash_field(s, m.title);
  hash_field(s, m.notice);
  hash_field(s, m.model.first);
  hash_opt(s, m.model.second);
  hash_opt(s, m.model.effort);
  hash_opt(s, m.model.note);
  if (m.git) {
    const Git& g = *m.git;
    hash_field(s, g.branch);
    hash_field(s, g.head);
    hash_field(s, g.worktree);
    for (std::uint32_t v : {g.ahead, g.behind, g.staged, g.modified, g.untracked, g.conflicts,
                            std::uint32_t{g.pr_on_request}, std::uint32_t{g.unread}}) {
      hash_field(s, v);
    }
    if (g.pr) {
      const Pull& p = *g.pr;
      hash_field(s, p.state);
      for (std::uint64_t v :
           {std::uint64_t{p.number}, std::uint64_t{p.tally.total}, std::uint64_t{p.tally.passed},
            std::uint64_t{p.tally.failed}, std::uint64_t{p.tally.pending}, std::uint64_t(p.review),
            std::uint64_t{p.open}}) {
        hash_field(s, v);
      }
    }
  } else {
    s += "-git;";
  }
  hash_field(s, m.todo_count);
  hash_field(s, m.todo_done);
  for (std::size_t i = 0; i < m.todo_count; ++i) {
    const TodoRow& t = m.todo[i];
    hash_field(s, t.text);
    hash_field(s, std::uint64_t(t.state));
    hash_field(s, t.spent);
    hash_field(s, t.since ? static_cast<std::uint64_t>(t.since->time_since_epoch().count()) : 0);
    hash_field(s, std::uint64_t{t.sub});
  }
  if (m.workflow) {
    hash_field(s, m.workflow->closing);
    for (const auto& w : m.workflow->steps) {
      hash_field(s, w.label);
      hash_field(s, std::uint64_t{w.state} * 2 + w.parallel);
      hash_field(s, w.depth);
      hash_field(s, w.spent);
      hash_field(s, w.start ? static_cast<std::uint64_t>(w.start->time_since_epoch().count()) : 0);
    }
  } else {
    s += "-workflow;";
  }
  for (const auto& e : m.running) {
    hash_field(s, e.text);
    hash_field(s, e.start ? static_cast<std::uint64_t>(e.start->time_since_epoch().count()) : 0);
    hash_field(s, std::uint64_t{e.advisor} * 2 + e.side_question);
    hash_opt(s, e.tool);
    hash_opt(s, e.output);
  }
  for (std::uint64_t v :
       {std::uint64_t{m.window_known}, m.window, m.context_used, m.fold_at, m.tokens_in,
        m.tokens_out, m.cache_read, m.spend, std::uint64_t{m.spend_priced} * 2 + m.spend_partial,
        std::uint64_t{m.folded}}) {
    hash_field(s, v);
  }
  if (m.remembered) {
    const Remembered& r = *m.remembered;
    for (std::uint64_t v :
         {std::uint64_t{r.project}, std::uint64_t{r.global}, std::uint64_t{r.model.added},
          std::uint64_t{r.model.updated}, std::uint64_t{r.model.deleted},
          std::uint64_t{r.person.added}, std::uint64_t{r.person.updated},
          std::uint64_t{r.person.deleted}, r.newest.value_or(0)}) {
      hash_field(s, v);
    }
  }
  const Allowance& a = m.allowance;
  hash_field(s, a.account);
  hash_field(s, a.offer);
  // Not the clock itself: only the ages and countdowns it changes on the rows.
  std::string shown;
  if (m.remembered && m.remembered->newest && a.epoch > *m.remembered->newest)
    push_age(a.epoch - *m.remembered->newest, shown);
  auto countdown = [&](const std::optional<std::uint64_t>& resets) {
    if (resets && *resets > a.epoch) push_coarse_duration(*resets - a.epoch, shown);
    shown += ';';
  };
  if (a.live) countdown(a.live->resets);
  for (const Figure& f : a.figures)
    for (const UsageWindow& w : f.windows) countdown(w.resets);
  hash_field(s, shown);
  if (a.live) {
    hash_field(s, a.live->used);
    hash_field(s, a.live->resets.value_or(0));
  }
  for (const Figure& f : a.figures) {
    hash_field(s, f.account);
    hash_field(s, f.who);
    hash_field(s, f.money);
    hash_field(s, f.spent);
    for (const UsageWindow& w : f.windows) {
      hash_field(s, w.name);
      hash_field(s, w.used);
      hash_field(s, w.resets.value_or(0));
    }
  }
  for (const Touched& f : m.files) {
    hash_field(s, f.path);
    hash_field(s, f.added);
    hash_field(s, f.removed);
    hash_field(s, f.changes);
  }
  hash_sidebar_work(m, s);
  // A row with a clock changes as time passes: the second counts.
  if (shows_clock(m) && m.now) {
    hash_field(
        s,
        static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(m.now->time_since_epoch()).count()));
  }
  for (const std::string& style : theme.styles) hash_field(s, style);
  hash_field(s, theme.reset);
  return XXH3_64bits(s.data(), s.size());
}

void refresh_sidebar(const App& app, SidebarState& state, std::size_t text_width,
                     std::size_t height, bool compact) {
  build_sidebar_model(app, state.model);
  const std::uint64_t hash = sidebar_model_hash(state.model, app.screen.theme, state.hash_text);
  SidebarLayoutRecord& rec = state.record;
  const bool same = rec.made && rec.hash == hash && rec.height == height &&
                    rec.width == text_width && rec.scroll == state.scroll &&
                    rec.focused == state.focused && rec.row_count == state.rows.count &&
                    !state.force;
  if (same) return;
  bool overflow =
      render_sidebar(state.model, app.screen.theme, text_width, height, false, compact, state.rows);
  if (overflow) {
    overflow = render_sidebar(state.model, app.screen.theme, text_width, height, true, compact,
                              state.rows);
  }
  ++state.layouts;
  rec.made = true;
  rec.hash = hash;
  rec.height = height;
  rec.width = text_width;
  rec.scroll = state.scroll;
  rec.focused = state.focused;
  rec.row_count = state.rows.count;
  rec.overflow = overflow;
  state.force = false;
}

}  // namespace vx::tui
