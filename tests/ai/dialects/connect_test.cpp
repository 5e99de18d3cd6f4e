// Connect headers, error texts and the Devin model list.
#include "ai/dialects/connect.h"

#include <gtest/gtest.h>

#include "ai/dialects/protobuf.h"

namespace vx::ai {
namespace VX_UNITY_ID {

TEST(Connect, Headers) {
  auto h = connect_request_headers("application/connect+proto", "");
  EXPECT_EQ(h.size(), 4u);
  h = connect_request_headers("application/json", "tok");
  ASSERT_EQ(h.size(), 6u);
  EXPECT_EQ(h[4], (HttpHeader{"authorization", "Bearer tok"}));
  EXPECT_EQ(h[5], (HttpHeader{"x-cursor-client-type", "cli"}));
}

TEST(Connect, ErrorTexts) {
  EXPECT_EQ(error_code_message(R"({"code":"invalid_grant","message":"expired"})"),
            "invalid_grant: expired");
  EXPECT_EQ(error_code_message(R"({"code":"invalid_grant","message":""})"), "invalid_grant");
  EXPECT_EQ(error_code_message(R"({"message":"expired"})"), std::nullopt);
  EXPECT_EQ(error_code_message(R"(["code"])"), std::nullopt);
  EXPECT_EQ(json_string_field(R"({"code":"a","code":"b"})", "code"), "a");
  EXPECT_EQ(json_string_field(R"({"\u0063ode":"a"})", "code"), std::nullopt);
  EXPECT_EQ(json_string_field(R"({"code":5})", "code"), std::nullopt);
  EXPECT_EQ(json_string_field(R"({"x":{"code":"no"},"code":"caf\u00e9"})", "code"), "café");
}

std::string entry(std::initializer_list<std::pair<uint32_t, std::string>> bytes_fields,
                  std::initializer_list<std::pair<uint32_t, uint64_t>> varints) {
  std::string e;
  for (auto& [n, v] : varints) write_proto_varint_field(e, n, v);
  for (auto& [n, b] : bytes_fields) write_proto_field(e, n, b);
  std::string out;
  write_proto_field(out, 1, e);
  return out;
}

TEST(Connect, DevinModelList) {
  std::string nested128k, nested5;
  write_proto_varint_field(nested128k, 4, 128000);
  write_proto_varint_field(nested5, 4, 5);
  std::string answer =
      entry({{22, "swe-1.6"}, {1, "SWE 1.6"}}, {{18, 200000}}) +
      entry({{22, "m2"}, {23, nested128k}}, {}) + entry({{22, "m3"}, {23, nested5}}, {{18, 0}}) +
      entry({{22, "gone"}}, {{4, 1}}) + entry({{22, "kept"}}, {{4, 2}}) + entry({{1, "no id"}}, {});
  EXPECT_EQ(parse_devin_model_configs(answer),
            (std::vector<DevinModel>{{"swe-1.6", "SWE 1.6", 200000},
                                     {"m2", "m2", 128000},
                                     {"m3", "m3", 5},
                                     {"kept", "kept", 0}}));
  EXPECT_TRUE(parse_devin_model_configs("").empty());
}

}  // namespace
}  // namespace vx::ai
