#include "core/compact_json.h"

#include <gtest/gtest.h>

namespace vx::core {
namespace VX_UNITY_ID {

TEST(CompactJson, OneLineWhateverTheLayout) {
  EXPECT_EQ(compact_json_object("\n{\n  \"command\": \"ls\",\n  \"n\" : [1, 2]\n}\n"),
            R"({"command":"ls","n":[1,2]})");
  // Blanks and escapes inside strings stay as they are; raw controls get escaped.
  EXPECT_EQ(compact_json_object("{\"a\": \"x  y\\n\\\"z\"}"), R"({"a":"x  y\n\"z"})");
  EXPECT_EQ(compact_json_object("{\"a\":\"line\nbreak\r\"}"), R"({"a":"line\u000abreak\u000d"})");
  EXPECT_EQ(compact_json_object("{}"), "{}");
}

TEST(CompactJson, AnythingButOneObjectIsRefused) {
  for (const char* bad : {"", "[1]", "\"s\"", "{\"a\":1} {}", "{\"a\":", "not json", "{} x"})
    EXPECT_FALSE(compact_json_object(bad)) << bad;
}

}  // namespace
}  // namespace vx::core
