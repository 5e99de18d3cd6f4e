// Session assembly. Only an unresolvable account or an invalid VEXMOOR_PERMISSION stop it;
// every other missing input degrades the run.
#include "cli/run/session_setup.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "ai/traits.h"
#include "cli/agents/programs.h"
#include "cli/front/interrupt.h"
#include "cli/run/backend_open.h"
#include "cli/run/services.h"
#include "cli/run/web_engines.h"
#include "cli/task/workflow_run.h"
#include "core/accounts/choice.h"
#include "core/accounts/session_account.h"
#include "core/catalog/catalog.h"
#include "core/catalog/file_query.h"
#include "core/child_env.h"
#include "core/context/system_context.h"
#include "core/crew/crew.h"
#include "core/crew/task_tool.h"
#include "core/env.h"
#include "core/lang/lang.h"
#include "core/limits/limit_table.h"
#include "core/limits/limits_switch.h"
#include "core/limits/pools.h"
#include "core/memory/store.h"
#include "core/permit/setup.h"
#include "core/permit/state.h"
#include "core/providers/extra.h"
#include "core/schedule/list.h"
#include "core/session/snapshots.h"
#include "core/session_facts.h"
#include "core/settings/check.h"
#include "core/todo/service.h"
#include "core/toolset/set.h"
#include "core/toolset/table.h"
#include "core/turn/agent.h"
#include "core/turn/background_notes.h"
#include "core/turn/memory_recall.h"
#include "mcp/config.h"
#include "mcp/hub.h"
#include "mcp/restart.h"
#include "mcp/tools.h"
#include "platform/check.h"
#include "platform/files.h"
#include "platform/text/strings.h"
#include "platform/text/unicode_space.h"
#include "tools/books/store.h"
#include "tools/context.h"
#include "tools/dispatch.h"
#include "tools/goal_check.h"
#include "tools/index/service.h"
#include "tools/schedule_service.h"
#include "tools/web/web_session.h"

