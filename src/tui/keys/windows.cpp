// The choice prompt, the jobs window, the sidebar's focus and Ctrl+N.
#include "tui/keys/windows.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/lang/lang.h"
#include "platform/files.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tools/shell/jobs.h"
#include "tui/accounts/app_link.h"
#include "tui/agents/subagent_rows.h"
#include "tui/agents/subagent_window.h"
#include "tui/app/screen.h"
#include "tui/books/window.h"
#include "tui/commands/calls.h"
#include "tui/commands/session_commands.h"
#include "tui/git/keys.h"
#include "tui/git/link.h"
#include "tui/input/calls.h"
#include "tui/input/editor.h"
#include "tui/keys/key_table.h"
#include "tui/keys/sidebar_switch.h"
#include "tui/main/sidebar.h"
#include "tui/main/status.h"
#include "tui/memory/window.h"
#include "tui/schedule/schedule.h"
#include "tui/services/checker_rules.h"
#include "tui/ship/calls.h"
#include "tui/term/opener.h"
#include "tui/text/job_follow.h"
#include "tui/text/pager.h"
#include "tui/text/window.h"
#include "tui/todo/window.h"
#include "tui/transcript/rows.h"
#include "tui/workflow/plan_sheet.h"
#include "tui/workflow/window.h"

