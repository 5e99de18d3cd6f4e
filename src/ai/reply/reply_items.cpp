// Reply to content items. Provider JSON is edited by copying the unchanged
// slices around a replaced value into one new buffer; it is never parsed into a tree.
#include "ai/reply/reply_items.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "ai/dialects/json_walk.h"
#include "ai/utf8.h"
#include "json/jsonw.h"
#include "platform/text/utf8.h"

namespace vx::ai {

using json::JsonCursor;
using json::JsonResult;
using json::JsonStr;

namespace {

// Where the value of the first member named `key` of a top-level object lies,
// and where the object's closing brace is.
struct MemberSpan {
  bool found = false;
  size_t value_begin = 0;
  size_t value_end = 0;
  size_t close = 0;  // offset of the object's closing brace
};

std::optional<MemberSpan> find_member(std::string_view raw, std::string_view key) {
  JsonCursor c(raw);
  MemberSpan m;
  auto r = walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (m.found || !key_is(k, key)) return json::json_skip_value(c);
    std::string_view v = VX_TRY(json::json_raw_value(c));
    m.found = true;
    m.value_begin = static_cast<size_t>(v.data() - raw.data());
    m.value_end = m.value_begin + v.size();
    return {};
  });
  if (!r) return std::nullopt;
  // Nothing but blanks may follow the object.
  size_t end = c.pos;
  if (raw.find_first_not_of(" \t\r\n", end) != std::string_view::npos) return std::nullopt;
  m.close = end - 1;
  return m;
}

bool is_whole_object(std::string_view text) {
  JsonCursor c(text);
  if (!starts_as_object(text) || !json::json_skip_value(c)) return false;
  return text.find_first_not_of(" \t\r\n", c.pos) == std::string_view::npos;
}

void append_citations(std::string& out, const std::vector<std::string>& citations) {
  for (size_t i = 0; i < citations.size(); ++i) {
    if (i) out.push_back(',');
    out += citations[i];
  }
}

// The block JSON of a draft, or none when the provider block is malformed.
std::optional<std::string> server_block_json(const ToolCallDraft& d) {
  if (d.raw.empty()) {
    if (d.citations.empty()) return std::nullopt;
    std::string out = "{\"type\":\"text\",\"text\":\"";
    json::json_escape_append(out, d.text);
    out += "\",\"citations\":[";
    append_citations(out, d.citations);
    out += "]}";
    return out;
  }
  if (!d.text_block) {
    if (d.text.empty()) return d.raw;
    if (!is_whole_object(d.text)) return std::nullopt;
    auto m = find_member(d.raw, "input");
    if (!m || !m->found) return std::nullopt;
    return d.raw.substr(0, m->value_begin) + d.text + d.raw.substr(m->value_end);
  }
  std::string block = d.raw;
  if (d.streamed_text) {
    auto m = find_member(block, "text");
    if (!m || !m->found) return std::nullopt;
    std::string quoted = "\"";
    json::json_escape_append(quoted, d.text);
    quoted += '"';
    block = block.substr(0, m->value_begin) + quoted + block.substr(m->value_end);
    if (!platform::utf8_is_valid(block)) return std::nullopt;
  }
  if (d.citations.empty()) return block;
  auto m = find_member(block, "citations");
  if (!m) return std::nullopt;
  if (m->found) {
    std::string_view array =
        std::string_view(block).substr(m->value_begin, m->value_end - m->value_begin);
    if (!array.starts_with('[')) return std::nullopt;
    JsonCursor c(array);
    bool had_items = false;
    auto probe = json::json_begin_array(c);
    if (probe) {
      auto more = json::json_next_element(c);
      had_items = more && *more;
    }
    std::string cites = had_items ? "," : "";
    append_citations(cites, d.citations);
    size_t insert_at = m->value_end - 1;  // the array's closing bracket
    return block.substr(0, insert_at) + cites + block.substr(insert_at);
  }
  std::string out = block.substr(0, m->close);
  out += ",\"citations\":[";
  append_citations(out, d.citations);
  out += "]}";
  return out;
}

constexpr std::array<std::string_view, 22> kCollectedKeys{"web",
                                                          "uri",
                                                          "url",
                                                          "args",
                                                          "input",
                                                          "title",
                                                          "query",
                                                          "action",
                                                          "queries",
                                                          "snippet",
                                                          "sources",
                                                          "summary",
                                                          "toolCall",
                                                          "response",
                                                          "page_age",
                                                          "citations",
                                                          "error_code",
                                                          "annotations",
                                                          "toolResponse",
                                                          "groundingChunks",
                                                          "webSearchQueries",
                                                          "groundingMetadata"};

