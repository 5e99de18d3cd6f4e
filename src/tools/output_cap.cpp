// Tool answers cut at the session's cap, the whole kept in a spill file.
#include "tools/output_cap.h"

#include <algorithm>
#include <string>

#include "tools/shell/spill.h"

namespace vx::tools {

bool cap_tool_output(core::ToolOutput& out, uint64_t cap, std::string_view stream,
                     std::string_view tail) {
  return cap_tool_output(
      out, cap, stream, [&](size_t) { return std::string(tail); }, tail.size());
}

bool cap_tool_output(core::ToolOutput& out, uint64_t cap, std::string_view stream,
                     const std::function<std::string(size_t kept_lines)>& tail, size_t tail_most) {
  if (cap == 0 || out.text.size() + tail_most <= cap) {
    out.text.append(tail(static_cast<size_t>(std::count(out.text.begin(), out.text.end(), '\n'))));
    return false;
  }
  std::string mark = "\n… output truncated …\n";
  if (auto spill = open_spill_file(stream)) {
    write_spill(*spill, out.text);
    mark = truncation_note(*spill);
  }
  const size_t fixed = mark.size() + tail_most;
  const size_t room = cap > fixed ? static_cast<size_t>(cap - fixed) : 0;
  size_t cut = std::min(room, out.text.size());
  const size_t line_end = cut == 0 ? std::string::npos : out.text.rfind('\n', cut - 1);
  if (line_end != std::string::npos) {
    cut = line_end + 1;
  } else {
    while (cut > 0 && (static_cast<unsigned char>(out.text[cut]) & 0xC0) == 0x80) --cut;
  }
  out.text.resize(cut);
  const auto kept = static_cast<size_t>(std::count(out.text.begin(), out.text.end(), '\n'));
  // The mark stands on a line of its own.
  if (out.text.empty() || out.text.back() == '\n') mark.erase(0, 1);
  out.text.append(mark).append(tail(kept));
  // The prints a tool made of its whole text no longer stand for this one.
  out.print = {};
  out.printed = 0;
  out.escaped = 0;
  return true;
}

}  // namespace vx::tools
