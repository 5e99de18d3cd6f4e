// Finding a session's log by its id or the start of it, on real files.
#include "core/session/store.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace vx::core::session {
namespace VX_UNITY_ID {

TEST(SessionStore, AWholeIdWinsOverTheLongerIdsThatStartWithIt) {
  test::TempDir d;
  const std::string dir = d.path().string();
  // Two sessions begun in the same second, and one of another day.
  for (const char* name : {"20261214-111448", "20261214-111448-1", "20261213-090000"})
    test::write_file(d.path() / (std::string(name) + ".jsonl"), "{}\n");
  struct Case {
    const char* id;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"20261214-111448", "20261214-111448"},
      {"20261214-111448-1", "20261214-111448-1"},
      {"20261214-111448.jsonl", "20261214-111448"},
      {"20261213", "20261213-090000"},
      {"20261214", std::nullopt},  // the start of two
      {"2027", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> log = find_session_log(dir, c.id);
    EXPECT_EQ(log ? std::optional(session_id_of_path(*log)) : std::nullopt, c.found) << c.id;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::session
