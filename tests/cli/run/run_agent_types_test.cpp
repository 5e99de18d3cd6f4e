// Subagent types from definition files and what a session started as one of them gets: its
// prompt, its tools and step limit, the types its own `task` tool would offer, and the
// read-only ones the permission layer lets through.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/front/interrupt.h"
#include "cli/run/session_setup.h"
#include "core/accounts/auth.h"
#include "core/crew/task_tool.h"
#include "core/lang/lang.h"
#include "core/limits/limit_table.h"
#include "core/permit/state.h"
#include "core/turn/memory_recall.h"
#include "core/turn/question.h"
#include "support/skip_policy.h"
#include "support/temp_home.h"
#include "tools/context.h"
#include "tools/shell/jobs.h"

namespace vx::cli {
namespace VX_UNITY_ID {

std::vector<std::string> names_of(const std::vector<core::AgentType>& types) {
  std::vector<std::string> out;
  for (const auto& t : types) out.push_back(t.name);
  return out;
}

TEST(AgentTypes, DefinitionFiles) {
  struct Case {
    std::string text;
    std::string name, description, prompt;
    std::vector<std::string> tools;
    uint32_t steps;
  };
  const std::vector<Case> cases = {
      {"Just do it.\n", "stem", "", "Just do it.", {}, 0},
      {"---\nname: \"q\"\nDescription: ignored\ndescription: d: e\ntools: read,, grep ,\n"
       "max_steps: +12\n---\n\n  Body\r\n",
       "\"q\"",
       "d: e",
       "Body",
       {"read", "grep"},
       12},
      {"---\nmax_steps: -1\n---\nx", "stem", "", "x", {}, 0},
      {"---\nmax_steps: 5x\nname:\n", "stem", "", "", {}, 0},
  };
  for (const Case& c : cases) {
    auto t = core::parse_agent_type(c.text, "stem");
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(t->name, c.name) << c.text;
    EXPECT_EQ(t->description, c.description) << c.text;
    EXPECT_EQ(t->prompt, c.prompt) << c.text;
    EXPECT_EQ(t->tools, c.tools) << c.text;
    EXPECT_EQ(t->max_steps, c.steps) << c.text;
  }

  test::TempDir dir;
  const auto personal = dir.path() / "personal", project = dir.path() / "project";
  test::write_file(personal / "general.md", "personal general");
  test::write_file(project / "general.md", "---\ndescription: mine\n---\nproject general");
  test::write_file(project / "b.v2.md", "two dots");
  test::write_file(project / "LOUD.MD", "not read");
  test::write_file(project / ".md", "not read");
  std::filesystem::create_directories(project / "dir.md");
  test::write_file(project / "long.md", std::string(9000, 'x'));
  auto types = core::builtin_agent_types({personal, project, dir.path() / "missing"});
  EXPECT_EQ(names_of(types), (std::vector<std::string>{"general", "explore", "research", "advisor",
                                                       "b.v2", "long"}));
  EXPECT_EQ(types[0].prompt, "project general");
  EXPECT_EQ(types.back().prompt.size(), 8192u);
  EXPECT_EQ(core::agent_type_list_text({types[0], types[4]}), "\n- general — mine\n- b.v2");
  EXPECT_EQ(names_of(core::builtin_agent_types({})),
            (std::vector<std::string>{"general", "explore", "research", "advisor"}));
}

struct Home {
  test::TempDir dir;
  std::string project = (dir.path() / "project").string();
  std::unique_ptr<platform::PairListEnv> env;
  explicit Home(std::vector<platform::EnvPair> extra = {}) {
    std::vector<platform::EnvPair> vars = {{"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                           {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                           {"DEEPSEEK_API_KEY", "sk"}};
    for (auto& v : extra) vars.push_back(v);
    env = std::make_unique<platform::PairListEnv>(vars);
  }
  std::filesystem::path config() const { return dir.path() / "config" / "vexmoor"; }
  std::expected<SessionSetup, std::string> assemble(std::optional<std::string> agent = {},
                                                    CliCommand command = CliCommand::Print) {
    CliOptions o;
    o.command = command;
    o.agent = std::move(agent);
    AuthStoreCache cache(*env);
    return assemble_session(o, cache, project);
  }
};

TEST(AgentTypes, SessionRunsAsAType) {
  Home h;
  auto unknown = h.assemble("Explore");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().starts_with(
      "no subagent type `Explore`; known types:\n- general — A whole separate task"))
      << unknown.error();

  test::write_file(std::filesystem::path(h.project) / ".vexmoor" / "agents" / "lint.md",
                   "---\ntools: read, bash\nmax_steps: 7\n---\nOnly lint.");
  auto s = h.assemble("lint");
  ASSERT_TRUE(s.has_value()) << s.error();
  std::vector<std::string> tools;
  for (const auto& t : s->session->tooling.builtin_tools) tools.push_back(t.name);
  EXPECT_EQ(tools, (std::vector<std::string>{"read", "bash"}));
  EXPECT_EQ(s->session->request.step_limit, 7u);
  EXPECT_TRUE(s->session->conversation.system.ends_with("\n\nOnly lint."));
  // Only read and bash: the prompt tells the model to search through bash.
  EXPECT_NE(s->session->conversation.system.find("Search with rg or grep through `bash`."),
            std::string::npos);
  EXPECT_LT(s->rules_position, s->session->conversation.system.size() - 10);
  // The turn places rules and skills at the rules position, from these places.
  ASSERT_TRUE(s->session->services.context_request.has_value());
  EXPECT_EQ(s->session->services.context_request->insert_at, s->rules_position);
  EXPECT_EQ(
      s->session->services.context_request->skill_roots,
      (std::vector<std::string>{(h.config() / "skills").string(), h.project + "/.vexmoor/skills"}));
  EXPECT_EQ(s->session->services.context_request->rules_dir, h.config().string());

  // A run as a type that lists no tools gets every tool but one: the memory is searched, never
  // written, as in a subagent the person's own session started.
  auto tool_names = [&](std::optional<std::string> agent) {
    auto a = h.assemble(std::move(agent));
    std::vector<std::string> names;
    if (a)
      for (const auto& t : a->session->tooling.builtin_tools) names.push_back(t.name);
    return names;
  };
  auto has = [](const std::vector<std::string>& v, std::string_view n) {
    return std::find(v.begin(), v.end(), n) != v.end();
  };
  auto plain = tool_names({});
  auto general = tool_names("general");
  EXPECT_TRUE(has(plain, "memory_write"));
  EXPECT_FALSE(has(general, "memory_write"));
  EXPECT_TRUE(has(general, "memory_search"));
  EXPECT_TRUE(has(general, "bash"));
}

TEST(AgentTypes, SettingsLanguageIsTheInterfaceLanguage) {
  if (platform::process_env_var("VEXMOOR_LANG")) VX_SKIP_FOR_MACHINE() << "VEXMOOR_LANG decides";
  Home h;
  test::write_file(h.config() / "settings.toml", "language = \"ru\"\n");
  ASSERT_TRUE(h.assemble().has_value());
  EXPECT_EQ(core::interface_language(), core::Language::Russian);
  core::set_interface_language(core::Language::English);
}

TEST(AgentTypes, AdvisorNeedsAModelAndReadOnlyTypesGoToThePermissionLayer) {
  {
    Home h;
    auto s = h.assemble();
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(names_of(s->agent_types),
              (std::vector<std::string>{"general", "explore", "research"}));
    EXPECT_EQ(s->session->services.permit->read_only_agent_types,
              (std::vector<std::string>{"explore", "research"}));
    EXPECT_FALSE(s->session->services.permit->is_subagent);
    // Without a runner for subagents there is no `task` tool and nothing to launch.
    EXPECT_FALSE(s->subagent_launch.has_value());
    EXPECT_TRUE(s->session->tooling.provider_tools.empty());
  }
  Home h(std::vector<platform::EnvPair>{{"VEXMOOR_TASK_DEPTH", " 2"}});
  test::write_file(h.config() / "settings.toml", "advisor = \" strong-1@deepseek \"\n");
  auto s = h.assemble();
  ASSERT_TRUE(s.has_value()) << s.error();
  ASSERT_EQ(s->agent_types.size(), 4u);
  EXPECT_EQ(s->agent_types[3].model, "strong-1@deepseek");
  EXPECT_EQ(s->session->services.permit->read_only_agent_types,
            (std::vector<std::string>{"explore", "research", "advisor"}));
  EXPECT_TRUE(s->session->services.permit->is_subagent);
}

// A task tool that only shows its spec.
class SpecOnlyTool final : public core::ToolProvider {
 public:
  explicit SpecOnlyTool(std::string description) : description_(std::move(description)) {}
  std::vector<core::ToolSpec> tool_specs() const override {
    return {{"task", description_, "{\"type\":\"object\"}"}};
  }
  core::ToolCallResult call(std::string_view, std::string_view) override { return {}; }
  std::vector<core::ToolCallResult> call_batch(const std::vector<core::ToolCall>&,
                                               const core::StopCheck&,
                                               const core::ProgressSink&) override {
    return {};
  }
  std::vector<core::ToolCallResult> call_batch_with_ids(const std::vector<std::string>&,
                                                        const std::vector<core::ToolCall>&,
                                                        const core::StopCheck&,
                                                        const core::ProgressSink&) override {
    return {};
  }
  void broadcast(std::string_view, std::string_view) override {}
  void set_output_cap(uint64_t) override {}

