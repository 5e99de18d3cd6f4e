// The reply collector.
#include "ai/reply/assembler.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

#include "ai/dialects/json_walk.h"
#include "platform/text/strings.h"
#include "platform/text/utf8.h"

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

namespace {

constexpr std::string_view kFollowOpen = "<vexmoor-follow-ups>";
constexpr std::string_view kFollowClose = "</vexmoor-follow-ups>";
constexpr size_t kFollowWindow = 4096;

bool is_marker_line(std::string_view line) {
  return line.starts_with("ULTRA:") || line.starts_with("GOAL:") || line.starts_with("CHECK:");
}

}  // namespace

std::optional<size_t> follow_ups_block_end(std::string_view text, size_t start) {
  size_t close = text.find(kFollowClose, start);
  if (close == std::string_view::npos) return std::nullopt;
  size_t after = close + kFollowClose.size();
  std::string_view rest = text.substr(after);
  if (platform::is_blank(rest)) return text.size();
  size_t lf = rest.find('\n');
  if (lf == std::string_view::npos || !platform::is_blank(rest.substr(0, lf))) return std::nullopt;
  rest.remove_prefix(lf + 1);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!platform::is_blank(line) && !is_marker_line(line)) return std::nullopt;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return after;
}

namespace {

// A prompt: at most 512 bytes, not blank, no control or line-separator character.
bool acceptable_prompt(std::string_view p) {
  if (p.size() > 512 || platform::is_blank(p)) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < p.size() && static_cast<unsigned char>(p[i + 1]) <= 0x9F)
      return false;  // U+0080..U+009F
    if (c == 0xE2 && i + 2 < p.size() && static_cast<unsigned char>(p[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(p[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(p[i + 2]) == 0xA9))
      return false;  // U+2028, U+2029
  }
  return true;
}

// Exactly three acceptable strings in a JSON list, nothing but blanks around it.
std::optional<std::vector<std::string>> read_three_prompts(std::string_view list) {
  json::JsonCursor c(list);
  std::vector<std::string> prompts;
  auto r = walk_array(c, [&]() -> json::JsonResult<void> {
    json::JsonStr s = VX_TRY(json::json_read_string(c));
    std::string decoded;
    if (s.has_escapes) {
      VX_TRY_VOID(json::json_decode_string(s.text, decoded));
    } else {
      decoded.assign(s.text);
    }
    prompts.push_back(std::move(decoded));
    return {};
  });
  if (!r || prompts.size() != 3 || !platform::is_blank(list.substr(c.pos))) return std::nullopt;
  for (const std::string& p : prompts)
    if (!platform::utf8_is_valid(p) || !acceptable_prompt(p)) return std::nullopt;
  return prompts;
}

// Where the block begins in the last 4096 bytes of the text, or none.
std::optional<size_t> follow_ups_block_start(std::string_view text) {
  if (text.size() <= kFollowWindow && text.starts_with(kFollowOpen)) return 0;
  size_t from = text.size() > kFollowWindow ? text.size() - kFollowWindow : 0;
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  size_t at = text.find("\n<vexmoor-follow-ups>", from);
  if (at != std::string_view::npos) return at;
  at = text.find(kFollowOpen, from);
  if (at == std::string_view::npos) return std::nullopt;
  size_t line = text.rfind('\n', at == 0 ? 0 : at - 1);
  line = line == std::string_view::npos || at == 0 ? 0 : line + 1;
  if (!text.substr(line, at - line).starts_with("ULTRA:")) return std::nullopt;
  return at;
}

}  // namespace

void split_follow_ups(FollowUps& collector, std::string& text) {
  if (text.empty() || !collector.pending) return;
  collector.pending = false;
  std::optional<size_t> start = follow_ups_block_start(text);
  if (!start) return;
  std::optional<size_t> end = follow_ups_block_end(text, *start);
  if (!end) return;
  std::string_view block = std::string_view(text).substr(*start, *end - *start);
  if (block.empty() || block.size() > kFollowWindow) return;
  std::string_view shape = block;
  if (shape.starts_with('\n')) shape.remove_prefix(1);
  if (shape.empty()) return;
  if (shape.ends_with('\n')) shape.remove_suffix(1);
  if (shape.size() < 41 || !shape.starts_with(kFollowOpen) || !shape.ends_with(kFollowClose))
    return;
  std::string_view list =
      shape.substr(kFollowOpen.size(), shape.size() - kFollowOpen.size() - kFollowClose.size());
  if (list.find_first_of("\r\n") != std::string_view::npos) return;
  std::optional<std::vector<std::string>> prompts = read_three_prompts(list);
  if (!prompts) return;
  collector.cut.append(block);
  collector.prompts = std::move(*prompts);
  text.erase(*start, *end - *start);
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

TextPiece::TextPiece(std::string_view bytes) : size_(bytes.size()) {
  if (bytes.empty()) return;
  void* p = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
  std::memcpy(data_, bytes.data(), bytes.size());
}

TextPiece::~TextPiece() {
  if (data_) ::munmap(data_, size_);
}

namespace {

// A text past this size moves out of its string in pieces: below it, a few
// doublings of a small string cost nothing worth the calls.
constexpr size_t kSmallTextBytes = 64 * 1024;
// The size of the pieces of a long text: small pieces keep what the string
// holds beside them small; past 8 MiB, larger ones keep the mappings few.
constexpr size_t kLongTextBytes = 8 * 1024 * 1024;
constexpr size_t kLongPieceBytes = 1024 * 1024;

void append_streamed_text(ToolCallDraft& b, json::JsonStr piece, std::string& scratch) {
  // Lossy decoding writes at most three bytes for one.
  const size_t most = 3 * piece.text.size();
  if (b.text.size() + most > b.text.capacity()) {
    size_t before = 0;
    for (const TextPiece& p : b.earlier) before += p.size();
    const size_t piece_bytes = before < kLongTextBytes ? kSmallTextBytes : kLongPieceBytes;
    if (b.text.size() >= piece_bytes) {
      // The string keeps its buffer for the next piece: it never grows again.
      b.earlier.emplace_back(b.text);
      b.text.clear();
    }
  }
  (void)append_json_fragment(b.text, piece, scratch);
}

}  // namespace

void join_draft_text(ToolCallDraft& d) {
  if (d.earlier.empty()) return;
  size_t total = d.text.size();
  for (const TextPiece& piece : d.earlier) total += piece.size();
  std::string whole;
  whole.reserve(total);
  for (TextPiece& piece : d.earlier) {
    whole += piece.view();
    piece = TextPiece();
  }
  whole += d.text;
  d.text = std::move(whole);
  d.earlier.clear();
}

void push_reply_delta(ReplyAssembler& a, const ReplyDelta& d) {
  // Pieces are decoded through the assembler's scratch buffer: no allocation
  // per piece once the texts have grown.
  if (d.tag == DeltaTag::Text || d.tag == DeltaTag::Thinking) {
    bool text = d.tag == DeltaTag::Text;
    ToolCallDraft& b = a.find_or_add(d.index, text ? BlockKind::Text : BlockKind::Thinking);
    if (text && b.text_block) b.streamed_text = true;
    append_streamed_text(b, d.a, a.scratch);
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
      append_streamed_text(
          a.find_or_add(d.index, d.tag == DeltaTag::Thinking ? BlockKind::Thinking
                                 : d.tag == DeltaTag::Text   ? BlockKind::Text
                                                             : BlockKind::ToolCall),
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
      // The pieces go with the text they begin.
      if (t || !b.text_block) b.earlier.clear();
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
