// The Devin protobuf request and metadata, checked field by field and against
// protoc's raw decoder.
#include "ai/dialects/devin.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "ai/dialects/protobuf.h"
#include "ai/request_fixture.h"
#include "support/temp_home.h"

namespace vx::ai {
namespace VX_UNITY_ID {

std::vector<ProtoField> fields(std::string_view msg) {
  std::vector<ProtoField> out;
  ProtoReader r{msg};
  for (ProtoField f = next_proto_field(r); f.kind != ProtoKind::End; f = next_proto_field(r))
    out.push_back(f);
  EXPECT_TRUE(r.at_end());
  return out;
}

// The top-level field 3 entries of a request.
std::vector<std::string_view> entries(std::string_view body) {
  std::vector<std::string_view> out;
  for (const ProtoField& f : fields(body))
    if (f.number == 3) out.push_back(f.bytes);
  return out;
}

std::string build(const std::vector<Message>& conv, std::string_view provider = "devin") {
  RequestParams p;
  p.model = "swe-1.6";
  p.provider = provider;
  p.messages = conv;
  p.base_allowance = 8192;
  std::string out, a, b;
  build_devin_request(out, a, b, p, "uuid-first", "uuid-second");
  return out;
}

std::string describe(std::string_view entry) {
  std::string s;
  for (const ProtoField& f : fields(entry)) {
    s += std::to_string(f.number) + "=";
    s += f.kind == ProtoKind::Varint ? std::to_string(f.value) : std::string(f.bytes);
    s += ";";
  }
  return s;
}

TEST(Devin, ChatEntries) {
  std::vector<Message> conv = {
      {Role::User,
       {ContentItem::make_tool_result("c1", "boom", true), ContentItem::make_text("abcd")}},
      {Role::Assistant,
       {ContentItem::make_text("abc"), ContentItem::make_tool_use("c1", "read", "{}"),
        ContentItem::make_tool_use("c2", "grep", "{\"q\":1}")}},
      {Role::Assistant,
       {ContentItem::make_thinking("t", "\x1frest", "devin"),
        ContentItem::make_thinking("u", "whole", ""),
        ContentItem::make_thinking("v", "pre\x1fpost", "devin"),
        ContentItem::make_thinking("foreign", "x", "anthropic")}},
      {Role::User, {}},
      {Role::User,
       {ContentItem::make_text(std::string(4000, 'x')),
        ContentItem::make_tool_result("c2", "ok", false), ContentItem::make_text("after")}},
  };
  std::string body = build(conv);
  std::vector<std::string_view> e = entries(body);
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(describe(e[0]), "2=4;5=1;3=boom (the call failed);7=c1;3=abcd;4=1;");
  std::vector<ProtoField> second = fields(e[1]);
  ASSERT_EQ(second.size(), 6u);
  EXPECT_EQ(describe(e[1]).substr(0, 16), "2=2;5=1;3=abc;4=");
  EXPECT_EQ(second[4].number, 6u);
  EXPECT_EQ(describe(second[5].bytes), "1=c2;2=grep;3={\"q\":1};");
  EXPECT_EQ(describe(e[2]), "2=2;5=1;11=t;12=rest;11=u;12=whole;11=v;12=post;18=pre;");
  EXPECT_EQ(describe(e[3]), "2=1;5=1;3=" + std::string(4000, 'x') + ";4=1000;");
  EXPECT_EQ(describe(e[4]), "2=4;5=1;3=ok;7=c2;3=after;4=1;");
}

TEST(Devin, GenerationSettingsAndTools) {
  std::vector<ToolSpec> tools = {{"t", std::string(7000, 'a'), "{}"}};
  RequestParams p;
  p.model = "m";
  p.tools = tools;
  std::string out, a, b;
  build_devin_request(out, a, b, p, "u1", "u2");
  std::map<uint32_t, std::string_view> top;
  for (const ProtoField& f : fields(out)) top[f.number] = f.bytes;
  for (const ProtoField& f : fields(top[8]))
    if (f.number == 5) {
      EXPECT_EQ(std::bit_cast<double>(f.value), 1.0);
    }
  EXPECT_EQ(fields(top[10])[1].bytes.size(), 6998u);
  std::string d = std::string(6997, 'a') + "\xC3\xA9";
  EXPECT_EQ(devin_tool_description(d).size(), 6997u);
}

TEST(Devin, ConnectEndError) {
  auto e = connect_end_error(R"({"error":{"message":"quota"}})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->first.text, "error");
  EXPECT_EQ(e->second.text, "quota");
  e = connect_end_error(
      R"( {"metadata":{},"error":{"code":"unavailable","message":"m","details":[]}})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->first.text, "unavailable");
  EXPECT_FALSE(connect_end_error(R"({"metadata":{}})"));
  EXPECT_FALSE(connect_end_error(R"({"error":"x"})"));
  EXPECT_FALSE(connect_end_error(R"({"error":{"code":5}})"));
  EXPECT_FALSE(connect_end_error("[]"));
}

// protoc reads the request and the metadata as well-formed protobuf with the
// field layout of the service.
TEST(Devin, ProtocDecodesTheBody) {
  if (std::system("command -v protoc >/dev/null 2>&1") != 0) GTEST_SKIP() << "protoc is absent";
  std::vector<Message> conv = fixture::sample_conversation("devin");
  std::vector<ToolSpec> tools = fixture::sample_tools();
  RequestParams p;
  p.model = "swe-1.6";
  p.provider = "devin";
  p.system = "Be brief.";
  p.messages = conv;
  p.tools = tools;
  p.base_allowance = 8192;
  std::string body, a, b;
  build_devin_request(body, a, b, p, "11111111-2222-4333-8444-555555555555",
                      "66666666-7777-4888-8999-000000000000");
  std::string meta;
  encode_windsurf_metadata(meta, "key-123", "sess-1", "req-1", 1700000000123);
  vx::test::TempDir dir;
  struct Case {
    std::string bytes;
    const char* golden;
  } cases[] = {{body, "devin_request.txt"}, {meta, "devin_metadata.txt"}};
  for (const Case& c : cases) {
    auto in = dir.path() / "in.bin";
    std::ofstream(in, std::ios::binary) << c.bytes;
    std::string cmd = "protoc --decode_raw < '" + in.string() + "'";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    ASSERT_EQ(pclose(f), 0) << text;
    EXPECT_EQ(fixture::check_golden(c.golden, text), std::string("")) << text;
  }
}

}  // namespace
}  // namespace vx::ai
