// The log a run continues: --continue, --resume ID and --no-session, and IDs that are not
// names of the project's listing.
#include <gtest/gtest.h>

#include "cli/run/session_run.h"
#include "platform/files.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

TEST(SessionLog, ContinueAndResume) {
  test::TempDir dir;
  std::string cwd = (dir.path() / "project").string();
  platform::PairListEnv env(
      std::vector<platform::EnvPair>{{"XDG_DATA_HOME", (dir.path() / "data").string()}});
  auto sessions = platform::sessions_dir(*platform::data_dir(env), cwd);
  test::write_file(dir.path() / "data" / "secret.jsonl", "{}\n");

  auto with = [](std::optional<std::string> resume, bool cont = false, bool none = false) {
    CliOptions o;
    o.resume = std::move(resume);
    o.continue_last = cont;
    o.no_session = none;
    return o;
  };
  EXPECT_EQ(session_log_to_resume(with({}, true), env, cwd).value(), std::nullopt);
  test::write_file(sessions / "20260101-101010.jsonl", "");
  struct Case {
    std::optional<std::string> resume;
    bool cont;
    bool none;
    std::optional<std::string> log;  // file name; none for a new session
    bool error;
  };
  std::vector<Case> cases = {
      {"", false, false, std::nullopt, false},
      {"20260101", false, false, "20260101-101010.jsonl", false},
      {"20260101-101010.jsonl", false, false, "20260101-101010.jsonl", false},
      {"nosuch", false, false, std::nullopt, true},
      {"../../secret.jsonl", false, false, std::nullopt, true},
      {"..", false, false, std::nullopt, true},
      {std::nullopt, false, true, std::nullopt, false},
      {"20260101", false, true, std::nullopt, false},
  };
  for (auto& c : cases) {
    auto r = session_log_to_resume(with(c.resume, c.cont, c.none), env, cwd);
    ASSERT_EQ(!r.has_value(), c.error) << c.resume.value_or("<none>");
    if (!r) {
      EXPECT_EQ(r.error(), "there is no session `" + *c.resume + "` for this directory");
      continue;
    }
    if (c.log) {
      ASSERT_TRUE(r->has_value());
      EXPECT_EQ(std::filesystem::path(**r).filename(), *c.log);
    } else {
      EXPECT_FALSE(r->has_value());
    }
  }
}

}  // namespace
}  // namespace vx::cli
