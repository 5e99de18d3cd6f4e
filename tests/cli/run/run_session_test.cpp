// Session assembly as every front end gets it: the permission mode's sources, the account
// notices, the tools and the system prompt.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/run/session_setup.h"
#include "core/accounts/auth.h"
#include "core/permit/state.h"
#include "core/schedule/list.h"
#include "support/temp_home.h"
#include "tools/context.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using Vars = std::vector<platform::EnvPair>;

CliOptions print_options(uint8_t permission = 3) {
  CliOptions o;
  o.command = CliCommand::Print;
  o.permission = permission;
  return o;
}

struct Assembly {
  test::TempDir dir;
  std::unique_ptr<platform::PairListEnv> env;
  explicit Assembly(Vars extra = {}, std::string settings = {}) {
    Vars vars = {{"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                 {"HOME", (dir.path() / "home").string()},
                 {"PATH", (dir.path() / "bin").string()}};
    for (auto& v : extra) vars.push_back(v);
    env = std::make_unique<platform::PairListEnv>(vars);
    if (!settings.empty())
      test::write_file(dir.path() / "config" / "vexmoor" / "settings.toml", settings);
  }
  std::expected<SessionSetup, std::string> assemble(CliOptions o = print_options()) {
    AuthStoreCache cache(*env);
    return assemble_session(o, cache, dir.path().string());
  }
};

core::PermissionMode mode_of(const SessionSetup& s) {
  return s.session->services.permit->mode->effective();
}

TEST(SessionSetup, PermissionModeSources) {
  {
    Assembly r(Vars{{"VEXMOOR_PERMISSION", " maybe"}});
    auto s = r.assemble();
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(),
              "VEXMOOR_PERMISSION expects ask, auto or yolo, and what came was \" maybe\"");
  }
  struct Case {
    Vars env;
    std::string settings;
    CliOptions options;
    core::PermissionMode want;
  };
  CliOptions interactive;
  interactive.command = CliCommand::Interactive;
  std::vector<Case> cases = {
      {{{"VEXMOOR_PERMISSION", "yolo"}}, "", print_options(0), core::PermissionMode::Ask},
      {{{"VEXMOOR_PERMISSION", "  "}}, "", print_options(), core::PermissionMode::Auto},
      {{{"VEXMOOR_PERMISSION", "yolo"}}, "", print_options(), core::PermissionMode::Yolo},
      {{}, "permission = \"yolo\"\n", print_options(), core::PermissionMode::Auto},
      {{}, "permission = \"yolo\"\n", interactive, core::PermissionMode::Yolo},
  };
  for (auto& c : cases) {
    Assembly r(c.env, c.settings);
    auto s = r.assemble(c.options);
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(mode_of(*s), c.want);
  }
}

TEST(SessionSetup, OneSessionWithToolsAndPrompt) {
  Assembly r(Vars{{"DEEPSEEK_API_KEY", "sk"}}, "steps = 0\n");
  CliOptions o = print_options();
  o.model = "chat-x";
  auto s = r.assemble(o);
  ASSERT_TRUE(s.has_value()) << s.error();
  const auto& session = *s->session;
  EXPECT_EQ(session.choice.account, "deepseek/env");
  EXPECT_EQ(session.choice.model, "chat-x");
  EXPECT_EQ(session.request.step_limit, 4294967295u);
  EXPECT_EQ(session.request.retry_ceiling, 5u);
  std::vector<std::string> names;
  for (auto& t : session.tooling.builtin_tools) names.push_back(t.name);
  // No schedule tool: nothing of a one-shot run is left to fire one.
  EXPECT_EQ(names, (std::vector<std::string>{"read", "write", "edit", "grep", "find", "bash",
                                             "todo", "memory_write", "memory_search"}));
  EXPECT_TRUE(session.conversation.system.starts_with(
      "You are vexmoor, a terminal coding agent for this project.\n\n- "));
  EXPECT_NE(session.conversation.system.find("\n\n# Tools\n\n- Read with `read`"),
            std::string::npos);
  EXPECT_EQ(s->rules_position, session.conversation.system.size());
  ASSERT_EQ(s->prompt_sections.size(), 3u);
  EXPECT_EQ(s->prompt_sections[0].name, "your rules");
  EXPECT_TRUE(session.services.tools != nullptr);
  EXPECT_TRUE(session.services.permit != nullptr);
  EXPECT_FALSE(s->startup_notice.has_value());
}

