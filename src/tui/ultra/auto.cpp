// The turns nobody typed: the gate, the ring of recent starts, and the
// sources the interface drives itself (ended jobs and the open todo list).
#include "tui/ultra/auto.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "core/agent_session.h"
#include "core/lang/lang.h"
#include "core/todo/record.h"
#include "core/todo/service.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tools/shell/jobs.h"
#include "tui/input/calls.h"
#include "tui/services/peer_letters.h"
#include "tui/transcript/rows.h"

namespace vx::tui {

namespace {

using core::session::GoalRunState;

constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
constexpr std::uint64_t kJobsSeed = 0x41b93ade2944bc54ull;
constexpr std::uint64_t kListSeed = 0xa440967d069c2a87ull;
constexpr auto kFreshFor = std::chrono::seconds(15);
constexpr auto kTypingFor = std::chrono::seconds(30);
constexpr auto kJustInterrupted = std::chrono::seconds(3);
constexpr std::uint32_t kMostJobWakes = 2;
constexpr std::size_t kJobCommandChars = 60;

void fold_byte(std::uint64_t& h, unsigned char b) {
  h ^= b;
  h *= kFnvPrime;
}

void fold_u32(std::uint64_t& h, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) fold_byte(h, static_cast<unsigned char>(v >> (8 * i)));
}

// The job's command for a notice: its first line, trimmed, at most 60
// characters with "…" when anything was left out, made terminal-safe.
std::string job_command_text(std::string_view command) {
  std::string_view rest = command;
  std::string_view line = platform::trim_unicode_space(platform::take_line(rest));
  const bool more_lines = !platform::trim_unicode_space(rest).empty();
  std::size_t end = 0, chars = 0;
  while (end < line.size() && chars < kJobCommandChars) {
    ++end;
    while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
    ++chars;
  }
  std::string out;
  platform::push_terminal_safe(line.substr(0, end), out);
  if (end < line.size() || more_lines) out += "…";
  return out;
}

bool offers_tool(const App& app, std::string_view name) {
  for (const ToolEntry& t : app.session.tools)
    if (t.name == name) return true;
  return false;
}

// Source 2: the first job that ended, was not stopped on request, and whose
// end the model has not been told. The turn's own input watch tells it.
std::optional<TurnRequest> jobs_turn(App& app, const AutoTurnConditions& c,
                                     platform::MonoTime now) {
  AutoTurns& a = app.ultra.auto_turns;
  if (!app.jobs.table || a.job_wakes > kMostJobWakes) return std::nullopt;
  if (check_auto_turn_gate(app, AutoTurnKind::jobs, c, now) != kAutoGateGo) return std::nullopt;
  std::optional<std::pair<std::uint32_t, std::string>> ended;
  {
    std::lock_guard lock(app.jobs.table->mu);
    for (const tools::Job& job : app.jobs.table->jobs) {
      if (!job.ended || job.end_seen || job.stopped) continue;
      if (!tools::job_of_this_conversation(*app.jobs.table, job)) continue;
      ended.emplace(job.id, job.command);
      break;
    }
  }
  if (!ended) return std::nullopt;
  std::uint64_t hash = kJobsSeed;
  fold_u32(hash, ended->first);
  if (!is_fresh_auto_turn(app, hash, now)) return std::nullopt;
  record_auto_start(app, AutoTurnKind::jobs, hash, now);
  a.job_wakes += 1;
  push_notice(app,
              fmt::format(fmt::runtime(core::translate("job {} ({}) ended — the model is told")),
                          ended->first, job_command_text(ended->second)),
              StyleSlot::dim);
  return begin_turn_state(app, std::string(), {}, now);
}

bool job_started_since_turn(const App& app) {
  if (!app.jobs.table) return false;
  std::lock_guard lock(app.jobs.table->mu);
  for (const tools::Job& job : app.jobs.table->jobs) {
    if (job.ended) continue;
    if (!app.ultra.auto_turns.last_turn_started ||
        job.started >= *app.ultra.auto_turns.last_turn_started)
      return true;
  }
  return false;
}

// Source 3: the open steps of the todo list, once for each state of the list.
std::optional<TurnRequest> list_turn(App& app, const AutoTurnConditions& c,
                                     platform::MonoTime now) {
  AutoTurns& a = app.ultra.auto_turns;
  if (!app.todo.list || !offers_tool(app, "todo")) return std::nullopt;
  if (app.ultra.auto_turns.todo_continue_off) return std::nullopt;
  if (job_started_since_turn(app)) return std::nullopt;
  if (check_auto_turn_gate(app, AutoTurnKind::list, c, now) != kAutoGateGo) return std::nullopt;
  std::uint64_t list_hash = 0;
  std::optional<std::pair<std::size_t, std::string>> rendered;
  app.todo.list->read_locked([&](const core::todo::TodoList& list) {
    list_hash = core::todo::todo_list_fingerprint(list.items);
    rendered = core::todo::render_todo_for_model(list.items);
  });
  if (!rendered) return std::nullopt;
  // An unchanged list waits for it to move.
  if (a.last_list_hash == list_hash) return std::nullopt;
  std::uint64_t hash = kListSeed;
  for (int i = 0; i < 8; ++i) fold_byte(hash, static_cast<unsigned char>(list_hash >> (8 * i)));
  if (!is_fresh_auto_turn(app, hash, now)) return std::nullopt;
  a.last_list_hash = list_hash;
  record_auto_start(app, AutoTurnKind::list, hash, now);
  push_notice(
      app,
      fmt::format(fmt::runtime(core::translate("↻ todo: {} open — continuing")), rendered->first),
      StyleSlot::dim);
  return begin_turn_state(app, std::move(rendered->second), {}, now);
}

}  // namespace

