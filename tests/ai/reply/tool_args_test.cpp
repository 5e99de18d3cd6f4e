// The one reading of a call's arguments: which texts count as malformed and
// what the reading keeps of them.
#include "ai/reply/tool_args.h"

#include <gtest/gtest.h>

namespace vx::ai {
namespace VX_UNITY_ID {

TEST(ToolCallArgs, MalformedIsNeitherBlankNorOneObject) {
  struct Case {
    const char* text;
    bool malformed;
    bool readable;  // the members can be read
    const char* repeated = "";
  } cases[] = {
      {"", false, true},
      {" \n\t", false, true},
      {"{}", false, true},
      {" {\"a\":[1,{\"b\":2}]} \r\n", false, true},
      {"{\"a\":\"\\q\"}", false, false},  // one object whose text the tools cannot decode
      {"[1]", true, false},
      {"null", true, false},
      {"{\"a\":1} and more", true, true},
      {"{\"path\":\"src/a", true, false},
      // A key given twice: the engine and the tool could each take another value.
      {"{\"path\":5,\"path\":\"/x\"}", true, true, "path"},
      {"{\"b\":1,\"a\":{\"k\":1,\"k\":2},\"c\":true,\"b\":\"x\"}", true, true, "b"},
      {"{\"a\":{\"k\":1,\"k\":2}}", false, true},  // nested objects are the tool's to read
  };
  for (const Case& c : cases) {
    auto read = read_tool_call_args(c.text, true);
    EXPECT_EQ(read->malformed, c.malformed) << c.text;
    EXPECT_EQ(read->members.has_value(), c.readable) << c.text;
    EXPECT_EQ(read->received, c.malformed ? c.text : "") << c.text;
    EXPECT_EQ(read->at_output_limit, c.malformed) << c.text;
    EXPECT_EQ(read->repeated_key, c.repeated) << c.text;
  }
}

}  // namespace
}  // namespace vx::ai
