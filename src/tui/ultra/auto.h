// The turns nobody typed: after every turn, and whenever something arrives
// that could wake the model, whether such a turn starts now, which source it
// serves (the goal, letters, ended jobs, the open list, schedules), and the
// guards that keep these turns from running away.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/state.h"
#include "tui/host/turn_sink.h"

namespace vx::tui {

enum class AutoTurnKind : std::uint8_t {
  goal = 0,
  letters = 1,
  jobs = 2,
  list = 3,
  schedule = 4,
  continuation = 5,
};

// How a turn ended, as the gate weighs it.
enum class TurnEnding : std::uint8_t {
  well = 0,
  cut = 1,
  refused = 2,
  interrupted = 3,
  failed = 4
};

// 17 lets the turn start; anything else is why not (auto_turn_refusal_text).
using AutoGateReason = std::uint8_t;
inline constexpr AutoGateReason kAutoGateGo = 17;
inline constexpr std::uint32_t kAutoTurnsInARowCap = 8;

// The App as the gate sees it just before a source is weighed.
struct AutoTurnConditions {
  std::int64_t newest_letter = 0;
  bool busy = false;
  bool prompt_open = false;
  bool call_open = false;
  bool typing = false;
  bool goal_due = false;
  bool goal_paused = false;
};

[[nodiscard]] AutoTurnConditions build_auto_turn(const App& app, platform::MonoTime now);
// New letters from other sessions, as the interface takes them: they start
// a turn of their own only where a turn nobody typed may start (not while
// `/auto off` holds, nor for letters written before the conversation was
// opened and not yet answered by a message of the person's).
[[nodiscard]] AppAction letters_arrived(App& app, const PeerLetters& letters,
                                        platform::MonoTime now);

[[nodiscard]] AutoGateReason check_auto_turn_gate(const App& app, AutoTurnKind kind,
                                                  const AutoTurnConditions& c,
                                                  platform::MonoTime now);
[[nodiscard]] std::string_view auto_turn_refusal_text(AutoGateReason reason);
// False when the same start (by its hash) was made under 15 seconds ago.
[[nodiscard]] bool is_fresh_auto_turn(const App& app, std::uint64_t hash, platform::MonoTime now);
// Counts a start of sources 1 to 5 and writes it into the ring.
void record_auto_start(App& app, AutoTurnKind kind, std::uint64_t hash, platform::MonoTime now);

// The entry point: tries the sources in order and returns the request of the
// first turn that starts (the caller hands it to the worker), or none. Called
// at the end of every turn, when a background job ends, and by whatever else
// may wake the model (the scheduler's tick).
[[nodiscard]] std::optional<TurnRequest> auto_continue_todo(App& app, platform::MonoTime now);

// The person acted (sent a message, answered, steered): the run of turns
// without them starts again.
void note_person_turn(App& app);
// Opening or resuming a session in place: the same reset, and the mark that
// the conversation was just opened.
void note_session_opened(App& app);
// The worker is asked for another conversation (a new one, or one resumed),
// or brings one back at the start: until it has shown it
// (`conversation_shown`) or the person sends a message (which the worker
// takes after the switch), nothing of the one left starts a turn — its todo
// list, the jobs it stopped, its goal or cycle, a retry of its turn.
void await_conversation(App& app);
void conversation_shown(App& app);
[[nodiscard]] bool conversation_awaited(const App& app);
// The turn-end handling writes how the turn ended.
void note_auto_turn_end(App& app, bool interrupted, bool failed, platform::MonoTime now);

// A tick arrived: when the job table changed since the last one (a job
// ended), the sources are asked again and a turn may start.
[[nodiscard]] AppAction on_auto_wake(App& app, platform::MonoTime now);

// Lets a background job's end wake the interface with a tick: installed on
// the job table before any job of it runs, and told the interface's channel
// once that exists.
struct JobWake {
  std::mutex mu;
  std::weak_ptr<UiEvents> ui;
};
std::shared_ptr<JobWake> install_job_wake(tools::JobTable& table);
void connect_job_wake(JobWake& wake, const std::shared_ptr<UiEvents>& ui);

}  // namespace vx::tui