AutoTurnConditions build_auto_turn(const App& app, platform::MonoTime now) {
  AutoTurnConditions c;
  c.busy =
      app.turn.run_state != RunState::Idle || !app.turn.queue.empty() || app.turn.shell_running;
  c.prompt_open = app.prompts.consent.has_value() || app.prompts.question.has_value();
  if (!platform::trim_unicode_space(app.line.input).empty()) {
    // A clock that went back counts as recent.
    c.typing = !app.line.last_input || now < *app.line.last_input ||
               now - *app.line.last_input < kTypingFor;
  }
  // A letter written after the session was opened may wake it all the same.
  if (app.services.peers && app.services.peers->inbox) {
    std::lock_guard lock(app.services.peers->inbox->mu);
    for (const core::PeerLetter& l : app.services.peers->inbox->mail)
      c.newest_letter = std::max(c.newest_letter, static_cast<std::int64_t>(l.at));
  }
  if (const auto& goal = app.ultra.auto_turns.goal) {
    c.goal_due = goal->state == GoalRunState::Running;
    c.goal_paused = goal->state == GoalRunState::Paused || goal->state == GoalRunState::Stopped;
  }
  return c;
}

AutoGateReason check_auto_turn_gate(const App& app, AutoTurnKind kind, const AutoTurnConditions& c,
                                    platform::MonoTime now) {
  const AutoTurns& a = app.ultra.auto_turns;
  const bool job_or_list = kind == AutoTurnKind::jobs || kind == AutoTurnKind::list;
  if (a.off) return 5;
  if (c.busy) return 6;
  if (c.prompt_open) return 7;
  if (c.call_open) return 8;
  if (c.goal_due) return 9;
  if (c.goal_paused && job_or_list) return 10;
  if (a.opened_at &&
      (job_or_list || (kind == AutoTurnKind::letters && c.newest_letter < *a.opened_at)))
    return 11;
  if (job_or_list && a.blocking_ending != 5) return a.blocking_ending;
  if (kind == AutoTurnKind::schedule && a.last_ending == 3 && a.last_ended_at &&
      (now < *a.last_ended_at || now - *a.last_ended_at < kJustInterrupted))
    return 13;
  if (kind == AutoTurnKind::list && a.last_ending == 1) return 14;
  if (kind != AutoTurnKind::letters && a.in_a_row >= kAutoTurnsInARowCap) return 15;
  if ((kind == AutoTurnKind::goal || job_or_list) && c.typing) return 16;
  return kAutoGateGo;
}

AppAction letters_arrived(App& app, const PeerLetters& letters, platform::MonoTime now) {
  const AutoGateReason gate =
      check_auto_turn_gate(app, AutoTurnKind::letters, build_auto_turn(app, now), now);
  std::optional<std::string_view> held;
  // With automatic turns off the person knows why: nothing is said.
  if (gate != kAutoGateGo) held = gate == 5 ? std::string_view() : auto_turn_refusal_text(gate);
  return on_peer_letters(app, letters, now, held);
}

std::string_view auto_turn_refusal_text(AutoGateReason reason) {
  switch (reason) {
    case 2:
      return "a turn was refused";
    case 3:
      return "a turn was interrupted";
    case 4:
      return "a turn failed";
    case 5:
      return "auto turns were off";
    case 6:
      return "the session was busy";
    case 7:
      return "a question waited for you";
    case 8:
      return "a call was still open";
    case 9:
      return "the goal was driving";
    case 10:
      return "the goal was paused";
    case 11:
      return "the conversation had just been opened";
    case 13:
      return "a turn had just been interrupted";
    case 14:
      return "the answer was cut";
    case 15:
      return "8 turns in a row without you";
    case 16:
      return "you were typing";
    default:
      return "";
  }
}

