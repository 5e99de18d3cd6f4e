#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/memory/record.h"
#include "support/temp_home.h"

namespace vx::core::memory {
namespace VX_UNITY_ID {

TEST(MemoryLine, ReadableOrNot) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"k":"a.b","r":1,"t":"x","s":"y","at":5})", true},
      {R"(   {"k":"a.b"})", true},
      {R"(["k","a.b"])", false},
      {R"({"r":1,"t":"x"})", false},
      {R"({"k":""})", false},
      {R"({"\u006b":"a.b"})", false},
      {R"({"k":"a.b","r":4294967295})", true},
      {R"({"k":"a.b","r":4294967296})", false},
      {R"({"k":"a.b","r":-1})", false},
      {R"({"k":"a.b","x":0})", true},
      {R"({"k":"a.b","x":-1})", false},
      {R"({"k":"a.b","x":1.5})", false},
      {R"({"k":"a.b","at":-3})", false},
      {R"({"k":"a.b","sz":"12","mt":4})", false},
      {R"({"k":"a.b","sz":-1,"mt":4})", true},
      {R"({"k":7})", false},
      {R"({"k":"a.b","t":"\ud800"})", false},
      {R"({"k":"a.b","t":"x")", false},
      {R"({"k":"a.b"} trailing words)", true},
  };
  for (const auto& [line, readable] : cases) {
    EXPECT_EQ(read_memory_record(line).has_value(), readable) << line;
  }
  EXPECT_FALSE(read_memory_record(R"({"k":"a.b","sz":-1,"mt":4})")->stamp);
  EXPECT_FALSE(read_memory_record(R"({"k":"a.b","x":0})")->deleted);
  EXPECT_TRUE(read_memory_record(R"({"k":"a.b","x":2})")->deleted);
}

TEST(MemoryLine, WritesFieldsInOrderAndKeepsUnknownOnes) {
  auto r = read_memory_record(
      R"({"q":[1, 2],"k":"build.musl","at":9,"t":"static \"builds\"","mt":77,"r":3,"s":"Makefile:3","sz":120,"\u006b":true})");
  ASSERT_TRUE(r);
  EXPECT_EQ(write_memory_record(*r),
            "{\"k\":\"build.musl\",\"r\":3,\"t\":\"static \\\"builds\\\"\",\"s\":\"Makefile:3\","
            "\"at\":9,\"sz\":120,\"mt\":77,\"q\":[1, 2],\"\\u006b\":true}\n");
  r->deleted = true;
  EXPECT_EQ(write_memory_record(*r), "{\"k\":\"build.musl\",\"r\":3,\"x\":1,\"at\":9}\n");
  MemoryRecord plain;
  plain.key = "build.musl";
  plain.revision = 1;
  plain.text = "static builds use musl";
  plain.source = "person";
  plain.at = 1700000000;
  EXPECT_EQ(write_memory_record(plain),
            R"({"k":"build.musl","r":1,"t":"static builds use musl","s":"person","at":1700000000})"
            "\n");
  auto again = read_memory_record(write_memory_record(*read_memory_record(
      R"({"k":"a.b","r":2,"t":"tab\there","s":"s","at":1,"keep":{"a": 1}})")));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text, "tab\there");
  EXPECT_EQ(again->kept, R"("keep":{"a": 1})");
}

TEST(MemoryLine, FileResolvesToLastReadableLinePerKey) {
  std::string text =
      "{\"k\":\"a.one\",\"r\":5,\"t\":\"first\",\"s\":\"s\",\"at\":1}\n"
      "\n  \t\r\n"
      "{\"k\":\"b.two\",\"r\":1,\"t\":\"two\",\"s\":\"s\",\"at\":1}\n"
      "garbage line\n"
      "{\"k\":\"a.one\",\"r\":3,\"t\":\"second\",\"s\":\"s\",\"at\":2}\n"
      "{\"k\":\"b.two\",\"r\":2,\"x\":1,\"at\":3}\n"
      "{\"k\":\"c.three\",\"r\":1,\"x\":1,\"at\":3}\n"
      "{\"k\":\"c.three\",\"r\":2,\"t\":\"back\",\"s\":\"s\",\"at\":4}\n"
      "{\"k\":\"d.cut\",\"r\":1,\"t\":\"hal";
  std::size_t lines = 0;
  auto facts = resolve_memory_text(text, kGlobalScope, &lines);
  EXPECT_EQ(lines, 8u);
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0].key, "a.one");
  EXPECT_EQ(facts[0].revision, 3u);
  EXPECT_EQ(facts[0].text, "second");
  EXPECT_EQ(facts[0].scope, kGlobalScope);
  EXPECT_TRUE(facts[1].deleted);
  EXPECT_EQ(facts[1].revision, 2u);
  EXPECT_EQ(facts[1].body_words.size(), 0u);
  EXPECT_FALSE(facts[2].deleted);
  EXPECT_EQ(facts[2].revision, 2u);
}

TEST(MemoryLine, FactWords) {
  auto w = fact_words({"Build.MUSL static-builds ЁЖИК x1 go 2024", "Makefile:3 static"});
  std::vector<std::string> got;
  for (std::size_t i = 0; i < w.size(); ++i) got.emplace_back(w[i]);
  EXPECT_EQ(got, (std::vector<std::string>{"2024", "build", "builds", "makefile", "musl",
                                           "static", "ёжик"}));
}

TEST(MemoryLine, SourceStamp) {
  test::TempDir dir;
  const auto& root = dir.path();
  test::write_file(root / "Makefile", "all:\n\tcc x.c\n");
  test::write_file(root / "src" / "a.c", "int x;\n");
  std::filesystem::create_directory_symlink(root / "src", root / "link");
  std::filesystem::create_symlink(root / "Makefile", root / "mk");
  auto stamp = source_file_stamp("Makefile:3", root);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->size, 13);
  EXPECT_GT(stamp->mtime_ms, 0);
  EXPECT_TRUE(source_file_stamp("./src/a.c (the header)", root));
  EXPECT_TRUE(source_file_stamp("src/a.c#L4", root));
  for (const char* none : {"person", "../x/Makefile:3", "/etc/passwd", "~/notes", "src",
                           "mk:1", "", ":3", "src/../Makefile"}) {
    EXPECT_FALSE(source_file_stamp(none, root)) << none;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::memory
