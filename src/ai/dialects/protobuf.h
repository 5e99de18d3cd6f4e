// The system's own minimal protobuf codec: varints and length-delimited fields
// written into a byte buffer, fields read one by one out of a byte slice, and
// the readers of the parts of Devin answers used here.
//
// Byte buffers are std::string (bytes, not text). The readers never fail
// loudly: a truncated or malformed field ends the walk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vx::ai {

enum class ProtoKind : uint8_t { Varint, Bytes, Fixed32, Fixed64, End };

struct ProtoField {
  uint32_t number = 0;
  ProtoKind kind = ProtoKind::End;
  uint64_t value = 0;      // Varint or Fixed64
  std::string_view bytes;  // Bytes: borrows from the message
  float f32 = 0;           // Fixed32 read as a float
};

// A reading position over one message.
struct ProtoReader {
  std::string_view bytes;
  size_t offset = 0;
  bool at_end() const { return offset >= bytes.size(); }
};

void proto_put_varint(std::string& out, uint64_t v);
// Appends one length-delimited field (field number 1..255 in practice).
void write_proto_field(std::string& out, uint32_t field, std::string_view bytes);
void write_proto_varint_field(std::string& out, uint32_t field, uint64_t v);
void write_proto_double_field(std::string& out, uint32_t field, double v);

// The value and the next offset; none when the bytes end first or the tenth
// byte has its high bit set.
std::optional<std::pair<uint64_t, size_t>> read_proto_varint(std::string_view bytes, size_t offset);
// The next field; kind End at the end and on any malformed field.
ProtoField next_proto_field(ProtoReader& reader);

// The first non-empty field 9 inside any field 7 of the message.
std::optional<std::string_view> first_nested_string(std::string_view message);

struct ProtoUsageCounters {
  uint64_t input = 0;
  uint64_t output = 0;
  uint64_t cache_read = 0;
  uint64_t cache_write = 0;
};
// Adds the token counts of a metrics message to the counters.
void read_metrics_usage(std::string_view message, ProtoUsageCounters& counters);

}  // namespace vx::ai
