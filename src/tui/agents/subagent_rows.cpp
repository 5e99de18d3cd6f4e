// The running turn's subagents: followed from its events, drawn as rows.
#include "tui/agents/subagent_rows.h"

#include <algorithm>
#include <array>

#include "ai/money/usage.h"
#include "core/crew/crew.h"
#include "core/providers/server_items.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tools/labels.h"
#include "tui/agents/subagent_window.h"
#include "tui/term/fold.h"
#include "tui/transcript/rows.h"
#include "tui/workflow/runs.h"

namespace vx::tui {

namespace {

using SubagentRowsKind = core::TurnEventKind;

// Ended entries beyond this many are dropped from the front of the list.
constexpr std::size_t kKeptSubagents = 64;
// The tail of what a subagent wrote that is kept for its last line.
constexpr std::size_t kLastBytes = 512;
// At most this many rows under the input box.
constexpr std::size_t kMostRows = 8;

SubagentEntry* find_live(SubagentList& list, std::string_view id) {
  for (auto& s : list.entries)
    if (s.state < 2 && s.id == id) return &s;
  return nullptr;
}

void end_entry(SubagentEntry& s, std::uint8_t state, platform::MonoTime now) {
  s.state = state;
  s.status.clear();
  if (s.started) s.ran = std::max(now - *s.started, platform::MonoTime::duration::zero());
}

void drop_old_entries(SubagentList& list) {
  while (list.entries.size() > kKeptSubagents) {
    const auto ended = std::find_if(list.entries.begin(), list.entries.end(),
                                    [](const SubagentEntry& s) { return s.state >= 2; });
    if (ended == list.entries.end()) return;
    list.entries.erase(ended);
    ++list.dropped;
  }
}

// What the person sees of a subagent's description: its first line, trimmed, safe to draw.
std::string description_line(std::string_view description) {
  std::string out;
  platform::push_terminal_safe(
      platform::trim_unicode_space(description.substr(0, description.find('\n'))), out);
  return out;
}

// Keeps the tail of the text, cut on a character boundary.
void keep_tail(std::string& text) {
  if (text.size() <= kLastBytes) return;
  std::size_t from = text.size() - kLastBytes;
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  text.erase(0, from);
}

void inner_event(SubagentEntry& s, const core::TurnEvent& inner) {
  switch (inner.kind) {
    case SubagentRowsKind::ToolStart:
      // The tool's name and what it works on: "read src/a.cpp".
      s.status.clear();
      platform::push_terminal_safe(inner.name, s.status);
      s.status += ' ';
      platform::push_terminal_safe(tools::tool_call_label(inner.name, inner.text), s.status);
      break;
    case SubagentRowsKind::ToolDone:
      s.status.clear();
      break;
    case SubagentRowsKind::Text:
      s.last += inner.text;
      keep_tail(s.last);
      break;
    default:
      break;
  }
}

// The subagent's steps, its spend and its open window follow its own events.
void step_event(App& app, SubagentEntry& s, const core::TurnEvent& inner, platform::MonoTime now) {
  const StepChange change = crew_rows(s, inner);
  if (inner.kind == SubagentRowsKind::StepEnd ||
      (inner.kind == SubagentRowsKind::ToolDone && !inner.failed && inner.cost))
    refresh_subagent_cost(app, s);
  if (change != StepChange::None || inner.kind == SubagentRowsKind::StepEnd)
    refresh_subagent_window(app, s.id, now);
}

// Whether the crew sent the call's subagent to the background.
bool is_let_go(core::CrewRegistry& crew, std::string_view id) {
  const std::vector<std::string> names = core::crew_background_names(crew);
  return std::find(names.begin(), names.end(), id) != names.end();
}

// A let-go subagent stays in the list, running, and counts among the work a quit would stop.
void keep_let_go(App& app, SubagentEntry& s) {
  s.background = true;
  s.status.clear();
  SessionSubagent running;
  running.id = s.id;
  running.name = s.description;
  app.agents.list.push_back(std::move(running));
}

}  // namespace

void follow_subagent_event(App& app, const core::TurnEvent& e, platform::MonoTime now) {
  SubagentList& list = app.session.status_facts.subagents;
  if (e.kind == SubagentRowsKind::ToolStart && e.name == "task") {
    SubagentEntry s;
    s.id = e.id;
    s.type = core::json_string_member(e.text, "subagent_type").value_or("general");
    s.description = description_line(core::json_string_member(e.text, "description").value_or(""));
    s.prompt = bounded_subagent_text(core::json_string_member(e.text, "prompt").value_or(""));
    s.started = now;
    list.entries.push_back(std::move(s));
    drop_old_entries(list);
    // The crew words its notes with the number the person sees.
    if (app.agents.crew)
      core::set_subagent_number(*app.agents.crew, e.id, list.dropped + list.entries.size());
    return;
  }
  if (e.kind == SubagentRowsKind::Nested && e.inner) {
    SubagentEntry* s = find_live(list, e.id);
    if (s == nullptr) return;
    // A subagent's own subagents speak through it: their innermost event counts.
    const core::TurnEvent* inner = e.inner.get();
    while (inner->kind == SubagentRowsKind::Nested && inner->inner) inner = inner->inner.get();
    inner_event(*s, *inner);
    // Its steps are its own: what its subagents do stays in their rows.
    step_event(app, *s, *e.inner, now);
    return;
  }
  if (e.kind == SubagentRowsKind::ToolDone) {
    SubagentEntry* s = find_live(list, e.id);
    if (s == nullptr) return;
    if (!e.failed && app.agents.crew && is_let_go(*app.agents.crew, e.id)) {
      keep_let_go(app, *s);
      return;
    }
    // The whole result is the answer; a call refused before it ran has its reason only.
    mark_subagent_ended(*s, e.failed, e.detail.empty() ? e.text : e.detail, now);
    refresh_subagent_window(app, e.id, now);
  }
}

void start_step_subagent(App& app, std::string_view name, std::string_view type,
                         std::string_view title, std::string_view prompt, platform::MonoTime now) {
  SubagentList& list = app.session.status_facts.subagents;
  SubagentEntry s;
  s.id = std::string(name);
  s.type = type.empty() ? std::string("general") : std::string(type);
  s.description = std::string(title);
  s.prompt = bounded_subagent_text(prompt);
  s.started = now;
  s.background = true;
  list.entries.push_back(std::move(s));
  drop_old_entries(list);
  if (app.agents.crew)
    core::set_subagent_number(*app.agents.crew, name, list.dropped + list.entries.size());
  refresh_subagent_window(app, name, now);
}

namespace {

// A workflow step's subagent is named "{run}-{step}", an item of an `each`
// step "{run}-{step}#{n}": what its model steps spend is the step's, every
// round of it, for the run's summary.
void count_step_tokens(App& app, std::string_view name, const ai::Usage& usage) {
  if (auto step = step_of_subagent(app, name))
    step->view->tokens = ai::sat_add(step->view->tokens, ai::sat_add(usage.input, usage.output));
}

}  // namespace

void background_subagent_step(App& app, std::string_view id, const core::TurnEvent& event,
                              platform::MonoTime now) {
  if (event.kind == SubagentRowsKind::StepEnd) count_step_tokens(app, id, event.usage);
  core::TurnEvent nested;
  nested.kind = SubagentRowsKind::Nested;
  nested.id = std::string(id);
  nested.inner = std::make_shared<const core::TurnEvent>(event);
  follow_subagent_event(app, nested, now);
}

void end_turn_subagents(App& app, platform::MonoTime now) {
  for (auto& s : app.session.status_facts.subagents.entries)
    if (s.state < 2 && !s.background) end_entry(s, 4, now);
}

void end_background_subagent(App& app, std::string_view id, std::uint8_t state,
                             std::string_view text, platform::MonoTime now) {
  SubagentEntry* s = find_live(app.session.status_facts.subagents, id);
  if (s == nullptr) return;
  mark_subagent_ended(*s, state != 2, text, now);
  // The crew words the end itself: a stop it reports is a stop, whatever the text says.
  if (state == 4) s->state = 4;
  count_finished_item(app, id);
  refresh_subagent_window(app, id, now);
}

std::optional<LiveSubagent> next_live_subagent(const SubagentList& list, std::size_t& pos,
                                               std::size_t& number, std::size_t skip) {
  while (pos < list.entries.size()) {
    const SubagentEntry& s = list.entries[pos++];
    if (s.state >= 2) continue;
    ++number;
    if (skip > 0) {
      --skip;
      continue;
    }
    return LiveSubagent{&s, number};
  }
  return std::nullopt;
}

std::string_view subagent_last_line(const SubagentEntry& entry) {
  std::string_view text = entry.last;
  while (!text.empty()) {
    const std::size_t nl = text.rfind('\n');
    const std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
    if (!platform::trim_unicode_space(line).empty()) return platform::trim_unicode_space(line);
    if (nl == std::string_view::npos) break;
    text = text.substr(0, nl);
  }
  return {};
}

void subagent_row(const SubagentEntry& entry, const SubagentRowContext& ctx,
                  std::string_view row_style, std::string_view status, std::string_view last,
                  std::string& row) {
  const std::size_t w = ctx.width;
  const bool narrow = w < 40;
  std::chrono::nanoseconds elapsed{0};
  if (entry.state >= 2 && entry.ran) {
    elapsed = *entry.ran;
  } else if (entry.started && ctx.now > *entry.started) {
    elapsed = ctx.now - *entry.started;
  }
  const auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  std::size_t room = w;
  if (narrow ? w > 14 : w > 16) {
    static constexpr std::array<std::size_t, 8> kPlaces{0, 1, 2, 3, 3, 2, 1, 0};
    const std::size_t place = kPlaces[(ms / 125) % 8];
    const std::size_t cells = narrow ? 2 : 4;
    const std::size_t filled = narrow ? place / 2 : place;
    const std::string_view own = entry.type == "advisor" ? ctx.advisor : ctx.prompt;
    for (std::size_t i = 0; i < cells; ++i) {
      if (i == filled) {
        row += ctx.bold;
        row += own;
        row += "▰";
        row += ctx.reset;
        row += row_style;
      } else {
        row += "▱";
      }
    }
    row += ' ';
    room -= narrow ? 3 : 5;
  }
  std::string safe;
  push_shown_text(entry.type, safe);
  if (entry.type == "advisor") {
    if (ms % 1000 < 500) row += ctx.bold;
    row += ctx.advisor;
    std::string mark = "◇ ";
    mark += safe;
    room -= push_fitted(mark, room, row);
    row += ctx.reset;
    row += row_style;
  } else {
    std::string mark = "▶ ";
    mark += safe;
    room -= push_fitted(mark, room, row);
  }
  if (room >= 3) {
    row += " · ";
    room -= 3;
    safe.clear();
    push_shown_text(entry.description, safe);
    room -= push_fitted(safe, room > 8 ? room - 8 : 0, row);
  }
  if (room < 8) return;
  row += " · ";
  room -= 3;
  std::string clock;
  push_decimal(ms / 1000, clock);
  clock += 's';
  room -= push_fitted(clock, room, row);
  // What it spent so far, when it fits whole: a let-go subagent's progress shows here.
  if (entry.usage.input + entry.usage.output != 0) {
    std::string usage = " \xC2\xB7 ";
    subagent_usage_text(entry, usage, ctx.now);
    if (styled_width(usage) <= room) {
      row += usage;
      room -= styled_width(usage);
    }
  }
  if (!status.empty() && styled_width(status) + 3 <= room) {
    row += " · ";
    row += status;
    room -= styled_width(status) + 3;
  }
  if (!last.empty() && room > 4) {
    row += " ‹ ";
    room -= 3;
    safe.clear();
    push_shown_text(last, safe);
    push_fitted(safe, room, row);
  }
}

void push_subagent_rows(const App& app, FrameRows& rows) {
  const SubagentList& list = app.session.status_facts.subagents;
  if (list.entries.empty() || !app.screen.clock) return;
  const Theme& t = app.screen.theme;
  SubagentRowContext ctx;
  ctx.now = *app.screen.clock;
  ctx.dim = t.style(StyleSlot::dim);
  ctx.prompt = t.style(StyleSlot::prompt);
  ctx.advisor = t.style(StyleSlot::advisor);
  ctx.bold = t.colours() ? std::string_view("\x1b[1m") : std::string_view();
  ctx.reset = t.reset;
  ctx.width = app.screen.content_width;
  std::size_t pos = 0, number = 0, shown = 0;
  while (shown < kMostRows) {
    const auto live = next_live_subagent(list, pos, number);
    if (!live) break;
    std::string& row = next_frame_row(rows);
    const bool picked = app.furniture.picked_subagent == live->entry->id;
    if (picked) row += "\x1b[7m";
    row += ctx.dim;
    subagent_row(*live->entry, ctx, ctx.dim, live->entry->status, subagent_last_line(*live->entry),
                 row);
    row += ctx.reset;
    if (picked) row += "\x1b[27m";
    ++shown;
  }
}

bool pick_first_running_subagent(App& app) {
  std::size_t pos = 0, number = 0;
  const auto live = next_live_subagent(app.session.status_facts.subagents, pos, number);
  if (!live) return false;
  app.furniture.picked_subagent = live->entry->id;
  return true;
}

}  // namespace vx::tui
