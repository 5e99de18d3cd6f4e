// The session's schedules in the interface: the scheduler tick on the alarm,
// due firings shown (reminders) or turned into turns nobody typed (with the
// harness's frame), the end of such a run, the schedule window with its
// actions, and the arming of the alarm for the next due time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/state.h"
#include "tui/term/input.h"

namespace vx::tui {

// The window's actions; 1 to 4 name a schedule.
enum class ScheduleAction : std::uint8_t {
  None = 0,
  History = 1,
  PauseResume = 2,
  RunNow = 3,
  Delete = 4,
  Keys = 5
};

inline constexpr std::string_view kScheduleKeyLine =
    "↑↓ choose · Enter history · Space pause/resume · r run now · d delete · F1 keys · Esc close";

// The alarm came due (or the schedules changed elsewhere): due slots fire,
// a run past its time ceiling is stopped, the alarm is armed again.
[[nodiscard]] AppAction scheduler_tick(App& app, platform::MonoTime now);
// A step of the turn ended: a schedule run at its step or money ceiling gets
// its stop text, and a working turn is stopped.
[[nodiscard]] AppAction schedule_run_step_ended(App& app);
// Sets the alarm to the earliest time a schedule, the typing hold or the run
// under way waits for; 0 (no timer at all) when nothing does.
void arm_schedule_timer(App& app);
// The oldest waiting firing as a turn, when nothing stands in the way.
[[nodiscard]] std::optional<TurnRequest> fire_due_schedules(App& app, platform::MonoTime now);
// For the turn text of a schedule's run, whether it is a self-paced loop's, whose answer's
// `WAKE:` line the schedule reads (the shown answer leaves it out, after a resume too); none
// for any other text.
[[nodiscard]] std::optional<bool> schedule_turn_is_paced(std::string_view text);
// A run under way ended: its history row, the schedule's next run, and the
// line for the person. `failure` is the turn's error.
// When the keys were left alone for 10 seconds, the end is offered as a
// desktop notice (schedule_notify) and marks the title.
void close_schedule_run(App& app, std::string_view answer,
                        const std::optional<std::string>& failure, bool interrupted,
                        platform::MonoTime now);
// The person sent a message: scheduled runs in a row start again from 0.
void note_person_message_for_schedules(App& app);

// `/schedule pause|resume|run|rm ID` (by words) and the window's keys.
[[nodiscard]] CommandOutcome schedule_window_text(App& app, ScheduleAction action,
                                                  std::string_view id, bool by_words,
                                                  platform::MonoTime now);
// Opens the window, on the entry `id` when it names one that is listed.
void open_schedule_window(SchedulesPart& schedules, std::string_view id = {});
// The id of the `index`-th entry that is armed or paused, in the list's order
// (the sidebar's rows); empty when there is none.
[[nodiscard]] std::string waiting_schedule_id(SchedulesPart& schedules, std::size_t index);
// What a key of the window asks for: an action on the schedule it names,
// done by schedule_window_text; None when the key only moved or closed the
// window, or armed a deletion.
struct ScheduleKey {
  ScheduleAction action = ScheduleAction::None;
  std::string id;
};
[[nodiscard]] ScheduleKey schedule_window_key(SchedulesPart& schedules, KeyEvent key);
// The window's rows, when it is open.
[[nodiscard]] bool push_schedule_window(SchedulesPart& schedules, const ScreenState& screen,
                                        std::vector<std::string>& rows);

// "in 45s", "in 3h5m", "in 2d": the time left, in the interface's units.
[[nodiscard]] std::string schedule_countdown(std::int64_t seconds);
// The first `limit` bytes of the text, cut back to a character boundary;
// never empty when the text is not.
[[nodiscard]] std::string_view cut_at_character(std::string_view text, std::size_t limit);

}  // namespace vx::tui
