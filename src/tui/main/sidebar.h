// The sidebar: the column at the right of the full screen. Its model is a
// copy of what the App shows there; render_sidebar lays it out into rows
// with an action tag each, and the frame lays it out again only when the
// model, the height, the theme or the scroll changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "tui/todo/view.h"
#include "tui/render/theme.h"
#include "tui/main/sidebar_state.h"
#include "tui/main/calls.h"

namespace vx::tools {
struct JobSnapshot;
}

namespace vx::tui {

struct App;

// A new empty row with its tag; none at `max_rows` (overflow is set).
std::string* new_sidebar_row(SidebarRows& r, std::uint16_t kind, std::uint16_t value);
// "… N more", without a tag.
void push_more_row(SidebarRows& r, std::uint64_t n);
// The heading row, bold, with an optional count ("Todo 3/7"); returns the
// row and the columns used, or none at the row limit. The heading text is cut
// so that the count too stays inside the width.
struct HeadingCount {
  std::optional<std::uint64_t> done;
  std::uint64_t total = 0;
  bool shown = false;
};
struct HeadingRow {
  std::string* row = nullptr;
  std::size_t used = 0;
};
std::optional<HeadingRow> push_section_heading(SidebarRows& r, std::uint16_t kind,
                                               std::string_view text, HeadingCount count = {});
// f of n cells "▰", the rest "▱" in `dim`.
void push_gauge(std::string& out, const Theme& theme, std::size_t filled, std::size_t cells,
                std::string_view style);
void push_todo_row(SidebarRows& r, std::uint16_t index, const TodoRow& row,
                   std::optional<platform::MonoTime> now);
void push_running_detail_row(SidebarRows& r, std::uint16_t index, std::string_view prefix,
                             bool all_dim, std::string_view text);
void push_context_hint_row(SidebarRows& r);
void push_percent_or_tokens(std::uint64_t value, std::string& out);
void push_change_counts(std::string& out, const Theme& theme, const Moves& m);
std::size_t push_memory_changes(std::string& out, const Theme& theme, const Moves& m,
                                std::size_t used, std::size_t width, std::string_view label);
void push_memory_counts(std::string& out, std::uint32_t project, std::uint32_t global);
void push_age(std::uint64_t seconds, std::string& out);
[[nodiscard]] std::size_t age_columns(std::uint64_t seconds);
[[nodiscard]] std::size_t text_columns(std::string_view text);
std::size_t branch_label(const Git& git, std::size_t columns, std::string& out);
void push_model_effort(const SidebarModel& model, std::size_t columns, const Theme& theme,
                       std::string_view base_style, std::string& out);

// ---- Usage, git and pull-request pieces ----

enum class UsageSource : std::uint8_t { Subscription = 0, Windowed = 1, Balance = 2, Other = 3 };
[[nodiscard]] UsageSource usage_source(std::string_view account, const Figure* figure);
[[nodiscard]] std::size_t window_label_columns(UsageSource source, std::string_view name);
void push_usage_window_row(SidebarRows& r, std::string_view label, std::size_t label_columns,
                           std::uint32_t used, bool reset_known, std::uint64_t reset,
                           std::uint64_t now);
void push_usage_windows(SidebarRows& r, UsageSource source, const Figure* figure,
                        const Allowance& allowance);
void push_usage_note_row(SidebarRows& r, std::string_view text);
void push_git_status(const Git& git, const Theme& theme, std::string& row, std::size_t used,
                     std::size_t width);
std::size_t push_pr_checks(const Tally& tally, const Theme& theme, bool compact, std::size_t used,
                           std::size_t width, std::string& row);
void push_line_changes(std::string& row, const Theme& theme, std::uint32_t added,
                       std::uint32_t removed);

// ---- Goal, queue, jobs, schedule, index, peers and MCP sections ----

void goal_section(const SidebarModel& model, SidebarRows& r);
void queue_section(const SidebarModel& model, SidebarRows& r);
void workflow_section(const SidebarModel& model, SidebarRows& r);
void jobs_section(const SidebarModel& model, SidebarRows& r);
// The word of a job that ended, as the Jobs section and the jobs window show
// it: "exit N", "stopped" or "ended"; empty while it runs. `failed`: it
// exited with a code other than 0.
[[nodiscard]] std::string job_end_word(const tools::JobSnapshot& job, bool* failed = nullptr);
// A running job's age: "42s" under a minute, then "7m", "3h", and "2d" from a day on.
void push_job_age(std::optional<platform::MonoTime> now, std::optional<platform::MonoTime> start,
                  std::string& out);
void schedule_section(const SidebarModel& model, SidebarRows& r);
void index_section(const SidebarModel& model, SidebarRows& r);
void mcp_section(const SidebarModel& model, SidebarRows& r);
void peers_section(const SidebarModel& model, SidebarRows& r);
// The rows a list section may take now: 0 when fewer than 3 are free, else
// the free rows, at most `section_rows`.
[[nodiscard]] std::size_t list_section_rows(const SidebarRows& r);
// Fills those sections' part of the model, and the running subagents.
void build_sidebar_work(const App& app, SidebarModel& model);
// Adds those sections' part of the model to the hash text.
void hash_sidebar_work(const SidebarModel& model, std::string& text);

// ---- Layout ----

// Lays the sidebar out top to bottom into `rows` (reused from layout to
// layout); the writer's width, bar cells and limits are set here from the
// text width and the screen height. Returns whether it ran out of rows.
bool render_sidebar(const SidebarModel& model, const Theme& theme, std::size_t text_width,
                    std::size_t height, bool retry, bool compact, SidebarRows& rows);

// Fills the model from the App (buffers reused from frame to frame).
void build_sidebar_model(const App& app, SidebarModel& model);

// The 64-bit hash of the model and the theme.
[[nodiscard]] std::uint64_t sidebar_model_hash(const SidebarModel& model, const Theme& theme,
                                               std::string& scratch);

// Builds the model, and lays it out when it or the geometry changed; a
// layout that ran out of rows is made once more in the compact form. The
// rows of `state.rows` are then current.
void refresh_sidebar(const App& app, SidebarState& state, std::size_t text_width,
                     std::size_t height, bool compact);

}  // namespace vx::tui
