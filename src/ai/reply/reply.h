// Reply deltas: one stream of events for every provider dialect and the per-reply
// decoding state. The hub that hands an event text to its dialect's decoder sits above
// the decoders, in ai/dialects/decode.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ai/dialects/wire.h"
#include "ai/money/usage.h"
#include "json/json.h"

namespace vx::ai {

enum class BlockKind : uint8_t { Text = 0, Thinking = 1, ToolCall = 2, ServerBlock = 3, Other = 4 };
// The decoding state's "no open block".
inline constexpr uint8_t kNoBlock = 5;

enum class StopReason : uint8_t {
  EndTurn = 0,
  ToolUse = 1,
  PauseTurn = 2,
  MaxTokens = 3,
  StopSequence = 4,
  Refusal = 5,
  Cancelled = 6,
  Blocked = 7,
  Other = 8,
  None = 9,
};

// "end_turn" .. "other"; empty for None.
std::string_view stop_reason_word(StopReason r);
// A provider's stop word (raw JSON string bytes, compared exactly).
StopReason parse_stop_reason(std::string_view word);

enum class DeltaTag : uint8_t {
  Meta = 0,
  BlockStart = 1,
  Text = 2,
  Thinking = 3,
  ArgsFragment = 4,
  SignatureFragment = 5,
  WholeBlock = 6,
  Citation = 7,
  BlockStop = 8,
  MessageEnd = 9,
  Error = 10,
};

// One reply event. A tagged record: each tag reads only its own fields.
//   Meta:              a = model, usage
//   BlockStart:        kind, index, a = id, b = name
//   Text, Thinking:    index, a = text
//   ArgsFragment, SignatureFragment: index, a = fragment
//   WholeBlock:        kind, index, raw
//   Citation:          index, raw
//   BlockStop:         index
//   MessageEnd:        stop, cleared_tool_uses, cleared_input_tokens, usage
//   Error:             a = kind, b = message
// Every slice borrows from the event text and is valid only during the sink call.
struct ReplyDelta {
  DeltaTag tag = DeltaTag::Meta;
  BlockKind kind = BlockKind::Text;
  StopReason stop = StopReason::None;
  uint32_t index = 0;
  json::JsonStr a;
  json::JsonStr b;
  std::string_view raw;
  uint64_t cleared_tool_uses = 0;
  uint64_t cleared_input_tokens = 0;
  Usage usage;

  static ReplyDelta meta(json::JsonStr model, const Usage& usage);
  static ReplyDelta block_start(BlockKind kind, uint32_t index, json::JsonStr id = {},
                                json::JsonStr name = {});
  static ReplyDelta text(uint32_t index, json::JsonStr text);
  static ReplyDelta thinking(uint32_t index, json::JsonStr text);
  static ReplyDelta args(uint32_t index, json::JsonStr fragment);
  static ReplyDelta signature(uint32_t index, json::JsonStr fragment);
  static ReplyDelta whole_block(BlockKind kind, uint32_t index, std::string_view raw);
  static ReplyDelta citation(uint32_t index, std::string_view raw);
  static ReplyDelta block_stop(uint32_t index);
  static ReplyDelta message_end(StopReason stop, const Usage& usage, uint64_t cleared_tool_uses = 0,
                                uint64_t cleared_input_tokens = 0);
  static ReplyDelta error(json::JsonStr kind, json::JsonStr message);
};

// A non-owning reference to a callable; cheap to pass, never allocates. The
// referenced callable must outlive every call.
template <class Sig>
class FnRef;
template <class R, class... A>
class FnRef<R(A...)> {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FnRef> && std::is_invocable_r_v<R, F&, A...>)
      FnRef(F&& f)  // NOLINT: implicit by design, like a function pointer
      : obj_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

using DeltaSink = FnRef<void(const ReplyDelta&)>;

// The state a reply's decoders keep from one event to the next. Made by the
// caller before the request is sent; one per reply (Gemini: over all segments).
struct ReplyDecodeState {
  // Every wire: the events read, and the first that could not be (cut short).
  uint64_t events_read = 0;
  std::optional<std::string> unread;
  // Gemini
  bool meta_sent = false;
  std::string continuation_token;
  bool continuing = false;
  uint64_t continued_output = 0;
  uint64_t continued_thinking = 0;
  uint64_t search_queries_called = 0;
  uint64_t search_queries_grounded = 0;
  uint8_t open_kind = kNoBlock;
  uint32_t open_index = 0;
  uint32_t block_counter = 0;
  bool numbered = false;
  std::optional<uint32_t> grounding_index;
  // Chat Completions
  uint64_t chat_calls_opened = 0;
  uint8_t chat_open_kind = kNoBlock;
  // Responses
  uint64_t web_search_calls = 0;
  uint64_t args_streamed = 0;
  uint64_t summary_parts = 0;
  bool function_call_seen = false;
  bool incomplete = false;
  bool reasoning_seen = false;
  // Devin (Connect frames; meta_sent is shared with Gemini)
  std::string frames;      // received bytes not yet consumed
  size_t frames_used = 0;  // consumed prefix, dropped at the next piece
  std::optional<uint32_t> devin_text, devin_thinking, devin_tool;  // open blocks
  uint32_t devin_next_index = 0;
  uint64_t devin_input = 0, devin_output = 0, devin_cache_read = 0, devin_cache_write = 0;
  bool devin_tool_seen = false;
  StopReason devin_stop = StopReason::None;
};

}  // namespace vx::ai
