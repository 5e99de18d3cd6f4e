// The status line and its segments.
#include "tui/main/status.h"

#include <algorithm>
#include <cmath>

#include "ai/capability.h"
#include "core/agent_session.h"
#include "core/catalog/context_window.h"
#include "core/catalog/catalog.h"
#include "core/crew/crew.h"
#include "core/permit/mode.h"
#include "core/permit/state.h"
#include "core/settings/record.h"
#include "core/todo/service.h"
#include "core/turn/request/token_ceiling.h"
#include "core/zarbo.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tui/app/state.h"
#include "tui/input/double_esc.h"
#include "tui/main/status_facts.h"
#include "tui/term/fold.h"
#include "tui/term/fullscreen.h"
#include "tui/term/title.h"
#include "tui/commands/calls.h"
#include "tui/services/calls.h"
#include "tui/services/peer_gate.h"
#include "tui/todo/view.h"

namespace vx::tui {

namespace {

void push_translated(SegmentWriter& w, std::string_view english) {
  push_segment(w, translate_ui(english));
}

bool input_blank(const App& app) {
  return platform::trim_unicode_space(app.line.input).empty();
}

void permission_segment(const App& app, SegmentWriter& w) {
  if (!app.session.permission_mode || !open_segment(w)) return;
  push_translated(w, "permissions ");
  const std::uint8_t byte = app.session.permission_mode->byte();
  const bool ask =
      ((byte >> 2) & 0x3) == 2 ||
      (byte & core::permit::kModeMask) == static_cast<std::uint8_t>(core::PermissionMode::Ask);
  if (ask) {
    push_segment(w, "ask");
  } else if (byte & 0x2) {
    const Theme& t = app.screen.theme;
    if (t.colours() && !w.full) {
      *w.row += "\x1b[1m\x1b[7m";
      *w.row += t.style(StyleSlot::error);
    }
    push_segment(w, " YOLO ");
    if (t.colours() && !w.full) {
      *w.row += t.reset;
      *w.row += t.style(StyleSlot::status);
    }
  } else {
    push_segment(w, "auto");
  }
}

// Tokens a second, rounded half away from zero.
void push_tps(SegmentWriter& w, double tps, bool estimated) {
  if (estimated) push_segment(w, "~");
  push_segment_decimal(w, static_cast<std::uint64_t>(std::llround(tps)));
  push_translated(w, " tps");
}

void speed_segment(const App& app, SegmentWriter& w) {
  const StreamPace& p = app.session.status_facts.pace;
  if (const double live = live_tps(p); live > 0) {
    if (open_segment(w)) push_tps(w, live, true);
    return;
  }
  if (p.last_kind == SpeedKind::None || !open_segment(w)) return;
  push_tps(w, p.last_tps, p.last_kind == SpeedKind::Estimated);
}

void ttft_segment(const App& app, SegmentWriter& w) {
  const StreamPace& p = app.session.status_facts.pace;
  if (!p.last_ttft || !open_segment(w)) return;
  push_translated(w, "ttft ");
  push_segment_duration(w, *p.last_ttft);
  const auto mean = mean_ttft(p);
  if (p.ttft_count < 2 || !mean) return;
  const auto larger = std::max(*mean, *p.last_ttft);
  const auto diff = *mean > *p.last_ttft ? *mean - *p.last_ttft : *p.last_ttft - *mean;
  if (diff * 10 <= larger) return;
  push_translated(w, " (avg ");
  push_segment_duration(w, *mean);
  push_segment(w, ")");
}

void letters_segment(const App& app, SegmentWriter& w) {
  const LetterCounts& l = app.session.status_facts.letters;
  const std::uint64_t sum = std::uint64_t{l.waiting} + l.taken + l.held;
  if (sum == 0 || !open_segment(w)) return;
  push_segment(w, "⊠ ");
  push_segment_decimal(w, sum);
  if (l.held > 0) {
    push_translated(w, " held");
  } else if (l.turns_in_row != 0 && l.turns_ceiling && l.turns_in_row >= *l.turns_ceiling) {
    push_translated(w, " · peer turns ran out");
  }
}

void figures(const App& app, SegmentWriter& w) {
  if (sidebar_on_screen(app)) {
    push_limit_left_segment(app, w);
    return;
  }
  push_context_segment(app, w);
  const std::uint64_t total = ai::sat_add(app.session.session_in, app.session.session_out);
  if (total > 0 && open_segment(w)) {
    push_segment_tokens(w, total);
    push_translated(w, " tokens");
  }
  push_todo_segment(app, w);
  push_jobs_segment(app, w);
  push_git_segment(app, w);
  push_limit_left_segment(app, w);
  push_cache_segment(app, w);
  speed_segment(app, w);
}

bool rewind_armed(const App& app) {
  const auto& esc = app.furniture.key_services.last_esc;
  if (app.turn.run_state != RunState::Idle || !esc || !app.screen.clock) return false;
  return *app.screen.clock < *esc || *app.screen.clock - *esc < kDoubleEsc;
}

// The model a rotation step asked for while the switch is not answered yet.
void next_rotation_segment(const App& app, SegmentWriter& w) {
  const RotationState& r = app.furniture.rotation;
  const std::vector<std::string>& list = app.session.status_facts.rotation;
  if (!r.awaited || !r.index || *r.index >= list.size()) return;
  const std::string& entry = list[*r.index];
  if (model_ids_match(entry, app.session.model, app.session.account) || !open_segment(w)) return;
  push_segment(w, "→ ");
  push_segment_decimal(w, *r.index + 1);
  push_segment(w, "/");
  push_segment_decimal(w, list.size());
  if (styled_width(entry) < w.budget) {
    push_segment(w, " ");
    push_segment_safe(w, entry);
  }
}

// 32768 is 32k and 64000 is 64k: a number of thousands either way.
std::string short_ceiling(std::uint32_t n) {
  if (n < 1000) return std::to_string(n);
  if (n < 1'000'000) {
    const bool binary = n % 1000 != 0 && n % 1024 == 0;
    return std::to_string(binary ? n / 1024 : n / 1000) + "k";
  }
  return std::to_string(n / 1'000'000) + "M";
}

void effort_segment(const App& app, SegmentWriter& w) {
  const StatusFacts& f = app.session.status_facts;
  const std::string& model = app.session.model;
  const std::string& account = app.session.account;
  // A model that takes one level only is at it, whatever the session asks.
  ai::EffortLevel level = f.effort;
  if (!model.empty()) {
    const ai::EffortSet set =
        ai::model_efforts(model, ai::resolve_model_traits(account, model, {}).flags);
    if (set.count() == 1 && set.at(0) != ai::EffortLevel::Off) level = set.at(0);
  }
  if (level == ai::EffortLevel::Off || level == ai::EffortLevel::None || !open_segment(w)) return;
  push_translated(w, "effort: ");
  const std::string_view word = ai::effort_word(level);
  if (!w.full) {
    *w.row += app.screen.theme.reset;
    *w.row += effort_style(app.screen.theme, word);
  }
  push_segment(w, word);
  if (!w.full) {
    *w.row += app.screen.theme.reset;
    *w.row += app.screen.theme.style(StyleSlot::status);
  }
  if (f.effort_unsaved) push_segment(w, "*");
  if (w.full || model.empty()) return;
  std::optional<core::ModelCatalogInfo> info;
  if (f.catalog) info = core::catalog_model_info(*f.catalog, account, model);
  push_segment(w, "/" + short_ceiling(core::request_token_ceiling(model, account, level,
                                                                  info ? &*info : nullptr)));
}

}  // namespace

void connect_status_sources(App& app, core::AgentSession& session, const core::Settings* settings) {
  if (app.session.model.empty()) app.session.model = session.choice.model;
  if (app.session.account.empty()) app.session.account = session.choice.account;
  set_spend_model(app.session.session_spend, app.session.model, app.session.account);
  app.session.effort = session.choice.effort;
  if (session.services.permit) app.session.permission_mode = session.services.permit->mode;
  app.todo.list =
      std::dynamic_pointer_cast<core::todo::TodoListService>(session.services.todo_list);
  if (app.todo.list) lay_out_todo_locked(app.todo.view, *app.todo.list);
  if (settings != nullptr)
    app.furniture.sidebar_mode = static_cast<std::uint8_t>(settings->sidebar);
  if (settings != nullptr) connect_service_settings(app.services.state, *settings);
  app.session.status_facts.effort = session.choice.effort;
  if (settings != nullptr) app.session.status_facts.git_in_status = settings->git.value_or(true);
  if (app.session.project_dir)
    app.session.status_facts.git = read_checkout_head(app.session.project_dir->string());
  if (settings != nullptr) {
    StatusFacts& f = app.session.status_facts;
    f.rotation = settings->rotation;
    f.letters.turns_ceiling = settings->peer_turns.value_or(kDefaultPeerTurns);
    note_speed_setting(app, settings->service_tier);
  }
}

void add_session_tokens(App& app, const ai::Usage& usage) {
  app.session.session_in = ai::sat_add(app.session.session_in, usage.input);
  app.session.session_out = ai::sat_add(app.session.session_out, usage.output);
  app.session.session_cache_read = ai::sat_add(app.session.session_cache_read, usage.cache_read);
  app.session.session_cache_write = ai::sat_add(app.session.session_cache_write, usage.cache_write);
}

void note_step_usage(App& app, const ai::Usage& usage) {
  app.session.last_request_in = usage.input;
  app.session.last_request_out = usage.output;
  add_session_tokens(app, usage);
  // The peers see the same figures as the status line.
  const std::uint64_t used = ai::sat_add(usage.input, usage.output);
  std::optional<uint8_t> share;
  if (app.session.window_known && app.session.context_window != 0)
    share = static_cast<uint8_t>(std::min<std::uint64_t>(
        100, used > UINT64_MAX / 100 ? 100 : used * 100 / app.session.context_window));
  core::post_session_usage(ai::sat_add(app.session.session_in, app.session.session_out), share);
  post_session_title(app);
}

void post_session_title(const App& app) {
  std::string_view text = app.session.session_title;
  if (text.empty() && app.todo.view.has_doing && app.todo.view.first_doing < app.todo.view.shown)
    text = app.todo.view.rows[app.todo.view.first_doing].text;
  if (text.empty() && app.ultra.auto_turns.goal) text = app.ultra.auto_turns.goal->text;
  if (text.empty()) text = first_request_line(app.turn.first_request);
  core::post_status_line(text);
}

// The models and settings window lays itself out on the terminal's whole
// width: the sidebar steps aside while it is open.
bool sidebar_on_screen(const App& app) {
  return app.screen.full_screen && app.screen.columns >= kSidebarMinColumns &&
         app.furniture.sidebar_mode != 0 && !app.accounts.window.open;
}

const std::string& effort_style(const Theme& theme, std::string_view level) {
  static const std::string none;
  const std::optional<StyleSlot> slot = effort_style_slot(level);
  return slot ? theme.style(*slot) : none;
}

void push_context_segment(const App& app, SegmentWriter& w) {
  const std::uint64_t used = ai::sat_add(app.session.last_request_in, app.session.last_request_out);
  if (app.session.last_request_in != 0) {
    if (!open_segment(w)) return;
    push_translated(w, "context ");
    push_segment_tokens(w, used);
    if (app.session.window_known && app.session.context_window != 0) {
      push_segment(w, "/");
      push_segment_tokens(w, app.session.context_window);
      push_segment(w, " · ");
      const std::uint64_t share =
          used > UINT64_MAX / 100 ? UINT64_MAX : used * 100 / app.session.context_window;
      push_segment_decimal(w, share);
      push_segment(w, "%");
      if (share >= 90 && (app.session.fold_at & ~core::kFoldAtTokens) == 0) push_segment(w, " · /compact");
    }
  } else if (app.session.window_known) {
    if (!open_segment(w)) return;
    push_translated(w, "context –/");
    push_segment_tokens(w, app.session.context_window);
  }
}

void push_cache_segment(const App& app, SegmentWriter& w) {
  if (app.session.session_in == 0 || app.session.session_cache_read == 0 || !open_segment(w))
    return;
  push_translated(w, "cache ");
  push_segment_decimal(w, app.session.session_cache_read * 100 / app.session.session_in);
  push_segment(w, "%");
}

void push_todo_segment(const App& app, SegmentWriter& w) {
  const TodoView& v = app.todo.view;
  if (v.shown == 0 || sidebar_on_screen(app) || !open_segment(w)) return;
  push_translated(w, "todo ");
  push_segment_decimal(w, v.done_count);
  push_segment(w, "/");
  push_segment_decimal(w, v.shown);
  if (v.has_doing && v.first_doing < v.shown) {
    push_segment(w, " · ");
    push_segment(w, v.rows[v.first_doing].text);  // terminal-safe already
  }
}

void push_jobs_segment(const App& app, SegmentWriter& w) {
  if (sidebar_on_screen(app)) return;
  const std::size_t n = background_job_count(app);
  if (n == 0 || !open_segment(w)) return;
  push_translated(w, "jobs ");
  push_segment_decimal(w, n);
}

void push_git_segment(const App& app, SegmentWriter& w) {
  const StatusFacts& f = app.session.status_facts;
  if (!f.git_in_status || !f.git || sidebar_on_screen(app) || !open_segment(w)) return;
  const Git& g = *f.git;
  if (!g.branch.empty()) {
    push_segment_safe(w, g.branch);
  } else {
    // The first 7 characters of the id, the whole id when the cut would fall
    // inside a character.
    std::string_view id = g.head;
    if (id.size() > 7 && (static_cast<unsigned char>(id[7]) & 0xC0) != 0x80) id = id.substr(0, 7);
    push_segment_safe(w, id);
  }
  if (g.ahead > 0) {
    push_segment(w, " ↑");
    push_segment_decimal(w, g.ahead);
  }
  if (g.behind > 0) {
    push_segment(w, " ↓");
    push_segment_decimal(w, g.behind);
  }
  const std::uint64_t changed = std::uint64_t{g.staged} + g.modified + g.untracked + g.conflicts;
  if (changed > 0) {
    push_segment(w, " ~");
    push_segment_decimal(w, changed);
  }
  if (!g.pr || !open_segment(w)) return;
  push_segment(w, "PR #");
  push_segment_decimal(w, g.pr->number);
  const Tally& t = g.pr->tally;
  if (t.total == 0) return;
  push_segment(w, t.failed > 0 ? " ✗ " : t.pending > 0 ? " ◐ " : " ✓ ");
  push_segment_decimal(w, t.passed);
  push_segment(w, "/");
  push_segment_decimal(w, t.total);
}

void push_limit_left_segment(const App& app, SegmentWriter& w) {
  const StatusFacts& f = app.session.status_facts;
  if (!f.limits || f.limits_account != app.session.account) return;
  const std::optional<std::uint64_t> least = limit_left_per_mille(*f.limits);
  if (!least || !open_segment(w)) return;
  push_translated(w, "left ");
  push_segment_decimal(w, *least / 10);
  push_segment(w, "%");
}

void status_line(const App& app, std::string& row) {
  SegmentWriter w;
  w.row = &row;
  w.budget = app.screen.content_width;
  row += app.screen.theme.style(StyleSlot::status);
  // The label: model@account, or a pointer to where one is chosen.
  std::string_view label = "no model — /accounts";
  std::size_t label_cols = 0;
  if (!app.session.model.empty()) {
    label = app.session.model;
    label_cols = styled_width(app.session.model);
  } else {
    label = translate_ui(label);
    label_cols = styled_width(label);
  }
  if (!app.session.model.empty() && !app.session.account.empty())
    label_cols += 1 + styled_width(app.session.account);
  if (label_cols <= w.budget) {
    push_shown_text(label, row);
    if (!app.session.model.empty() && !app.session.account.empty()) {
      row += '@';
      push_shown_text(app.session.account, row);
    }
    w.budget -= label_cols;
  } else {
    push_segment_safe(w, label);
    if (!app.session.model.empty() && !app.session.account.empty()) {
      push_segment(w, "@");
      push_segment_safe(w, app.session.account);
    }
  }
  // The state word is cut, never dropped.
  if (app.prompts.consent) {
    push_translated(w, " · awaiting your decision");
  } else if (app.prompts.question || app.prompts.inquiry) {
    // The start-up question and the index offer wait on the person as a model's question does.
    push_translated(w, " · awaiting your answer");
  } else if (app.turn.run_state == RunState::Working ||
             (app.agents.crew && app.agents.crew->workflow_runs.load() != 0)) {
    // A workflow run in the background keeps the session at work while it waits for input.
    push_translated(w, " · working");
  } else if (app.turn.run_state == RunState::Stopping) {
    push_translated(w, " · interrupting");
  } else if (app.turn.signin_at_start && app.turn.signin_account == app.session.account) {
    // No key for the account in use: no turn can go until the person signs in.
    push_translated(w, " · no key — Enter signs in");
  } else {
    push_translated(w, " · ready");
  }
  // The update offer says itself what Enter does.
  if (!app.services.state.offer_line.empty() && open_segment(w))
    push_segment_safe(w, app.services.state.offer_line);
  if (app.screen.scrolled_rows > 0 && open_segment(w)) {
    push_segment(w, "↓ ");
    push_segment_decimal(w, app.screen.scrolled_rows);
    push_translated(w, " rows below · PgDn");
  }
  permission_segment(app, w);
  if (app.furniture.quit_asked_once && open_segment(w)) push_translated(w, "Ctrl+C again — quit");
  if (rewind_armed(app) && open_segment(w)) push_translated(w, "Esc again — rewind");
  if (!app.turn.queue.empty() && open_segment(w)) {
    push_translated(w, "queued ");
    push_segment_decimal(w, app.turn.queue.size());
  }
  const StatusFacts& facts = app.session.status_facts;
  const bool side = sidebar_on_screen(app);
  if (!facts.goal_text.empty() && !side && open_segment(w)) push_segment_safe(w, facts.goal_text);
  if (app.ultra.auto_turns.off && open_segment(w)) push_segment(w, "auto off");
  if (!facts.schedule_text.empty() && !side && open_segment(w))
    push_segment_safe(w, facts.schedule_text);
  letters_segment(app, w);
  if (app.turn.run_state == RunState::Working && !app.line.recall.open && !input_blank(app) &&
      open_segment(w)) {
    push_translated(w, "Enter queue · Ctrl+Enter steer");
  }
  if (!app.line.pending_attachments.empty() && open_segment(w)) {
    push_translated(w, "attached ");
    push_segment_decimal(w, app.line.pending_attachments.size());
  }
  effort_segment(app, w);
  if (!facts.speed_word.empty() && open_segment(w)) push_segment(w, facts.speed_word);
  if (facts.rotation_place != 0 && open_segment(w)) {
    push_translated(w, "rotation ");
    push_segment_decimal(w, facts.rotation_place);
    push_segment(w, "/");
    push_segment_decimal(w, facts.rotation.size());
  }
  next_rotation_segment(app, w);
  figures(app, w);
  ttft_segment(app, w);
  if (!app.prompts.consent && !app.prompts.question && input_blank(app) &&
      app.turn.run_state != RunState::Stopping && open_segment(w)) {
    push_translated(
        w, app.turn.run_state == RunState::Working ? "Esc interrupt" : "Ctrl+P commands · F1 keys");
  }
  row += app.screen.theme.reset;
}

}  // namespace vx::tui
