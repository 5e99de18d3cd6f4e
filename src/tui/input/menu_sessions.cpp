// The `/` menu's sessions mode.
#include "tui/input/menu_sessions.h"

#include <fmt/format.h>

#include <utility>

#include "core/lang/lang.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tui/app/state.h"
#include "tui/input/calls.h"
#include "tui/input/recall.h"
#include "tui/term/fold.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

using core::session::ResumeListEntry;

constexpr std::string_view kResume = "/resume ";

bool resume_line(std::string_view input) {
  return input.size() >= kResume.size() && input.starts_with(kResume);
}

// Every word of the query stands, letter case aside, in one of the
// session's texts.
bool session_fits(const ResumeListEntry& s, std::string_view query) {
  for (;;) {
    query = platform::trim_unicode_space_start(query);
    if (query.empty()) return true;
    std::size_t end = 0;
    while (end < query.size() && platform::unicode_space_at(query.substr(end)) == 0) ++end;
    const std::string_view word = query.substr(0, end);
    query.remove_prefix(end);
    bool found = false;
    for (std::string_view text :
         {std::string_view(s.title), std::string_view(s.asked), std::string_view(s.id),
          std::string_view(s.model), std::string_view(s.when), std::string_view(s.name)}) {
      if (find_ignoring_case(text, word)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
}

std::string_view group_heading(std::uint8_t group) {
  switch (group) {
    case 1:
      return "pinned";
    case 2:
      return "today";
    case 3:
      return "yesterday";
    default:
      return "older";
  }
}

// A heading stands above a row whose group is not 0 and differs from the
// row before it (the first row: from nothing).
bool owes_heading(const CommandMenu& m, std::size_t i, std::size_t first) {
  const std::uint8_t g = m.sessions[m.matches[i]].group;
  if (g == 0) return false;
  return i == first || m.sessions[m.matches[i - 1]].group != g;
}

bool lower_is(KeyEvent key, char c) {
  const char32_t ch = key.ch();
  return ch == static_cast<char32_t>(c) || ch == static_cast<char32_t>(c - 'a' + 'A');
}

KeyOutcome session_mark(core::SessionMarkAction action, std::string id) {
  return OutWorker{core::WorkerCommand::of(core::WorkerCommandKind::SessionMark,
                                           core::SessionMarkRequest{action, std::move(id)})};
}

}  // namespace

void load_resume_list(App& app, std::vector<ResumeListEntry> sessions) {
  CommandMenu& m = app.line.menu;
  std::optional<std::string> remembered;
  if (const ResumeListEntry* s = selected_session(app)) remembered = s->id;
  m.sessions = std::move(sessions);
  m.pending_delete.reset();
  if (m.mode == MenuMode::Sessions) {
    m.matches.clear();
    m.selected = 0;
    m.top = 0;
  }
  // Only the list "/resume" alone asked for opens in the line: the list a
  // pin or a deletion brings back never refills a line already sent.
  if (std::exchange(m.open_sessions, false) && app.line.input.empty())
    replace_input_text(app, std::string(kResume));
  command_menu(app);
  if (!remembered || m.mode != MenuMode::Sessions) return;
  for (std::size_t i = 0; i < m.matches.size(); ++i) {
    if (m.sessions[m.matches[i]].id != *remembered) continue;
    m.selected = i;
    if (m.selected < m.top) m.top = m.selected;
    if (m.selected >= m.top + m.visible_rows) m.top = m.selected + 1 - m.visible_rows;
    break;
  }
}

std::optional<CommandOutcome> ask_for_session_list(App& app) {
  CommandMenu& m = app.line.menu;
  if (!resume_line(app.line.input)) {
    m.sessions_asked = false;
    return std::nullopt;
  }
  if (!m.sessions.empty() || m.sessions_asked) return std::nullopt;
  m.sessions_asked = true;
  return session_mark(core::SessionMarkAction::List, {});
}

void forget_session_list(App& app) {
  CommandMenu& m = app.line.menu;
  m.sessions.clear();
  m.pending_delete.reset();
  m.sessions_asked = false;
  if (m.mode == MenuMode::Sessions) {
    m.mode = MenuMode::Commands;
    m.matches.clear();
    m.selected = 0;
    m.top = 0;
  }
}

bool sessions_menu(App& app) {
  CommandMenu& m = app.line.menu;
  if (!resume_line(app.line.input) || m.sessions.empty()) return false;
  if (app.line.input != m.last_input) {
    m.dismissed = false;
    m.last_input = app.line.input;
  }
  std::optional<std::size_t> remembered;
  if (m.mode == MenuMode::Sessions && m.selected < m.matches.size())
    remembered = m.matches[m.selected];
  const std::string old_id = remembered ? m.sessions[*remembered].id : std::string();
  m.mode = MenuMode::Sessions;
  m.matches.clear();
  const std::string_view query = std::string_view(app.line.input).substr(kResume.size());
  for (std::size_t i = 0; i < m.sessions.size(); ++i) {
    if (session_fits(m.sessions[i], query)) m.matches.push_back(i);
  }
  m.selected = 0;
  if (remembered) {
    for (std::size_t i = 0; i < m.matches.size(); ++i) {
      if (m.sessions[m.matches[i]].id == old_id) m.selected = i;
    }
  }
  m.top = m.selected >= m.visible_rows ? m.selected - m.visible_rows + 1 : 0;
  return true;
}

const ResumeListEntry* selected_session(const App& app) {
  const CommandMenu& m = app.line.menu;
  if (m.mode != MenuMode::Sessions || m.selected >= m.matches.size()) return nullptr;
  const std::size_t i = m.matches[m.selected];
  return i < m.sessions.size() ? &m.sessions[i] : nullptr;
}

std::optional<KeyOutcome> session_menu_key(App& app, KeyEvent key) {
  CommandMenu& m = app.line.menu;
  // The confirmation lasts one key, whatever that key does.
  std::optional<CommandMenu::PendingDelete> pending = std::exchange(m.pending_delete, std::nullopt);
  const ResumeListEntry* s = selected_session(app);
  const KeyKind kind = key.kind();
  if (!pending) {
    if (key.mods != kCtrl || !s || kind != KeyKind::Char) return std::nullopt;
    // No Ctrl+E rename here: /rename names the open session, so a line
    // "/rename ID NAME" would give the open session the other's id as its name.
    if (lower_is(key, 'f')) return session_mark(core::SessionMarkAction::Toggle, s->id);
    if (lower_is(key, 'x')) {
      m.pending_delete = CommandMenu::PendingDelete{s->id, false, key};
      return KeyOutcome{OutDone{}};
    }
    return KeyOutcome{std::nullopt};
  }
  if (kind == KeyKind::Tab || kind == KeyKind::Left || kind == KeyKind::Right) {
    pending->action = !pending->action;
    m.pending_delete = std::move(pending);
    return KeyOutcome{OutDone{}};
  }
  if (s && s->id == pending->id) {
    const bool plain_char = kind == KeyKind::Char && (key.mods & (kAlt | kCtrl)) == 0;
    const bool confirmed = key == pending->key || (plain_char && lower_is(key, 'y')) ||
                           (kind == KeyKind::Enter && key.mods == 0 && pending->action);
    if (confirmed) return session_mark(core::SessionMarkAction::Delete, std::move(pending->id));
  }
  return KeyOutcome{OutDone{}};
}

void push_session_summary(const ResumeListEntry& s, std::string& out) {
  if (!s.name.empty()) {
    platform::push_terminal_safe(s.name, out);
    out += " · ";
  }
  out += fmt::format(
      "{} {}", s.requests,
      core::count_noun(core::interface_is_russian(), s.requests, "request", "requests"));
  if (!s.model.empty()) {
    out += " · ";
    platform::push_terminal_safe(s.model, out);
  }
  if (s.compacted) {
    out += " · ";
    out += core::translate("compacted");
  }
  if (!s.title.empty()) {
    out += " · ";
    platform::push_terminal_safe(s.title, out);
  }
  // The exchange: the last request when the title does not already say it,
  // and the answer to it.
  std::string_view title = s.title;
  if (title.ends_with("…")) title.remove_suffix(std::string_view("…").size());
  if (!s.asked.empty() && (title.empty() || !s.asked.starts_with(title))) {
    out += " · ";
    platform::push_terminal_safe(s.asked, out);
  }
  if (!s.answered.empty()) {
    out += " → ";
    platform::push_terminal_safe(s.answered, out);
  }
}

std::size_t session_headings(const CommandMenu& m, std::size_t from, std::size_t to) {
  std::size_t n = 0;
  for (std::size_t i = from; i < to && i < m.matches.size(); ++i)
    n += owes_heading(m, i, from) ? 1 : 0;
  return n;
}

void push_session_rows(App& app, std::vector<std::string>& rows) {
  CommandMenu& m = app.line.menu;
  const std::size_t base = rows.size();
  const Theme& theme = app.screen.theme;
  const std::size_t w = std::max<std::size_t>(app.screen.content_width, 1);
  auto dim_row = [&](std::string text) {
    std::string row = theme.style(StyleSlot::dim);
    push_fitted(text, w, row);
    row += theme.reset;
    rows.push_back(std::move(row));
  };
  std::string title = "  ";
  title += core::translate("sessions of this directory");
  title += " · ";
  push_decimal(m.matches.size(), title);
  title += core::translate(" of ");
  push_decimal(m.sessions.size(), title);
  dim_row(std::move(title));
  if (m.top > 0) {
    std::string more = "  ↑ ";
    push_decimal(m.top, more);
    more += core::translate(" more");
    dim_row(std::move(more));
  }
  const std::size_t end = std::min(m.top + m.visible_rows, m.matches.size());
  std::string name;
  std::string description;
  std::string when;
  for (std::size_t i = m.top; i < end; ++i) {
    const ResumeListEntry& s = m.sessions[m.matches[i]];
    if (owes_heading(m, i, m.top)) {
      std::string heading = theme.style(StyleSlot::heading);
      push_fitted(core::translate(group_heading(s.group)), w, heading);
      heading += theme.reset;
      rows.push_back(std::move(heading));
    }
    name.clear();
    description.clear();
    when.clear();
    platform::push_terminal_safe(s.id, name);
    push_session_summary(s, description);
    if (!s.age.empty() || !s.when.empty()) {
      when = " · ";
      when += s.age.empty() ? s.when : s.age;
    }
    // A long row gives way before the age: the description is cut to leave
    // it room, as the menu's row lays them out.
    const std::size_t used = std::max<std::size_t>(15, 3 + styled_width(name));
    const std::size_t room = w > used ? w - used : 0;
    const std::size_t when_cols = styled_width(when);
    if (room > when_cols + 8 && styled_width(description) > room - when_cols) {
      std::string cut;
      push_fitted(description, room - when_cols, cut);
      description = std::move(cut);
    }
    std::string row;
    menu_row(app, row, {}, name, description, when, i == m.selected);
    note_menu_line(m, rows.size() - base, i);
    rows.push_back(std::move(row));
  }
  if (end < m.matches.size()) {
    std::string more = "  ↓ ";
    push_decimal(m.matches.size() - end, more);
    more += core::translate(" more");
    dim_row(std::move(more));
  }
  if (m.pending_delete) {
    std::string row = "  ";
    const ConfirmChoice choice{std::string(core::translate("delete")), m.pending_delete->action};
    push_confirm_choice(choice, theme, w > 2 ? w - 2 : 0, m.pending_delete->id, row);
    row += theme.reset;
    rows.push_back(std::move(row));
    return;
  }
  dim_row(std::string(
      core::translate("  Enter resume · Tab complete · Ctrl+F pin · Ctrl+X delete · Esc hide")));
}

}  // namespace vx::tui
