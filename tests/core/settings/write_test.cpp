#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/settings/record.h"
#include "core/settings/parse.h"
#include "core/settings/write.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

using ai::EffortLevel;

// A record that sets every managed key and fills the three written tables.
Settings full_record() {
  Settings s;
  s.effort = EffortLevel::High;
  s.permission = PermissionMode::Ask;
  s.theme = "tokyo-night2";
  s.sidebar = SidebarMode::Compact;
  s.language = Language::Russian;
  s.service_tier = "priority";
  s.steps = 200;
  s.default_model = "gpt-5@openai";
  s.rotation = {"gpt-5@openai", "claude-opus-4-8@anthropic/work"};
  s.fallback = Fallback{FallbackMode::List, {"a@openai"}};
  s.search = {SearchKind::Items, {"brave", "tavily/two", "m@openai"}};
  s.fetch_fallback = FetchFallback::ContextDev;
  s.advisor = "@anthropic";
  s.advisor_effort = EffortLevel::Max;
  s.checker = "c@openai";
  s.checker_effort = EffortLevel::Off;
  s.compactor = "d";
  s.suggestions = "e@openai";
  s.suggestions_effort = EffortLevel::Low;
  s.compact_at = 80;
  s.clear_tools = 100000;
  s.questions = true;
  s.peers = false;
  s.peer_turns = 3;
  s.todo_continue = true;
  s.auto_continue = false;
  s.hints = true;
  s.follow_ups = false;
  s.bell = true;
  s.git = true;
  s.github = GithubMode::Manual;
  s.commit_scope = CommitScope::Staged;
  s.index = IndexMode::Off;
  s.ultra_task_effort = EffortLevel::XHigh;
  s.bash_timeout = 120;
  s.tool_output_bytes = 32768;
  s.task_lanes = 4;
  s.task_minutes = 10;
  s.usage_refresh = 60;
  s.recap_every = 5;
  s.index_files = 20000;
  s.index_max_mib = 4096;
  s.checks_poll = 20;
  s.jobs_keep = 5400;
  s.subagent_idle = 90;
  s.goal_check_timeout = 7200;
  s.goal_turns = 12;
  s.goal_minutes = 30;
  s.goal_dollars = 1205;
  s.goal_bell = true;
  s.efforts = {{"gpt-5", EffortLevel::High}, {"claude-opus-4-8", EffortLevel::Max}};
  s.windows = {{"gpt-5", 200000}};
  s.names = {{"openai/work", "Büro # 1"}};
  return s;
}

TEST(SettingsWrite, FullRecordRendersInBlockOrderAndReadsBackUnchanged) {
  Settings s = full_record();
  std::string text = settings_render(s);
  EXPECT_EQ(text,
            "# vexmoor: session settings\n"
            "effort = \"high\"\n"
            "permission = \"ask\"\n"
            "theme = \"tokyo-night2\"\n"
            "sidebar = \"compact\"\n"
            "language = \"ru\"\n"
            "service_tier = \"priority\"\n"
            "steps = 200\n"
            "default = \"gpt-5@openai\"\n"
            "rotation = [\"gpt-5@openai\", \"claude-opus-4-8@anthropic/work\"]\n"
            "fallback = [\"a@openai\"]\n"
            "search = [\"brave\", \"tavily/two\", \"m@openai\"]\n"
            "fetch_fallback = \"context.dev\"\n"
            "advisor = \"@anthropic\"\n"
            "advisor_effort = \"max\"\n"
            "checker = \"c@openai\"\n"
            "checker_effort = \"off\"\n"
            "compactor = \"d\"\n"
            "suggestions = \"e@openai\"\n"
            "suggestions_effort = \"low\"\n"
            "compact_at = 80\n"
            "clear_tools = 100000\n"
            "questions = \"on\"\n"
            "peers = \"off\"\n"
            "peer_turns = 3\n"
            "todo_continue = \"on\"\n"
            "auto_continue = \"off\"\n"
            "hints = \"on\"\n"
            "follow_ups = \"off\"\n"
            "bell = \"on\"\n"
            "git = \"on\"\n"
            "github = \"manual\"\n"
            "commit_scope = \"staged\"\n"
            "index = \"off\"\n"
            "ultra_task_effort = \"xhigh\"\n"
            "bash_timeout = 120\n"
            "tool_output_bytes = 32768\n"
            "task_lanes = 4\n"
            "task_minutes = 10\n"
            "usage_refresh = 60\n"
            "recap_every = 5\n"
            "index_files = 20000\n"
            "index_max_mib = 4096\n"
            "checks_poll = 20\n"
            "jobs_keep = \"90m\"\n"
            "subagent_idle = \"90s\"\n"
            "goal_check_timeout = \"2h\"\n"
            "goal_turns = 12\n"
            "goal_minutes = 30\n"
            "goal_dollars = 12.05\n"
            "goal_bell = true\n"
            "\n# the effort level per model; the key is the model name without the account\n"
            "[efforts]\n"
            "\"gpt-5\" = \"high\"\n"
            "\"claude-opus-4-8\" = \"max\"\n"
            "\n# the context window per model in tokens, as named by `/context window`\n"
            "[windows]\n"
            "\"gpt-5\" = 200000\n"
            "\n# your own names of accounts, shown beside their addresses in /accounts\n"
            "[names]\n"
            "\"openai/work\" = \"Büro # 1\"\n");
  EXPECT_EQ(settings_parse(text), s);
}

