// The terminal window's title: a state mark, what the session is about, the
// project directory's name and the build label.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx::tui {

// What the title is made of, read from the session's interface state.
struct TitleInputs {
  bool permission_waiting = false;
  bool question_open = false;
  std::uint8_t turn_state = 0;  // 0 idle
  bool compaction_running = false;
  bool notice_mark = false;  // a schedule run or reminder offered a notice
  bool log_empty = true;     // the whole-text log holds no entry
  // The text of the log's first person's request, whole; only its first line
  // is used.
  std::string_view first_request;
  std::string_view tool_summary;  // the running tool call, empty between turns
  std::string_view session_title;
  std::optional<std::string_view> goal;
  std::string_view project_dir;
  std::string_view build_label;
};

// The first line of a request's text: up to the first line feed, a carriage
// return before it removed.
[[nodiscard]] std::string_view first_request_line(std::string_view text);

// Rebuilds the title into `out` (emptied first). Control characters never
// reach it.
void title_text(const TitleInputs& in, std::string& out);

}  // namespace vx::tui
