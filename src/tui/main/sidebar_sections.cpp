// The sidebar's sections on the work around the conversation: the goal, the
// messages queued for the next turn, the background jobs, the schedules,
// the code index, the other sessions of the machine and the MCP servers;
// and their part of the model.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/goal/goal.h"
#include "core/lang/lang.h"
#include "core/schedule/list.h"
#include "mcp/hub.h"
#include "platform/clock.h"
#include "platform/text/unicode_space.h"
#include "tools/index/advice.h"
#include "tools/index/service.h"
#include "tools/shell/jobs.h"
#include "tui/agents/subagent_rows.h"
#include "tui/app/state.h"
#include "tui/main/sidebar.h"
#include "tui/main/status_facts.h"
#include "tui/services/peer_letters.h"
#include "tui/term/fold.h"
#include "tui/transcript/rows.h"

namespace vx::tui {

namespace {

std::size_t sidebar_sections_left(std::size_t width, std::size_t used) {
  return width > used ? width - used : 0;
}

// The first line of a text, made safe for the terminal.
void first_line_safe(std::string_view text, std::string& out) {
  out.clear();
  push_shown_text(platform::trim_unicode_space(text.substr(0, text.find('\n'))), out);
}

// A row holding the first line of a text in one style, cut to the width.
void line_row(SidebarRows& r, std::uint16_t kind, StyleSlot slot, std::string_view text) {
  std::string* row = new_sidebar_row(r, kind, 0);
  if (row == nullptr) return;
  std::string safe;
  first_line_safe(text, safe);
  *row += r.theme->style(slot);
  push_fitted(safe, r.width, *row);
  *row += r.theme->reset;
}

// A piece in its style after the heading's text, cut to what is left.
void heading_tail(SidebarRows& r, HeadingRow& heading, StyleSlot slot, std::string_view piece) {
  *heading.row += r.theme->style(slot);
  heading.used += push_fitted(piece, sidebar_sections_left(r.width, heading.used), *heading.row);
  *heading.row += r.theme->reset;
}

// A row of the given kind: a glyph in its style, the text in `text` style
// cut to what is left, and a dim tail when it fits whole after the text.
void glyph_row(SidebarRows& r, std::uint16_t kind, std::uint16_t value, std::string_view glyph,
               StyleSlot glyph_style, std::string_view text, std::string_view tail) {
  std::string* row = new_sidebar_row(r, kind, value);
  if (row == nullptr) return;
  const Theme& t = *r.theme;
  *row += t.style(glyph_style);
  std::size_t used = push_fitted(glyph, r.width, *row);
  *row += t.reset;
  const std::size_t tail_cols = tail.empty() ? 0 : styled_width(tail);
  const std::size_t room = sidebar_sections_left(r.width, used);
  const std::size_t text_room = room > tail_cols + 8 ? room - tail_cols : room;
  *row += t.style(StyleSlot::text);
  used += push_fitted(text, text_room, *row);
  *row += t.reset;
  if (!tail.empty() && used + tail_cols <= r.width) {
    *row += t.style(StyleSlot::dim);
    *row += tail;
    *row += t.reset;
  }
}

// Shows `count` entries in the rows a list section may take, the last row
// counting those left out.
template <typename Row>
void list_entries(SidebarRows& r, std::size_t count, Row row) {
  const std::size_t room = list_section_rows(r);
  if (room == 0) return;
  const std::size_t shown = room >= count ? count : room - 1;
  for (std::size_t i = 0; i < shown; ++i) row(i);
  if (shown < count) push_more_row(r, count - shown);
}

std::uint64_t seconds_since(platform::MonoTime now, platform::MonoTime start) {
  return now > start ? static_cast<std::uint64_t>(
                           std::chrono::duration_cast<std::chrono::seconds>(now - start).count())
                     : 0;
}

template <typename T>
T& slot(std::vector<T>& list, std::size_t& count) {
  if (list.size() <= count) list.emplace_back();
  return list[count++];
}

}  // namespace

void goal_section(const SidebarModel& m, SidebarRows& r) {
  if (!m.goal) return;
  const SidebarGoal& g = *m.goal;
  const Theme& t = *r.theme;
  auto heading = push_section_heading(r, 1, "Goal");
  if (!heading) return;
  std::string piece = " ";
  piece += translate_ui(g.state);
  heading_tail(r, *heading, StyleSlot::dim, piece);
  if (r.compact) return;
  line_row(r, 1, StyleSlot::text, g.text);
  if (std::string* row = new_sidebar_row(r, 1, 0)) {
    std::size_t used = 0;
    // With a ceiling on turns, a gauge of the turns spent.
    if (g.turns_ceiling > 0 && r.bar_cells + 1 <= r.width) {
      const std::size_t filled = static_cast<std::size_t>(
          std::min<std::uint64_t>(g.turns_done, g.turns_ceiling) * r.bar_cells / g.turns_ceiling);
      push_gauge(*row, t, filled, r.bar_cells, t.style(StyleSlot::prompt));
      *row += ' ';
      used = r.bar_cells + 1;
    }
    std::string text(translate_ui("turn "));
    push_decimal(g.turns_done, text);
    if (g.turns_ceiling > 0) {
      text += '/';
      push_decimal(g.turns_ceiling, text);
    }
    *row += t.style(StyleSlot::dim);
    push_fitted(text, sidebar_sections_left(r.width, used), *row);
    *row += t.reset;
  }
  if (!g.log.empty()) line_row(r, 2, StyleSlot::dim, g.log);
}

void queue_section(const SidebarModel& m, SidebarRows& r) {
  if (m.queue_count == 0) return;
  if (!push_section_heading(r, 5, "Queue", {std::nullopt, m.queue_count, true})) return;
  if (r.compact || (m.folded & kSidebarFoldRunning) != 0) return;
  // A waiting message's row names nothing to open: its kind carries no action.
  list_entries(r, m.queue_count, [&](std::size_t i) {
    glyph_row(r, kSidebarQueueRow, static_cast<std::uint16_t>(i), "⏎ ", StyleSlot::dim, m.queue[i],
              {});
  });
}

void workflow_section(const SidebarModel& m, SidebarRows& r) {
  if (!m.workflow) return;
  const SidebarWorkflow& w = *m.workflow;
  if (!push_section_heading(r, 11, "Workflow", {w.done, w.steps.size(), true})) return;
  if (r.compact) return;
  const Theme& t = *r.theme;
  const std::size_t room = list_section_rows(r);
  const std::size_t shown = std::min(room, w.steps.size());
  for (std::size_t i = 0; i < shown; ++i) {
    const SidebarWorkflowStep& s = w.steps[i];
    std::string* row = new_sidebar_row(r, 12, static_cast<std::uint16_t>(i));
    if (row == nullptr) return;
    static constexpr std::string_view kGlyphs[] = {"○ ", "◐ ", "● ", "○ ", "○ "};
    static constexpr StyleSlot kStyles[] = {StyleSlot::dim, StyleSlot::heading, StyleSlot::added,
                                            StyleSlot::error, StyleSlot::dim};
    const std::size_t state = s.state < 5 ? s.state : 0;
    *row += t.style(kStyles[state]);
    std::size_t used = push_fitted(kGlyphs[state], r.width, *row);
    *row += t.reset;
    std::size_t indent = std::min<std::size_t>(
        std::min<std::size_t>(2 * s.depth, r.width >= 8 ? r.width - 8 : 0), 8);
    if (r.width > 10 && s.parallel) {
      *row += t.style(StyleSlot::dim);
      *row += "∥";
      *row += t.reset;
      ++used;
      if (indent) --indent;
    }
    row->append(indent, ' ');
    used += indent;
    std::string clock;
    if (m.now && s.state != 0) {
      clock = " · ";
      push_decimal(s.spent + (s.start ? seconds_since(*m.now, *s.start) : 0), clock);
      clock += 's';
    }
    const std::size_t clock_cols = clock.empty() ? 0 : styled_width(clock);
    used += push_fitted(s.label, sidebar_sections_left(r.width, used + clock_cols), *row);
    *row += t.style(StyleSlot::dim);
    push_fitted(clock, sidebar_sections_left(r.width, used), *row);
    *row += t.reset;
  }
  if (!w.closing.empty()) line_row(r, 11, StyleSlot::heading, w.closing);
}

std::string job_end_word(const tools::JobSnapshot& j, bool* failed) {
  std::string out;
  if (!j.ended) return out;
  if (j.stopped) {
    out = translate_ui("stopped");
  } else if (j.exit_code_known) {
    out = "exit ";
    // The code is a signed 32-bit status.
    std::int64_t code = static_cast<std::int32_t>(j.exit_code);
    if (failed) *failed = code != 0;
    if (code < 0) {
      out += '-';
      code = -code;
    }
    push_decimal(static_cast<std::uint64_t>(code), out);
  } else {
    out = translate_ui("ended");
  }
  return out;
}

void push_job_age(std::optional<platform::MonoTime> now, std::optional<platform::MonoTime> start,
                  std::string& out) {
  // Whole seconds under a minute, then whole minutes, hours, and from a day on whole days.
  const std::uint64_t t = now && start ? seconds_since(*now, *start) : 0;
  if (t < 60) {
    push_decimal(t, out);
    out += 's';
  } else if (t < 3600) {
    push_decimal(t / 60, out);
    out += 'm';
  } else if (t >= 86400) {
    push_decimal(t / 86400, out);
    out += 'd';
  } else {
    push_decimal(t / 3600, out);
    out += 'h';
  }
}

void jobs_section(const SidebarModel& m, SidebarRows& r) {
  if (m.jobs_count == 0) return;
  if (!push_section_heading(r, 7, "Jobs", {std::nullopt, m.jobs_count, true})) return;
  if (r.compact) return;
  std::string tail;
  list_entries(r, m.jobs_count, [&](std::size_t i) {
    const SidebarJob& j = m.jobs[i];
    tail.assign(" · ");
    if (j.ended.empty()) {
      push_job_age(m.now, j.start, tail);
    } else {
      tail += j.ended;
    }
    const bool running = j.ended.empty();
    glyph_row(r, 8, static_cast<std::uint16_t>(i),
              running    ? "▸ "
              : j.failed ? "× "
                         : "● ",
              running    ? StyleSlot::prompt
              : j.failed ? StyleSlot::error
                         : StyleSlot::dim,
              j.command, tail);
  });
}

void schedule_section(const SidebarModel& m, SidebarRows& r) {
  if (m.schedules_count == 0) return;
  if (!push_section_heading(r, 9, "Schedule", {std::nullopt, m.schedules_count, true})) return;
  if (r.compact) return;
  std::string glyph;
  list_entries(r, m.schedules_count, [&](std::size_t i) {
    const SidebarSchedule& s = m.schedules[i];
    glyph.assign(s.glyph);
    glyph += ' ';
    glyph_row(r, 10, static_cast<std::uint16_t>(i), glyph,
              s.paused ? StyleSlot::dim : StyleSlot::prompt, s.text, s.tail);
  });
}

// "12.3k files · 45 MiB", "3 files · 262 bytes", "1 file · 1 byte".
void push_files_size(std::uint64_t files, std::uint64_t bytes, std::string& out) {
  push_token_count(files, out);
  out += ' ';
  out += core::count_noun(core::interface_is_russian(), files, "file", "files");
  out += " · ";
  out += tools::index::readable_size(bytes);
}

void index_section(const SidebarModel& m, SidebarRows& r) {
  if (!m.index) return;
  const SidebarIndex& x = *m.index;
  auto heading = push_section_heading(r, 14, "Index");
  if (!heading) return;
  std::string piece = " ";
  StyleSlot style = StyleSlot::dim;
  if (x.off) {
    piece += translate_ui("off");
  } else {
    switch (x.status) {
      case 1:
        piece += translate_ui("building");
        if (x.total > 0) {
          piece += ' ';
          push_decimal(std::uint64_t{std::min(x.done, x.total)} * 100 / x.total, piece);
          piece += '%';
        }
        style = StyleSlot::prompt;
        break;
      case 2:
        piece += translate_ui("ready");
        break;
      case 3:
        piece += translate_ui("failed");
        style = StyleSlot::error;
        break;
      default:
        piece += translate_ui("not built");
        break;
    }
  }
  heading_tail(r, *heading, style, piece);
  if (r.compact) return;
  if (!x.off && x.status == 2 && x.files > 0) {
    std::string size;
    push_files_size(x.files, x.bytes, size);
    line_row(r, 14, StyleSlot::dim, size);
  }
  if (x.status != 3 || x.failure.empty()) return;
  line_row(r, 14, StyleSlot::dim, x.failure);
}

void mcp_section(const SidebarModel& m, SidebarRows& r) {
  if (m.servers_count == 0) return;
  if (!push_section_heading(r, 21, "MCP", {std::nullopt, m.servers_count, true})) return;
  if (r.compact) return;
  std::string tail;
  list_entries(r, m.servers_count, [&](std::size_t i) {
    const SidebarServer& s = m.servers[i];
    tail.clear();
    if (!s.status.empty()) {
      tail += " · ";
      tail += s.status;
    }
    glyph_row(r, 21, static_cast<std::uint16_t>(i), "◆ ", StyleSlot::dim, s.name, tail);
  });
}

void peers_section(const SidebarModel& m, SidebarRows& r) {
  if (m.peers_count == 0) return;
  if (!push_section_heading(r, 23, "Peers", {std::nullopt, m.peers_count, true})) return;
  if (r.compact || (m.folded & kSidebarFoldPeers) != 0) return;
  const Theme& t = *r.theme;
  list_entries(r, m.peers_count, [&](std::size_t i) {
    const SidebarPeer& p = m.peers[i];
    std::string* row = new_sidebar_row(r, 22, static_cast<std::uint16_t>(i));
    if (row == nullptr) return;
    // A busy peer stands out, one waiting for its person is a warning.
    const StyleSlot glyph_style = p.state == 1   ? StyleSlot::prompt
                                  : p.state == 2 ? StyleSlot::warn
                                                 : StyleSlot::dim;
    *row += t.style(glyph_style);
    std::size_t used = push_fitted(p.state == 0 ? "○ " : "● ", r.width, *row);
    *row += t.style(StyleSlot::text);
    used += push_fitted(p.name, sidebar_sections_left(r.width, used), *row);
    // The state and what the peer is doing, as far as the row reaches.
    std::string tail(" · ");
    tail += translate_ui(p.state == 1 ? "busy" : p.state == 2 ? "blocked" : "idle");
    if (!p.doing.empty()) {
      tail += " · ";
      tail += p.doing;
    }
    *row += t.style(StyleSlot::dim);
    push_fitted(tail, sidebar_sections_left(r.width, used), *row);
    *row += t.reset;
  });
}

void build_sidebar_work(const App& app, SidebarModel& m) {
  // The goal.
  if (const auto& goal = app.ultra.auto_turns.goal) {
    SidebarGoal& g = m.goal ? *m.goal : m.goal.emplace();
    g.text.assign(goal->text);
    g.state.assign(core::session::goal_state_word(goal->state));
    g.turns_done = goal->done;
    g.turns_ceiling = goal->turns;
    g.log.clear();
    if (goal->last_round) g.log = core::format_goal_status_line(*goal->last_round);
  } else {
    m.goal.reset();
  }
  // Words waiting: steering first, then the queued messages.
  m.queue_count = 0;
  for (const std::string& s : app.turn.steer) first_line_safe(s, slot(m.queue, m.queue_count));
  for (const auto& q : app.turn.queue) first_line_safe(q.text, slot(m.queue, m.queue_count));
  // The running subagents.
  std::size_t pos = 0, number = 0;
  while (const auto live = next_live_subagent(app.session.status_facts.subagents, pos, number)) {
    const SubagentEntry& s = *live->entry;
    SidebarRunning& e = m.running.emplace_back();
    e.text = s.type;
    if (!s.description.empty()) {
      e.text += " · ";
      e.text += s.description;
    }
    e.start = s.started;
    e.advisor = s.type == "advisor";
    if (!s.status.empty()) e.tool = s.status;
    if (const std::string_view last = subagent_last_line(s); !last.empty()) e.output.emplace(last);
  }
  // The side questions still waiting for their answers.
  for (const SideEntry& q : app.side.entries) {
    if (q.state > 2) continue;
    SidebarRunning& e = m.running.emplace_back();
    first_line_safe(q.question, e.text);
    e.side_question = true;
  }
  // The workflow run the session follows: the one going last started, else the last one.
  m.workflow.reset();
  if (const auto& runs = app.workflows.runs.runs; !runs.empty()) {
    const WorkflowRun* shown = &runs.back();
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
      if (!it->finished) {
        shown = &*it;
        break;
      }
    SidebarWorkflow& w = m.workflow.emplace();
    for (const StepView& v : shown->steps) {
      SidebarWorkflowStep& s = w.steps.emplace_back();
      first_line_safe(v.row, s.label);
      s.state = v.state;
      s.depth = v.depth;
      s.parallel = v.side_by_side;
      s.start = v.started;
      s.spent = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(v.elapsed).count());
      w.done += v.state == 2 ? 1 : 0;
    }
    if (shown->finished) w.closing = shown->summary;
  }
  // Background jobs.
  m.jobs_count = 0;
  if (app.jobs.table) {
    std::lock_guard lock(app.jobs.table->mu);
    // Newest first, the order of the jobs window.
    for (auto it = app.jobs.table->jobs.rbegin(); it != app.jobs.table->jobs.rend(); ++it) {
      const tools::Job& j = *it;
      SidebarJob& out = slot(m.jobs, m.jobs_count);
      first_line_safe(j.command, out.command);
      out.start = j.started;
      out.failed = false;
      out.ended = job_end_word(j, &out.failed);
    }
  }
  // Schedules armed or paused.
  m.schedules_count = 0;
  if (app.schedules.handle) {
    const std::int64_t now = platform::system_clock().wall_ns() / 1'000'000'000;
    std::lock_guard lock(app.schedules.handle->mu);
    const auto& list = app.schedules.handle->list;
    for (std::size_t at : core::schedule::side_schedule_order(list)) {
      const auto& e = list.entries[at];
      SidebarSchedule& out = slot(m.schedules, m.schedules_count);
      out.glyph = e.when.kind == core::session::ScheduleWhen::Kind::At ? "◷" : "↻";
      out.paused = e.state == core::session::ScheduleEntry::State::Paused;
      // The prompt on one line: its line ends read as blanks.
      std::string words = e.id;
      for (std::string_view word : core::schedule::split_words(e.prompt)) {
        words += ' ';
        words += word;
      }
      out.text.clear();
      push_shown_text(words, out.text);
      out.tail.assign(" · ");
      if (out.paused)
        out.tail += core::schedule::schedule_state_word(e.state);
      else if (e.next)
        out.tail += core::schedule::format_fire_time(*e.next, core::local_zone(), now);
      else
        out.tail += translate_ui("running");
      if (!e.history.empty() && e.history.back().mark != 0) {
        out.tail += " · ";
        out.tail += core::translate(core::schedule::schedule_run_mark(e.history.back().mark));
        if (e.history.back().cents != 0)
          out.tail +=
              fmt::format(" ${}.{:02}", e.history.back().cents / 100, e.history.back().cents % 100);
      }
    }
  }
  // The code index.
  if (const auto& index = app.session.status_facts.index) {
    tools::index::CodeIndexState& st = index->state();
    SidebarIndex& x = m.index ? *m.index : m.index.emplace();
    x.off = st.mode.load() == tools::index::IndexMode::Off;
    x.status = static_cast<std::uint8_t>(st.status.load());
    x.done = st.progress_done.load();
    x.total = st.progress_total.load();
    x.failure.clear();
    if (x.status == 3) x.failure = index->failure_text();
    x.files = st.file_count.load();
    x.bytes = st.file_bytes.load();
  } else {
    m.index.reset();
  }
  // The other live sessions, as the peer thread last told them.
  m.peers_count = 0;
  if (app.services.peers) {
    for (const core::PeerRecord& p : app.services.peers->shown) {
      SidebarPeer& out = slot(m.peers, m.peers_count);
      first_line_safe(p.name, out.name);
      out.state = static_cast<std::uint8_t>(p.state);
      first_line_safe(p.doing, out.doing);
    }
  }
  // MCP servers and their states.
  m.servers_count = 0;
  const StatusFacts& f = app.session.status_facts;
  if (!f.mcp_names.empty()) {
    std::unique_lock<std::mutex> lock;
    if (f.mcp_status) lock = std::unique_lock(f.mcp_status->mu);
    for (std::size_t i = 0; i < f.mcp_names.size(); ++i) {
      SidebarServer& out = slot(m.servers, m.servers_count);
      first_line_safe(f.mcp_names[i], out.name);
      out.status.clear();
      if (f.mcp_status && i < f.mcp_status->texts.size())
        first_line_safe(f.mcp_status->texts[i], out.status);
    }
  }
}