namespace vx::tui {

namespace {

constexpr std::size_t kSidebarFocusColumns = 120;
constexpr std::string_view kClaudeUsagePage = "https://claude.ai/settings/usage";

bool windows_plain(KeyEvent key) {
  return key.mods == 0;
}

bool windows_is_char(KeyEvent key, char32_t c, std::uint8_t mods = 0) {
  return key.kind() == KeyKind::Char && key.mods == mods && key.ch() == c;
}

// ---- The choice prompt ----

CommandOutcome confirm_action(App& app, const ConfirmPrompt& prompt) {
  if (prompt.restart) {
    app.furniture.restart_asked = true;
    return OutQuit{};
  }
  reset_conversation_state(app);
  return start_afresh(app);
}

// ---- The jobs window ----

// Newest first, as the sidebar lists them: a click there names a row by this order.
std::vector<std::uint32_t> job_rows(const App& app) {
  if (!app.jobs.table) return {};
  std::vector<std::uint32_t> ids = tools::job_ids(*app.jobs.table);
  std::reverse(ids.begin(), ids.end());
  return ids;
}

void keep_job_selection(App& app, std::size_t count) {
  JobsWindow& w = app.jobs.window;
  const std::size_t page = std::max<std::size_t>(w.page, 1);
  w.selected = count == 0 ? 0 : std::min(w.selected, count - 1);
  const std::size_t most = count > page ? count - page : 0;
  w.first = std::min({w.first, most, w.selected});
  if (w.selected >= w.first + page) w.first = w.selected + 1 - page;
}

// "k" and Delete: a running job is stopped, an ended one taken off the list;
// its output, when it shows, goes with it.
KeyOutcome stop_or_remove_job(App& app, std::uint32_t id, platform::MonoTime now) {
  if (!app.jobs.table) return std::nullopt;
  const std::vector<std::uint32_t> rows = job_rows(app);
  if (std::find(rows.begin(), rows.end(), id) == rows.end()) {
    show_flash(app, "the job has ended already", now);
    return OutDone{};
  }
  if (tools::job_is_running(*app.jobs.table, id)) {
    tools::spawn_job_worker(app.jobs.table, id);
    show_flash(app, "stopping the job", now);
    return OutDone{};
  }
  if (!tools::remove_ended_job(*app.jobs.table, id)) {
    show_flash(app, "the job has ended already", now);
    return OutDone{};
  }
  keep_job_selection(app, job_rows(app).size());
  if (app.text.job && app.text.job->id == id) {
    const bool from_window = app.text.job->from_window;
    app.text.pager.open = false;
    app.text.job.reset();
    if (from_window) open_jobs_window(app);
  }
  show_flash(app, "the job is removed", now);
  return OutDone{};
}

// The job whose output the Pager follows stays however long ago it ended.
std::optional<std::uint32_t> job_shown(const App& app) {
  if (!app.text.pager.open || app.text.pager.kind != kPagerJob || !app.text.job)
    return std::nullopt;
  return app.text.job->id;
}

// The ended jobs the model has heard of, each with when it may go; none
// with `jobs_keep` off.
std::vector<std::pair<std::uint32_t, platform::MonoTime>> leaving_jobs(const App& app) {
  std::vector<std::pair<std::uint32_t, platform::MonoTime>> out;
  const std::uint32_t keep = app.settings.session.jobs_keep.value_or(kJobsKeepSeconds);
  if (!app.jobs.table || keep == 0) return out;
  const std::optional<std::uint32_t> shown = job_shown(app);
  std::lock_guard lock(app.jobs.table->mu);
  for (const tools::Job& job : app.jobs.table->jobs)
    if (job.ended && job.end_seen && job.id != shown)
      out.emplace_back(job.id, *job.end_seen + std::chrono::seconds(keep));
  return out;
}

bool is_move(KeyEvent key) {
  switch (key.kind()) {
    case KeyKind::Up:
    case KeyKind::Down:
    case KeyKind::Home:
    case KeyKind::End:
    case KeyKind::PageUp:
    case KeyKind::PageDown:
    case KeyKind::WheelBack:
    case KeyKind::WheelForward:
      return true;
    default:
      return false;
  }
}

void move_job_selection(App& app, KeyEvent key, std::size_t count) {
  JobsWindow& w = app.jobs.window;
  const std::size_t page = std::max<std::size_t>(w.page, 1);
  const std::size_t last = count == 0 ? 0 : count - 1;
  switch (key.kind()) {
    case KeyKind::Up:
      w.selected = w.selected > 0 ? w.selected - 1 : 0;
      break;
    case KeyKind::Down:
      w.selected = std::min(w.selected + 1, last);
      break;
    case KeyKind::Home:
      w.selected = 0;
      break;
    case KeyKind::End:
      w.selected = last;
      break;
    case KeyKind::PageUp:
      w.selected = w.selected > page ? w.selected - page : 0;
      break;
    case KeyKind::PageDown:
      w.selected = std::min(w.selected + page, last);
      break;
    case KeyKind::WheelBack:
      w.selected = w.selected > 3 ? w.selected - 3 : 0;
      break;
    case KeyKind::WheelForward:
      w.selected = std::min(w.selected + 3, last);
      break;
    default:
      break;
  }
  keep_job_selection(app, count);
}

KeyOutcome jobs_window_key(App& app, KeyEvent key, platform::MonoTime now) {
  const std::vector<std::uint32_t> rows = job_rows(app);
  JobsWindow& w = app.jobs.window;
  if (key.kind() == KeyKind::Esc && windows_plain(key)) {
    w.open = false;
    return OutDone{};
  }
  if (key.kind() == KeyKind::Function && key.number() == 1 && windows_plain(key)) {
    open_key_table(app);
    return OutDone{};
  }
  if (w.selected < rows.size() && windows_plain(key)) {
    const std::uint32_t id = rows[w.selected];
    if (windows_is_char(key, 'k') || key.kind() == KeyKind::Delete) {
      if (KeyOutcome out = stop_or_remove_job(app, id, now)) return out;
      return OutDone{};
    }
    if (key.kind() == KeyKind::Enter) {
      w.open = false;
      open_job_output(app, id, true);
      return OutDone{};
    }
  }
  if (is_move(key)) move_job_selection(app, key, rows.size());
  return OutDone{};
}

// ---- The sidebar's focus ----

// The screen rows of the sidebar that carry an action, top to bottom.
std::vector<const SidebarRowTag*> actionable_rows(const App& app) {
  std::vector<const SidebarRowTag*> out;
  for (const SidebarRowTag& t : app.furniture.sidebar.rows.tags) {
    if (t.row < app.furniture.sidebar.rows.count) out.push_back(&t);
  }
  return out;
}

bool sidebar_can_focus(const App& app) {
  return sidebar_on_screen(app) && app.screen.columns >= kSidebarFocusColumns &&
         !actionable_rows(app).empty();
}

void drop_focus(App& app) {
  app.furniture.sidebar_focus = false;
  app.furniture.sidebar.focused.reset();
}

KeyOutcome focused_sidebar_key(App& app, KeyEvent key, platform::MonoTime now) {
  if (!app.furniture.sidebar_focus) return std::nullopt;
  const auto rows = actionable_rows(app);
  if (!sidebar_can_focus(app) || !windows_plain(key)) {
    drop_focus(app);
    return std::nullopt;
  }
  std::size_t at = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (app.furniture.sidebar.focused && rows[i]->row == *app.furniture.sidebar.focused) at = i;
  }
  switch (key.kind()) {
    case KeyKind::Up:
      at = at > 0 ? at - 1 : 0;
      break;
    case KeyKind::Down:
      at = std::min(at + 1, rows.size() - 1);
      break;
    case KeyKind::Home:
    case KeyKind::PageUp:
      at = 0;
      break;
    case KeyKind::End:
    case KeyKind::PageDown:
      at = rows.size() - 1;
      break;
    case KeyKind::Enter:
    case KeyKind::Right: {
      const SidebarRowTag tag = *rows[at];
      drop_focus(app);
      return run_numbered_action(app, tag.kind, tag.value, now);
    }
    case KeyKind::Esc:
    case KeyKind::Left:
      drop_focus(app);
      return OutDone{};
    case KeyKind::Function:
      drop_focus(app);
      if (key.number() == 6) return OutDone{};
      return std::nullopt;
    default:
      drop_focus(app);
      return std::nullopt;
  }
  app.furniture.sidebar.focused = rows[at]->row;
  return OutDone{};
}

// ---- Drawing ----

void push_confirm_prompt(App& app, std::vector<std::string>& rows) {
  const ConfirmPrompt& c = *app.prompts.confirm;
  const std::size_t width = std::max<std::size_t>(app.screen.content_width, 1);
  FrameRows f;
  const std::string title = c.restart ? "/restart · what this session carries over"
                                      : "/new · what this conversation leaves behind";
  frame_top_border(app.screen.theme, f, width, core::translate(title), "");
  for (const std::string& line : c.lines)
    frame_text_row(line, StyleSlot::text, app.screen.theme, width, f);
  const std::string go(core::translate(c.action));
  std::string choice = c.on_confirm ? "▸ " + go + "   " + std::string(core::translate("stay"))
                                    : "  " + go + " ▸ " + std::string(core::translate("stay"));
  frame_text_row(choice, StyleSlot::prompt, app.screen.theme, width, f);
  std::string hint;
  if (c.restart) {
    hint = "Enter — restart · s — stop the jobs first · Esc — stay";
  } else if (c.offer_stop) {
    hint = "Enter — start afresh · s — stop the jobs and the subagents first · Esc — stay";
  } else {
    hint = "Enter — start afresh · Esc — stay";
  }
  frame_dim_text_row(width, core::translate(hint), app.screen.theme, f);
  frame_bottom_border(app.screen.theme, width, "└", "┘", f);
  for (std::size_t i = 0; i < f.index; ++i) rows.push_back(std::move(f.rows[i]));
}

void push_jobs_window(App& app, std::vector<std::string>& rows) {
  JobsWindow& w = app.jobs.window;
  const std::size_t width = std::max<std::size_t>(app.screen.content_width, 1);
  const std::vector<std::uint32_t> ids = job_rows(app);
  const std::size_t room = app.screen.rows > 8 ? app.screen.rows - 8u : 1;
  w.page =
      std::max<std::size_t>(std::min<std::size_t>(std::max<std::size_t>(ids.size(), 1), room), 1);
  keep_job_selection(app, ids.size());
  FrameRows f;
  frame_top_border(app.screen.theme, f, width, core::translate("jobs"), "");
  if (ids.empty()) {
    frame_text_row(core::translate("no background jobs"), StyleSlot::dim, app.screen.theme, width,
                   f);
  }
  for (std::size_t i = w.first; i < ids.size() && i < w.first + w.page; ++i) {
    auto job = tools::job_snapshot(*app.jobs.table, ids[i]);
    if (!job) continue;
    std::string text = i == w.selected ? "▸ " : "  ";
    text += std::string(core::translate("job ")) + std::to_string(job->id) + " · ";
    if (const std::string ended = job_end_word(*job); !ended.empty()) {
      text += ended;
    } else {
      push_job_age(app.screen.clock, job->started, text);
    }
    text += " · ";
    text += platform::terminal_safe_text(job->command).view();
    frame_text_row(text, i == w.selected ? StyleSlot::prompt : StyleSlot::text, app.screen.theme,
                   width, f);
  }
  frame_dim_text_row(width, core::translate("↑↓ choose · Enter the output · k stop · Esc close"),
                     app.screen.theme, f);
  frame_bottom_border(app.screen.theme, width, "└", "┘", f);
  for (std::size_t i = 0; i < f.index; ++i) rows.push_back(std::move(f.rows[i]));
}

// A key of the git window, and what it asks of the rest of the screen.
CommandOutcome git_window_key(App& app, KeyEvent key, platform::MonoTime now) {
  GitKeyOutcome out = git_window_keys(*app.git, key);
  if (out.ship_answer) {
    ship_confirmation_answered(app, out.ship_answer->first, std::move(out.ship_answer->second),
                               now);
  }
  if (out.run) check_then_run_git_action(app, std::move(*out.run), false);
  if (out.text) show_text_in_pager(app.text.pager, out.text->first, out.text->second);
  if (out.composer_opened) {
    set_input_text(app, {});
    command_menu(app);
  }
  if (out.model_note)
    hand_git_note_to_model(app, out.model_note->first, out.model_note->second, now);
  if (out.flash) show_flash(app, *out.flash, now);
  if (out.key_table) open_key_table(app);
  return OutDone{};
}

// A changed file of the sidebar: its hunks in the text window, or, when git
// gave none (a binary file, or past the cut of a huge diff), the transcript
// searched for its path.
// A row of the sidebar's Running section, in its order: the running
// subagents, then the side questions waiting for their answers. A subagent's
// row opens its window; a question's row, the transcript searched for it.
CommandOutcome open_running_entry(App& app, std::uint16_t index, platform::MonoTime now) {
  const SubagentList& list = app.session.status_facts.subagents;
  std::size_t pos = 0, number = 0;
  if (next_live_subagent(list, pos, number, index)) {
    // `pos` is past the entry: its number in the session's whole list.
    subagent_window_text(app, pos + list.dropped, now);
    return OutDone{};
  }
  std::size_t left = index - number;
  for (const SideEntry& q : app.side.entries) {
    if (q.state > 2) continue;
    if (left-- > 0) continue;
    open_transcript_pager(app.text, app.screen);
    std::string line;
    platform::single_line_prefix(line, platform::trim_unicode_space(q.question), 200);
    app.text.pager.query = platform::terminal_safe_text(line).str();
    if (!app.text.pager.query.empty()) pager_set_hint(app.text.pager);
    return OutDone{};
  }
  return OutUnchanged{};
}

CommandOutcome open_changed_file(App& app, std::uint16_t index) {
  const auto& checkout = app.session.status_facts.checkout;
  if (!checkout || index >= checkout->changed.size()) return OutUnchanged{};
  const core::git::ChangedFile& f = checkout->changed[index];
  const std::string path = platform::terminal_safe_text(f.path).str();
  Pager& p = app.text.pager;
  if (f.changes.empty()) {
    open_transcript_pager(app.text, app.screen);
    p.query = path;
    pager_set_hint(p);
    return OutDone{};
  }
  open_pager(p, kPagerChanges, fmt::format("{} · +{} −{}", path, f.added, f.removed), {});
  const std::size_t n = f.changes.size();
  for (std::size_t i = 0; i < n; ++i) {
    pager_push_lines(p, fmt::format("change {} of {}", i + 1, n), StyleSlot::text, {}, {});
    for (const std::string& line : f.changes[i]) {
      std::string_view text = line;
      StyleSlot style = StyleSlot::text;
      if (text.starts_with(' ')) {
        text.remove_prefix(1);
      } else if (text.starts_with('+') || text.starts_with('-')) {
        style = text.front() == '+' ? StyleSlot::added : StyleSlot::removed;
        text.remove_prefix(1);
      }
      PagerLine& l = p.lines.emplace_back();
      platform::push_terminal_safe(text, l.text);
      l.style = style;
    }
  }
  p.rows_width = 0;
  app.text.top_line.reset();
  screen_forget(app.screen);
  return OutDone{};
}

}  // namespace

