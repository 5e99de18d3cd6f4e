// The command line and environment a subagent is started with.
#include "cli/task/command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "cli/run/session_run.h"
#include "cli/run/session_setup.h"
#include "core/claude_code/signed_out.h"
#include "platform/env.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

// Named in the changes, with no value: removed from the inherited environment.
const std::optional<std::optional<std::string>> kRemoved{std::in_place};

core::AgentType type_named(std::string name, std::string model = "") {
  core::AgentType t;
  t.name = std::move(name);
  t.model = std::move(model);
  return t;
}

std::optional<std::optional<std::string>> env_of(const SubagentCommand& c, std::string_view name) {
  for (const auto& [n, v] : c.env)
    if (n == name) return v;
  return std::nullopt;
}

bool has_pair(const SubagentCommand& c, std::string_view flag, std::string_view value) {
  for (size_t i = 0; i + 1 < c.args.size(); ++i)
    if (c.args[i] == flag && c.args[i + 1] == value) return true;
  return false;
}

bool has_arg(const SubagentCommand& c, std::string_view arg) {
  return std::find(c.args.begin(), c.args.end(), arg) != c.args.end();
}

SubagentLaunch launch_with_url() {
  SubagentLaunch l;
  l.program = "/bin/prog";
  l.project_root = "/proj";
  l.base_override = std::make_pair(std::string("http://127.0.0.1:9/v1"), std::string("p/a"));
  l.depth = 1;
  return l;
}

TEST(TaskCommand, ArgumentsInOrderWithThePromptLast) {
  SubagentLaunch l;
  l.program = "/bin/prog";
  l.idle_seconds = 300;
  const auto c = subagent_command_line(l, type_named("explore"), "m1", std::nullopt,
                                       ai::EffortLevel::Off, false, "-starts with a dash");
  const std::vector<std::string> want = {"-p", "--json", "--no-session", "--agent", "explore",
                                         "--model", "m1", "--effort", "off", "--permission", "ask",
                                         "--", "-starts with a dash"};
  EXPECT_EQ(c.args, want);
  EXPECT_EQ(env_of(c, "VEXMOOR_TASK_IDLE_MS"), std::optional<std::string>("300000"));
  EXPECT_EQ(env_of(c, "VEXMOOR_TASK_WATCH"), std::optional<std::string>(std::to_string(getpid())));
  EXPECT_EQ(env_of(c, "VEXMOOR_BASE_URL"), kRemoved);
  EXPECT_FALSE(c.stdin_text);
}

TEST(TaskCommand, PromptOnStandardInputAndTheAdvisorsDepth) {
  SubagentLaunch l;
  l.program = "/bin/prog";
  const auto c = subagent_command_line(l, type_named("advisor", "big"), "m1", std::nullopt,
                                       std::nullopt, true, "question");
  EXPECT_FALSE(has_arg(c, "--"));
  EXPECT_FALSE(has_arg(c, "--effort"));
  EXPECT_TRUE(has_pair(c, "--model", "big"));
  EXPECT_EQ(c.stdin_text, "question");
  EXPECT_EQ(env_of(c, "VEXMOOR_TASK_DEPTH"), std::optional<std::string>("3"));
  EXPECT_EQ(env_of(c, "VEXMOOR_TASK_WATCH"), kRemoved);
  EXPECT_EQ(env_of(c, "VEXMOOR_TASK_ASK"), kRemoved);
  const auto none = subagent_command_line(l, type_named("general"), "", std::nullopt,
                                          std::nullopt, false, "x");
  EXPECT_FALSE(has_arg(none, "--model"));
}

