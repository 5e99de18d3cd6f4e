// The session's crew: its subagents by name, shared by the task tool, the thread that carries
// let-go subagents on, the turn loop and the interface; and the notes that tell the model how a
// background subagent ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/turn/event.h"

namespace vx::core {

// What the crew's listener hears: an event of a subagent running in the background, the
// end of one whose result was recorded, a line for the person from a workflow run, the
// end of a workflow run (after its lines, once it no longer counts as running), or a
// workflow step's status line (`name` the step's subagent name, `text` the line, empty
// when it is cleared), or the start of a workflow step's subagent (`text` its prompt).
struct CrewMessage {
  enum class Kind : uint8_t { Progress, Finished, Notice, WorkflowEnded, Status, Started };
  Kind kind = Kind::Progress;
  std::string name;
  TurnEvent event;   // Progress
  std::string text;  // Finished: the answer or the error; Notice, Status: the line
  bool failed = false;
  std::string type, title;  // Started: the subagent type and the step's title
};

// One end note waiting for the model.
struct CrewEndNote {
  std::string name;
  std::string label;
  std::string note;
};

// One per session, shared by reference count. Every list has its own mutex; the end notes' is
// the outer one (crew_record_result and crew_stop_all_background take the others inside it,
// one at a time); nothing else holds two list mutexes at once, and no list mutex is held while
// the listener runs.
struct CrewRegistry {
  std::mutex listener_mu;
  std::function<void(const CrewMessage&)> listener;  // guarded by listener_mu

  std::mutex stopped_mu;
  std::vector<std::string> stopped;  // guarded by stopped_mu; no name twice

  std::mutex batch_mu;
  std::vector<std::string> batch_names;  // guarded by batch_mu; by call position

  std::mutex letters_mu;
  std::vector<std::pair<std::string, std::string>> letters;  // guarded by letters_mu
  std::atomic<size_t> letter_count{0};  // written under letters_mu, read without it

  // Read by the batches' threads on every pass, so a change reaches the running ones.
  std::atomic<uint32_t> max_running{4};        // subagents of one batch at once
  std::atomic<uint64_t> run_time_limit{3600};  // seconds a subagent may run
  // Seconds a subagent may go without a token before it is stopped; 0 never. Read at each
  // start, so a subagent started after a change of the settings runs under the new value.
  std::atomic<uint64_t> idle_seconds{300};

  std::mutex background_mu;
  std::vector<std::pair<std::string, std::string>> background;  // guarded: (name, label)

  std::mutex numbers_mu;
  std::vector<std::pair<std::string, uint64_t>> numbers;  // guarded by numbers_mu

  std::mutex notes_mu;
  std::vector<CrewEndNote> end_notes;  // guarded by notes_mu; oldest first
  std::atomic<size_t> note_count{0};   // written under notes_mu, read without it

  std::mutex suppressed_mu;
  std::vector<std::string> suppressed;  // guarded by suppressed_mu

  std::atomic<uint32_t> crew_threads{0};  // vexmoor-crew threads alive
  // The session's workflow runs still going; a run counts itself out after its end note is
  // queued, so a front end that waits for 0 finds every note in place.
  std::atomic<uint32_t> workflow_runs{0};
  std::atomic<bool> let_go{false};   // the person sent the running batch to the background
  std::atomic<bool> closing{false};  // the session is closing
};

// The cancelled text a stopped subagent's result carries for the model.
inline constexpr std::string_view kStoppedByPerson =
    "cancelled: the person stopped this subagent; do not start it again unless they ask";

// `task_lanes` (0 counts as 1, above 8 as 8; 4 unset) and `task_minutes` (0 counts as 1
// minute, above 120 as 120; an hour unset) applied to a fresh crew.
[[nodiscard]] std::shared_ptr<CrewRegistry> new_crew(std::optional<uint32_t> task_lanes,
                                                     std::optional<uint32_t> task_minutes);
// The same limits set on a crew that may be at work: new starts follow the lanes, running
// subagents the time limit.
void set_crew_limits(CrewRegistry& crew, std::optional<uint32_t> task_lanes,
                     std::optional<uint32_t> task_minutes);
// `subagent_idle` (300 s unset; 0 turns the watch off) for the subagents started from now on.
void set_crew_idle(CrewRegistry& crew, std::optional<uint32_t> subagent_idle);

void crew_send_if_listening(CrewRegistry& crew, const CrewMessage& message);
void mark_subagent_stopped(CrewRegistry& crew, std::string_view name);
[[nodiscard]] bool is_subagent_stopped(CrewRegistry& crew, std::string_view name);
void queue_letter_for_subagent(CrewRegistry& crew, std::string_view name, std::string text);
// Every letter for the name, oldest first, taken off the queue.
[[nodiscard]] std::vector<std::string> crew_take_queued_for(CrewRegistry& crew,
                                                            std::string_view name);
void set_subagent_number(CrewRegistry& crew, std::string_view name, uint64_t number);
// The interface's number of a name, when it gave one.
[[nodiscard]] std::optional<uint64_t> subagent_number(CrewRegistry& crew, std::string_view name);
// "subagent N" (or the name when never numbered), then " (DESCRIPTION)" unless it is blank.
[[nodiscard]] std::string subagent_label(CrewRegistry& crew, std::string_view name,
                                         std::string_view description);
// The result the model gets for a subagent sent to the background; remembers its label.
[[nodiscard]] std::string build_background_note(CrewRegistry& crew, std::string_view name,
                                                std::string_view description);
// Records the end of a background subagent: its end note (unless closing or suppressed) and
// the finished message to the listener.
void crew_record_result(CrewRegistry& crew, std::string_view name, bool failed,
                        std::string_view text);
[[nodiscard]] std::string word_subagent_stop(std::string_view label, bool failed,
                                             std::string_view text);
[[nodiscard]] bool is_subagent_end_note(std::string_view text);
// A new session: every background subagent is stopped and leaves no note.
void crew_stop_all_background(CrewRegistry& crew);
[[nodiscard]] std::vector<std::string> crew_background_names(CrewRegistry& crew);
void crew_forget_names(CrewRegistry& crew, const std::function<bool(std::string_view)>& forget);
// The queued end notes, joined by a blank line and taken off the queue; none when there is none.
[[nodiscard]] std::optional<std::string> take_crew_end_notes(CrewRegistry& crew);

// The turn loop's side of a provider batch: the names before, the clean-up after.
void crew_begin_batch(CrewRegistry& crew, std::vector<std::string> names);
void crew_end_batch(CrewRegistry& crew);

}  // namespace vx::core
