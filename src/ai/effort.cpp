// Effort words and the packed level set.
#include "ai/effort.h"

#include "platform/check.h"

namespace vx::ai {

std::string_view effort_word(EffortLevel level) {
  switch (level) {
    case EffortLevel::Off:
      return "off";
    case EffortLevel::Low:
      return "low";
    case EffortLevel::Medium:
      return "medium";
    case EffortLevel::High:
      return "high";
    case EffortLevel::XHigh:
      return "xhigh";
    case EffortLevel::Max:
      return "max";
    case EffortLevel::None:
      break;
  }
  return {};
}

EffortSet EffortSet::of(std::initializer_list<EffortLevel> levels) {
  EffortSet s;
  for (EffortLevel l : levels) s.push(l);
  return s;
}

bool EffortSet::contains(EffortLevel level) const {
  for (unsigned i = 0; i < count(); ++i)
    if (at(i) == level) return true;
  return false;
}

void EffortSet::push(EffortLevel level) {
  unsigned n = count();
  VX_ASSERT(n < 6, "an effort set holds at most six levels");
  VX_ASSERT(n == 0 || static_cast<uint8_t>(at(n - 1)) < static_cast<uint8_t>(level),
            "effort levels are kept in rising order");
  word &= ~(uint64_t{0xFF} << 48);
  word |= uint64_t{static_cast<uint8_t>(level)} << (8 * n);
  word |= uint64_t{n + 1} << 48;
}

}  // namespace vx::ai
