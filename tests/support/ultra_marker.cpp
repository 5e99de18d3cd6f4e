// Scripted final answers as a model in ultra mode writes them.
#include "support/ultra_marker.h"

namespace vx::test {

std::string ultra_done(std::string_view text) {
  std::string out(text);
  out += "\n\n";
  out += kUltraDone;
  return out;
}

std::string ultra_done_escaped(std::string_view escaped_text) {
  std::string out(escaped_text);
  out += "\\n\\n";
  out += kUltraDone;
  return out;
}

}  // namespace vx::test
