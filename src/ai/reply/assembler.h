// The collector of one streamed reply: each block of the answer in a draft, the
// merged usage, the stop reason and the last provider error. A small first form
// of the turn loop's collector; the turn loop may grow it (reply markers, its
// own fields) without changing what the conversion to content items reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/message.h"
#include "ai/reply/reply.h"

namespace vx::ai {

// A finished part of a long streamed text, in memory mapped for it alone: when
// it is freed its pages go back to the system at once, whatever thresholds the
// allocator has moved to, so joining the parts never holds the text twice.
class TextPiece {
 public:
  TextPiece() = default;
  explicit TextPiece(std::string_view bytes);
  TextPiece(const TextPiece& other) : TextPiece(other.view()) {}
  TextPiece(TextPiece&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  TextPiece& operator=(TextPiece other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~TextPiece();

  std::string_view view() const { return {data_, size_}; }
  size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

// One streamed block of a reply.
struct ToolCallDraft {
  BlockKind kind = BlockKind::Text;
  uint32_t index = 0;
  std::string id;         // tool calls
  std::string name;       // tool calls
  std::string text;       // answer, thinking, argument JSON, or a server block's streamed input
  // The start of a long streamed text, in order, before `text`: growing one
  // string would copy it whole at each growth, and the buffers it leaves
  // behind stay resident. join_draft_text puts the pieces back, into one
  // string of the exact size, before the text is read.
  std::vector<TextPiece> earlier;
  std::string signature;  // thinking, tool calls
  std::string raw;        // the provider's whole block, empty when none came
  std::vector<std::string> citations;
  // The raw block is a provider text block whose "text" and "citations" follow
  // the streamed text and citations.
  bool text_block = false;
  // Answer text was streamed into this text block.
  bool streamed_text = false;
};

// The follow-up prompts cut out of an answer.
// The cut of the follow-ups block, shared by the blocks of one reply, which are
// converted from the last to the first: only one answer text is examined.
struct FollowUps {
  bool pending = true;               // no answer text was examined yet
  std::string cut;                   // the text cut out
  std::vector<std::string> prompts;  // the three prompts of the block cut
};

// When the text ends with a valid follow-ups block (three prompts as a JSON
// list between the tags on one line, at a line start or on a line beginning
// "ULTRA:", followed only by blank lines and ULTRA:/GOAL:/CHECK: lines), cuts it
// out and records its prompts; otherwise leaves the text whole.
void split_follow_ups(FollowUps& collector, std::string& text);

// Where a follow-ups block whose closing tag comes at or after `start` ends
// the answer: the end of the text when only blanks follow the tag, just after
// the tag when only blank and ULTRA:/GOAL:/CHECK: lines follow it; none when
// there is no closing tag or other text follows.
std::optional<size_t> follow_ups_block_end(std::string_view text, size_t start);

// Not thread-safe: used by the thread that reads the reply.
struct ReplyAssembler {
  std::string model;
  Usage usage;
  StopReason stop = StopReason::None;
  std::optional<std::pair<uint64_t, uint64_t>> cleared;      // tool uses, input tokens
  std::optional<std::pair<std::string, std::string>> error;  // kind, message
  // The texts live in their drafts only: a long answer is held once.
  std::vector<ToolCallDraft> drafts;  // one per block index, in order of first sight
  bool converted = false;             // `items` already hold the converted drafts
  std::vector<ContentItem> items;
  std::string scratch;  // reused to decode pieces that hold escapes

  ToolCallDraft* find(uint32_t index);
  ToolCallDraft& find_or_add(uint32_t index, BlockKind kind);
};

// Appends a piece to the target: escapes decoded through `scratch`, invalid
// UTF-8 replaced by U+FFFD. False when the piece could not be appended as it
// came (a bad escape appends nothing; invalid UTF-8 is appended repaired).
bool append_json_fragment(std::string& target, json::JsonStr piece, std::string& scratch);

// Text and thinking pieces are appended to their block; every other delta goes
// to apply_reply_delta.
void push_reply_delta(ReplyAssembler& a, const ReplyDelta& d);
// Makes `text` the whole streamed text again, freeing each piece once copied.
void join_draft_text(ToolCallDraft& d);
void apply_reply_delta(ReplyAssembler& a, const ReplyDelta& d);

}  // namespace vx::ai
