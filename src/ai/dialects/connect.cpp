// Connect headers, error texts and the Devin model list.
#include "ai/dialects/connect.h"

#include "ai/dialects/json_walk.h"
#include "ai/dialects/protobuf.h"
#include "platform/text/utf8.h"

namespace vx::ai {

std::vector<HttpHeader> connect_request_headers(std::string_view content_type,
                                                std::string_view token) {
  std::vector<HttpHeader> h = {{"content-type", std::string(content_type)},
                               {"connect-protocol-version", "1"},
                               {"accept-encoding", "identity"},
                               {"connect-accept-encoding", "identity"}};
  if (!token.empty()) {
    h.push_back({"authorization", "Bearer " + std::string(token)});
    h.push_back({"x-cursor-client-type", "cli"});
  }
  return h;
}

std::optional<std::string> json_string_field(std::string_view text, std::string_view key) {
  json::JsonCursor c(text);
  std::optional<std::string> value;
  bool found = false;
  auto r = walk_object(c, [&](json::JsonStr k) -> json::JsonResult<void> {
    if (found || k.text != key) return json::json_skip_value(c);
    found = true;
    json::JsonStr s = VX_TRY(json::json_read_string(c));
    std::string out;
    VX_TRY_VOID(json::json_decode_string(s.text, out));
    value = platform::utf8_lossy(out);
    // The first member decides: stop reading.
    return std::unexpected(json::JsonError{});
  });
  (void)r;
  return value;
}

std::optional<std::string> error_code_message(std::string_view text) {
  std::optional<std::string> code = json_string_field(text, "code");
  if (!code) return std::nullopt;
  std::optional<std::string> message = json_string_field(text, "message");
  if (message && !message->empty()) return *code + ": " + *message;
  return code;
}

std::vector<DevinModel> parse_devin_model_configs(std::string_view bytes) {
  std::vector<DevinModel> out;
  ProtoReader r{bytes};
  for (ProtoField f = next_proto_field(r); f.kind != ProtoKind::End; f = next_proto_field(r)) {
    if (f.number != 1 || f.kind != ProtoKind::Bytes || f.bytes.empty()) continue;
    DevinModel m;
    bool has_id = false, dropped = false;
    ProtoReader e{f.bytes};
    for (ProtoField g = next_proto_field(e); g.kind != ProtoKind::End; g = next_proto_field(e)) {
      if (g.number == 1 && g.kind == ProtoKind::Bytes) {
        m.label = platform::utf8_is_valid(g.bytes) ? std::string(g.bytes) : std::string();
      } else if (g.number == 4 && g.kind == ProtoKind::Varint) {
        dropped = g.value == 1;
      } else if (g.number == 18 && g.kind == ProtoKind::Varint) {
        m.window = g.value;
      } else if (g.number == 22 && g.kind == ProtoKind::Bytes) {
        has_id = platform::utf8_is_valid(g.bytes);
        m.id = has_id ? std::string(g.bytes) : std::string();
      } else if (g.number == 23 && g.kind == ProtoKind::Bytes && m.window == 0) {
        ProtoReader n{g.bytes};
        for (ProtoField h = next_proto_field(n); h.kind != ProtoKind::End; h = next_proto_field(n))
          if (h.number == 4 && h.kind == ProtoKind::Varint && h.value != 0) {
            m.window = h.value;
            break;
          }
      }
    }
    if (!has_id || dropped) continue;
    if (m.label.empty()) m.label = m.id;
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace vx::ai