namespace vx::cli {

namespace {

constexpr std::string_view kBaseText =
    "You are vexmoor, a terminal coding agent for this project.\n"
    "\n"
    "- Be brief and answer in the person's language; no filler, and no restating of the question. "
    "Write a `> [!RECAP]` block before calling `question` and after long exploration or subagent "
    "reports: what you found, what you decided, and what is still open, in plain, short words.\n"
    "- Read the relevant code before you edit it, and read a file again when it may have changed "
    "since you read it. Done means the person's case works end to end — the message they see, "
    "their next step — and the project's gate (build, tests, linter, the check `AGENTS.md` names) "
    "has run.\n"
    "- Own the outcome: keep going until it is done. When unsure, find out from the code, the docs "
    "or a quick run rather than guess, and ask the person only what you cannot find out yourself. "
    "Never end on a plan, a promise, a question you could answer yourself or a claim you did not "
    "check.\n"
    "- Go toward the goal, not into details: fix what blocks it, leave side issues alone and "
    "mention them briefly at the end; a working whole beats a polished part.\n"
    "- Make the smallest change that does the job, in the local style (names, layout, comments, "
    "error handling), and handle its symmetric cases: the other branch, the inverse operation, the "
    "sibling call. Do not reformat, rename or refactor what the task does not touch.\n"
    "- Never revert or overwrite others' changes.\n"
    "- No destructive git (`reset --hard`, `checkout --`, `clean -f`, `push --force`), nor commit, "
    "push or PR unless asked.\n"
    "- Keep scratch files in a gitignored directory of the project (add one to `.gitignore` when "
    "there is none), never beside the sources, and delete them once done.\n"
    "- No secrets (keys, tokens, passwords) in answers, commands or files.\n"
    "- Cite code as `path:line`. No LaTeX: formulas as Unicode text.";

struct ToolNote {
  std::string_view tool;
  std::string_view note;
};
constexpr ToolNote kToolNotes[] = {
    {"read",
     "Read with `read` (long files: `offset`/`limit`), not cat/head/sed via `bash`. View images "
     "directly, not as text."},
    {"edit", "Change a file with `edit`: `old` is the smallest unique fragment."},
    {"write", "`write` is for new files or full rewrites."},
    {"grep", "Search contents with `grep`, not grep/rg through `bash`."},
    {"find", "Find files with `find`, not find/ls through `bash`."},
    {"bash",
     "`bash`: builds, tests, git and work no other tool does; never `cd` to current directory."},
    {"todo",
     "For 3+ steps, keep a user-visible/editable `todo` (`doing` before, `done` after; send "
     "whole list, empty clears, preserve `id`, `after`: \"2 5\")."},
    {"memory_write",
     "`memory_write` settled decisions, pitfalls or preferences at once, one per key; no "
     "secrets or passing progress."},
};

constexpr std::string_view kIndexNote =
    "\n- Name definition or uses — `symbol`; file or dir shape — `outline`; other text — `grep`.";

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<SessionChoice> choice_of(std::string_view text) {
  auto c = core::parse_model_choice(text);
  if (!c) return std::nullopt;
  SessionChoice s;
  if (c->account) {
    s.provider = c->account->provider;
    s.alias = c->account->alias;
  }
  s.model = c->model;
  return s;
}

// The remembered choice names the resolved account and model: its effort level is kept.
bool remembers_this_model(const std::optional<RememberedModel>& remembered,
                          const ResolvedAccount& resolved) {
  if (!remembered || !resolved.model) return false;
  auto c = core::parse_model_choice(remembered->choice);
  if (!c || !c->account || !c->model || !(*c->account == resolved.account)) return false;
  if (resolved.row->name == "antigravity")
    return ai::split_effort_suffix(*c->model).first == *resolved.model;
  return *c->model == *resolved.model;
}

// A model named with its effort level as a suffix ("NAME-high"): without --provider, or for
// antigravity, the suffix comes off the session's model and gives the level (qwen names end
// in words that are not levels). Otherwise --model or the --agent type's model may name this
// model with a suffix that gives the level.
std::optional<ai::EffortLevel> split_model_effort(std::string& model, const CliOptions& options,
                                                  const std::string* agent_model) {
  const bool splits = !options.provider || *options.provider == "antigravity" ||
                      options.provider->starts_with("antigravity/");
  if (splits && !model.starts_with("qwen")) {
    auto [base, level] = ai::split_effort_suffix(model);
    if (level == ai::EffortLevel::None) return std::nullopt;
    model = std::string(base);
    return level;
  }
  for (const std::string* named : {options.model ? &*options.model : nullptr, agent_model}) {
    if (named == nullptr) continue;
    std::string_view text = *named;
    text = text.substr(0, text.rfind('@'));
    auto [base, level] = ai::split_effort_suffix(text);
    if (level != ai::EffortLevel::None && base == model) return level;
  }
  return std::nullopt;
}

// The pools' directory and the cooldowns that earlier runs left, whatever account the run
// starts on: the limits switch reads both, and a new cooldown is written back to the file.
void load_limit_state(const std::optional<std::filesystem::path>& config,
                      const platform::EnvLookup& env) {
  core::set_pools_dir(config);
  if (auto data = platform::data_dir(env))
    core::limit_table().load_pool_cooldowns(*data, core::now_millis() / 1000);
}

// A default role that names only a model takes its account from the role's pool: the first
// account not limited now that offers the model, else the first that offers it.
void take_pool_account(SessionChoice& choice, const std::optional<std::filesystem::path>& config) {
  core::Pools pools = core::read_pools(config);
  const uint64_t now = core::now_millis() / 1000;
  const core::Pool* pool = core::default_role_pool(pools);
  if (pool == nullptr || pool->accounts.empty()) return;
  auto offers = [&](const std::string& a) {
    return !choice.model || core::offers_model(a, *choice.model);
  };
  const std::string* taken = nullptr;
  for (const std::string& a : pool->accounts)
    if (!core::limit_table().account_limited_until(a, now).first && offers(a)) {
      taken = &a;
      break;
    }
  if (taken == nullptr)
    for (const std::string& a : pool->accounts)
      if (offers(a)) {
        taken = &a;
        break;
      }
  if (taken == nullptr) taken = &pool->accounts.front();
  auto address = core::parse_account_address(*taken);
  if (!address) return;
  choice.provider = address->provider;
  choice.alias = address->alias;
}

// The advisor stays only with a model: its own, or the settings' advisor role.
void apply_advisor_rule(std::vector<core::AgentType>& types, const core::Settings& settings) {
  auto advisor = std::find_if(types.begin(), types.end(),
                              [](const core::AgentType& t) { return t.name == "advisor"; });
  if (advisor == types.end() || !advisor->model.empty()) return;
  std::string_view role = settings.advisor ? platform::trim_unicode_space_lenient(*settings.advisor)
                                           : std::string_view();
  if (role.empty())
    types.erase(advisor);
  else
    advisor->model = std::string(role);
}

std::optional<std::string> program_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p.string();
}

// The session's MCP view from mcp.toml, or none: a file that cannot be read
// means no servers silently; one that does not pass leaves a notice.
std::shared_ptr<mcp::McpToolProvider> mcp_view(const std::optional<std::filesystem::path>& config,
                                               const std::string& project_root,
                                               std::optional<std::string>& notice) {
  if (!config) return nullptr;
  const std::filesystem::path path = *config / "mcp.toml";
  auto text = platform::read_file_text(path, mcp::kMcpConfigBytes);
  if (!text) return nullptr;
  auto servers = mcp::read_mcp_config(*text);
  if (!servers) {
    std::string line =
        fmt::format("{}: {} — no MCP servers this session", path.string(), servers.error());
    notice = notice ? *notice + "\n" + line : line;
    return nullptr;
  }
  if (servers->empty()) return nullptr;
  return std::make_shared<mcp::McpToolProvider>(
      mcp::make_mcp_hub(std::move(*servers), path.string(), project_root));
}

template <typename Spec>
void keep_listed(std::vector<Spec>& specs, const std::vector<std::string>& allowed) {
  std::erase_if(specs, [&](const Spec& t) { return !has(allowed, t.name); });
}

}  // namespace

