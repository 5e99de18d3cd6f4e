#include "core/event_json.h"

#include <gtest/gtest.h>

namespace vx::core {

TEST(EventJson, ToolArgumentsStayOnOneLine) {
  struct Case {
    const char* args;
    const char* member;
  };
  const Case cases[] = {
      {"{\"path\":\"a\"}", "\"args\":{\"path\":\"a\"}"},
      {"{\n  \"command\": \"ls\",\n  \"n\": 2\n}", "\"args\":{\"command\":\"ls\",\"n\":2}"},
      {"{\"a\":1", "\"args\":\"{\\\"a\\\":1\""},
      {"not json\nat all", "\"args\":\"not json\\nat all\""},
  };
  for (const auto& c : cases) {
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    write_args_member(w, c.args);
    json::jsonw_end_object(w);
    EXPECT_EQ(w.buf.find('\n'), std::string::npos) << c.args;
    EXPECT_NE(w.buf.find(c.member), std::string::npos) << w.buf;
  }
}

}  // namespace vx::core
