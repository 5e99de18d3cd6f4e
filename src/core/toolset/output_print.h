// The print of a tool's output by which the turn notices a call that keeps
// giving the same result: every byte but the ASCII digits, taken line by line,
// so that a tool making its output on several threads can print each piece
// where it is made and the pieces join in order without reading the text again.
#pragma once

#include <cstdint>
#include <string_view>

namespace vx::core {

// The print of a run of lines (a line is the bytes up to and with its line
// feed; a text's last bytes without one are a line too, unless they are all
// digits). Outputs that differ only in ASCII digits print the same; any other
// difference prints apart but by a chance of about one in 2^60. A plain
// value: copy it freely.
struct LinePrint {
  uint64_t sum = 0;    // the lines' prints, each weighted by its place
  uint64_t lines = 0;  // how many

  // Adds the lines of `text`; a text that does not end with a line feed must
  // be the last added.
  void add_text(std::string_view text);
  // Adds one line of the text.
  void add_line(std::string_view line);
  // Adds the lines another print stands for, after those of this one.
  void add(const LinePrint& after);
  friend bool operator==(const LinePrint&, const LinePrint&) = default;
};

// The print of lines [k, n) of a run whose print after its first k lines is
// `before` and after its first n is `upto` (prefix prints kept as lines are
// added make any range's print without reading its lines again).
LinePrint line_print_between(const LinePrint& before, const LinePrint& upto);

// The 64-bit print of a call: tool name, arguments and output.
uint64_t call_print(std::string_view name, std::string_view arguments, const LinePrint& output);
// The print of a failure: tool name and output, whatever the arguments.
uint64_t failure_print(std::string_view name, const LinePrint& output);

}  // namespace vx::core