// Only the interactive session fires schedules: it offers `remind`, and the
// cron tools only when the table holds a schedule.
TEST(SessionSetup, OnlyTheInteractiveSessionOffersTheScheduleTools) {
  Assembly r(Vars{{"DEEPSEEK_API_KEY", "sk"}});
  CliOptions o = print_options();
  o.command = CliCommand::Interactive;
  auto s = r.assemble(o);
  ASSERT_TRUE(s.has_value()) << s.error();
  ASSERT_TRUE(s->schedules && s->tool_context->schedules);
  const auto offered = [&] {
    std::vector<std::string> names;
    for (auto& t : s->session->tooling.builtin_tools)
      if (t.name == "remind" || t.name.starts_with("cron_")) names.push_back(t.name);
    return names;
  };
  EXPECT_TRUE(s->session->tooling.families.schedule);
  EXPECT_EQ(offered(), std::vector<std::string>{"remind"});
  // A schedule in the table (as a resumed log brings one) adds the cron tools, once.
  s->schedules->list.entries.emplace_back();
  offer_schedule_tools(*s->session, *s->schedules);
  offer_schedule_tools(*s->session, *s->schedules);
  EXPECT_EQ(offered(),
            (std::vector<std::string>{"remind", "cron_create", "cron_list", "cron_delete"}));
}

TEST(SessionSetup, ChosenEffortIsFittedToTheModel) {
  struct Case {
    std::string model;
    uint8_t flag;  // 6: not given
    std::optional<ai::EffortLevel> remembered;
    ai::EffortLevel want;
  };
  using L = ai::EffortLevel;
  const std::vector<Case> cases = {
      {"claude-opus-4-8@anthropic", static_cast<uint8_t>(L::Max), std::nullopt, L::Max},
      // A model without xhigh and max stops at high; sonnet has no "off"; a model that does not
      // reason takes none.
      {"chat-x@deepseek", static_cast<uint8_t>(L::Max), std::nullopt, L::High},
      {"sonnet@anthropic", static_cast<uint8_t>(L::Off), std::nullopt, L::Low},
      {"gpt-4o-mini@openai", static_cast<uint8_t>(L::High), std::nullopt, L::Off},
      {"chat-x@deepseek", 6, L::XHigh, L::High},
      {"claude-opus-4-8@anthropic", 6, L::Low, L::Low},
  };
  for (const Case& c : cases) {
    Assembly r(
        Vars{{"ANTHROPIC_API_KEY", "sk"}, {"DEEPSEEK_API_KEY", "sk"}, {"OPENAI_API_KEY", "sk"}});
    CliOptions o = print_options();
    o.model = c.model;
    o.effort = c.flag;
    std::optional<RememberedModel> remembered;
    if (c.remembered) remembered = RememberedModel{c.model, *c.remembered};
    AuthStoreCache cache(*r.env);
    auto s = assemble_session(o, cache, r.dir.path().string(), remembered);
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->session->choice.effort, c.want) << c.model << " " << int(c.flag);
  }
}

TEST(SessionSetup, EffortSuffixOfTheModelName) {
  using L = ai::EffortLevel;
  struct Case {
    std::string model;
    std::optional<std::string> provider;
    uint8_t flag;  // 6: not given
    std::string session_model;
    std::optional<L> effort;  // none: not looked at
  };
  const std::vector<Case> cases = {
      {"chat-x-low@deepseek", std::nullopt, 6, "chat-x", L::Low},
      // The level is fitted: this model stops at high.
      {"chat-x-max@deepseek", std::nullopt, 6, "chat-x", L::High},
      // --effort outranks the suffix.
      {"chat-x-low@deepseek", std::nullopt, static_cast<uint8_t>(L::Medium), "chat-x", L::Medium},
      // A provider named apart keeps the name whole; qwen names end in words of their own.
      {"chat-x-low", "deepseek", 6, "chat-x-low", std::nullopt},
      {"qwen3-max@deepseek", std::nullopt, 6, "qwen3-max", std::nullopt},
  };
  for (const Case& c : cases) {
    Assembly r(Vars{{"DEEPSEEK_API_KEY", "sk"}});
    CliOptions o = print_options();
    o.model = c.model;
    o.provider = c.provider;
    o.effort = c.flag;
    auto s = r.assemble(o);
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->session->choice.model, c.session_model) << c.model;
    if (c.effort) {
      EXPECT_EQ(s->session->choice.effort, *c.effort) << c.model;
    }
  }
}

