// The slash-command table.
#include "tui/commands/table.h"

#include "core/env.h"
#include "core/lang/lang.h"
#include "core/update/site.h"

namespace vx::tui {

namespace {

using G = CommandGroup;

// Row 42 names the update site; kept with the table so the text stays one
// lookup key.
constexpr std::array<CommandSpec, 46> kCommands = {{
    {"new", "start the conversation afresh (also /clear)", "clear", G::Conversation},
    {"resume", "pick a session of this directory to go back to", "", G::Conversation},
    {"compact", "fold the history: now, keeping what you name, or by itself", "", G::Context},
    {"rewind", "back to before a message of yours, files too (Esc Esc)", "", G::Conversation},
    {"context", "what the context is made of, how full, when it folds", "", G::Context},
    {"usage", "the account, what was spent, what is left", "", G::Models},
    {"attach", "attach an image or a PDF; without a path — a list", "", G::Conversation},
    {"detach", "drop attachments; `/detach N` — just one", "", G::Conversation},
    {"accounts", "accounts and models in one window", "", G::Models},
    {"model", "the model: `/model NAME` switches, bare — the window (also /models)", "models",
     G::Models},
    {"effort",
     "choose the effort level from a list; `/effort high` — at once (also /thinking)",
     "thinking", G::Models},
    {"ask",
     "ask the advisor model; its answer enters the conversation and goes to the model with "
     "your next message: `/ask QUESTION`",
     "", G::Advice},
    {"btw",
     "a side question in a window of its own; the turn goes on, and nothing of it joins the "
     "conversation: `/btw QUESTION`",
     "", G::Advice},
    {"permissions", "permissions: the mode and the checker; `/permissions auto`", "",
     G::Permissions},
    {"optimize",
     "tidy the permissions files and merged worktrees; `/optimize apply` writes the change", "",
     G::Permissions},
    {"agents", "the subagent types of the task tool", "", G::Agents},
    {"skills", "the skills found (SKILL.md); `/NAME ARGS` runs one at once", "", G::Context},
    {"tools", "what the model may call (also /commands)", "commands", G::Context},
    {"mcp", "the MCP servers from mcp.toml; `restart [NAME]` — restart one, or all", "",
     G::Context},
    {"books", "mirrath's books: turn them on and off for the model", "", G::Context},
    {"rename", "give this session a name for the /resume list", "", G::Conversation},
    {"theme", "the colour theme; `/theme NAME` — choose and keep", "", G::Screen},
    {"sidebar", "hide, show or widen the session's column; `off|on|wide|compact|full`", "",
     G::Screen},
    {"todo", "the steps of the task: bare — the window; add TEXT, done N, rm N, clear", "",
     G::Tasks},
    {"goal",
     "a condition worked toward turn after turn; check CMD, limit X, pause, resume, log, off",
     "", G::Tasks},
    {"interview",
     "the model interviews you about a plan until every decision is settled: "
     "`/interview [TOPIC]`",
     "", G::Advice},
    {"pov",
     "how the model understood the prompt, as a checklist, then proceed or not; nothing is "
     "done: `/pov PROMPT`",
     "", G::Advice},
    {"wt", "a worktree for the prompt, and this session moves into it: `/wt PROMPT`", "",
     G::Git},
    {"ship",
     "commit, push, open the PR, wait for its checks, merge, deploy: "
     "`/ship [--no-ci] [--no-deploy]`",
     "", G::Git},
    {"auto", "the turns nobody typed: where they stand; off stops them all, on", "", G::Tasks},
    {"follow-ups", "the next prompts under an answer; on, off — set and remember", "",
     G::Screen},
    {"peers",
     "the other agent sessions here and their letters; let, rm, name NAME, on, off", "",
     G::Agents},
    {"send", "write to another agent session; `/send NAME TEXT`", "", G::Agents},
    {"jobs", "the background jobs: their output, and k to stop one", "", G::Tasks},
    {"index", "the code index: where it stands; build, rm, on, off, auto", "", G::Context},
    {"git", "the repository: staged, changed, untracked, the log; diffs, stage", "", G::Git},
    {"memory",
     "the remembered facts: filter, add, edit, delete; `/memory add KEY TEXT`, "
     "`/memory rm KEY`",
     "", G::Context},
    {"loop", "run a prompt again and again: `/loop 10m PROMPT`, or self-paced; stop", "",
     G::Tasks},
    {"schedule", "run a prompt at a time: `/schedule 18:00 PROMPT`; bare — the window", "",
     G::Tasks},
    {"remind", "a line and a bell at a time: `/remind in 45m TEXT`", "", G::Tasks},
    {"help", "help on the commands; `/help TOPIC` — how a mode works", "", G::Session},
    {"restart",
     "start this session anew on the installed build: history, input, permissions kept", "",
     G::Session},
    {"update",
     "ask vexmoor.dev for a newer build now and install it; says so when there is none", "",
     G::Session},
    {"workflow",
     "steps walked by code, each with its own model and effort: `/workflow NAME|TASK`, bare — "
     "saved and templates, `template NAME`, `status`, `runs`",
     "", G::Agents},
    {"quit", "quit (also /exit)", "exit", G::Session},
    {"settings",
     "every setting on one screen: models, accounts, roles, permissions, session, appearance…",
     "", G::Session},
}};

constexpr std::array<std::string_view, kCommandGroups> kGroupWords = {
    "conversation", "models", "advice",  "permissions", "context",
    "git",          "agents", "tasks",   "screen",      "session",
};

}  // namespace

std::span<const CommandSpec> slash_commands() { return kCommands; }

std::string command_description(const CommandSpec& spec) {
  std::string text(core::translate(spec.description));
  // `/update` asks the site in force, which VEXMOOR_SITE may move off the maker's.
  if (spec.name == "update") {
    constexpr std::string_view kMakersHost = "vexmoor.dev";
    static_assert(core::kDefaultUpdateSite.ends_with(kMakersHost));
    if (const size_t at = text.find(kMakersHost); at != std::string::npos)
      text.replace(at, kMakersHost.size(), core::update_site_host(core::process_env()));
  }
  return text;
}

std::string group_title(CommandGroup group) {
  return std::string(core::translate(kGroupWords[static_cast<std::size_t>(group)]));
}

}  // namespace vx::tui
