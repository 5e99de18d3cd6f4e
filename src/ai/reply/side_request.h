// The sink of the interactive screen's side request: a short question answered
// aside, which may only read, within a byte budget. It watches each delta and
// then always forwards it to the side request's collector.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/reply/assembler.h"
#include "platform/cancel.h"

namespace vx::ai {

struct SideRequest {
  std::string gathered;  // answer text gathered so far
  size_t budget = 0;     // bytes of answer text allowed
  bool stopped = false;
  std::optional<std::string> refused_tool;
  bool thinking_seen = false;
  std::vector<std::string> allowed_tools;  // exact names the side request may call
  platform::CancelFlag stop;               // shared with the requester, who ends the stream
  // Progress: a piece of text, or none when the model starts thinking.
  std::function<void(std::optional<std::string_view>)> progress;
};

void side_request_sink(SideRequest& side, ReplyAssembler& collector, const ReplyDelta& d);

}  // namespace vx::ai