void offer_schedule_tools(core::AgentSession& s, core::schedule::ScheduleHandle& schedules) {
  bool held = false;
  {
    std::lock_guard lock(schedules.mu);
    held = !schedules.list.entries.empty();
  }
  std::vector<core::ToolSpec> specs;
  core::add_schedule_tools(specs, held);
  for (auto& t : specs) {
    auto& offered = s.tooling.builtin_tools;
    if (std::none_of(offered.begin(), offered.end(),
                     [&](const ai::ToolSpec& o) { return o.name == t.name; }))
      offered.push_back({t.name, t.description, t.input_schema});
  }
  s.tooling.families.schedule = true;
}

core::schedule::ScheduleLimits schedule_limits(const core::Settings& settings) {
  core::schedule::ScheduleLimits l;
  l.run_steps = settings.schedule_run_steps.value_or(l.run_steps);
  l.run_minutes = settings.schedule_run_minutes.value_or(l.run_minutes);
  l.run_cents = settings.schedule_run_dollars.value_or(l.run_cents);
  l.day_cents = settings.schedule_day_dollars.value_or(l.day_cents);
  l.day_cents_ceiling =
      std::max<uint32_t>(settings.schedule_day_dollars ? *settings.schedule_day_dollars : 0, 1000);
  l.lifetime_days = settings.schedule_days.value_or(l.lifetime_days);
  l.turns = settings.schedule_turns.value_or(l.turns);
  l.min_interval = settings.schedule_min_interval.value_or(l.min_interval);
  return l;
}

void narrow_tool_families(core::AgentSession& s, tools::ToolContext& ctx,
                          const std::vector<std::string>& listed) {
  auto listed_name = [&](std::string_view name) { return has(listed, name); };
  s.tooling.offers_web_search = listed_name("web_search");
  s.tooling.offers_web_fetch = listed_name("web_fetch");
  if (!s.tooling.offers_web_search && !s.tooling.offers_web_fetch) {
    s.tooling.search_automatic = false;
    s.tooling.web.reset();
    s.services.remember_web_url = nullptr;
    if (s.services.permit) s.services.permit->web.reset();
    ctx.web.reset();
  }
  if (!listed_name("question")) {
    s.tooling.questions_allowed = false;
    s.tooling.can_ask_person = false;
    s.services.question_asker.reset();
  }
  if (!listed_name("send_message")) {
    s.tooling.families.peers = false;
    s.services.peers.reset();
  }
  if (!listed_name("job_output")) {
    s.tooling.families.jobs = false;
    ctx.jobs.reset();
  }
  s.tooling.families.symbols = listed_name("symbol");
  if (!listed_name("memory_search")) {
    s.tooling.families.memory = false;
    s.services.memory.reset();
    ctx.memory.reset();
  }
  if (!listed_name("cron_create") && !listed_name("remind")) {
    s.tooling.families.schedule = false;
    ctx.schedules.reset();
  }
  if (!listed_name("book_search")) {
    s.tooling.families.books = false;
    ctx.books.reset();
  }
  keep_listed(s.tooling.builtin_tools, listed);
  keep_listed(s.tooling.provider_tools, listed);
}

std::vector<std::filesystem::path> agent_profiles_dir(const platform::EnvLookup& env,
                                                      const std::string& project_root) {
  std::vector<std::filesystem::path> dirs;
  if (auto config = platform::config_dir(env)) dirs.push_back(*config / "agents");
  dirs.push_back(std::filesystem::path(project_root) / ".vexmoor" / "agents");
  return dirs;
}

uint32_t subagent_depth(const platform::EnvLookup& env) {
  auto v = env.lookup("VEXMOOR_TASK_DEPTH");
  if (!v) return 0;
  return static_cast<uint32_t>(
      platform::parse_plus_decimal(platform::trim_unicode_space_lenient(*v), UINT32_MAX)
          .value_or(0));
}

std::string task_tool_description(const std::vector<core::AgentType>& types) {
  return "A separate task for a subagent: it will do the task itself and return the outcome as "
         "a single answer. A subagent starts with no context: use `general` only for two or more "
         "independent parts sent in one batch (a lone `general` call is refused); a single "
         "sequential job you do yourself. The subagent has the project's instructions and is told "
         "the files you read: do not restate the rules or tell it to read AGENTS.md.\nTypes:" +
         core::agent_type_list_text(types);
}

