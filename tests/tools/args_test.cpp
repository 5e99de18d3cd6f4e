#include "tools/args.h"

#include <gtest/gtest.h>

namespace vx::tools {
namespace VX_UNITY_ID {

TEST(ToolArgs, ParsesKindsAndKeepsDuplicates) {
  auto a = parse_tool_args(R"( {"path":"a","path":"b","n":2.9,"neg":-0.5,"big":1e300,"ok":true,
      "nul":null,"arr":["a"],"obj":{"x":1},"esc":"\u00e9\ud800"} trailing words)");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->size(), 10u);
  EXPECT_EQ(*arg_string(*a, "path"), "a");
  EXPECT_EQ(arg_int(*a, "n"), 2);
  EXPECT_EQ(arg_int(*a, "neg"), 0);
  EXPECT_EQ(arg_int(*a, "big"), 9223372036854775807);
  EXPECT_EQ(arg_bool(*a, "ok"), true);
  EXPECT_EQ(arg_string(*a, "nul"), nullptr);
  EXPECT_EQ(arg_string(*a, "arr"), nullptr);
  EXPECT_EQ((*a)[8], (ToolArg{"obj", ai::JsonText{R"({"x":1})"}}));
  EXPECT_EQ(*arg_string(*a, "esc"), "\xC3\xA9\xEF\xBF\xBD");
  EXPECT_EQ(arg_string(*a, "n"), nullptr);  // an integer is not a text
}

TEST(ToolArgs, Errors) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"[1]", "UnexpectedByte at position 0"},
      {"   {\"a\":", "UnexpectedEnd at position 5"},
      {"{", "UnexpectedEnd at position 1"},
  };
  for (const auto& c : cases) {
    auto a = parse_tool_args(c.in);
    ASSERT_FALSE(a) << c.in;
    EXPECT_EQ(a.error(), c.want) << c.in;
  }
  auto empty = parse_tool_args("  \n ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ToolArgs, StringArrayAndShortcut) {
  auto array = [](const char* text, const char* key) {
    auto a = parse_tool_args(text);
    return a ? arg_string_array(*a, key) : std::vector<std::string>{"(unreadable)"};
  };
  EXPECT_EQ(array(R"({"x":[1],"queries":["a",1,"b"]})", "queries"), std::vector<std::string>{"a"});
  EXPECT_TRUE(array(R"({"queries":"a"})", "queries").empty());
  EXPECT_EQ(array(R"({"queries":["a","b",]})", "queries"), (std::vector<std::string>{"a", "b"}));
  auto command = [](const char* text) {
    auto a = parse_tool_args(text);
    const std::string* s = a ? arg_string(*a, "command") : nullptr;
    return s ? std::optional<std::string>(*s) : std::nullopt;
  };
  EXPECT_EQ(command(R"({"command":"ls"})"), "ls");
  EXPECT_EQ(command(R"({"command":7})"), std::nullopt);
}

TEST(NormalizePath, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a/./b/../c", "a/c"}, {"../x", "../x"}, {"/../x", "/../x"},    {"a/..", ""},
               {"//a/b/", "/a/b"},    {"/..", "/.."},   {"a/b/../../..", ".."}};
  for (const auto& c : cases) EXPECT_EQ(normalize_path(c.in), c.out) << c.in;
}

TEST(IndexRelativeDir, Cases) {
  EXPECT_EQ(index_relative_dir("/p", "/p"), "");
  EXPECT_EQ(index_relative_dir("/p", "/p/src"), "src/");
  EXPECT_EQ(index_relative_dir("/p", "/p/src/app"), "src/app/");
  EXPECT_EQ(index_relative_dir("/p", "/q/src"), std::nullopt);
  EXPECT_EQ(index_relative_dir("/p", "/p/../q"), std::nullopt);
  EXPECT_EQ(resolve_path_arg("/base", "a/b"), "/base/a/b");
  EXPECT_EQ(resolve_path_arg("/root", "/abs"), "/abs");
}

}  // namespace
}  // namespace vx::tools