std::optional<platform::MonoTime> job_expiry_due(const App& app) {
  std::optional<platform::MonoTime> due;
  for (const auto& [id, at] : leaving_jobs(app))
    if (!due || at < *due) due = at;
  return due;
}

bool expire_ended_jobs(App& app, platform::MonoTime now) {
  bool removed = false;
  for (const auto& [id, at] : leaving_jobs(app))
    if (at <= now && tools::remove_ended_job(*app.jobs.table, id)) removed = true;
  if (removed) keep_job_selection(app, job_rows(app).size());
  return removed;
}

KeyOutcome confirm_prompt_keys(App& app, KeyEvent key) {
  if (!app.prompts.confirm) return std::nullopt;
  ConfirmPrompt prompt = std::move(*app.prompts.confirm);
  app.prompts.confirm.reset();
  if (windows_is_char(key, 's') && prompt.offer_stop) {
    if (app.jobs.table) {
      if (prompt.restart) {
        tools::stop_all_jobs(*app.jobs.table);
      } else {
        // Marked stopped before the conversation is left, so none of them goes with it.
        tools::stop_running_jobs_apart(app.jobs.table);
      }
    }
    // "s" stops the subagents at work too, as the prompt's key row says.
    const auto& entries = app.session.status_facts.subagents.entries;
    if (std::any_of(entries.begin(), entries.end(),
                    [](const SubagentEntry& e) { return e.state < 2; }))
      (void)agents_command(app, "stop");
    return confirm_action(app, prompt);
  }
  const bool y = key.kind() == KeyKind::Char && (key.mods & ~kShift) == 0 &&
                 (key.ch() == 'y' || key.ch() == 'Y');
  if (key == prompt.key || y ||
      (key.kind() == KeyKind::Enter && windows_plain(key) && prompt.on_confirm)) {
    return confirm_action(app, prompt);
  }
  const KeyKind k = key.kind();
  if ((k == KeyKind::Tab || k == KeyKind::Left || k == KeyKind::Right) && windows_plain(key)) {
    prompt.on_confirm = !prompt.on_confirm;
    app.prompts.confirm = std::move(prompt);
  }
  return OutDone{};
}

