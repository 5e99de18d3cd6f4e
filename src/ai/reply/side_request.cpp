// The side request's sink.
#include "ai/reply/side_request.h"

#include <algorithm>

#include "ai/dialects/json_walk.h"
#include "ai/utf8.h"
#include "platform/text/utf8.h"

namespace vx::ai {

void side_request_sink(SideRequest& side, ReplyAssembler& collector, const ReplyDelta& d) {
  if (!side.stopped && !side.refused_tool) {
    if (d.tag == DeltaTag::Text) {
      std::string piece;
      bool ok = !d.a.has_escapes ? (piece.assign(d.a.text), true)
                                 : json::json_decode_string(d.a.text, piece).has_value();
      if (ok && platform::utf8_is_valid(piece)) {
        size_t left = side.budget > side.gathered.size() ? side.budget - side.gathered.size() : 0;
        if (piece.size() > left) piece.resize(utf8_floor(piece, left));
        side.gathered += piece;
        if (side.progress) side.progress(std::string_view(piece));
        if (side.gathered.size() >= side.budget) {
          side.stopped = true;
          side.stop.set();
        }
      }
    } else if (d.tag == DeltaTag::Thinking) {
      if (!side.thinking_seen) {
        side.thinking_seen = true;
        if (side.progress) side.progress(std::nullopt);
      }
    } else if (d.tag == DeltaTag::BlockStart && d.kind == BlockKind::ToolCall) {
      std::string name;
      bool ok = !d.b.has_escapes ? (name.assign(d.b.text), true)
                                 : json::json_decode_string(d.b.text, name).has_value();
      if (!ok || !platform::utf8_is_valid(name)) name = "a tool";
      if (std::find(side.allowed_tools.begin(), side.allowed_tools.end(), name) ==
          side.allowed_tools.end()) {
        side.refused_tool = std::move(name);
        side.stop.set();
      }
    }
  }
  push_reply_delta(collector, d);
}

}  // namespace vx::ai