TEST(SettingsWrite, OutputIsValidToml) {
  if (vx::test::run_command("python3 -c 'import tomllib' 2>/dev/null").status != 0)
    GTEST_SKIP() << "python3 with tomllib is not available";
  vx::test::TempDir dir;
  Settings edge = full_record();
  edge.fallback = Fallback{FallbackMode::Ring, {}};
  edge.search = {SearchKind::Off, {}};
  edge.service_tier = "";
  edge.goal_dollars = 5;
  edge.clear_tools = 0;
  edge.names.push_back({"bad key", "x"});
  const Settings records[] = {Settings{}, full_record(), edge};
  // One interpreter reads every file; it names the first that is not TOML.
  std::string args;
  for (size_t i = 0; i < std::size(records); ++i) {
    auto path = dir.path() / ("settings" + std::to_string(i) + ".toml");
    vx::test::write_file(path, settings_render(records[i]));
    args += " '" + path.string() + "'";
  }
  auto r = vx::test::run_command(
      "python3 -c 'import sys, tomllib\n"
      "for p in sys.argv[1:]:\n"
      "    tomllib.load(open(p, \"rb\"))' " +
      args + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(SettingsWrite, ValuesThatWouldNotReadBackAreLeftOut) {
  struct Case {
    const char* what;
    std::function<void(Settings&)> set;
    std::string block;
  };
  const Case cases[] = {
      {"nothing set", [](Settings&) {}, ""},
      {"effort off", [](Settings& s) { s.effort = EffortLevel::Off; }, "effort = \"off\"\n"},
      {"rotation all bad",
       [](Settings& s) {
         s.rotation = {"a,b", "c,d@x"};
       },
       ""},
      {"rotation one bad",
       [](Settings& s) {
         s.rotation = {"a@openai", "b=c", "d"};
       },
       "rotation = [\"a@openai\", \"d\"]\n"},
      {"fallback list all bad",
       [](Settings& s) {
         s.fallback = Fallback{FallbackMode::List, {"x y"}};
       },
       ""},
      {"fallback off",
       [](Settings& s) {
         s.fallback = Fallback{FallbackMode::Off, {}};
       },
       "fallback = \"off\"\n"},
      {"search one rejected",
       [](Settings& s) {
         s.search = {SearchKind::Items, {"brave", "nosuch"}};
       },
       ""},
      {"search empty list",
       [](Settings& s) {
         s.search = {SearchKind::Items, {}};
       },
       "search = \"off\"\n"},
      {"theme upper", [](Settings& s) { s.theme = "Dark"; }, ""},
      {"theme ok", [](Settings& s) { s.theme = "dark-2"; }, "theme = \"dark-2\"\n"},
      {"tier letters", [](Settings& s) { s.service_tier = "flex"; }, "service_tier = \"flex\"\n"},
      {"tier with space", [](Settings& s) { s.service_tier = "a b"; }, ""},
      {"tier with point", [](Settings& s) { s.service_tier = "a.b"; }, ""},
      {"jobs_keep 0", [](Settings& s) { s.jobs_keep = 0; }, "jobs_keep = \"off\"\n"},
      {"jobs_keep 3600", [](Settings& s) { s.jobs_keep = 3600; }, "jobs_keep = \"1h\"\n"},
      {"jobs_keep 3660", [](Settings& s) { s.jobs_keep = 3660; }, "jobs_keep = \"61m\"\n"},
      {"money 1250", [](Settings& s) { s.goal_dollars = 1250; }, "goal_dollars = 12.50\n"},
      {"money 500", [](Settings& s) { s.goal_dollars = 500; }, "goal_dollars = 5\n"},
      {"money 5", [](Settings& s) { s.goal_dollars = 5; }, "goal_dollars = 0.05\n"},
      {"onion default", [](Settings& s) { s.fetch_fallback = FetchFallback::Onion; }, ""},
      {"unwritten keys",
       [](Settings& s) {
         s.shell = "/bin/sh";
         s.memory = true;
         s.schedule_days = 3;
         s.levels = {{"m", 0x86}};
       },
       ""},
  };
  for (const Case& c : cases) {
    Settings s;
    c.set(s);
    std::string block;
    settings_write(block, s);
    EXPECT_EQ(block, c.block) << c.what;
  }
}

TEST(SettingsWrite, TablesAppearOnlyWithEntriesThatPass) {
  Settings s;
  s.efforts = {{"a@b", EffortLevel::High}};
  s.names = {{"bad key", "x"}};
  s.windows = {{"m", 200000}};
  EXPECT_EQ(settings_render(s),
            "# vexmoor: session settings\n"
            "\n# the context window per model in tokens, as named by `/context window`\n"
            "[windows]\n\"m\" = 200000\n"
            "\n# your own names of accounts, shown beside their addresses in /accounts\n"
            "[names]\n");
  EXPECT_EQ(settings_render(Settings{}), "# vexmoor: session settings\n");
}

}  // namespace
}  // namespace vx::core