KeyOutcome job_output_keys(App& app, KeyEvent key, platform::MonoTime now) {
  if (!app.text.job || !app.text.pager.open) {
    app.text.job.reset();
    return std::nullopt;
  }
  if (app.text.pager.finding || !windows_plain(key)) return std::nullopt;
  const PagerJob job = *app.text.job;
  if (windows_is_char(key, 'k') || key.kind() == KeyKind::Delete) {
    if (KeyOutcome out = stop_or_remove_job(app, job.id, now)) return out;
  }
  if (key.kind() == KeyKind::Esc) {
    app.text.pager.open = false;
    app.text.job.reset();
    if (job.from_window) open_jobs_window(app);
    return OutDone{};
  }
  return std::nullopt;
}

KeyOutcome window_keys(App& app, KeyEvent key, platform::MonoTime now) {
  if (KeyOutcome out = confirm_prompt_keys(app, key)) return out;
  if (app.furniture.palette.open) return std::nullopt;
  if (KeyOutcome out = git_composer_keys(app, key, now)) return out;
  if (git_window_open(app.git)) return git_window_key(app, key, now);
  if (app.memory.window.open) {
    MemoryKeyOutcome out = memory_window_keys(app.memory, key);
    for (const std::string& line : out.flashes) show_flash(app, line, now);
    if (out.whole) open_pager(app.text.pager, kPagerMemory, out.whole->first, out.whole->second);
    if (out.key_table) open_key_table(app);
    return OutDone{};
  }
  if (books_window_open(app.books)) {
    // F1 in the window: its own keys, one line.
    if (books_window_keys(*app.books, key))
      open_pager(app.text.pager, kPagerKeys, "keys",
                 core::translate("↑↓ choose · →← open/fold · Space on/off · Enter apply · s shelf "
                                 "· r read again · Esc close"));
    return OutDone{};
  }
  if (app.jobs.window.open) return jobs_window_key(app, key, now);
  if (app.todo.window.open) return todo_window_key(app, key, now);
  if (app.schedules.view.open) {
    const ScheduleKey asked = schedule_window_key(app.schedules, key);
    return schedule_window_text(app, asked.action, asked.id, false, now);
  }
  if (app.workflows.plan.open) return workflow_wizard_keys(app, key);
  if (app.workflows.runs.window.open) return runs_window_key(app, key, now);
  return focused_sidebar_key(app, key, now);
}

