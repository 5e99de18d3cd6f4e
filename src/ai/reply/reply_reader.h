// The consumers of a streamed reply's deltas that tell their caller what may
// be shown while the reply streams: the turn's (answer text, thinking, meta)
// and compaction's (answer text only, with a watch on the answer's size).
#pragma once

#include <cstdint>
#include <string_view>

#include "ai/reply/assembler.h"
#include "ai/reply/reply.h"

namespace vx::ai {

enum class NoticeKind : uint8_t { Meta = 0, Answer = 1, Thinking = 2 };

// What a consumer tells its caller; the text (free of escapes) lives only for
// the call.
struct ReplyNotice {
  NoticeKind kind = NoticeKind::Meta;
  std::string_view text;
};

using NoticeSink = FnRef<void(const ReplyNotice&)>;

// Applies the delta as push_reply_delta does and tells meta before it is
// applied, and each appended piece of answer text or thinking after. A piece
// that was not valid UTF-8 is stored with replacement characters but not told.
void collect_turn_answer(ReplyAssembler& a, NoticeSink notices, const ReplyDelta& d);

// Compaction's consumer. Owned by the caller; one per summary request.
struct FoldAnswer {
  ReplyAssembler* assembler = nullptr;
  uint64_t size = 0;          // bytes of text, arguments and items received
  bool over_size = false;     // more than 4 MiB arrived
  bool over_at_call = false;  // the flag as it stood when the current event began
};

inline constexpr uint64_t kFoldAnswerLimit = 4 * 1024 * 1024;

// Call at the start of each event: later deltas of an event that began over
// the size limit carry only meta, message end and error.
inline void begin_fold_event(FoldAnswer& f) {
  f.over_at_call = f.over_size;
}
// Drops thinking, signatures and reasoning items, counts the size, and goes on
// as collect_turn_answer.
void collect_fold_answer(FoldAnswer& f, NoticeSink notices, const ReplyDelta& d);

// True for an item object whose "type" is the string "reasoning" written
// without escapes.
bool is_reasoning_item(std::string_view json);

}  // namespace vx::ai