TEST(SessionSetup, AntigravityRolesGiveTheirLevelsToTheEffortsTable) {
  struct Case {
    std::string choice, rewritten;
    std::optional<std::pair<std::string, ai::EffortLevel>> split;
  };
  const std::vector<Case> cases = {
      {"gem-3-high@antigravity", "gem-3@antigravity", std::pair{"gem-3", ai::EffortLevel::High}},
      {"a@b-low@antigravity/work", "a@b@antigravity/work", std::pair{"a@b", ai::EffortLevel::Low}},
      {"gem-3@antigravity", "gem-3@antigravity", std::nullopt},
      {"gem-3-high@deepseek", "gem-3-high@deepseek", std::nullopt},
      {"gem-3-high@antigravityx", "gem-3-high@antigravityx", std::nullopt},
      {"gem-3-high", "gem-3-high", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string choice = c.choice;
    EXPECT_EQ(split_antigravity_effort(choice), c.split) << c.choice;
    EXPECT_EQ(choice, c.rewritten);
  }

  Assembly r(Vars{{"DEEPSEEK_API_KEY", "sk"}},
             "advisor = \"flash-low@antigravity/work\"\n"
             "rotation = [\"pro-max@antigravity\", \"chat-high@deepseek\"]\n"
             "[efforts]\npro = \"medium\"\n");
  CliOptions o = print_options();
  o.model = "chat-x@deepseek";
  auto s = r.assemble(o);
  ASSERT_TRUE(s.has_value()) << s.error();
  const core::Settings& settings = s->settings;
  EXPECT_EQ(settings.advisor, "flash@antigravity/work");
  EXPECT_EQ(settings.rotation, (std::vector<std::string>{"pro@antigravity", "chat-high@deepseek"}));
  auto level_of = [&](std::string_view model) -> std::optional<ai::EffortLevel> {
    for (const auto& e : settings.efforts)
      if (e.model == model) return e.level;
    return std::nullopt;
  };
  EXPECT_EQ(level_of("flash"), ai::EffortLevel::Low);
  // The person's own entry stays.
  EXPECT_EQ(level_of("pro"), ai::EffortLevel::Medium);
  EXPECT_EQ(level_of("chat"), std::nullopt);
}

PromptParts parts(std::vector<std::string> names, bool advisor = false) {
  PromptParts p;
  p.tool_names = std::move(names);
  p.advisor_type = advisor;
  return p;
}

TEST(SessionSetup, PromptNotesFollowTheTools) {
  auto p = compose_system_prompt(parts({"bash", "read"}));
  EXPECT_NE(p.text.find("- `bash`: builds, tests, git and work no other tool does; never `cd` to "
                        "current directory.\n- Search with rg or grep through `bash`."),
            std::string::npos);
  auto none = compose_system_prompt({});
  EXPECT_EQ(none.text.find("# Tools"), std::string::npos);
  EXPECT_EQ(none.rules_position, none.text.size());
  // The base text alone: its size, first line and ten topics, the last ending the text.
  EXPECT_EQ(none.text.size(), 1791u);
  EXPECT_TRUE(
      none.text.starts_with("You are vexmoor, a terminal coding agent for this project.\n\n- "));
  EXPECT_TRUE(
      none.text.ends_with("\n- Cite code as `path:line`. No LaTeX: formulas as Unicode text."));
  EXPECT_EQ(std::count(none.text.begin(), none.text.end(), '\n'), 11);
  ASSERT_EQ(none.sections.size(), 3u);
  EXPECT_EQ(none.text.find("`symbol`"), std::string::npos);

  // Without `task` there is neither the task note nor the advisor note.
  auto no_task = compose_system_prompt(parts({"read"}, true));
  EXPECT_EQ(no_task.text.find("`task`"), std::string::npos);
  EXPECT_FALSE(no_task.advisor_note);
  auto task = compose_system_prompt(parts({"read", "task"}, true));
  EXPECT_TRUE(task.text.ends_with("`task` with `advisor` — then act on it."));
  EXPECT_TRUE(task.advisor_note);

  // MCP section, then the rules position, then the --agent type's prompt; the code-index note
  // ends the tool notes.
  PromptParts with_all = parts({"read"});
  with_all.mcp_description = "MCP servers (x):\n- fs";
  with_all.agent_prompt = "Review only.";
  with_all.code_index = true;
  auto full = compose_system_prompt(with_all);
  const size_t tools_end = full.text.find("\n\nMCP servers");
  ASSERT_NE(tools_end, std::string::npos);
  const std::string note =
      "\n- Name definition or uses — `symbol`; file or dir shape — `outline`; other text — `grep`.";
  EXPECT_EQ(note.size(), 96u);
  EXPECT_TRUE(full.text.substr(0, tools_end).ends_with(note)) << full.text;
  EXPECT_EQ(full.rules_position, tools_end + 2 + std::string("MCP servers (x):\n- fs").size());
  EXPECT_EQ(full.text.substr(full.rules_position), "\n\nReview only.");
  ASSERT_EQ(full.sections.size(), 4u);
  EXPECT_EQ(full.sections[0].name, "MCP servers");
  EXPECT_EQ(full.sections[0].length, 21u);
}

TEST(SessionSetup, SteppedOverDefaultRoleIsNoticed) {
  Assembly r(Vars{{"DEEPSEEK_API_KEY", "sk"}}, "default = \"m1@openrouter/work\"\n");
  auto s = r.assemble();
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->session->choice.account, "deepseek/env");
  ASSERT_TRUE(s->startup_notice.has_value());
  EXPECT_EQ(*s->startup_notice,
            "the default role \"m1@openrouter/work\" from settings.toml was stepped over: "
            "account openrouter/work has no key — starting on deepseek/env; sign in with "
            "`vexmoor login openrouter/work` or clear the role: /model, Ctrl+O");
}