TEST(TaskCommand, TheParentsEndpointGoesOnlyToItsOwnAccount) {
  const SubagentLaunch l = launch_with_url();
  const std::string url = l.base_override->first;
  struct Case {
    std::string model;
    std::optional<std::string> provider;
    bool url;
    std::optional<std::string> provider_arg;
  };
  const Case cases[] = {
      {"m@p/a", std::nullopt, true, std::nullopt},
      {"m@p", std::nullopt, false, std::nullopt},
      {"m@q", std::nullopt, false, std::nullopt},
      {"m", std::nullopt, true, "p/a"},
      {"m", "p/NOT AN ALIAS", false, "p/NOT AN ALIAS"},
  };
  for (const Case& k : cases) {
    std::optional<std::string_view> provider;
    if (k.provider) provider = *k.provider;
    const auto c =
        subagent_command_line(l, type_named("general"), k.model, provider, std::nullopt, false, "x");
    EXPECT_EQ(has_pair(c, "--url", url), k.url) << k.model;
    if (k.provider_arg)
      EXPECT_TRUE(has_pair(c, "--provider", *k.provider_arg)) << k.model;
    else
      EXPECT_FALSE(has_arg(c, "--provider")) << k.model;
  }
  // A parent on a provider named alone: its `env` account is that same account.
  SubagentLaunch bare = launch_with_url();
  bare.base_override->second = "p";
  const std::pair<std::string, bool> bare_cases[] = {{"m@p/env", true}, {"m@p", true},
                                                     {"m@p/b", false}};
  for (const auto& [model, passed] : bare_cases) {
    const auto c =
        subagent_command_line(bare, type_named("general"), model, std::nullopt, std::nullopt,
                              false, "x");
    EXPECT_EQ(has_pair(c, "--url", url), passed) << model;
  }
}

// What a subagent reads back: its depth (0 unless a plain number, blanks around allowed) and
// whether a variable names its parent (taken as written).
TEST(TaskCommand, InheritedVariablesAreReadStrictly) {
  const std::pair<const char*, uint32_t> depths[] = {
      {" 2 ", 2}, {"+3", 3}, {"2x", 0}, {"-1", 0}, {"", 0}, {"4294967296", 0}};
  for (const auto& [text, want] : depths) {
    platform::PairListEnv env(std::vector<platform::EnvPair>{{"VEXMOOR_TASK_DEPTH", text}});
    EXPECT_EQ(subagent_depth(env), want) << "'" << text << "'";
  }
  const std::string parent = std::to_string(getppid());
  const std::pair<std::string, bool> pids[] = {
      {parent, true}, {"+" + parent, true}, {" " + parent, false}, {parent + " ", false},
      {std::to_string(getpid()), false}, {"", false}};
  for (const auto& [text, want] : pids) {
    platform::PairListEnv env(std::vector<platform::EnvPair>{{"VEXMOOR_TASK_PARENT", text}});
    EXPECT_EQ(env_pid_is_parent(env, "VEXMOOR_TASK_PARENT"), want) << "'" << text << "'";
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli

namespace vx::cli {
namespace VX_UNITY_ID {

// The slots found signed out go to the child, each once in a row; a slot whose credential file
// changed since leaves the list for good.
TEST(TaskCommand, SignedOutSlotsGoAlongUntilTheirFilesChange) {
  SubagentLaunch l;
  l.program = "/bin/prog";
  auto slots = [&] {
    return env_of(subagent_command_line(l, type_named("general"), "m1", std::nullopt,
                                        std::nullopt, false, "x"),
                  "VEXMOOR_CLAUDE_SIGNED_OUT");
  };
  EXPECT_EQ(slots(), kRemoved);
  test::TempDir dir;
  const std::string file = (dir.path() / "credentials.json").string();
  test::write_file(file, "{}");
  core::claude_code::mark_slot_signed_out("work", {file});
  core::claude_code::mark_slot_signed_out("work", {file});
  core::claude_code::mark_slot_signed_out("home", {(dir.path() / "none.json").string()});
  EXPECT_EQ(slots(), std::optional<std::string>("work\nhome"));
  test::write_file(file, "{\"signed\":\"in\"}");
  EXPECT_EQ(slots(), std::optional<std::string>("home"));
  test::write_file(file, "{}");
  EXPECT_EQ(slots(), std::optional<std::string>("home"));
  test::write_file(dir.path() / "none.json", "{}");
  EXPECT_EQ(slots(), kRemoved);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
