// An attachment chip as the input line holds it (tui/input/chips.h reads
// and draws them).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/attach.h"

namespace vx::tui {

struct AttachmentChip {
  core::Attachment attachment;
  std::string label;        // "▤ NAME · DETAIL"
  std::string short_label;  // "▤ NAME (SIZE)"
};

// One message carries at most this many attachments.
inline constexpr std::size_t kMostAttachments = 20;

}  // namespace vx::tui