KeyOutcome picked_subagent_keys(App& app, KeyEvent key, platform::MonoTime now) {
  std::optional<std::string>& picked = app.furniture.picked_subagent;
  if (!picked) return std::nullopt;
  // The running ones under the input, each with its number over the session's whole list.
  const SubagentList& list = app.session.status_facts.subagents;
  std::vector<std::pair<const std::string*, std::uint64_t>> running;
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    const SubagentEntry& e = list.entries[i];
    if (e.state >= 2) continue;
    if (e.id == *picked) at = running.size();
    running.emplace_back(&e.id, i + 1 + list.dropped);
  }
  if (!at || key.mods != 0) {
    picked.reset();
    return std::nullopt;
  }
  switch (key.kind()) {
    case KeyKind::Up:
      if (*at == 0) {
        picked.reset();
      } else {
        picked = *running[*at - 1].first;
      }
      return OutDone{};
    case KeyKind::Down:
      picked = *running[std::min(*at + 1, running.size() - 1)].first;
      return OutDone{};
    case KeyKind::Enter:
    case KeyKind::Right:
      subagent_window_text(app, running[*at].second, now);
      return OutDone{};
    case KeyKind::Delete:
      return agents_command(app, "stop " + std::to_string(running[*at].second));
    case KeyKind::Esc:
    case KeyKind::Left:
      picked.reset();
      return OutDone{};
    default:
      picked.reset();
      return std::nullopt;
  }
}

