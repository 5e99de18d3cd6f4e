// The sidebar's model, its rows and the record of its last layout, as the App
// holds them (tui/main/sidebar.h builds and lays them out).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "tui/render/theme.h"
#include "tui/todo/view_state.h"

namespace vx::tui {

// ---- The model ----

struct SidebarRunning {
  std::string text;
  std::optional<platform::MonoTime> start;
  bool advisor = false;
  bool side_question = false;
  std::optional<std::string> tool;
  std::optional<std::string> output;
};

struct Moves {
  std::uint32_t added = 0, updated = 0, deleted = 0;
};

struct Remembered {
  std::uint32_t project = 0, global = 0;
  Moves model, person;
  std::optional<std::uint64_t> newest;  // seconds since 1970 of the last write
};

struct SidebarModelRow {
  std::string first;                  // in bold
  std::optional<std::string> second;  // the model or account in use
  std::optional<std::string> effort;  // "low" .. "max"
  std::optional<std::string> note;
};

struct Tally {
  std::uint32_t total = 0, passed = 0, failed = 0, pending = 0;
};
enum class Review : std::uint8_t { None, Approved, Changes, Required };
struct Pull {
  std::uint32_t number = 0;
  std::string state;
  Tally tally;
  Review review = Review::None;
  bool open = true;
};

struct Git {
  std::string branch;    // empty: detached
  std::string head;      // the commit id
  std::string worktree;  // the upstream or worktree text; may be empty
  std::uint32_t ahead = 0, behind = 0;
  std::uint32_t staged = 0, modified = 0, untracked = 0, conflicts = 0;
  std::optional<Pull> pr;
  // github = "manual" and a branch with an upstream: GitHub answers only
  // when asked, so without a pull request the PR row offers to ask.
  bool pr_on_request = false;
  // git status failed: the counts are not known, and the tree is not said to be clean.
  bool unread = false;
};

struct UsageWindow {
  std::string name;                     // "5h", "7d", ...
  std::uint32_t used = 0;               // per mille
  std::optional<std::uint64_t> resets;  // seconds since 1970
};
struct Figure {
  std::string account, who;
  std::vector<UsageWindow> windows;
  std::string money, spent;
  std::optional<std::uint64_t> resets;
};
struct Live {
  std::uint32_t used = 0;
  std::optional<std::uint64_t> resets;
};
struct Allowance {
  std::string account;
  std::optional<Live> live;
  std::vector<Figure> figures;
  std::string offer;
  std::uint64_t epoch = 0;  // now, seconds since 1970
};

struct Touched {
  std::string path;
  std::uint32_t added = 0, removed = 0, changes = 0;
};

// The standing goal as the sidebar shows it.
struct SidebarGoal {
  std::string text;
  std::string state;                                // "running", "paused", "met", "stopped"
  std::uint32_t turns_done = 0, turns_ceiling = 0;  // 0: no ceiling
  std::string log;                                  // the last judged turn's line; may be empty
};
// A background job: its command, and while it runs its start; once ended
// its end word ("exit 0", "exit 2", "stopped").
struct SidebarJob {
  std::string command;
  std::optional<platform::MonoTime> start;
  std::string ended;
  bool failed = false;
};
// The workflow run the section follows: a row per step (its row text, state, depth in the
// plan, whether it runs side by side, its clock) and the closing text (the summary once ended).
struct SidebarWorkflowStep {
  std::string label;
  std::uint8_t state = 0;  // 0 waiting, 1 running, 2 done, 3 failed, 4 stopped
  std::uint64_t depth = 0;
  bool parallel = false;
  std::optional<platform::MonoTime> start;
  std::uint64_t spent = 0;  // seconds before `start`
};
struct SidebarWorkflow {
  std::vector<SidebarWorkflowStep> steps;
  std::string closing;
  std::size_t done = 0;
};
// An armed or paused schedule: its kind word, when it fires next and its prompt.
struct SidebarSchedule {
  std::string glyph;  // "◷" fires once, "↻" every other kind
  std::string text;   // the id and the prompt, one line
  std::string tail;   // " · " and the state or the fire time, then the last run's mark
  bool paused = false;
};
// The code index: its state word and, while it builds, how far it is.
struct SidebarIndex {
  std::uint8_t status = 0;  // 0 none, 1 building, 2 ready, 3 failed
  bool off = false;
  std::uint32_t done = 0, total = 0;
  std::string failure;
  std::uint32_t files = 0;  // of the loaded index
  std::uint64_t bytes = 0;  // the index file's size
};
struct SidebarServer {
  std::string name;
  std::string status;
};
// Another live session of the machine: its peer name, its state and what it
// reports doing (empty: nothing).
struct SidebarPeer {
  std::string name;
  std::uint8_t state = 0;  // 0 idle, 1 busy, 2 blocked
  std::string doing;
};

struct SidebarModel {
  std::string title;
  std::string notice;
  SidebarModelRow model;
  std::optional<Git> git;
  std::vector<TodoRow> todo;  // the first `todo_count` are current
  std::size_t todo_count = 0;
  std::size_t todo_done = 0;
  std::vector<SidebarRunning> running;
  bool window_known = false;
  std::uint64_t window = 0;
  std::uint64_t context_used = 0;
  std::uint64_t fold_at = 0;  // as the context window record keeps it
  std::uint64_t tokens_in = 0, tokens_out = 0, cache_read = 0;
  // The session's spend (tui/main/cost.h): its total, whether some of it was
  // priced, and whether some usage was left unpriced.
  std::uint64_t spend = 0;
  bool spend_priced = false, spend_partial = false;
  std::optional<Remembered> remembered;
  Allowance allowance;
  std::vector<Touched> files;
  std::optional<platform::MonoTime> now;
  // The goal, the queue of typed messages, the background jobs, the
  // schedules, the code index and the MCP servers. A list's first `*_count`
  // entries are current; the rest keep their buffers for the next model.
  std::optional<SidebarGoal> goal;
  std::vector<std::string> queue;
  std::size_t queue_count = 0;
  std::optional<SidebarWorkflow> workflow;
  std::vector<SidebarJob> jobs;
  std::size_t jobs_count = 0;
  std::vector<SidebarSchedule> schedules;
  std::size_t schedules_count = 0;
  std::optional<SidebarIndex> index;
  std::vector<SidebarServer> servers;
  std::size_t servers_count = 0;
  std::vector<SidebarPeer> peers;
  std::size_t peers_count = 0;
  // Sections the person folded to their heading (Enter or a click on it):
  // kSidebarFoldRunning, kSidebarFoldFiles, kSidebarFoldPeers.
  std::uint8_t folded = 0;
};

inline constexpr std::uint8_t kSidebarFoldRunning = 1;  // Running and Queue
inline constexpr std::uint8_t kSidebarFoldFiles = 2;
inline constexpr std::uint8_t kSidebarFoldPeers = 4;
// The row kind of a waiting message: no numbered action has it.
inline constexpr std::uint16_t kSidebarQueueRow = 27;

// ---- The row writer ----

struct SidebarRowTag {
  std::uint16_t row = 0, kind = 0, value = 0;
};

struct SidebarRows {
  std::size_t width = 0;  // text columns of a row
  std::size_t bar_cells = 10;
  std::size_t count = 0;
  std::size_t max_rows = 256;
  std::size_t section_rows = 2;
  bool compact = false;
  bool overflow = false;
  std::vector<std::string> rows;  // the first `count` are this layout's
  std::vector<SidebarRowTag> tags;
  const Theme* theme = nullptr;
};

// What the last layout was made from; the frame lays the sidebar out again
// only when one of these differs or a redraw is forced.
struct SidebarLayoutRecord {
  bool made = false;
  std::uint64_t hash = 0;  // XXH3 of the model rendered as text, field by field
  std::size_t height = 0;
  std::size_t width = 0;
  std::size_t scroll = 0;
  std::size_t row_count = 0;
  bool overflow = false;
  std::optional<std::size_t> focused;
};

// The sidebar's share of the App: its model, its rows and the record.
struct SidebarState {
  SidebarModel model;
  SidebarRows rows;
  SidebarLayoutRecord record;
  std::string hash_text;  // reused for hashing
  std::size_t scroll = 0;
  std::optional<std::size_t> focused;
  bool force = false;
  std::uint64_t layouts = 0;  // layouts made, for tests and benchmarks
};

}  // namespace vx::tui