JsonResult<void> collect_value(JsonCursor& c, std::string& out, unsigned depth,
                               TextRanges* ranges) {
  if (depth >= 16) return json::json_skip_value(c);
  size_t i = c.pos;
  while (i < c.text.size() &&
         (c.text[i] == ' ' || c.text[i] == '\t' || c.text[i] == '\n' || c.text[i] == '\r'))
    ++i;
  char first = i < c.text.size() ? c.text[i] : '\0';
  if (first == '"') {
    std::string s = VX_TRY(json::read_json_string_token(c));
    if (!s.empty()) {
      if (!out.empty()) out.push_back('\n');
      out += s;
    }
    return {};
  }
  if (first == '[') {
    return walk_array(c, [&]() { return collect_value(c, out, depth + 1, ranges); });
  }
  if (first == '{') {
    return walk_object(c, [&](JsonStr k) -> JsonResult<void> {
      if (key_is(k, "content")) return collect_value(c, out, depth + 1, ranges);
      if (key_is(k, "text")) {
        size_t before = out.size();
        VX_TRY_VOID(collect_value(c, out, depth + 1, nullptr));
        if (ranges && out.size() > before)
          ranges->emplace_back(before + (before ? 1 : 0), out.size());
        return {};
      }
      for (std::string_view name : kCollectedKeys)
        if (key_is(k, name)) return collect_value(c, out, depth + 1, nullptr);
      return json::json_skip_value(c);
    });
  }
  return json::json_skip_value(c);
}

// Cuts the follow-ups block out of the parts of the readable text that came
// from "text" values, keeping the block JSON whole.
void cut_follow_ups(std::string& readable, const TextRanges& ranges, FollowUps& follow_ups) {
  std::string joined;
  for (auto [b, e] : ranges) joined.append(readable, b, e - b);
  if (joined.empty()) return;
  std::string cut = joined;
  split_follow_ups(follow_ups, cut);
  size_t cut_len = joined.size() > cut.size() ? joined.size() - cut.size() : 0;
  if (cut_len == 0) return;
  size_t start = 0;
  while (start < cut.size() && start < joined.size() && cut[start] == joined[start]) ++start;
  start = utf8_floor(cut, start);
  size_t cut_end = start + cut_len;
  // Walk the ranges last to first so earlier offsets stay valid.
  std::vector<size_t> offsets;
  size_t acc = 0;
  for (auto [b, e] : ranges) {
    offsets.push_back(acc);
    acc += e - b;
  }
  for (size_t r = ranges.size(); r-- > 0;) {
    auto [b, e] = ranges[r];
    size_t j0 = offsets[r], j1 = j0 + (e - b);
    size_t lo = std::max(j0, start), hi = std::min(j1, cut_end);
    if (lo >= hi) continue;
    size_t erase_at = b + (lo - j0), erase_len = hi - lo;
    if (lo == j0 && hi == j1) {
      // A whole range goes with the line feed before it (or the byte after it).
      if (b > 0) {
        --erase_at;
        ++erase_len;
      } else if (b + erase_len < readable.size()) {
        ++erase_len;
      }
    }
    readable.erase(erase_at, erase_len);
  }
}

}  // namespace

std::optional<ContentItem> draft_to_server_item(const ToolCallDraft& d, FollowUps* follow_ups) {
  std::optional<std::string> block = server_block_json(d);
  if (!block) return std::nullopt;
  std::string readable;
  if (!follow_ups || (!d.text_block && is_server_block(*block))) {
    (void)collect_json_text(*block, readable, 0, nullptr);
  } else {
    TextRanges ranges;
    (void)collect_json_text(*block, readable, 0, &ranges);
    cut_follow_ups(readable, ranges, *follow_ups);
  }
  return ContentItem::make_server({}, std::move(*block), std::move(readable));
}