 private:
  std::string description_;
};

TEST(AgentTypes, TaskToolBelowTheThirdLevel) {
  const TaskToolFactory factory = [](std::string description, std::shared_ptr<core::CrewRegistry>,
                                     const SubagentLaunch&, const std::vector<core::AgentType>&,
                                     const core::AgentSession&) {
    return std::make_shared<SpecOnlyTool>(std::move(description));
  };
  auto assemble = [&](Home& h) {
    CliOptions o;
    o.command = CliCommand::Print;
    AuthStoreCache cache(*h.env);
    return assemble_session(o, cache, h.project, std::nullopt, factory);
  };
  Home second(std::vector<platform::EnvPair>{{"VEXMOOR_TASK_DEPTH", "2"}});
  auto s = assemble(second);
  ASSERT_TRUE(s.has_value()) << s.error();
  ASSERT_TRUE(s->subagent_launch.has_value());
  EXPECT_EQ(s->subagent_launch->depth, 3u);
  EXPECT_EQ(s->subagent_launch->mode, s->session->services.permit->mode);
  ASSERT_NE(s->subagent_launch->asker_slot, nullptr);
  EXPECT_EQ(s->subagent_launch->asker_slot, s->session->services.permit->asker_slot);
  // `task`, then `workflow`, which runs its agent steps through the same launch.
  ASSERT_EQ(s->session->tooling.provider_tools.size(), 2u);
  EXPECT_EQ(s->session->tooling.provider_tools[1].name, "workflow");
  EXPECT_TRUE(s->session->tooling.provider_tools[0].description.ends_with(
      "\nTypes:\n- general — A whole separate task: searching, edits, checking.\n- explore — "
      "Reconnaissance over the code: find the files and the places, changing nothing.\n- "
      "research — Research facts on the web, with dated sources; change nothing."));
  EXPECT_NE(s->session->conversation.system.find("Use the `task` tool for context-heavy work"),
            std::string::npos);

  Home third(std::vector<platform::EnvPair>{{"VEXMOOR_TASK_DEPTH", "3"}});
  auto deep = assemble(third);
  ASSERT_TRUE(deep.has_value());
  EXPECT_FALSE(deep->subagent_launch.has_value());
  EXPECT_TRUE(deep->session->tooling.provider_tools.empty());
  EXPECT_EQ(deep->session->conversation.system.find("`task`"), std::string::npos);
}

TEST(AgentTypes, CrewTakesItsLanesAndTimeLimitFromTheSettings) {
  struct Case {
    std::string settings;
    uint32_t lanes;
    uint64_t seconds;
  };
  const std::vector<Case> cases = {
      {"", 4, 3600},
      // The settings reader refuses 0 for both: the defaults stay.
      {"task_lanes = 0\ntask_minutes = 0\n", 4, 3600},
      {"task_lanes = 20\ntask_minutes = 500\n", 8, 7200},
      {"task_lanes = 3\ntask_minutes = 10\n", 3, 600},
  };
  for (const Case& c : cases) {
    Home h;
    test::write_file(h.config() / "settings.toml", c.settings);
    std::shared_ptr<core::CrewRegistry> crew;
    const TaskToolFactory factory =
        [&](std::string description, std::shared_ptr<core::CrewRegistry> given,
            const SubagentLaunch&, const std::vector<core::AgentType>&, const core::AgentSession&) {
          crew = given;
          return std::make_shared<SpecOnlyTool>(std::move(description));
        };
    CliOptions o;
    o.command = CliCommand::Print;
    AuthStoreCache cache(*h.env);
    ASSERT_TRUE(assemble_session(o, cache, h.project, std::nullopt, factory).has_value());
    ASSERT_NE(crew, nullptr);
    EXPECT_EQ(crew->max_running.load(), c.lanes) << c.settings;
    EXPECT_EQ(crew->run_time_limit.load(), c.seconds) << c.settings;
  }
}

TEST(AgentTypes, DefaultRoleTakesAnAccountOfItsPool) {
  Home h;
  std::filesystem::create_directories(h.config());
  auto store = core::read_auth_json(h.config()).value();
  for (const char* alias : {"pa", "pb", "pc"})
    ASSERT_TRUE(
        core::upsert_account(store, core::AccountAddress{"deepseek", alias}, core::ApiKey{"k"})
            .has_value());
  ASSERT_TRUE(core::write_auth_json(store).has_value());
  test::write_file(h.config() / "settings.toml", "default = \"chat-x\"\n");
  test::write_file(h.config() / "pools.toml",
                   "[pool.work]\naccounts = [\"deepseek/pa\", \"deepseek/pb\", \"deepseek/pc\"]\n"
                   "[roles]\ndefault = \"work\"\n");
  test::write_file(h.config() / "models.toml",
                   "[\"deepseek/pa\"]\nmodels = [\"other\"]\n[\"deepseek/pb\"]\nmodels = "
                   "[\"chat-x\"]\n[\"deepseek/pc\"]\nmodels = [\"chat-x\"]\n");
  // Every account of the pool is limited: the first that offers the model is taken.
  const uint64_t now = core::now_millis() / 1000;
  for (const char* a : {"deepseek/pa", "deepseek/pb", "deepseek/pc"})
    core::limit_table().hold_account_until(a, now + 3600);
  auto s = h.assemble();
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->session->choice.account, "deepseek/pb");
  EXPECT_EQ(s->session->choice.model, "chat-x");
}

class NobodyAsks final : public core::QuestionAsker {
 public:
  core::AskOutcome ask(const std::vector<core::Question>&, const std::function<bool()>&) override {
    return {};
  }
};

TEST(AgentTypes, ToolListNarrowsTheToolFamilies) {
  struct Case {
    std::vector<std::string> listed;
    bool web_search, web_fetch, search_automatic, web_kept, question, jobs, symbols, memory,
        schedule, books, peers;
  };
  const std::vector<Case> cases = {
      // Every family listed keeps its switch and its handle.
      {{"web_search", "question", "job_output", "symbol", "memory_search", "remind", "book_search",
        "send_message"},
       true,
       false,
       true,
       true,
       true,
       true,
       true,
       true,
       true,
       true,
       true},
      // Fetch alone keeps the web state; the rest is switched off and let go.
      {{"read", "web_fetch"},
       false,
       true,
       true,
       true,
       false,
       false,
       false,
       false,
       false,
       false,
       false},
      // No web tool at all: the provider's own search goes too, with the web state.
      {{"read", "outline", "cron_create", "memory_write", "job_start"},
       false,
       false,
       false,
       false,
       false,
       false,
       false,
       false,
       true,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed.front() + " +" + std::to_string(c.listed.size() - 1));
    core::AgentSession s;
    s.tooling.offers_web_search = s.tooling.offers_web_fetch = s.tooling.search_automatic = true;
    s.tooling.questions_allowed = s.tooling.can_ask_person = true;
    s.tooling.families = core::ToolFamilies{true, true, true, true, true, true};
    s.tooling.web = core::WebAccess{};
    s.services.question_asker = std::make_shared<NobodyAsks>();
    s.services.peers = std::make_shared<core::PeerInbox>();
    s.services.memory = std::make_shared<core::MemoryHandle>();
    s.tooling.builtin_tools = {{"read", "", "{}"}, {"bash", "", "{}"}, {"memory_write", "", "{}"}};
    s.tooling.provider_tools = {{"mcp_call", "", "{}"}, {"job_start", "", "{}"}};
    tools::ToolContext ctx;
    ctx.jobs = std::make_shared<tools::JobTable>();

    narrow_tool_families(s, ctx, c.listed);
    EXPECT_EQ(s.tooling.offers_web_search, c.web_search);
    EXPECT_EQ(s.tooling.offers_web_fetch, c.web_fetch);
    EXPECT_EQ(s.tooling.search_automatic, c.search_automatic);
    EXPECT_EQ(s.tooling.web.has_value(), c.web_kept);
    EXPECT_EQ(s.tooling.questions_allowed, c.question);
    EXPECT_EQ(s.services.question_asker != nullptr, c.question);
    EXPECT_EQ(s.tooling.families.jobs, c.jobs);
    EXPECT_EQ(ctx.jobs != nullptr, c.jobs);
    EXPECT_EQ(s.tooling.families.symbols, c.symbols);
    EXPECT_EQ(s.tooling.families.memory, c.memory);
    EXPECT_EQ(s.services.memory != nullptr, c.memory);
    EXPECT_EQ(s.tooling.families.schedule, c.schedule);
    EXPECT_EQ(s.tooling.families.books, c.books);
    EXPECT_EQ(s.tooling.families.peers, c.peers);
    EXPECT_EQ(s.services.peers != nullptr, c.peers);
    // The lists keep only what is listed, in their order.
    std::vector<std::string> kept;
    for (const auto& t : s.tooling.builtin_tools) kept.push_back(t.name);
    for (const auto& t : s.tooling.provider_tools) kept.push_back(t.name);
    std::vector<std::string> want;
    for (std::string_view n : {"read", "bash", "memory_write", "mcp_call", "job_start"})
      if (std::find(c.listed.begin(), c.listed.end(), n) != c.listed.end()) want.emplace_back(n);
    EXPECT_EQ(kept, want);
  }
}

TEST(AgentTypes, AssembledSessionHasItsFamiliesAndTheInterruptFlag) {
  Home h;
  test::write_file(h.config() / "settings.toml", "search = \"off\"\n");
  test::write_file(std::filesystem::path(h.project) / ".vexmoor" / "agents" / "look.md",
                   "---\ntools: read, web_search, question\n---\nLook.");
  // The interactive session, the one that has the schedules.
  auto plain = h.assemble({}, CliCommand::Interactive);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  const core::AgentSession& s = *plain->session;
  EXPECT_TRUE(s.tooling.offers_web_search && s.tooling.offers_web_fetch &&
              s.tooling.questions_allowed);
  EXPECT_FALSE(s.tooling.search_automatic);  // the settings name the search
  EXPECT_TRUE(s.tooling.families.jobs && s.tooling.families.symbols && s.tooling.families.memory &&
              s.tooling.families.peers && s.tooling.families.schedule);
  EXPECT_TRUE(plain->schedules && plain->tool_context->schedules);
  EXPECT_FALSE(s.tooling.families.books);
  // An interrupt stops the turn and the command a tool runs, with no front end's help.
  ASSERT_TRUE(s.services.cancel.has_value() && plain->tool_context->cancel.has_value());
  EXPECT_EQ(*s.services.cancel, cancel_flag());
  EXPECT_EQ(*plain->tool_context->cancel, cancel_flag());

  auto look = h.assemble("look");
  ASSERT_TRUE(look.has_value()) << look.error();
  EXPECT_TRUE(look->session->tooling.offers_web_search);
  EXPECT_FALSE(look->session->tooling.offers_web_fetch);
  EXPECT_TRUE(look->session->tooling.questions_allowed);
  EXPECT_FALSE(look->session->tooling.families.jobs || look->session->tooling.families.memory ||
               look->session->tooling.families.schedule);
  EXPECT_FALSE(look->schedules);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
