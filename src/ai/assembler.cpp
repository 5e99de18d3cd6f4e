// The reply collector.
#include "ai/assembler.h"

#include "ai/json_walk.h"
#include "platform/utf8.h"

namespace vx::ai {

namespace {

std::string decoded(json::JsonStr s) {
  auto r = decode_json_str(s);
  return r ? std::move(*r) : std::string();
}

// The first string "text" member of a JSON object, or none.
std::optional<std::string> object_text(std::string_view raw) {
  json::JsonCursor c(raw);
  std::optional<std::string> text;
  auto r = walk_object(c, [&](json::JsonStr k) -> json::JsonResult<void> {
    if (text || !key_is(k, "text")) return json::json_skip_value(c);
    auto s = json::json_read_string(c);
    if (!s) return json::json_skip_value(c);
    text = decoded(*s);
    return {};
  });
  if (!r) return std::nullopt;
  return text;
}

bool is_text_object(std::string_view raw) {
  json::JsonCursor c(raw);
  bool text = false;
  auto r = walk_object(c, [&](json::JsonStr k) -> json::JsonResult<void> {
    if (!key_is(k, "type")) return json::json_skip_value(c);
    auto s = json::json_read_string(c);
    if (!s) return json::json_skip_value(c);
    text = key_is(*s, "text");
    return {};
  });
  return r && text;
}

}  // namespace

void split_follow_ups(FollowUps& collector, std::string& text) {
  static constexpr std::string_view kOpen = "<vexmoor-follow-ups>";
  static constexpr std::string_view kClose = "</vexmoor-follow-ups>";
  size_t open = text.find(kOpen);
  if (open == std::string::npos) return;
  size_t body = open + kOpen.size();
  size_t close = text.find(kClose, body);
  std::string_view list = std::string_view(text).substr(
      body, close == std::string::npos ? std::string::npos : close - body);
  json::JsonCursor c(list);
  (void)walk_array(c, [&]() -> json::JsonResult<void> {
    auto s = json::read_json_string_token(c);
    if (!s) return json::json_skip_value(c);
    if (collector.prompts.size() < 3) collector.prompts.push_back(std::move(*s));
    return {};
  });
  size_t end = close == std::string::npos ? text.size() : close + kClose.size();
  text.erase(open, end - open);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
}

ToolCallDraft* ReplyAssembler::find(uint32_t index) {
  for (ToolCallDraft& d : drafts)
    if (d.index == index) return &d;
  return nullptr;
}

ToolCallDraft& ReplyAssembler::find_or_add(uint32_t index, BlockKind kind) {
  if (ToolCallDraft* d = find(index)) return *d;
  ToolCallDraft& d = drafts.emplace_back();
  d.index = index;
  d.kind = kind;
  return d;
}

bool append_json_fragment(std::string& target, json::JsonStr piece, std::string& scratch) {
  std::string_view bytes = piece.text;
  if (piece.has_escapes) {
    scratch.clear();
    if (!json::json_decode_string(piece.text, scratch)) return false;
    bytes = scratch;
  }
  if (platform::utf8_is_valid(bytes)) {
    target += bytes;
    return true;
  }
  platform::append_utf8_lossy(target, bytes);
  return false;
}

void push_reply_delta(ReplyAssembler& a, const ReplyDelta& d) {
  // Pieces are decoded through the assembler's scratch buffer: no allocation
  // per piece once the texts have grown.
  if (d.tag == DeltaTag::Text || d.tag == DeltaTag::Thinking) {
    bool text = d.tag == DeltaTag::Text;
    ToolCallDraft& b = a.find_or_add(d.index, text ? BlockKind::Text : BlockKind::Thinking);
    if (text && b.text_block) b.streamed_text = true;
    size_t before = b.text.size();
    (void)append_json_fragment(b.text, d.a, a.scratch);
    (text ? a.answer : a.thinking).append(b.text, before);
    return;
  }
  apply_reply_delta(a, d);
}

void apply_reply_delta(ReplyAssembler& a, const ReplyDelta& d) {
  switch (d.tag) {
    case DeltaTag::Meta:
      a.model = decoded(d.a);
      merge_usage(a.usage, d.usage);
      return;
    case DeltaTag::BlockStart: {
      ToolCallDraft& b = a.find_or_add(d.index, d.kind);
      b.kind = d.kind;
      b.id += decoded(d.a);
      b.name += decoded(d.b);
      return;
    }
    case DeltaTag::Text:
    case DeltaTag::Thinking:
    case DeltaTag::ArgsFragment:
      (void)append_json_fragment(
          a.find_or_add(d.index, d.tag == DeltaTag::Thinking ? BlockKind::Thinking
                                 : d.tag == DeltaTag::Text   ? BlockKind::Text
                                                             : BlockKind::ToolCall)
              .text,
          d.a, a.scratch);
      return;
    case DeltaTag::SignatureFragment:
      (void)append_json_fragment(a.find_or_add(d.index, BlockKind::Thinking).signature, d.a,
                                 a.scratch);
      return;
    case DeltaTag::WholeBlock: {
      ToolCallDraft& b = a.find_or_add(d.index, BlockKind::ServerBlock);
      b.kind = BlockKind::ServerBlock;
      b.raw.assign(d.raw);
      // A provider text block: Anthropic's typed one, or a Gemini part with text.
      std::optional<std::string> t = object_text(d.raw);
      b.text_block = t.has_value() || is_text_object(d.raw);
      if (t) {
        b.text = std::move(*t);
      } else if (!b.text_block) {
        // A whole block supersedes what was streamed into it before (the
        // Responses items come whole at their end); input streamed after it
        // (a server tool's query) is appended again.
        b.text.clear();
      }
      return;
    }
    case DeltaTag::Citation:
      a.find_or_add(d.index, BlockKind::Text).citations.emplace_back(d.raw);
      return;
    case DeltaTag::MessageEnd:
      if (d.stop != StopReason::None) a.stop = d.stop;
      a.cleared = std::pair{d.cleared_tool_uses, d.cleared_input_tokens};
      merge_usage(a.usage, d.usage);
      return;
    case DeltaTag::Error:
      a.error = std::pair{decoded(d.a), decoded(d.b)};
      return;
    case DeltaTag::BlockStop:
      return;
  }
}

}  // namespace vx::ai