TEST(SessionSetup, KeyInTheEnvironmentBesideASavedAccountIsNoticed) {
  Assembly r(Vars{{"DEEPSEEK_API_KEY", "sk"}});
  std::filesystem::create_directories(r.dir.path() / "config" / "vexmoor");
  auto store = core::read_auth_json(r.dir.path() / "config" / "vexmoor").value();
  ASSERT_TRUE(core::upsert_account(store, core::AccountAddress{"deepseek", std::nullopt},
                                   core::ApiKey{"saved"})
                  .has_value());
  ASSERT_TRUE(core::write_auth_json(store).has_value());
  CliOptions o = print_options();
  o.provider = "deepseek";
  auto s = r.assemble(o);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->startup_notice,
            "deepseek: the saved account pays; DEEPSEEK_API_KEY is set — deepseek/env takes it");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli

namespace vx::cli {
namespace VX_UNITY_ID {

// Every front end's session lays the rules files and the environment into its
// system text before a request, the person's rules before the project's.
TEST(SessionSetup, SystemTextTakesTheRulesFilesAndTheEnvironment) {
  Assembly r;
  test::write_file(r.dir.path() / "config" / "vexmoor" / "AGENTS.md", "person rule: be brief\n");
  test::write_file(r.dir.path() / "AGENTS.md", "project rule: run the tests\n");
  auto s = r.assemble();
  ASSERT_TRUE(s.has_value()) << s.error();
  core::AgentSession& session = *s->session;
  ASSERT_TRUE(session.services.assemble_context);
  session.services.assemble_context(session);
  const std::string& text = session.conversation.system;
  const size_t person = text.find("person rule: be brief");
  const size_t project = text.find("project rule: run the tests");
  ASSERT_NE(person, std::string::npos) << text;
  ASSERT_NE(project, std::string::npos) << text;
  EXPECT_LT(person, project);
  EXPECT_NE(text.find("linux"), std::string::npos);
  ASSERT_TRUE(session.tooling.project_root.has_value());
  EXPECT_EQ(*session.tooling.project_root, r.dir.path());
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
