// The protobuf codec: exact bytes written, fields read, malformed input ends the walk.
#include "ai/dialects/protobuf.h"

#include <gtest/gtest.h>

#include <bit>

namespace vx::ai {
namespace VX_UNITY_ID {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

TEST(Protobuf, WritesLengthDelimitedFields) {
  std::string out;
  write_proto_field(out, 3, "abc");
  EXPECT_EQ(out, bytes({0x1A, 0x03, 'a', 'b', 'c'}));
  out.clear();
  write_proto_field(out, 16, "");
  EXPECT_EQ(out, bytes({0x82, 0x01, 0x00}));
  out.clear();
  write_proto_field(out, 21, std::string(300, 'x'));
  EXPECT_EQ(out.substr(0, 4), bytes({0xAA, 0x01, 0xAC, 0x02}));
  EXPECT_EQ(out.size(), 304u);
}

TEST(Protobuf, ReadsVarints) {
  EXPECT_EQ(read_proto_varint(bytes({0xAC, 0x02}), 0), std::pair(uint64_t{300}, size_t{2}));
  std::string max(9, '\xFF');
  max.push_back(0x01);
  EXPECT_EQ(read_proto_varint(max, 0), std::pair(UINT64_MAX, size_t{10}));
  std::string bad(9, '\xFF');
  bad.push_back('\x80');
  EXPECT_EQ(read_proto_varint(bad, 0), std::nullopt);
  EXPECT_EQ(read_proto_varint(bytes({0x80}), 0), std::nullopt);
}

TEST(Protobuf, MalformedFieldsEndTheWalk) {
  for (const std::string& msg : {bytes({0x02, 0x00}), bytes({0x0B}), bytes({0x0C}), bytes({0x0E}),
                                 bytes({0x0F}), bytes({0x0A, 0x05, 'a'}), bytes({0x0D, 1, 2})}) {
    ProtoReader r{msg};
    EXPECT_EQ(next_proto_field(r).kind, ProtoKind::End);
  }
  std::string msg;
  write_proto_varint_field(msg, 1, 150);
  write_proto_double_field(msg, 5, 1.0);
  msg += bytes({0x3D, 0, 0, 0x80, 0x3F});  // field 7, fixed32 1.0f
  ProtoReader r{msg};
  ProtoField a = next_proto_field(r), b = next_proto_field(r), c = next_proto_field(r);
  EXPECT_EQ(a.kind, ProtoKind::Varint);
  EXPECT_EQ(a.value, 150u);
  EXPECT_EQ(b.kind, ProtoKind::Fixed64);
  EXPECT_EQ(std::bit_cast<double>(b.value), 1.0);
  EXPECT_EQ(c.kind, ProtoKind::Fixed32);
  EXPECT_EQ(c.number, 7u);
  EXPECT_EQ(c.f32, 1.0f);
  EXPECT_EQ(next_proto_field(r).kind, ProtoKind::End);
}

std::string metric(std::string_view name, float v) {
  std::string value = bytes({0x15});
  uint32_t bits = std::bit_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) value.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  std::string entry;
  write_proto_field(entry, 5, name);
  write_proto_field(entry, 4, value);
  std::string out;
  write_proto_field(out, 2, entry);
  return out;
}

TEST(Protobuf, MetricsUsage) {
  ProtoUsageCounters c;
  read_metrics_usage(metric("input_tokens", 12.5f) + metric("output_tokens", 7.0f) +
                         metric("cache_read_tokens", 3.2f) + metric("x_cache_creation", 4.0f) +
                         metric("input_tokens_total", 9.0f) + metric("output_tokens", -3.0f),
                     c);
  EXPECT_EQ(c.input, 13u);
  EXPECT_EQ(c.output, 7u);
  EXPECT_EQ(c.cache_read, 3u);
  EXPECT_EQ(c.cache_write, 4u);
}

TEST(Protobuf, FirstNestedString) {
  std::string inner_empty, inner;
  write_proto_field(inner_empty, 9, "");
  write_proto_field(inner, 9, "msg-1");
  std::string msg;
  write_proto_field(msg, 9, "top");
  write_proto_field(msg, 7, inner_empty);
  write_proto_field(msg, 7, inner);
  EXPECT_EQ(first_nested_string(msg), "msg-1");
  EXPECT_EQ(first_nested_string(inner), std::nullopt);
}

}  // namespace
}  // namespace vx::ai
