// The program and settings.toml: what env_passthrough lets through to a `bash`
// call (the tool result the provider receives shows it), and an edit of the
// file through `auth import` that keeps the person's bytes or refuses a file
// it cannot read, and the temporary files of writers killed mid-write that
// such an edit clears away.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "cli/front_program.h"
#include "support/chat_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using test_front::run_program;

// The body of the request that carried the result of a `bash` call printing
// the environment, under the given settings.
std::string env_seen_by_bash(const std::string& settings) {
  test::TempHome home;
  test::TempDir project;
  test::write_file(home.config_dir() / "settings.toml", settings);
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::chat_tool_call_answer("bash", R"({"command":"env"})")));
  server.push(test::event_stream_answer(test::chat_text_answer("done")));
  const auto r = run_program(project.path(),
                             "DEEPSEEK_API_KEY=sk-deep-secret OPENAI_API_KEY=sk-openai-secret "
                             "ANTHROPIC_AUTH_TOKEN=anthropic-secret VX_PLAIN_VALUE=plain-visible ",
                             "--provider deepseek --url '" + server.url("/chat/completions") +
                                 "' --yolo -p 'show the environment'");
  EXPECT_EQ(r.status, 0) << r.err;
  const auto requests = server.requests();
  if (requests.size() != 2) {
    ADD_FAILURE() << "requests: " << requests.size() << "\n" << r.err;
    return {};
  }
  EXPECT_NE(requests[1].body.find("plain-visible"), std::string::npos) << requests[1].body;
  return requests[1].body;
}

TEST(SettingsProgram, TheWildcardPassesNoProviderKeyToBash) {
  const std::string star = env_seen_by_bash("env_passthrough = \"*\"\n");
  for (const char* secret : {"sk-deep-secret", "sk-openai-secret", "anthropic-secret"})
    EXPECT_EQ(star.find(secret), std::string::npos) << secret;

  const std::string named = env_seen_by_bash("env_passthrough = [\"*\", \"OPENAI_API_KEY\"]\n");
  EXPECT_NE(named.find("OPENAI_API_KEY=sk-openai-secret"), std::string::npos);
  EXPECT_EQ(named.find("sk-deep-secret"), std::string::npos);
  EXPECT_EQ(named.find("anthropic-secret"), std::string::npos);
}

TEST(SettingsProgram, AnImportKeepsThePersonsBytesAndRefusesAFileThatIsNotText) {
  test::TempHome home;
  test::TempDir other;
  test::write_file(other.path() / "settings.toml", "default = \"gpt-5@openai\"\n");
  const fs::path file = home.config_dir() / "settings.toml";
  const std::string args = "auth import '" + other.path().string() + "'";

  const std::string latin1 = "# caf\xe9: one Latin-1 byte\neffort = \"low\"\n";
  test::write_file(file, latin1);
  // Its refusals go where every login and auth command writes: standard output.
  auto refused = run_program(other.path(), "", args);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "vexmoor: " + file.string() +
                             " is not valid UTF-8 text — it is left as it is; fix or move it and "
                             "try again\n");
  EXPECT_EQ(refused.err, "");
  auto nowhere = run_program(other.path(), "", "auth import");
  EXPECT_EQ(nowhere.status, 2);
  EXPECT_EQ(nowhere.out,
            "vexmoor: there is no other side here (neither WSL nor Windows): name the directory, "
            "`vexmoor auth import /path/to/vexmoor`\n");
  EXPECT_EQ(nowhere.err, "");
  EXPECT_EQ(test::read_file(file), latin1);
  // A preview reads the file the same way.
  EXPECT_EQ(run_program(other.path(), "", args + " --dry-run").status, 1);

  const std::string mine = "# mine\r\n\r\nsteps = 3  # why\r\nx = 1\r\r\n[ship]\r\ndeploy = \"x\"";
  test::write_file(file, mine);
  auto taken = run_program(other.path(), "", args);
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_NE(taken.out.find("  settings   default = gpt-5@openai\n"), std::string::npos)
      << taken.out;
  EXPECT_EQ(test::read_file(file),
            "# mine\r\n\r\nsteps = 3  # why\r\nx = 1\r\r\ndefault = \"gpt-5@openai\"\r\n"
            "[ship]\r\ndeploy = \"x\"");
}

// A writer killed between creating its temporary file and renaming it leaves
// the file behind; the next edit under the lock removes those whose process is
// gone and which are old enough to belong to no live writer, and nothing else.
TEST(SettingsProgram, AnEditRemovesTheTemporaryFilesOfDeadWriters) {
  test::TempHome home;
  test::TempDir other;
  test::write_file(other.path() / "settings.toml", "default = \"gpt-5@openai\"\n");
  const fs::path dir = home.config_dir();
  test::write_file(dir / "settings.toml", "steps = 3\n");

  const pid_t dead = ::fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  struct Leftover {
    std::string name;
    bool old;
    bool removed;
  };
  const std::string d = std::to_string(dead);
  const std::string live = std::to_string(::getpid());
  const Leftover leftovers[] = {
      {"settings.toml." + d + ".0.1a2b.tmp", true, true},
      {"settings.toml." + d + ".7.ff.tmp", true, true},
      {"settings.toml." + d + ".8.ff.tmp", false, false},      // maybe a writer of now
      {"settings.toml." + live + ".0.1a2b.tmp", true, false},  // a live process's
      {"settings.toml." + d + ".tmp", true, false},            // not the writer's form
      {"settings.toml.bak", true, false},
      {"models.toml." + d + ".0.1a2b.tmp", true, false},
  };
  for (const auto& l : leftovers) {
    test::write_file(dir / l.name, "half");
    if (l.old) fs::last_write_time(dir / l.name, old);
  }
  auto r = test_front::run_program(other.path(), "", "auth import '" + other.path().string() + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::read_file(dir / "settings.toml"), "steps = 3\ndefault = \"gpt-5@openai\"\n");
  for (const auto& l : leftovers) EXPECT_EQ(fs::exists(dir / l.name), !l.removed) << l.name;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
