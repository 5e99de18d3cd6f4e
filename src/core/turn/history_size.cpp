// Byte estimates of history items.
#include "core/turn/history_size.h"

#include <algorithm>

#include "ai/money/usage.h"

namespace vx::core {

uint64_t item_estimate(const ai::ContentItem& item) {
  using K = ai::ItemKind;
  switch (item.kind) {
    case K::Text:
    case K::Server:
    case K::Thinking:
      return item.text.size();
    case K::ToolResult:
      return item.text.size() + item.note.size();
    case K::ToolUse:
      return item.name.size() + item.arguments.size();
    case K::Image: {
      if (!item.data) return item.name.size() + 64;
      uint64_t tokens = 1600;
      if (item.width != 0 && item.height != 0)
        tokens = std::clamp<uint64_t>(uint64_t{item.width} * item.height / 750, 1, 1600);
      return 4 * tokens;
    }
    case K::Document:
      if (!item.data) return item.name.size() + 64;
      return 8000 * uint64_t{std::max<uint32_t>(item.pages, 1)};
  }
  return 0;
}

uint64_t message_estimate(const ai::Message& m) {
  uint64_t sum = 0;
  for (const ai::ContentItem& item : m.items) sum = ai::sat_add(sum, item_estimate(item));
  return sum;
}

uint64_t history_estimate(std::span<const ai::Message> messages) {
  uint64_t sum = 0;
  for (const ai::Message& m : messages) sum = ai::sat_add(sum, message_estimate(m));
  return sum;
}

}  // namespace vx::core