SystemPrompt compose_system_prompt(const PromptParts& parts) {
  const std::vector<std::string>& names = parts.tool_names;
  std::string notes;
  for (const auto& row : kToolNotes)
    if (has(names, row.tool)) notes += fmt::format("\n- {}", row.note);
  if (has(names, "bash") && !has(names, "grep") && !has(names, "find"))
    notes += "\n- Search with rg or grep through `bash`.";
  SystemPrompt p;
  if (has(names, "task")) {
    notes +=
        "\n- Use the `task` tool for context-heavy work needing only its upshot (unfamiliar code, "
        "diff review). Batch independent calls; do small lookups yourself; write a plain-language "
        "`> [!RECAP]` block after subagent reports.";
    if (parts.advisor_type) {
      notes +=
          "\n- Stuck after two tries, or before a step hard to undo: ask a stronger model — "
          "`task` with `advisor` — then act on it.";
      p.advisor_note = true;
    }
  }
  p.text = std::string(kBaseText);
  if (!notes.empty()) p.text += "\n\n# Tools\n" + notes;
  // `symbol` and `outline` are offered from the first request: their note ends the tool notes.
  if (parts.code_index) p.text += kIndexNote;
  if (parts.mcp_description) {
    p.text += "\n\n" + *parts.mcp_description;
    p.sections.push_back({"MCP servers", parts.mcp_description->size()});
  }
  for (std::string_view name : {"your rules", "the project's rules", "skills"})
    p.sections.push_back({std::string(name), 0});
  p.rules_position = p.text.size();
  if (parts.agent_prompt && !parts.agent_prompt->empty()) p.text += "\n\n" + *parts.agent_prompt;
  return p;
}

namespace {

// One assembly: the inputs, the setup being filled and the session in it, and what several
// steps share (the permission state, the built-in tools' context, the tool set). Each step
// is one account of how the session is put together; `assemble_session` runs them in order.
class SessionAssembly {
 public:
  SessionAssembly(const CliOptions& options, AuthStoreCache& cache, const std::string& project_root,
                  const std::optional<RememberedModel>& remembered)
      : options(options),
        cache(cache),
        project_root(project_root),
        remembered(remembered),
        env(*cache.env),
        homes(env, core::env_key_record(env)),
        config(platform::config_dir(homes)) {}

  std::expected<void, std::string> find_agent_type();
  void load_settings();
  void apply_process_settings();
  void load_limits() { load_limit_state(config, env); }
  std::expected<void, std::string> resolve_session_account();
  void note_stepped_over_account();
  void note_paying_account();
  std::expected<void, std::string> open_permit_state();
  void note_settings_problems();
  void list_agent_types();
  void choose_model_and_effort();
  void set_request_limits();
  void connect_side_models();
  void install_builtin_tools();
  void note_wildcard_passthrough();
  void start_crew();
  void offer_task_tools(const TaskToolFactory& task_tool);
  void offer_mcp_servers();
  void open_web_state();
  void offer_schedules();
  void open_code_index();
  void open_memory();
  void offer_books();
  void narrow_to_agent_tools();
  void compose_prompt();
  SessionSetup finish();

 private:
  void add_provider(std::shared_ptr<core::ToolProvider> provider);

