// The conversation as the request builders read it: messages of content items.
// Small on purpose; the turn loop owns the history and may grow these records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ai/reply/tool_args.h"
#include "platform/text/shared_text.h"

namespace vx::ai {

// The media byte of image and document items.
enum class MediaKind : uint8_t {
  Png = 0,
  Jpeg = 1,
  Gif = 2,
  Webp = 3,
  Heic = 4,
  Heif = 5,
  Pdf = 6,
  Unknown = 7,
};

// "image/png" .. "application/pdf"; empty for Unknown.
std::string_view media_type_text(MediaKind kind);
// ASCII case-insensitive, whole text; Unknown for anything else.
MediaKind parse_media_kind(std::string_view media_type);

enum class ItemKind : uint8_t {
  Text = 0,
  Server = 1,  // a provider's own block: raw JSON plus a readable rendering
  Thinking = 2,
  ToolUse = 3,
  ToolResult = 4,
  Image = 5,
  Document = 6,
};

// One content item. A flat record: each kind reads only its own fields.
//   Text:       text
//   Server:     by, server (raw JSON), text (readable)
//   Thinking:   text, signature, by
//   ToolUse:    id, name, arguments (JSON text), signature, args (the text as read,
//               attached where the call is assembled; none on calls made elsewhere)
//   ToolResult: id, text (the tool's output, byte for byte), flag = error flag,
//               note (the harness's own words on the result, kept apart from
//               the output so that nothing the tool printed can pass for them)
//   Image:      flag = MediaKind, width, height, size, hash, name, path, data
//   Document:   flag = MediaKind, pages, size, hash, name, path, data
struct ContentItem {
  ItemKind kind = ItemKind::Text;
  uint8_t flag = 0;
  platform::SharedText text;  // shared by the item's copies
  std::string by;
  std::string server;
  std::string signature;
  std::string id;
  std::string name;
  std::string arguments;
  std::string path;
  std::string note;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pages = 0;
  uint64_t size = 0;
  uint64_t hash = 0;
  std::shared_ptr<const std::string> data;  // attachment bytes; null when absent
  ToolArgsRef args;

  bool is_error() const { return flag != 0; }
  MediaKind media() const { return static_cast<MediaKind>(flag); }
  // A tool result as one text, for a wire or a reader with no second block:
  // the output, then the note after a blank line.
  std::string result_text() const;

  static ContentItem make_text(std::string text);
  static ContentItem make_server(std::string by, std::string raw, std::string text);
  static ContentItem make_thinking(std::string text, std::string signature, std::string by);
  static ContentItem make_tool_use(std::string id, std::string name, std::string arguments,
                                   std::string signature = {});
  static ContentItem make_tool_result(std::string id, std::string content, bool error);

  friend bool operator==(const ContentItem&, const ContentItem&) = default;
};

// The reading attached to a tool-use item, or a fresh reading of its text for
// an item made elsewhere (a loaded history, a test).
[[nodiscard]] std::shared_ptr<const ToolCallArgs> tool_call_args(const ContentItem& item);

enum class Role : uint8_t { User = 0, Assistant = 1 };

struct Message {
  Role role = Role::User;
  std::vector<ContentItem> items;
};

}  // namespace vx::ai
