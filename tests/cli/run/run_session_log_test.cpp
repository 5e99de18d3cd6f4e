// The log a run continues: --continue, --resume ID and --no-session, and IDs that are not
// names of the project's listing.
#include <gtest/gtest.h>

#include "cli/run/session_run.h"
#include "platform/files.h"
#include "support/chat_replies.h"
#include "support/http_server.h"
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

// A new session survives a power cut right after its start: the directory that holds its
// log and index, and the one where that directory was made, are forced to disk once the
// entries are there. strace shows the program's own calls.
TEST(SessionLog, ANewSessionsEntriesReachTheDisk) {
  if (test::run_command("command -v strace >/dev/null").status != 0)
    GTEST_SKIP() << "strace is missing";
  test::TempHome home;
  test::TempDir dir;
  const std::filesystem::path project = std::filesystem::canonical(dir.path());
  const std::filesystem::path trace = home.root() / "trace";
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest&) {
    return test::event_stream_answer(test::chat_text_answer("done"));
  });
  const auto r = test::run_command(
      "cd '" + project.string() +
      "' && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
      "DEEPSEEK_API_KEY=sk-test strace -f -qq -y -e trace=fsync -o '" +
      trace.string() + "' '" + test::program_path() + "' --provider deepseek --url '" +
      server.url("/chat/completions") + "' -p 'hello' 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::filesystem::path sessions = platform::sessions_dir(home.data_dir(), project.string());
  bool logged = false;
  for (const auto& e : std::filesystem::directory_iterator(sessions))
    logged = logged || e.path().extension() == ".jsonl";
  EXPECT_TRUE(logged) << sessions;
  const std::string calls = test::read_file(trace);
  for (const std::filesystem::path& synced : {sessions, sessions.parent_path()})
    EXPECT_NE(calls.find("<" + synced.string() + ">) = 0"), std::string::npos)
        << synced << "\n" << calls;
}

}  // namespace
}  // namespace vx::cli
