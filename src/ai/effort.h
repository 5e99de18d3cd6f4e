// Effort levels of a model's reasoning and the packed set of levels a model accepts.
#pragma once

#include <cstdint>
#include <string_view>

namespace vx::ai {

// Rising strength; 6 is "no level". The words are those of settings.toml.
enum class EffortLevel : uint8_t {
  Off = 0,
  Low = 1,
  Medium = 2,
  High = 3,
  XHigh = 4,
  Max = 5,
  None = 6
};

// "off" .. "max"; the empty text for None.
std::string_view effort_word(EffortLevel level);

// The levels a model accepts, packed into one word: bytes 0..5 hold the levels
// in strictly rising order, byte 6 the count. The first level is the lowest.
struct EffortSet {
  uint64_t word = 0;

  static EffortSet of(std::initializer_list<EffortLevel> levels);
  unsigned count() const { return static_cast<unsigned>((word >> 48) & 0xFF); }
  EffortLevel at(unsigned i) const { return static_cast<EffortLevel>((word >> (8 * i)) & 0xFF); }
  bool contains(EffortLevel level) const;
  // Appends a level above every level already held.
  void push(EffortLevel level);
  bool empty() const { return count() == 0; }
  friend bool operator==(EffortSet a, EffortSet b) { return a.word == b.word; }
};

}  // namespace vx::ai