void hash_sidebar_work(const SidebarModel& m, std::string& s) {
  auto field = [&](std::string_view v) {
    push_decimal(v.size(), s);
    s += ':';
    s += v;
  };
  auto number = [&](std::uint64_t v) {
    push_decimal(v, s);
    s += ';';
  };
  if (m.goal) {
    field(m.goal->text);
    field(m.goal->state);
    number(m.goal->turns_done);
    number(m.goal->turns_ceiling);
    field(m.goal->log);
  } else {
    s += "-goal;";
  }
  number(m.queue_count);
  for (std::size_t i = 0; i < m.queue_count; ++i) field(m.queue[i]);
  number(m.jobs_count);
  bool clock = false;
  for (std::size_t i = 0; i < m.jobs_count; ++i) {
    const SidebarJob& j = m.jobs[i];
    field(j.command);
    field(j.ended);
    number(j.failed);
    if (j.ended.empty()) clock = true;
  }
  number(m.schedules_count);
  for (std::size_t i = 0; i < m.schedules_count; ++i) {
    const SidebarSchedule& e = m.schedules[i];
    field(e.glyph);
    field(e.text);
    field(e.tail);
    number(e.paused);
  }
  if (m.index) {
    number(m.index->status);
    number(m.index->off);
    number(m.index->done);
    number(m.index->total);
    field(m.index->failure);
    number(m.index->files);
    number(m.index->bytes);
  } else {
    s += "-index;";
  }
  number(m.servers_count);
  for (std::size_t i = 0; i < m.servers_count; ++i) {
    field(m.servers[i].name);
    field(m.servers[i].status);
  }
  number(m.peers_count);
  for (std::size_t i = 0; i < m.peers_count; ++i) {
    field(m.peers[i].name);
    number(m.peers[i].state);
    field(m.peers[i].doing);
  }
  // A running job's clock moves with the seconds.
  if (clock && m.now) {
    number(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(m.now->time_since_epoch()).count()));
  }
}

}  // namespace vx::tui