KeyOutcome sidebar_click(App& app, std::size_t screen_row, platform::MonoTime now) {
  // The tags count rows from the top of the layout, the screen from the top of the scroll.
  const std::size_t row = screen_row + app.furniture.sidebar.scroll;
  for (const SidebarRowTag* tag : actionable_rows(app)) {
    if (tag->row != row) continue;
    const SidebarRowTag chosen = *tag;
    drop_focus(app);
    return run_numbered_action(app, chosen.kind, chosen.value, now);
  }
  return std::nullopt;
}

void focus_sidebar(App& app) {
  if (!sidebar_can_focus(app)) {
    push_notice(app,
                core::translate("the sidebar is not on the screen — F4 shows it (a full screen of "
                                "120 columns and more)"),
                StyleSlot::text);
    return;
  }
  app.furniture.sidebar_focus = true;
  app.furniture.sidebar.focused = actionable_rows(app).front()->row;
}

KeyOutcome offered_rule_keys(App& app, KeyEvent key) {
  OfferedRule& offered = app.prompts.offered_rule;
  if (!windows_is_char(key, 'n', kCtrl) || offered.rule.empty()) return std::nullopt;
  const std::string rule = std::move(offered.rule);
  offered = {};
  return allow_rule(app, rule);
}

void offer_rule(App& app, std::string rule) {
  app.prompts.offered_rule = {std::move(rule)};
}

CommandOutcome jobs_command(App& app, std::string_view args) {
  if (!args.empty()) {
    push_notice(app,
                core::translate("`/jobs` — the background jobs: ↑↓, Enter — the output, k — stop"),
                StyleSlot::text);
    return OutDone{};
  }
  if (!app.jobs.table) {
    push_notice(app, core::translate("this session keeps no background jobs"), StyleSlot::text);
    return OutDone{};
  }
  open_jobs_window(app);
  return OutDone{};
}

void close_pager_and_list_view(App& app) {
  app.text.pager.open = false;
  app.text.job.reset();
  app.furniture.palette.open = false;
}

void close_work_windows(App& app) {
  close_pager_and_list_view(app);
  app.jobs.window.open = false;
  app.todo.window.open = false;
  app.schedules.view.open = false;
  app.workflows.runs.window.open = false;
  app.memory.window.open = false;
  app.memory.window.form.reset();
  close_git_window(app);
  if (app.books) app.books->open = false;
}

void open_jobs_window(App& app) {
  // One window at a time: the jobs window takes the place of any other.
  close_work_windows(app);
  app.jobs.window.open = true;
  keep_job_selection(app, job_rows(app).size());
}

void open_job_output(App& app, std::uint32_t id, bool from_window) {
  std::string title = "job " + std::to_string(id);
  if (app.jobs.table) {
    if (auto job = tools::job_snapshot(*app.jobs.table, id)) {
      title += " · ";
      title += platform::terminal_safe_text(job->command).view();
    }
  }
  open_pager(app.text.pager, kPagerJob, title, {});
  app.text.pager.lines.clear();
  app.text.pager.scroll_to_end = true;
  app.text.job.emplace();
  app.text.job->id = id;
  app.text.job->from_window = from_window;
  // The kept output at once, then what the job writes while it shows.
  (void)follow_job_output(app.text, app.jobs.table.get(), std::chrono::steady_clock::now());
  // The note gives way to the first output.
  if (app.text.pager.lines.empty() && app.text.job)
    pager_push_lines(app.text.pager, core::translate("no output yet"), StyleSlot::dim, {}, {});
}