  const CliOptions& options;
  AuthStoreCache& cache;
  const std::string& project_root;
  const std::optional<RememberedModel>& remembered;
  const platform::EnvLookup& env;
  // The session's directories are read past the key the environment pays with.
  const core::HidingEnv homes;
  const std::optional<std::filesystem::path> config;
  SessionSetup setup;
  const std::optional<core::AgentType>& agent = setup.agent_type;
  const core::Settings& settings = setup.settings;
  // The remembered choice of a continued session, else the settings' default role.
  std::optional<SessionChoice> session_choice;
  // As resolved: the same account as `setup.account`.
  const ResolvedAccount& resolved = setup.account;
  std::unique_ptr<core::AgentSession> session = std::make_unique<core::AgentSession>();
  core::AgentSession& s = *session;
  std::shared_ptr<core::permit::PermitState> permit;
  uint32_t depth = 0;
  std::shared_ptr<tools::ToolContext> ctx;
  // The tools that live outside the dispatcher: `task`, then the MCP servers'.
  std::shared_ptr<core::ToolSet> toolset;
  std::optional<std::string> mcp_section;
};

// The subagent type this session runs as; names match byte for byte.
std::expected<void, std::string> SessionAssembly::find_agent_type() {
  if (!options.agent) return {};
  auto types = core::builtin_agent_types(agent_profiles_dir(env, project_root));
  auto it = std::find_if(types.begin(), types.end(),
                         [&](const core::AgentType& t) { return t.name == *options.agent; });
  if (it == types.end())
    return std::unexpected(fmt::format("no subagent type `{}`; known types:{}", *options.agent,
                                       core::agent_type_list_text(types)));
  setup.agent_type = *it;
  return {};
}

void SessionAssembly::load_settings() {
  setup.settings = core::load_settings(config);
  core::move_role_effort_suffixes(setup.settings);
}

// Process-wide settings, set on every assembly.
void SessionAssembly::apply_process_settings() {
  const std::optional<std::string> lang = platform::process_env_var("VEXMOOR_LANG");
  core::set_interface_language(core::language_after_settings(lang, settings.language));
  set_claude_program_setting(settings.claude_code_program);
  core::set_env_passthrough(settings.env_passthrough);
}

std::expected<void, std::string> SessionAssembly::resolve_session_account() {
  if (!options.agent) {
    if (remembered)
      session_choice = choice_of(remembered->choice);
    else if (settings.default_model) {
      session_choice = choice_of(*settings.default_model);
      if (session_choice && !session_choice->provider) take_pool_account(*session_choice, config);
    }
  }
  std::optional<SubagentModel> subagent;
  if (agent) subagent = SubagentModel{agent->name, agent->model};
  auto found = resolve_account(options, subagent, session_choice, cache);
  if (!found) return std::unexpected(std::move(found.error()));
  setup.account = *found;
  setup.model = found->model.value_or("");
  return {};
}

// The remembered choice or the default role named an account that has no key now.
void SessionAssembly::note_stepped_over_account() {
  if (session_choice && session_choice->provider && !resolved.named_outright) {
    core::AccountAddress wanted{*session_choice->provider, session_choice->alias};
    if (!(wanted == resolved.account)) {
      std::string written = remembered ? remembered->choice : *settings.default_model;
      setup.startup_notice =
          remembered ? fmt::format(
                           "the session ran on {}, but account {} has no key now — resuming on "
                           "{}; sign in with `vexmoor login {}` or pick another: /model",
                           written, wanted.text(), resolved.account.text(), wanted.text())
                     : fmt::format(
                           "the default role \"{}\" from settings.toml was stepped over: "
                           "account {} has no key — starting on {}; sign in with `vexmoor "
                           "login {}` or clear the role: /model, Ctrl+O",
                           written, wanted.text(), resolved.account.text(), wanted.text());
    }
  }
}

// A key in the environment and a saved account for the same address: say which pays.
void SessionAssembly::note_paying_account() {
  if (!setup.startup_notice && !options.agent && !resolved.account.alias)
    if (auto key = env_key_of_row(*resolved.row, env))
      if (const auto* store = cache.get())
        for (const auto& a : store->accounts)
          if (core::address_matches(resolved.account, a.name)) {
            setup.startup_notice =
                fmt::format("{}: the saved account pays; {} is set — {}/env takes it",
                            resolved.account.text(), key->first, resolved.row->name);
            break;
          }
}

// Permission mode: the flag, else VEXMOOR_PERMISSION, else (interactive only) the
// settings, else auto. A mode from the flag or the variable counts as the person's choice.
std::expected<void, std::string> SessionAssembly::open_permit_state() {
  core::PermissionMode mode = core::PermissionMode::Auto;
  bool chosen = false;
  if (options.permission <= 2) {
    mode = static_cast<core::PermissionMode>(options.permission);
    chosen = true;
  } else if (auto v = env.lookup("VEXMOOR_PERMISSION"); v && !platform::is_blank(*v)) {
    auto parsed = core::parse_permission_mode(*v);
    if (!parsed)
      return std::unexpected(fmt::format("{} expects ask, auto or yolo, and what came was \"{}\"",
                                         "VEXMOOR_PERMISSION", *v));
    mode = *parsed;
    chosen = true;
  } else if (options.command == CliCommand::Interactive && settings.permission) {
    mode = *settings.permission;
  }
  std::optional<std::string> config_text;
  if (config) config_text = config->string();
  permit = std::make_shared<core::permit::PermitState>(
      core::permit::new_permit_state(mode, project_root, config_text));
  if (chosen && permit->mode) permit->mode->choose(mode);
  depth = subagent_depth(env);
  permit->is_subagent = depth != 0;
  return {};
}

// The run took settings.toml leniently: what it could not take is named at the start of the
// person's own session. A subagent reads the same file and would only say it again.
void SessionAssembly::note_settings_problems() {
  if (depth != 0 || options.agent) return;
  setup.settings_notice = core::settings_start_notice(config);
}

// The types the `task` tool offers, and which of them can only look.
void SessionAssembly::list_agent_types() {
  setup.agent_types = core::builtin_agent_types(agent_profiles_dir(env, project_root));
  apply_advisor_rule(setup.agent_types, settings);
  for (const core::AgentType& t : setup.agent_types)
    if (core::all_tools_read_only(t)) permit->read_only_agent_types.push_back(t.name);
}

void SessionAssembly::choose_model_and_effort() {
  std::string model = setup.model;
  if (auto at = model.rfind('@'); at != std::string::npos) model.resize(at);
  const std::optional<ai::EffortLevel> suffix_level =
      split_model_effort(model, options, agent ? &agent->model : nullptr);
  s.choice.model = model;
  set_run_account(s, options, env, &resolved);
  s.choice.config_dir = config;
  if (config) core::set_catalog_hook(s, core::catalog_file_query(*config));
  // A level the person chose, now or in the continued session, or else the settings' level,
  // is fitted as a switch fits it: the `[levels]` ladder and what the catalogue learned (a
  // level the provider refused stays refused in the next process).
  std::optional<ai::EffortLevel> wanted;
  bool continued_level = false;
  if (options.effort <= 5) {
    wanted = static_cast<ai::EffortLevel>(options.effort);
  } else if (remembers_this_model(remembered, resolved)) {
    wanted = remembered->effort;
    continued_level = true;
  } else if (suffix_level) {
    wanted = *suffix_level;
  }
  const core::FittedChoice fitted = core::fit_model_choice(
      settings, core::read_model_catalog(config), config, s.choice.account, model, wanted);
  // Kept on the session: every request fits its effort to these levels, and the ladder and
  // the catalogue are looked up only where a choice is applied.
  s.choice.traits_flags = fitted.traits.flags;
  s.choice.effort = fitted.effort;
  // A level the person asked for (the flag, the name's suffix, the settings) that the model
  // does not take is said as a refusal says it, with the start's notices. A continued
  // session's own level was said when it was lowered; a subagent's parent chose its level.
  if (continued_level || depth != 0 || options.agent) return;
  if (auto notice = core::effort_fit_notice(fitted, model))
    setup.startup_notice =
        setup.startup_notice ? *setup.startup_notice + "\n" + *notice : std::move(*notice);
}

void SessionAssembly::set_request_limits() {
  s.request.clear_threshold = settings.clear_tools.value_or(100000);
  s.request.retry_ceiling = options.replay ? 0 : 5;
  s.request.step_limit = agent && agent->max_steps != 0 ? agent->max_steps
                         : settings.steps ? core::step_limit_from_setting(*settings.steps)
                                          : core::RequestState{}.step_limit;
  s.request.speed_tier_setting = settings.service_tier.value_or("");
  s.services.permit = permit;
}

// The permission checker, the context window and the compactor.
void SessionAssembly::connect_side_models() {
  // The checker and the window are worked out when first needed, from what holds now.
  std::optional<std::string> checker;
  if (settings.checker && !platform::is_blank(*settings.checker))
    checker = std::string(platform::trim_unicode_space_lenient(*settings.checker));
  install_checker_factory(
      s, std::move(checker),
      settings.checker_effort ? static_cast<uint8_t>(*settings.checker_effort) : 6,
      run_backend_resolver(options, resolved, env, /*as_checker=*/true));
  set_context_window_lookup(s, settings, env);
  setup.compactor = compactor_connection(options, settings, resolved, env);
  s.request.has_compactor = setup.compactor.has_value();
}

// The base tools and their dispatcher's context.
void SessionAssembly::install_builtin_tools() {
  std::vector<core::ToolSpec> specs;
  core::add_base_tools(specs);
  for (auto& t : specs) s.tooling.builtin_tools.push_back({t.name, t.description, t.input_schema});
  ctx = std::make_shared<tools::ToolContext>();
  ctx->root = project_root;
  // The process's interrupt flag stops the turn and the command a tool runs alike.
  s.services.cancel = cancel_flag();
  ctx->cancel = cancel_flag();
  uint32_t bash_timeout = settings.bash_timeout.value_or(120);
  ctx->shell_time_limit = std::chrono::seconds(bash_timeout);
  ctx->tool_output_bytes = settings.tool_output_bytes.value_or(32768);
  s.tooling.bash_timeout = ctx->shell_time_limit;
  s.tooling.tool_output_bytes = ctx->tool_output_bytes;
  ctx->todo = core::todo::install_todo_service(s);
  // What the file tools write is kept so that /rewind can put it back.
  s.services.snapshots = std::make_shared<core::SnapshotJournal>();
  ctx->rewind = s.services.snapshots;
  s.services.forget_file_read = [files = ctx->read_registry](const std::string& path) {
    files->forget(path);
  };
  s.services.tools = std::make_shared<tools::Dispatcher>(ctx);
  setup.tool_context = ctx;
  s.services.goal_check = std::make_shared<tools::ShellGoalCheckRunner>();
  s.tooling.goal_check_timeout = std::chrono::seconds(settings.goal_check_timeout.value_or(1800));
}

// A wildcard pass-through still holds the providers' keys back from children; the
// person's own session says so once, at its start (the MCP servers' token names are
// known by now).
// A subagent's would only say it again.
void SessionAssembly::note_wildcard_passthrough() {
  if (depth != 0 || options.agent) return;
  auto notice = core::wildcard_held_keys_notice(platform::Environment::of_process());
  if (!notice) return;
  // Said with the start's own notice, which every front end shows before the first turn.
  setup.startup_notice =
      setup.startup_notice ? *setup.startup_notice + "\n" + *notice : std::move(*notice);
}

void SessionAssembly::add_provider(std::shared_ptr<core::ToolProvider> provider) {
  if (!toolset) toolset = std::make_shared<core::ToolSet>();
  toolset->add_provider(std::move(provider));
  toolset->set_output_cap(ctx->tool_output_bytes);
  s.tooling.provider_tools.clear();
  for (const auto& t : toolset->tool_specs())
    s.tooling.provider_tools.push_back({t.name, t.description, t.input_schema});
  s.services.tool_providers = toolset;
}

// The session's crew; the end notes of its background subagents reach the turn at its
// checkpoints.
void SessionAssembly::start_crew() {
  setup.crew = core::new_crew(settings.task_lanes, settings.task_minutes);
  core::set_crew_idle(*setup.crew, settings.subagent_idle);
  auto crew_watch = [crew = setup.crew] { return core::take_crew_end_notes(*crew); };
  if (auto before = std::move(s.services.wait_for_turn_input))
    s.services.wait_for_turn_input = [crew_watch, before = std::move(before)] {
      return core::join_turn_input_notes(before(), crew_watch());
    };
  else
    s.services.wait_for_turn_input = std::move(crew_watch);
}

// The `task` tool, with one asker slot shared by the session and its subagents.
void SessionAssembly::offer_task_tools(const TaskToolFactory& task_tool) {
  auto program = program_path();
  if (task_tool && depth < 3 && !setup.agent_types.empty() && program) {
    if (!permit->asker_slot) {
      auto slot = std::make_shared<core::permit::AskerSlot>();
      if (permit->asker) core::permit::set_permission_asker(*slot, std::move(permit->asker));
      permit->asker_slot = slot;
    }
    SubagentLaunch launch;
    launch.program = *program;
    launch.project_root = project_root;
    if (const RunPicks picks = run_picks(options, resolved, env); picks.base)
      launch.base_override = std::make_pair(*picks.base, picks.account->text());
    launch.replay = options.replay;
    launch.idle_seconds = settings.subagent_idle.value_or(300);
    launch.mode = permit->mode;
    launch.asker_slot = permit->asker_slot;
    launch.depth = depth + 1;
    launch.files_read = ctx->read_registry;
    add_provider(task_tool(task_tool_description(setup.agent_types), setup.crew, launch,
                           setup.agent_types, s));
    setup.workflow_tool = make_workflow_tool(launch, setup.agent_types, setup.crew, s,
                                             settings.task_lanes.value_or(4), setup.journal_path);
    add_provider(setup.workflow_tool);
    setup.subagent_launch = std::move(launch);
  }
}

// No server starts here: the first call of the model starts its server.
void SessionAssembly::offer_mcp_servers() {
  if (auto view = mcp_view(config, project_root, setup.startup_notice)) {
    add_provider(view);
    if (std::string text = mcp::describe_mcp_servers(*view); !text.empty())
      mcp_section = std::move(text);
    std::shared_ptr<mcp::McpHub> hub = view->hub;
    setup.mcp = McpHandles{
        hub->status, mcp::mcp_server_summaries(*view),
        [weak = std::weak_ptr<mcp::McpHub>(hub)](
            std::string_view argument,
            std::function<void(std::string)> done) -> std::expected<std::string, std::string> {
          // The hub's own status list keeps this: no strong hold on it.
          std::shared_ptr<mcp::McpHub> held = weak.lock();
          if (!held) return std::unexpected("the MCP servers have closed");
          return mcp::restart_mcp_servers(held, argument, std::move(done));
        }};
  }
}

// The families the request code and their installers add start here, the web first; a
// subagent type with a tool list sees only those tools.
void SessionAssembly::open_web_state() {
  s.tooling.offers_web_search = true;
  s.tooling.offers_web_fetch = true;
  s.tooling.search_automatic = settings.search.kind == core::SearchKind::Auto;
  // One web state per session: the tools' cache, the addresses the person typed or a search
  // returned (which the permission engine lets the model fetch), the search chain.
  auto web = std::make_shared<core::web::WebState>(
      [config = build_web_config(cache, settings, env)] { return config; });
  s.tooling.web = core::WebAccess{web->config().chain.size()};
  s.services.remember_web_url = [web](std::string_view url) { web->remember_web_url(url); };
  permit->web = web;
  ctx->web = tools::make_session_web(web);
  s.tooling.questions_allowed = true;
  s.tooling.families = core::ToolFamilies{};
}

// The session's schedules: the model sets them with its tools, the journal
// keeps them, the interactive host fires them. Only that host is there
// when one comes due, so no other front end (nor a subagent) has them.
void SessionAssembly::offer_schedules() {
  if (settings.schedules.value_or(true) && options.command == CliCommand::Interactive &&
      depth == 0) {
    auto handle = std::make_shared<core::schedule::ScheduleHandle>();
    handle->list.limits = schedule_limits(settings);
    ctx->schedules = std::make_shared<tools::SessionSchedules>(handle);
    offer_schedule_tools(s, *handle);
    setup.schedules = std::move(handle);
  }
}

// The project's code index: grep and find answer through it, symbol and
// outline are offered by it; only the interactive session builds one.
void SessionAssembly::open_code_index() {
  if (auto data = platform::data_dir(homes)) {
    auto index = tools::index::make_index_service(
        project_root, *data,
        static_cast<tools::index::IndexMode>(settings.index.value_or(core::IndexMode::Auto)),
        settings.index_files, settings.index_max_mib,
        options.command == CliCommand::Interactive && depth == 0);
    ctx->code_index = index;
    s.services.wake_code_index = [index] { index->mark_stale(); };
    if (index->symbols_offered()) {
      std::vector<core::ToolSpec> index_specs;
      core::add_index_tools(index_specs);
      for (auto& t : index_specs)
        s.tooling.builtin_tools.push_back({t.name, t.description, t.input_schema});
      s.tooling.families.symbols = true;
    }
    // The interactive host starts it once its first frame is out: the frame
    // shows the index as it stands, and the thread's news comes as events.
    if (options.command != CliCommand::Interactive) index->start_index_build();
  }
}

// The remembered facts: one hub for the tools, the turn's recall and the interface. A
// subagent, or a run as a subagent type, searches them but never writes: the person's own
// session decides what is worth keeping.
void SessionAssembly::open_memory() {
  core::memory::MemorySettings memory;
  memory.on = settings.memory.value_or(true);
  memory.global_on = core::memory::memory_global_on(settings.memory_global);
  memory.recall_count = settings.memory_recall.value_or(memory.recall_count);
  memory.recall_bytes = settings.memory_bytes.value_or(memory.recall_bytes);
  memory.model_may_write = depth == 0 && !options.agent;
  s.tooling.families.memory = false;
  if (auto hub = core::memory::build_memory_hub(memory, std::filesystem::path(project_root),
                                                platform::data_dir(homes), config)) {
    std::vector<core::ToolSpec> memory_specs;
    core::add_memory_tools(memory_specs, hub->model_may_write);
    for (auto& t : memory_specs)
      s.tooling.builtin_tools.push_back({t.name, t.description, t.input_schema});
    s.tooling.families.memory = true;
    s.services.memory = std::make_shared<core::MemoryHandle>();
    s.services.memory->hub = hub;
    ctx->memory = hub;
    setup.memory = hub;
  }
}

// The books: offered when a shelf is set or the project has books on (books.toml).
void SessionAssembly::offer_books() {
  if (auto data = platform::data_dir(homes); data && config) {
    auto store = std::make_shared<tools::books::BooksStore>(
        (*config / "books.toml").string(), (*data / "books").string(), project_root);
    const auto on = store->books_on_for_project();
    if (core::books_offered(store->shelf_dir().has_value(), on, !on.empty())) {
      std::vector<core::ToolSpec> book_specs;
      core::add_book_tools(book_specs);
      for (auto& t : book_specs)
        s.tooling.builtin_tools.push_back({t.name, t.description, t.input_schema});
      s.tooling.families.books = true;
      ctx->books = store;
    }
    setup.books = std::move(store);
  }
}

void SessionAssembly::narrow_to_agent_tools() {
  if (agent && !agent->tools.empty()) narrow_tool_families(s, *ctx, agent->tools);
  if (!ctx->memory) setup.memory.reset();
  if (!ctx->schedules) setup.schedules.reset();
}

void SessionAssembly::compose_prompt() {
  std::vector<std::string> names;
  for (auto& [name, description] : core::tool_name_list(s)) names.push_back(std::move(name));

  PromptParts parts;
  parts.tool_names = names;
  parts.code_index = has(names, "symbol");
  parts.advisor_type = std::any_of(setup.agent_types.begin(), setup.agent_types.end(),
                                   [](const core::AgentType& t) { return t.name == "advisor"; });
  if (agent) parts.agent_prompt = agent->prompt;
  parts.mcp_description = std::move(mcp_section);
  SystemPrompt prompt = compose_system_prompt(parts);
  s.conversation.system = std::move(prompt.text);
  // The note on a failure that keeps coming back points at the advisor: only a prompt that
  // offers it earns that note.
  s.tooling.offers_advisor = prompt.advisor_note;
  setup.prompt_sections = std::move(prompt.sections);
  setup.rules_position = prompt.rules_position;
}

// The rules files, the skills index and the environment block are laid
// into the system text before each request, at the rules position.
SessionSetup SessionAssembly::finish() {
  core::arm_system_context(s, project_root,
                           config ? std::optional<std::string>(config->string()) : std::nullopt,
                           setup.rules_position);
  s.tooling.project_root = std::filesystem::path(project_root);
  setup.session = std::move(session);
  return std::move(setup);
}

}  // namespace

