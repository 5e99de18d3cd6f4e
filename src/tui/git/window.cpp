// Rows are rebuilt whole from the data after every answer: the lists are
// short (a status and 30 commits), and a rebuild never leaves the selection
// on a header.
#include "tui/git/window.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/lang.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "tui/app/git_window.h"
#include "tui/app/rows.h"
#include "tui/app/state.h"
#include "tui/fold.h"

namespace vx::tui {
namespace {

using core::git::DiffKind;
using core::git::EntryKind;
using core::git::GitEntry;

bool selectable(const GitRow& row) {
  return !std::holds_alternative<std::monostate>(row.action);
}

std::string safe(std::string_view text) {
  return platform::terminal_safe_text(text).str();
}

// "M path", or "R old → new" for a rename.
std::string entry_text(char mark, const GitEntry& e) {
  std::string text(1, mark);
  text += ' ';
  if (!e.orig_path.empty()) {
    text += safe(e.orig_path);
    text += " → ";
  }
  text += safe(e.path);
  return text;
}

void push_section(std::vector<GitRow>& rows, std::string_view name, std::vector<GitRow> section) {
  if (section.empty()) return;
  rows.push_back(
      {fmt::format("{} · {}", core::translate(name), section.size()), {}, StyleSlot::heading});
  for (GitRow& r : section) rows.push_back(std::move(r));
}

void status_rows(GitWindow& w) {
  const core::git::GitStatus& s = *w.status;
  w.title += " · ";
  w.title += git_head_text(s);
  std::vector<std::string> label;
  if (s.ahead > 0) label.push_back(fmt::format("↑{}", s.ahead));
  if (s.behind > 0) label.push_back(fmt::format("↓{}", s.behind));
  if (!s.upstream.empty()) label.push_back(safe(s.upstream));
  for (const std::string& piece : label) {
    if (!w.label.empty()) w.label += ' ';
    w.label += piece;
  }
  std::vector<GitRow> staged, changed, untracked;
  for (const GitEntry& e : s.entries) {
    if (e.kind == EntryKind::TrackedChange && e.x != '.')
      staged.push_back(
          {entry_text(e.x, e), GitFileRow{e.path, DiffKind::Staged}, StyleSlot::added});
  }
  for (const GitEntry& e : s.entries) {
    if (e.kind == EntryKind::TrackedChange && e.y != '.') {
      changed.push_back({entry_text(e.y, e), GitFileRow{e.path, DiffKind::Changed},
                         e.y == 'D' ? StyleSlot::removed : StyleSlot::text});
    } else if (e.kind == EntryKind::MergeConflict) {
      changed.push_back(
          {entry_text('U', e), GitFileRow{e.path, DiffKind::Changed}, StyleSlot::error});
    }
  }
  for (const GitEntry& e : s.entries) {
    if (e.kind == EntryKind::UntrackedFile)
      untracked.push_back(
          {entry_text('?', e), GitFileRow{e.path, DiffKind::Untracked}, StyleSlot::dim});
  }
  push_section(w.rows, "Staged", std::move(staged));
  push_section(w.rows, "Changed", std::move(changed));
  push_section(w.rows, "Untracked", std::move(untracked));
  if (s.entries.empty())
    w.rows.push_back(
        {std::string(core::translate("nothing to commit: the tree is clean")), {}, StyleSlot::dim});
  if (w.log.empty()) return;
  w.rows.push_back({std::string(core::translate("Log")), {}, StyleSlot::heading});
  for (const core::git::LogEntry& c : w.log) {
    w.rows.push_back({safe(fmt::format("{} {} · {}, {}", c.hash, c.subject, c.author, c.date)),
                      GitCommitRow{c.hash}, StyleSlot::text});
  }
}

void repair_top(GitWindow& w) {
  w.top = list_top_in_view(w.top, w.selected, w.rows.size(), w.shown);
}

void repair_selection(GitWindow& w) {
  const std::size_t n = w.rows.size();
  if (w.selected >= n || !selectable(w.rows[w.selected])) {
    std::optional<std::size_t> found;
    for (std::size_t i = w.selected; i < n && !found; ++i)
      if (selectable(w.rows[i])) found = i;
    for (std::size_t i = std::min(w.selected, n); i > 0 && !found; --i)
      if (selectable(w.rows[i - 1])) found = i - 1;
    w.selected = found.value_or(0);
  }
  w.selected = std::min(w.selected, n == 0 ? 0 : n - 1);
  repair_top(w);
}

void push_row(const App& app, const GitWindow& w, std::size_t at, std::size_t width, FrameRows& f) {
  const Theme& theme = app.theme;
  std::string& row = next_frame_row(f);
  const std::size_t inner = width - 4;
  row += theme.style(StyleSlot::dim);
  row += "│ ";
  std::size_t used = 0;
  if (at < w.rows.size()) {
    const GitRow& r = w.rows[at];
    if (at == w.selected && selectable(r)) {
      row += theme.style(StyleSlot::selected);
      row += theme.style(StyleSlot::prompt);
      row += "› ";
    } else {
      row += "  ";
    }
    used = 2;
    row += theme.style(r.style);
    used += push_fitted(r.text, inner - 2, row);
  }
  row += theme.style(StyleSlot::dim);
  frame_row_end(inner - used, theme, row);
}

}  // namespace

std::string_view short_commit(std::string_view oid) {
  if (oid.size() <= 7) return oid;
  std::size_t cut = 7;
  while (cut > 0 && (static_cast<unsigned char>(oid[cut]) & 0xC0) == 0x80) --cut;
  return cut == 0 ? oid : oid.substr(0, cut);
}

std::string git_head_text(const core::git::GitStatus& status) {
  if (!status.head.empty()) return safe(status.head);
  return safe(fmt::format(fmt::runtime(core::translate("a detached HEAD at {}")),
                          short_commit(status.oid)));
}

std::string commit_count_text(std::uint32_t n) {
  return n == 1 ? std::string("1 commit") : fmt::format("{} commits", n);
}

void git_status_view(GitWindow& w) {
  if (w.view == GitView::Closed) return;
  w.rows.clear();
  w.title = "git";
  w.label.clear();
  if (!w.status) {
    w.rows.push_back(
        {std::string(core::translate("reading the repository's status…")), {}, StyleSlot::dim});
  } else {
    status_rows(w);
  }
  repair_selection(w);
}

bool push_git_window(App& app, std::vector<std::string>& rows, std::size_t first_row) {
  if (!app.git || app.git->window.view == GitView::Closed) return false;
  GitWindow& w = app.git->window;
  const Theme& theme = app.theme;
  const std::size_t width = app.content_width;
  // The input box, the rule and the status line keep their place under the window.
  const std::size_t height = app.rows > first_row + 6 ? app.rows - first_row - 6 : 0;
  const std::size_t chrome = w.confirmation ? 6 : 4;
  if (width < 30 || height <= chrome) {
    std::string row = theme.style(StyleSlot::dim);
    (void)push_fitted(core::translate("git: make the window larger; Esc closes"), width, row);
    row += theme.reset;
    rows.push_back(std::move(row));
    return true;
  }
  w.shown = std::min(height - chrome, std::max<std::size_t>(w.rows.size(), 1));
  if (!w.rows.empty()) w.selected = std::min(w.selected, w.rows.size() - 1);
  repair_top(w);
  FrameRows f;
  frame_top_border(theme, f, width, w.title, w.label);
  for (std::size_t i = 0; i < w.shown; ++i) push_row(app, w, w.top + i, width, f);
  frame_bottom_border(theme, width, "├", "┤", f);
  if (w.confirmation) {
    frame_text_row(w.confirmation->question, StyleSlot::heading, theme, width, f);
    frame_text_row(w.confirmation->command, StyleSlot::literal, theme, width, f);
    frame_dim_text_row(width, core::translate("Enter or y — do it · any other key — cancel"), theme,
                       f);
  } else {
    frame_dim_text_row(width, core::translate(kGitStatusKeys), theme, f);
  }
  frame_bottom_border(theme, width, "└", "┘", f);
  for (std::size_t i = 0; i < f.index; ++i) rows.push_back(std::move(f.rows[i]));
  return true;
}

}  // namespace vx::tui