namespace {

// The sidebar's pull-request row: the git window on the branch's pull
// request, read afresh, or why the repository cannot say. The view, not the
// browser: the view holds the page on "o", and the checks, the threads and
// the actions the page's address alone would leave out of reach.
CommandOutcome pull_request_row(App& app) {
  std::string_view refusal;
  if (!app.session.status_facts.git_in_status)
    refusal = "git = \"off\" in settings.toml: the repository is not looked at";
  else if (!app.git)
    refusal = repository_refusal(app);
  else if (app.settings.session.github == core::GithubMode::Off)
    refusal = "github = \"off\" in settings.toml: GitHub is not asked";
  if (!refusal.empty()) {
    push_notice(app, core::translate(refusal), StyleSlot::text);
    return OutDone{};
  }
  return open_pull_request_window(app);
}

}  // namespace

CommandOutcome run_numbered_action(App& app, std::uint16_t action, std::uint16_t argument,
                                   platform::MonoTime now) {
  auto command = [&](std::string_view line) -> CommandOutcome {
    if (KeyOutcome out = run_slash_command(app, line, now)) return std::move(*out);
    return OutUnchanged{};
  };
  // Enter or a click on a section's heading folds it to that row, or opens it again.
  auto fold = [&](std::uint8_t section) -> CommandOutcome {
    app.furniture.sidebar_folds ^= section;
    return OutDone{};
  };
  switch (action) {
    case 0:
      open_accounts_window(app, WindowSection::Models);
      return OutDone{};
    case 1:
      return command("/goal");
    case 2:
      return command("/goal log");
    case 3:
      return command("/todo");
    case 4:
      if (!app.todo.list) return command("/todo");
      open_todo_window(app, argument);
      return OutDone{};
    case 5:
      return fold(kSidebarFoldRunning);
    case 19:
      return fold(kSidebarFoldFiles);
    case 23:
      return fold(kSidebarFoldPeers);
    case 6:
      return open_running_entry(app, argument, now);
    case 7:
      open_jobs_window(app);
      return OutDone{};
    case 8: {
      const std::vector<std::uint32_t> ids = job_rows(app);
      if (argument >= ids.size()) return OutUnchanged{};
      close_work_windows(app);
      open_job_output(app, ids[argument], false);
      return OutDone{};
    }
    case 9:
      return command("/schedule");
    case 10: {
      const std::string id = waiting_schedule_id(app.schedules, argument);
      if (id.empty()) return command("/schedule");
      open_schedule_window(app.schedules, id);
      return OutDone{};
    }
    case 11:
    case 12:
      return command("/workflow");
    case 13:
      return command("/context");
    case 14:
      return command("/index");
    case 15:
      return command("/memory");
    case 16:
    case 17:
      return command("/usage");
    case 21:
      return command("/mcp");
    case 22:
      return command("/peers");
    case 18:
      if (app.session.provider == "anthropic" || app.session.provider == "claude-code") {
        open_in_browser(std::string(kClaudeUsagePage));
        return OutUnchanged{};
      }
      return command("/usage reset");
    case 20:
      return open_changed_file(app, argument);
    case 24:
      return command("/git");
    case 25:
      return pull_request_row(app);
    case 26:
      return toggle_sidebar(app, false, now);
    default:
      return OutUnchanged{};
  }
}

bool push_small_window(App& app, std::vector<std::string>& rows) {
  if (app.prompts.confirm) {
    push_confirm_prompt(app, rows);
    return true;
  }
  if (app.jobs.window.open) {
    push_jobs_window(app, rows);
    return true;
  }
  if (push_schedule_window(app.schedules, app.screen, rows)) return true;
  if (push_plan_sheet(app, rows)) return true;
  if (push_runs_window(app, rows)) return true;
  return push_todo_window(app.todo, app.screen, rows);
}

void mark_focused_sidebar_row(const App& app, std::vector<std::string>& rows) {
  if (!app.furniture.sidebar_focus || !app.furniture.sidebar.focused ||
      *app.furniture.sidebar.focused >= rows.size())
    return;
  std::string& row = rows[*app.furniture.sidebar.focused];
  row.insert(0, "\x1b[7m");
  row += "\x1b[27m";
}

}  // namespace vx::tui
