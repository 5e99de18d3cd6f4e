// The notice-telling consumers of a streamed reply.
#include "ai/reply/reply_reader.h"

#include "ai/dialects/json_walk.h"
#include "ai/money/usage.h"
#include "platform/text/utf8.h"

namespace vx::ai {
namespace {

// Where a block's text stands: a long text moves to `earlier` piece by piece,
// so the size alone does not tell where a new piece begins.
struct BlockMark {
  size_t pieces = 0;
  size_t size = 0;
};

BlockMark block_mark(ReplyAssembler& a, uint32_t index) {
  ToolCallDraft* d = a.find(index);
  return d ? BlockMark{d->earlier.size(), d->text.size()} : BlockMark{};
}

// A piece without escapes must be valid UTF-8 as it came to be told.
bool piece_is_clean(json::JsonStr s) {
  return s.has_escapes || platform::utf8_is_valid(s.text);
}

}  // namespace

void collect_turn_answer(ReplyAssembler& a, NoticeSink notices, const ReplyDelta& d) {
  if (d.tag == DeltaTag::Meta) {
    notices(ReplyNotice{NoticeKind::Meta, {}});
    push_reply_delta(a, d);
    return;
  }
  if (d.tag != DeltaTag::Text && d.tag != DeltaTag::Thinking) {
    push_reply_delta(a, d);
    return;
  }
  const BlockMark mark = block_mark(a, d.index);
  push_reply_delta(a, d);
  ToolCallDraft* b = a.find(d.index);
  if (!b) return;
  // A piece that opened a new part of the text starts at its beginning.
  const size_t before = b->earlier.size() == mark.pieces ? mark.size : 0;
  if (b->text.size() <= before || !piece_is_clean(d.a)) return;
  std::string_view piece = std::string_view(b->text).substr(before);
  if (d.a.has_escapes && !platform::utf8_is_valid(piece)) return;
  notices(ReplyNotice{d.tag == DeltaTag::Text ? NoticeKind::Answer : NoticeKind::Thinking, piece});
}

bool is_reasoning_item(std::string_view json_text) {
  json::JsonCursor c(json_text);
  bool reasoning = false;
  bool found = false;
  (void)walk_object(c, [&](json::JsonStr key) -> json::JsonResult<void> {
    if (found || !key_is(key, "type")) return json::json_skip_value(c);
    found = true;
    std::string_view raw = VX_TRY(json::json_raw_value(c));
    reasoning = raw == "\"reasoning\"";
    return {};
  });
  return reasoning;
}

void collect_fold_answer(FoldAnswer& f, NoticeSink notices, const ReplyDelta& d) {
  if (d.tag == DeltaTag::Thinking || d.tag == DeltaTag::SignatureFragment) return;
  if (d.tag == DeltaTag::WholeBlock && is_reasoning_item(d.raw)) return;
  uint64_t n = 0;
  if (d.tag == DeltaTag::Text || d.tag == DeltaTag::ArgsFragment) n = d.a.text.size();
  if (d.tag == DeltaTag::WholeBlock) n = d.raw.size();
  f.size = sat_add(f.size, n);
  if (f.size > kFoldAnswerLimit) f.over_size = true;
  bool kept_when_over =
      d.tag == DeltaTag::Meta || d.tag == DeltaTag::MessageEnd || d.tag == DeltaTag::Error;
  if (f.over_at_call && !kept_when_over) return;
  collect_turn_answer(*f.assembler, notices, d);
}

}  // namespace vx::ai