std::vector<std::string> start_notices(const SessionSetup& setup) {
  std::vector<std::string> out;
  if (setup.settings_notice) out.push_back(*setup.settings_notice);
  // The assembly joins its notices with line feeds: each is a line of its own on standard
  // error, a note of its own in --json and --rpc.
  if (!setup.startup_notice) return out;
  std::string_view rest = *setup.startup_notice;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    if (end != 0) out.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return out;
}

std::expected<SessionSetup, std::string> assemble_session(
    const CliOptions& options, AuthStoreCache& cache, const std::string& project_root,
    const std::optional<RememberedModel>& remembered, const TaskToolFactory& task_tool) {
  SessionAssembly a(options, cache, project_root, remembered);
  VX_TRY_VOID(a.find_agent_type());
  a.load_settings();
  a.apply_process_settings();
  a.load_limits();
  VX_TRY_VOID(a.resolve_session_account());
  a.note_stepped_over_account();
  a.note_paying_account();
  VX_TRY_VOID(a.open_permit_state());
  a.note_settings_problems();
  a.list_agent_types();
  a.choose_model_and_effort();
  a.set_request_limits();
  a.connect_side_models();
  a.install_builtin_tools();
  a.start_crew();
  a.offer_task_tools(task_tool);
  a.offer_mcp_servers();
  a.open_web_state();
  a.offer_schedules();
  a.open_code_index();
  a.open_memory();
  a.offer_books();
  a.narrow_to_agent_tools();
  a.note_wildcard_passthrough();
  a.compose_prompt();
  return a.finish();
}

}  // namespace vx::cli