std::optional<ContentItem> draft_to_content_item(ToolCallDraft d, FollowUps* follow_ups) {
  join_draft_text(d);
  switch (d.kind) {
    case BlockKind::Thinking:
      if (d.text.empty() && d.signature.empty()) return std::nullopt;
      return ContentItem::make_thinking(std::move(d.text), std::move(d.signature), {});
    case BlockKind::ToolCall:
      if (d.name.empty()) return std::nullopt;
      if (d.text.empty()) d.text = "{}";
      return ContentItem::make_tool_use(std::move(d.id), std::move(d.name), std::move(d.text),
                                        std::move(d.signature));
    case BlockKind::Other:
      return std::nullopt;
    case BlockKind::ServerBlock:
      return draft_to_server_item(d, follow_ups);
    case BlockKind::Text: {
      if (!d.citations.empty()) return draft_to_server_item(d, follow_ups);
      if (d.text.empty()) return std::nullopt;
      if (follow_ups) {
        split_follow_ups(*follow_ups, d.text);
        if (d.text.empty()) return std::nullopt;
      }
      return ContentItem::make_text(std::move(d.text));
    }
  }
  return std::nullopt;
}

std::vector<ContentItem> take_reply_blocks(ReplyAssembler& a) {
  std::vector<ContentItem> out;
  if (a.converted) {
    out = std::move(a.items);
  } else {
    // The drafts give up their texts: the reply is never held twice.
    for (ToolCallDraft& d : a.drafts)
      if (auto item = draft_to_content_item(std::move(d), nullptr)) out.push_back(std::move(*item));
  }
  // Each call's arguments are read here, once; every later reader takes this reading.
  const bool at_output_limit = a.stop == StopReason::MaxTokens;
  for (ContentItem& it : out) {
    if (it.kind == ItemKind::ToolUse)
      it.args.read = read_tool_call_args(it.arguments, at_output_limit);
    // The texts grew by doubling while they streamed; the history keeps them for the rest
    // of the session, so the room past their ends goes back now.
    it.text.shrink_to_fit();
    it.arguments.shrink_to_fit();
  }
  a.converted = false;
  a.drafts.clear();
  a.stop = StopReason::None;
  a.error.reset();
  a.items.clear();
  return out;
}

JsonResult<void> collect_json_text(std::string_view json, std::string& out, unsigned depth,
                                   TextRanges* ranges) {
  JsonCursor c(json);
  return collect_value(c, out, depth, ranges);
}

bool is_server_block(std::string_view json) {
  if (!starts_as_object(json)) return true;
  JsonCursor c(json);
  bool has_text = false, server = false;
  std::optional<bool> by_type;
  (void)walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (by_type) return json::json_skip_value(c);
    if (key_is(k, "type")) {
      auto s = json::json_read_string(c);
      bool plain = s && (key_is(*s, "text") || key_is(*s, "reasoning") || key_is(*s, "message"));
      by_type = !plain;
      // Stop the walk: the type decides.
      return std::unexpected(json::JsonError{});
    }
    if (key_is(k, "text") || key_is(k, "thought") || key_is(k, "thoughtSignature")) has_text = true;
    if (key_is(k, "toolCall") || key_is(k, "toolResponse") || key_is(k, "groundingMetadata") ||
        key_is(k, "webSearchQueries") || key_is(k, "groundingChunks"))
      server = true;
    return json::json_skip_value(c);
  });
  if (by_type) return *by_type;
  return server || !has_text;
}

std::string format_byte_size(uint64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  uint64_t unit = 1024;
  const char* name = "KB";
  if (n >= 1'048'064) {
    unit = 1'048'576;
    name = "MB";
  }
  if (n >= 1'073'217'536) {
    unit = 1'073'741'824;
    name = "GB";
  }
  auto t = static_cast<uint64_t>((static_cast<unsigned __int128>(n) * 10 + unit / 2) / unit);
  if (t >= 100) {
    auto whole = static_cast<uint64_t>((static_cast<unsigned __int128>(n) + unit / 2) / unit);
    return fmt::format("{} {}", whole, name);
  }
  if (t % 10 == 0) return fmt::format("{} {}", t / 10, name);
  return fmt::format("{}.{} {}", t / 10, t % 10, name);
}

std::optional<std::string> describe_attachment_block(const ContentItem& item) {
  if (item.kind != ItemKind::Image && item.kind != ItemKind::Document) return std::nullopt;
  std::string s = item.media() == MediaKind::Pdf ? "PDF document" : "image";
  if (item.kind == ItemKind::Image && item.width && item.height)
    s += fmt::format(" {}×{}", item.width, item.height);
  if (item.kind == ItemKind::Document && item.pages) s += fmt::format(", {} pp.", item.pages);
  s += ", " + format_byte_size(item.size);
  return s;
}

}  // namespace vx::ai