bool is_fresh_auto_turn(const App& app, std::uint64_t hash, platform::MonoTime now) {
  for (const auto& [h, at] : app.ultra.auto_turns.ring) {
    if (!at || h != hash) continue;
    if (now < *at || now - *at < kFreshFor) return false;
  }
  return true;
}

void record_auto_start(App& app, AutoTurnKind kind, std::uint64_t hash, platform::MonoTime now) {
  AutoTurns& a = app.ultra.auto_turns;
  static constexpr std::array<std::string_view, 6> kNames = {"goal", "letters",  "jobs",
                                                             "list", "schedule", "continuation"};
  a.last_kind = std::string(kNames[static_cast<std::size_t>(kind)]);
  a.this_session += 1;
  if (kind != AutoTurnKind::letters && kind != AutoTurnKind::goal) a.in_a_row += 1;
  a.ring[a.ring_next] = {hash, now};
  a.ring_next = (a.ring_next + 1) % a.ring.size();
}

std::optional<TurnRequest> auto_continue_todo(App& app, platform::MonoTime now) {
  // The jobs and the list the interface reads still belong to the
  // conversation being left.
  if (conversation_awaited(app)) return std::nullopt;
  // The goal drives itself at the turn's end and letters wake the session
  // through their own gate; what is left here is the jobs and the list.
  const AutoTurnConditions c = build_auto_turn(app, now);
  if (auto request = jobs_turn(app, c, now)) return request;
  if (auto request = list_turn(app, c, now)) return request;
  AutoTurns& a = app.ultra.auto_turns;
  if (a.in_a_row >= kAutoTurnsInARowCap && !a.notice_shown) {
    push_notice(app,
                fmt::format(fmt::runtime(core::translate(
                                "↻ {} turns in a row without you: nothing more starts by itself "
                                "until you type — `/auto` says where it stands")),
                            kAutoTurnsInARowCap),
                StyleSlot::dim);
  }
  a.notice_shown = a.notice_shown || a.in_a_row >= kAutoTurnsInARowCap;
  return std::nullopt;
}

void note_person_turn(App& app) {
  AutoTurns& a = app.ultra.auto_turns;
  a.in_a_row = 0;
  a.blocking_ending = 5;
  a.opened_at.reset();
  a.notice_shown = false;
  a.job_wakes = 0;
}

void note_session_opened(App& app) {
  note_person_turn(app);
  app.ultra.auto_turns.opened_at = platform::system_clock().wall_ns() / 1'000'000;
  app.ultra.auto_turns.last_list_hash.reset();
}

void await_conversation(App& app) {
  AutoTurns& a = app.ultra.auto_turns;
  if (a.openings_awaited < UINT32_MAX) ++a.openings_awaited;
  // A retry continues the turn that was cut, in the conversation left.
  app.turn.retry.reset();
}

void conversation_shown(App& app) {
  AutoTurns& a = app.ultra.auto_turns;
  if (a.openings_awaited > 0) --a.openings_awaited;
}

bool conversation_awaited(const App& app) {
  return app.ultra.auto_turns.openings_awaited > 0;
}

void note_auto_turn_end(App& app, bool interrupted, bool failed, platform::MonoTime now) {
  AutoTurns& a = app.ultra.auto_turns;
  TurnEnding ending = TurnEnding::well;
  if (interrupted)
    ending = TurnEnding::interrupted;
  else if (failed)
    ending = TurnEnding::failed;
  else if (app.furniture.key_services.continue_marker == ContinueMarker::OutputLimit)
    ending = TurnEnding::cut;
  a.last_ending = static_cast<std::uint8_t>(ending);
  a.last_ended_at = now;
  if (ending == TurnEnding::interrupted || ending == TurnEnding::failed)
    a.blocking_ending = static_cast<std::uint8_t>(ending);
}

std::shared_ptr<JobWake> install_job_wake(tools::JobTable& table) {
  auto wake = std::make_shared<JobWake>();
  table.notifier = [wake] {
    std::lock_guard lock(wake->mu);
    if (auto ui = wake->ui.lock()) (void)ui->send(Tick{});
  };
  return wake;
}

void connect_job_wake(JobWake& wake, const std::shared_ptr<UiEvents>& ui) {
  std::lock_guard lock(wake.mu);
  wake.ui = ui;
}

AppAction on_auto_wake(App& app, platform::MonoTime now) {
  // Only a change of the job table wakes the sources here (other ticks ring
  // for other reasons); it rings once per clearing, so the next one rings again.
  if (!app.jobs.table || !app.jobs.table->changed.exchange(false)) return ActNothing{};
  if (auto request = auto_continue_todo(app, now)) return ActStartTurn{std::move(*request)};
  return ActNothing{};
}

}  // namespace vx::tui
