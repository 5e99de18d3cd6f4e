// Reading a request line and writing responses: a line that cannot be read as a
// request gives the error it is answered with.
#include "rpc/serve/protocol.h"

#include <fmt/format.h>

#include "json/json.h"
#include "platform/text/strings.h"
#include "platform/text/utf8.h"

namespace vx::rpc {

namespace {

// A member the request reads, with the raw text of its value.
struct RequestField {
  enum class Kind : uint8_t { Id, Method, Params };
  Kind kind;
  std::string_view raw;
};

std::optional<RequestField::Kind> request_field(std::string_view key) {
  if (key == "id") return RequestField::Kind::Id;
  if (key == "method") return RequestField::Kind::Method;
  if (key == "params") return RequestField::Kind::Params;
  return std::nullopt;
}

RpcError parse_error(std::string_view message) {
  return RpcError{kParseError, std::string(message)};
}

// The error for a value that is not sound JSON, named by the member it stands in.
RpcError broken_value(std::string_view key, char first, const json::JsonError& e) {
  if (e.kind == json::JsonErrorKind::DepthLimit)
    return parse_error("the JSON nests more than 128 levels deep");
  if (key == "params") return parse_error("corrupted params");
  if (key == "method" || (key == "id" && first == '"')) return parse_error("corrupted string");
  if (key == "id") return parse_error("corrupted id");
  return parse_error("corrupted JSON");
}

// The first pass over a line: every byte of it is checked as JSON before any member is
// believed, and the members the request reads are collected in order.
std::expected<std::vector<RequestField>, RpcError> request_fields(std::string_view line) {
  json::JsonCursor c(line);
  skip_blanks(c);
  if (c.pos >= line.size() || line[c.pos] != '{')
    return std::unexpected(parse_error("the line is not a JSON object"));
  ++c.pos;
  std::vector<RequestField> fields;
  const auto at = [&](char b) {
    skip_blanks(c);
    return c.pos < line.size() && line[c.pos] == b;
  };
  bool first = true;
  while (!(first && at('}'))) {
    first = false;
    if (!at('"')) return std::unexpected(parse_error("corrupted JSON"));
    const std::size_t key_at = c.pos;
    if (!json::json_check_value(c)) return std::unexpected(parse_error("corrupted JSON"));
    const std::string_view key = line.substr(key_at + 1, c.pos - key_at - 2);
    if (!at(':')) return std::unexpected(parse_error("corrupted JSON"));
    ++c.pos;
    skip_blanks(c);
    const std::size_t value_at = c.pos;
    const char lead = value_at < line.size() ? line[value_at] : '\0';
    if (auto ok = json::json_check_value(c); !ok)
      return std::unexpected(broken_value(key, lead, ok.error()));
    if (auto kind = request_field(key))
      fields.push_back({*kind, line.substr(value_at, c.pos - value_at)});
    if (at('}')) break;
    if (!at(',')) return std::unexpected(parse_error("corrupted JSON"));
    ++c.pos;
  }
  ++c.pos;
  skip_blanks(c);
  if (c.pos < line.size())
    return std::unexpected(parse_error("the line goes on after the JSON object"));
  return fields;
}

std::expected<RpcId, RpcError> read_id(std::string_view raw) {
  json::JsonCursor c(raw);
  const char b = raw.front();
  if (b == '"') {
    auto s = VX_TRY(protocol_string(c));
    return RpcId{RpcId::Kind::Str, 0, std::move(s)};
  }
  if (raw == "null") return RpcId{RpcId::Kind::Null, 0, {}};
  if (b == '-' || (b >= '0' && b <= '9')) {
    if (auto n = json::json_read_i64(c)) return RpcId{RpcId::Kind::Int, *n, {}};
  }
  return std::unexpected(RpcError{kInvalidRequest, "id must be a number or a string"});
}

// Writes `text` escaped, with ill-formed UTF-8 replaced, so that the line stays JSON
// whatever the text holds.
void escape_text(std::string& out, std::string_view text) {
  if (platform::utf8_is_valid(text)) {
    json::json_escape_append(out, text);
  } else {
    json::json_escape_append(out, platform::utf8_lossy(text));
  }
}

}  // namespace

std::expected<RpcRequest, RpcError> parse_rpc_request(std::string_view line) {
  auto fields = VX_TRY(request_fields(line));
  RpcRequest r;
  bool has_method = false;
  // The members in the order they came, a later one replacing an earlier one.
  for (const RequestField& f : fields) {
    switch (f.kind) {
      case RequestField::Kind::Id:
        r.id = VX_TRY(read_id(f.raw));
        break;
      case RequestField::Kind::Method: {
        json::JsonCursor c(f.raw);
        r.method = VX_TRY(protocol_string(c));
        has_method = true;
        break;
      }
      case RequestField::Kind::Params:
        r.params = std::string(f.raw);
        break;
    }
  }
  if (!has_method)
    return std::unexpected(RpcError{kInvalidRequest, "the request has no `method` field"});
  return r;
}

RpcError line_too_long_error() {
  return parse_error(fmt::format("the line is longer than {} MiB", kMaxLineBytes >> 20));
}

std::string echo_value(std::string_view text) {
  // Characters are counted by their lead bytes; the text is UTF-8 by the time it is echoed,
  // and a stray continuation byte only makes the cut a little later.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == kEchoChars) return std::string(text.substr(0, i)) + "…";
  }
  return std::string(text);
}

void rpc_envelope(json::JsonWriter& w, const RpcId& id) {
  // Written straight into the buffer: the envelope is never a member of an
  // open container, so the writer's comma state must not apply.
  w.buf += R"({"jsonrpc":"2.0","id":)";
  switch (id.kind) {
    case RpcId::Kind::Int:
      w.buf += fmt::format("{}", id.n);
      break;
    case RpcId::Kind::Str:
      // A string id that came off a line is sound and holds no escapes, so this
      // writes it as it came; an id made any other way still leaves valid JSON.
      w.buf += '"';
      escape_text(w.buf, id.s);
      w.buf += '"';
      break;
    default:
      w.buf += "null";
  }
}

void rpc_error_object(json::JsonWriter& w, const RpcId& id, const RpcError& e) {
  rpc_envelope(w, id);
  w.buf += fmt::format(R"(,"error":{{"code":{},"message":")", e.code);
  escape_text(w.buf, e.message);
  w.buf += "\"}}";
}

std::expected<void, StreamError> RpcStreams::write_line_locked(std::string_view text) {
  std::lock_guard lock(out_mu);
  return write_line(text);
}

std::expected<std::optional<RpcLine>, StreamError> RpcStreams::read_line_locked() {
  std::lock_guard lock(in_mu);
  return read_line();
}

}  // namespace vx::rpc
