// What a print run starts beside its session before the first turn: the
// backend's warm-up, and the table of background jobs, whose jobs do not
// outlive the run.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "cli/run/backend_open.h"
#include "cli/run/jobs.h"
#include "cli/run/prepare.h"
#include "cli/run/session_setup.h"
#include "core/turn/agent.h"
#include "core/turn/conversation_reset.h"
#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "tools/shell/jobs.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 250; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

bool offers(const core::AgentSession& s, std::string_view name) {
  for (const auto& t : s.tooling.builtin_tools)
    if (t.name == name) return true;
  return false;
}

TEST(PrintRunJobs, AnAgentTypeWithoutJobOutputTakesNoJobs) {
  struct Case {
    std::vector<std::string> listed;  // of the --agent type; none: every tool
    bool takes;
  };
  const Case cases[] = {
      {{}, true},
      {{"read", "job_output"}, true},
      {{"read", "bash"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.listed));
    core::AgentSession session;
    tools::ToolContext context;
    if (!c.listed.empty()) narrow_tool_families(session, context, c.listed);
    auto owner = new_job_table(session, context);
    EXPECT_EQ(owner != nullptr, c.takes);
    EXPECT_EQ(context.jobs != nullptr, c.takes);
    for (std::string_view name : {"job_start", "job_output", "job_stop"})
      EXPECT_EQ(offers(session, name), c.takes) << name;
    EXPECT_EQ(static_cast<bool>(session.services.wait_for_turn_input), c.takes);
  }
}

// The session leaves its conversation (the one reset every road calls): a
// job it stopped, or one that ended unread before, is not news for the next
// one, whenever its end comes; a job left running ends into the next one.
TEST(PrintRunJobs, ALeftConversationKeepsTheEndsOfItsJobs) {
  core::AgentSession session;
  tools::ToolContext context;
  auto owner = new_job_table(session, context);
  ASSERT_TRUE(owner && session.services.wait_for_turn_input);
  const tools::JobTablePtr& table = owner->table();
  const std::uint32_t read_before = tools::register_job(table, "npm test", 0, 0).id;
  tools::mark_job_ended(*table, read_before, true, 0);
  const std::uint32_t stopped = tools::register_job(table, "sleep 120", 0, 0).id;
  tools::stop_running_jobs_apart(table);
  const std::uint32_t kept = tools::register_job(table, "make", 0, 0).id;
  core::reset_todo_state(session, {});
  EXPECT_TRUE(eventually([&] { return !tools::job_is_running(*table, stopped); }));
  EXPECT_EQ(session.services.wait_for_turn_input(), std::nullopt);
  tools::mark_job_ended(*table, kept, true, 0);
  const std::optional<std::string> note = session.services.wait_for_turn_input();
  ASSERT_TRUE(note);
  EXPECT_NE(note->find("job 3 (make) ended"), std::string::npos) << *note;
  EXPECT_EQ(note->find("sleep 120"), std::string::npos) << *note;
  EXPECT_EQ(note->find("npm test"), std::string::npos) << *note;
}

TEST(PrintRunJobs, AJobTheModelStartedIsStoppedWhenTheRunIsLetGo) {
  test::TempDir dir;
  const std::filesystem::path project = dir.path() / "project";
  std::filesystem::create_directories(project);
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_calls(
      {{R"({"command":"echo $$ > job.pid; exec sleep 300"})", "job_start", "toolu_1"}})));
  server.push(test::event_stream_answer(test::anthropic_reply({{"started", "", ""}})));

  platform::PairListEnv env(
      std::vector<platform::EnvPair>{{"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                     {"HOME", (dir.path() / "home").string()},
                                     {"ANTHROPIC_API_KEY", "sk-ant"}});
  CliOptions options;
  options.command = CliCommand::Print;
  options.prompt = "start the server";
  options.model = "claude-x@anthropic";
  options.url = server.url("/v1/messages");
  options.permission = static_cast<uint8_t>(core::PermissionMode::Yolo);
  AuthStoreCache cache(env);
  auto setup = assemble_session(options, cache, project.string());
  ASSERT_TRUE(setup.has_value()) << setup.error();
  auto backend = open_run_backend(options, setup->account, cache);
  ASSERT_TRUE(backend.has_value()) << backend.error();
  std::optional<PreparedRun> run(
      PreparedRun{std::nullopt, std::move(*setup), std::move(*backend), project.string()});
  start_print_run(*run, options, env);

  // The warm-up connects before anything is asked.
  EXPECT_TRUE(eventually([&] { return server.accepts() == 1; }));
  EXPECT_TRUE(server.requests().empty());

  core::AgentSession& s = *run->setup.session;
  auto outcome =
      core::run_agent_turn(s, *run->backend, options.prompt, {}, [](const core::TurnEvent&) {});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->answer, "started");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find(R"("name":"job_start")"), std::string::npos);
  EXPECT_EQ(server.accepts(), 1u) << "the turn took the warm connection";

  pid_t pid = 0;
  ASSERT_TRUE(eventually([&] {
    pid = static_cast<pid_t>(std::atoi(test::read_file(project / "job.pid").c_str()));
    return pid > 0;
  }));
  EXPECT_EQ(::kill(pid, 0), 0) << "the job runs while the run lasts";
  run.reset();
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }))
      << "the job is stopped and reaped";
}

TEST(HostLabel, ShortensBaseAddresses) {
  struct Case {
    std::string_view base;
    std::string_view label;
  };
  const Case cases[] = {
      {"https://api.anthropic.com/v1", "anthropic"},
      {"https://www.example.org:8443/path?q=1", "example"},
      {"http://127.0.0.1:8080/v1", "127.0.0.1"},
      {"http://localhost:11434", "localhost"},
      {"https://openrouter.ai?x=api.y", "openrouter"},
      {"http://[::1]:9000/v1", "[::1]"},
      {"https://user:secret@api.example.com/v1", "example"},
      {"api.deepseek.com", "deepseek"},
  };
  for (const Case& c : cases) EXPECT_EQ(host_label(c.base), c.label) << c.base;
}

}  // namespace
}  // namespace vx::cli
