// Devin request encoding. Field numbers and constants are the service's.
#include "ai/dialects/devin.h"

#include "ai/dialects/json_walk.h"
#include "ai/dialects/protobuf.h"
#include "ai/utf8.h"

namespace vx::ai {

namespace {

enum : uint64_t { kRoleUser = 1, kRoleAssistant = 2, kRoleToolResult = 4 };

void entry_header(std::string& entry, uint64_t role) {
  write_proto_varint_field(entry, 2, role);
  write_proto_varint_field(entry, 5, 1);
}

void entry_text(std::string& entry, std::string_view text) {
  if (text.empty()) return;
  write_proto_field(entry, 3, text);
  uint64_t estimate = text.size() / 4;
  write_proto_varint_field(entry, 4, estimate < 1 ? 1 : estimate);
}

void write_message_entries(std::string& out, std::string& entry, std::string& nested,
                           const Message& m, std::string_view provider) {
  if (m.items.empty()) return;
  entry.clear();
  uint64_t role = m.role == Role::User ? kRoleUser : kRoleAssistant;
  for (size_t i = 0; i < m.items.size(); ++i) {
    const ContentItem& item = m.items[i];
    if (item.kind == ItemKind::ToolResult) {
      if (i != 0) write_proto_field(out, 3, entry);
      entry.clear();
      entry_header(entry, kRoleToolResult);
      std::string content = item.result_text();
      if (item.is_error()) content += " (the call failed)";
      write_proto_field(entry, 3, content);
      write_proto_field(entry, 7, item.id);
      continue;
    }
    if (i == 0) entry_header(entry, role);
    switch (item.kind) {
      case ItemKind::Text:
      case ItemKind::Server:
        entry_text(entry, item.text);
        break;
      case ItemKind::Thinking: {
        if (!provider.empty() && !item.by.empty() && item.by != provider) break;
        write_proto_field(entry, 11, item.text);
        size_t unit = item.signature.find('\x1f');
        if (unit == std::string::npos) {
          write_proto_field(entry, 12, item.signature);
        } else {
          write_proto_field(entry, 12, std::string_view(item.signature).substr(unit + 1));
          if (unit > 0)
            write_proto_field(entry, 18, std::string_view(item.signature).substr(0, unit));
        }
        break;
      }
      case ItemKind::ToolUse:
        nested.clear();
        write_proto_field(nested, 1, item.id);
        write_proto_field(nested, 2, item.name);
        write_proto_field(nested, 3, item.arguments);
        write_proto_field(entry, 6, nested);
        break;
      case ItemKind::Image: {
        if (!item.data) break;
        nested.clear();
        std::string b64;
        json::base64_append(b64, *item.data);
        write_proto_field(nested, 1, b64);
        write_proto_field(nested, 2, media_type_text(item.media()));
        write_proto_field(entry, 10, nested);
        break;
      }
      default:
        break;
    }
  }
  write_proto_field(out, 3, entry);
}

}  // namespace

std::string_view devin_tool_description(std::string_view d) {
  return d.substr(0, utf8_floor(d, 6998));
}

void build_devin_request(std::string& out, std::string& scratch, std::string& nested,
                         const RequestParams& p, std::string_view first_uuid,
                         std::string_view second_uuid) {
  if (!p.system.empty()) write_proto_field(out, 2, p.system);
  for (const Message& m : p.messages) write_message_entries(out, scratch, nested, m, p.provider);
  write_proto_varint_field(out, 7, 5);
  scratch.clear();
  write_proto_varint_field(scratch, 1, 1);
  write_proto_varint_field(scratch, 2, p.base_allowance);
  write_proto_varint_field(scratch, 3, 400);
  write_proto_double_field(scratch, 5, 1.0);  // the temperature
  write_proto_varint_field(scratch, 7, 40);
  write_proto_double_field(scratch, 8, 0.95);
  write_proto_field(out, 8, scratch);
  for (const ToolSpec& t : p.tools) {
    scratch.clear();
    write_proto_field(scratch, 1, t.name);
    write_proto_field(scratch, 2, devin_tool_description(t.description));
    write_proto_field(scratch, 3, t.schema);
    write_proto_field(out, 10, scratch);
  }
  scratch.clear();
  write_proto_field(scratch, 1, second_uuid);
  write_proto_varint_field(scratch, 3, 4);
  write_proto_varint_field(scratch, 4, 14);
  write_proto_field(out, 15, scratch);
  write_proto_field(out, 16, first_uuid);
  write_proto_varint_field(out, 20, 1);
  write_proto_field(out, 21, p.model);
}

void encode_windsurf_metadata(std::string& out, std::string_view api_key,
                              std::string_view session_id, std::string_view request_id,
                              uint64_t unix_ms) {
  write_proto_field(out, 1, "windsurf");
  write_proto_field(out, 2, "3.9.19");
  write_proto_field(out, 3, api_key);
  write_proto_field(out, 4, "en");
  write_proto_field(out, 5, "linux");
  write_proto_field(out, 7, "3.9.19");
  write_proto_varint_field(out, 9, unix_ms);
  write_proto_field(out, 10, session_id);
  write_proto_field(out, 12, "windsurf");
  std::string stamp;
  write_proto_varint_field(stamp, 1, unix_ms / 1000);
  write_proto_varint_field(stamp, 2, (unix_ms % 1000) * 1'000'000);
  write_proto_field(out, 16, stamp);
  write_proto_field(out, 25, request_id);
  write_proto_field(out, 26, "Unset");
  write_proto_field(out, 28, "windsurf");
}

std::optional<std::pair<json::JsonStr, json::JsonStr>> connect_end_error(std::string_view text) {
  using json::JsonResult;
  using json::JsonStr;
  json::JsonCursor c(text);
  std::optional<std::pair<JsonStr, JsonStr>> found;
  auto r = walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (found || !key_is(k, "error")) return json::json_skip_value(c);
    JsonStr code{"error", false}, message;
    VX_TRY_VOID(walk_object(c, [&](JsonStr k2) -> JsonResult<void> {
      if (key_is(k2, "code")) {
        code = VX_TRY(json::json_read_string(c));
      } else if (key_is(k2, "message")) {
        message = VX_TRY(json::json_read_string(c));
      } else {
        return json::json_skip_value(c);
      }
      return {};
    }));
    found = std::pair{code, message};
    // The walk stops at the error: what follows is not read.
    return std::unexpected(json::JsonError{});
  });
  if (!r && !found) return std::nullopt;
  return found;
}

}  // namespace vx::ai
