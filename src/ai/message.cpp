// Constructors and media-type texts of conversation items.
#include "ai/message.h"

#include <array>

namespace vx::ai {
namespace {

constexpr std::array<std::string_view, 7> kMediaTypes{"image/png",      "image/jpeg", "image/gif",
                                                      "image/webp",     "image/heic", "image/heif",
                                                      "application/pdf"};

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string_view media_type_text(MediaKind kind) {
  auto i = static_cast<size_t>(kind);
  return i < kMediaTypes.size() ? kMediaTypes[i] : std::string_view{};
}

MediaKind parse_media_kind(std::string_view media_type) {
  for (size_t i = 0; i < kMediaTypes.size(); ++i)
    if (ascii_iequal(media_type, kMediaTypes[i])) return static_cast<MediaKind>(i);
  return MediaKind::Unknown;
}

ContentItem ContentItem::make_text(std::string text) {
  ContentItem c;
  c.kind = ItemKind::Text;
  c.text = std::move(text);
  return c;
}

ContentItem ContentItem::make_server(std::string by, std::string raw, std::string text) {
  ContentItem c;
  c.kind = ItemKind::Server;
  c.by = std::move(by);
  c.server = std::move(raw);
  c.text = std::move(text);
  return c;
}

ContentItem ContentItem::make_thinking(std::string text, std::string signature, std::string by) {
  ContentItem c;
  c.kind = ItemKind::Thinking;
  c.text = std::move(text);
  c.signature = std::move(signature);
  c.by = std::move(by);
  return c;
}

std::shared_ptr<const ToolCallArgs> tool_call_args(const ContentItem& item) {
  if (item.args.read) return item.args.read;
  return read_tool_call_args(item.arguments, false);
}

ContentItem ContentItem::make_tool_use(std::string id, std::string name, std::string arguments,
                                       std::string signature) {
  ContentItem c;
  c.kind = ItemKind::ToolUse;
  c.id = std::move(id);
  c.name = std::move(name);
  c.arguments = std::move(arguments);
  c.signature = std::move(signature);
  return c;
}

std::string ContentItem::result_text() const {
  if (note.empty()) return text;
  if (text.empty()) return note;
  std::string out;
  out.reserve(text.size() + 2 + note.size());
  out += text;
  out += "\n\n";
  out += note;
  return out;
}

ContentItem ContentItem::make_tool_result(std::string id, std::string content, bool error) {
  ContentItem c;
  c.kind = ItemKind::ToolResult;
  c.id = std::move(id);
  c.text = std::move(content);
  c.flag = error ? 1 : 0;
  return c;
}

}  // namespace vx::ai
