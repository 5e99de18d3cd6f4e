// The help topics' table.
#include "tui/commands/help/help_topics.h"

#include <array>

namespace vx::tui {

namespace {

// Each body line is indented by two spaces and stays within 73 columns, so a
// topic reads the same in the narrowest window of text.
constexpr std::array<HelpTopic, 14> kTopics = {{
    {"goal",
     "goal — a condition the session works toward, turn after turn, until it holds\n"
     "  /goal TEXT sets it (up to 4 KiB, your words as typed; /goal TEXT again\n"
     "  revises it). The first turn sends the text as your message, the rules\n"
     "  framed before it; every later turn is a harness frame restating the\n"
     "  goal, the last verdict, what is proven, the approaches tried and the\n"
     "  newest log lines. The model's own «GOAL: done» settles nothing: after\n"
     "  every turn the check command runs (/goal check CMD; exit 0 = met, 30\n"
     "  min at most), else a judge — the checker model, or the session's —\n"
     "  answers met, not yet or impossible, and may veto a passing check three\n"
     "  times. A stall is pushed (change, rethink, assume); a «blocked» is\n"
     "  challenged until three hypotheses end there. The mode is never changed:\n"
     "  in ask the goal waits at every permission question (Shift+Tab → auto).\n"
     "  Esc or Ctrl+C pauses it, a message or /goal resume goes on, /goal pause\n"
     "  holds it, /goal off removes it. /goal limit 40 turns|3h|$5 stops at a\n"
     "  ceiling (then /goal limit … and /goal resume); /goal — the window:\n"
     "  status, check, limits, spent; /goal log — the hypotheses and their\n"
     "  results. The status line shows goal 7/30; the goal lives in the\n"
     "  session's journal, with its log beside it, so /resume brings it back\n"
     "  paused."},
    {"flow",
     "flow — one run of a workflow, its steps walked by code and seen as they go\n"
     "  There is no flow mode and no /flow command: a flow is what a workflow\n"
     "  does once started (/help workflow), as the todo list is what one\n"
     "  conversation works through step by step (/help todo). /workflow NAME or\n"
     "  /workflow TASK opens the wizard; Enter runs it, and the run is wf1, its\n"
     "  steps wf1-STEP, an each step's children wf1-STEP#K. /workflow status\n"
     "  opens the live run's window: a row per step — ◐ running · ● done · ○\n"
     "  waiting, failed or stopped — with its time, tokens and round, and the\n"
     "  time the parallel steps saved. Keys there: ↑↓ step · Enter its subagent\n"
     "  · r that step and all downstream again · x stop the step · X stop the\n"
     "  run · Esc close. /workflow runs lists this session's runs, each with\n"
     "  /workflow open N and /workflow again N (the same models). The run's\n"
     "  state is saved beside the journal after every step, so /resume offers\n"
     "  an unfinished one; a step's answer is cached by the git tree, prompt,\n"
     "  model, effort and agent type — F in the wizard bypasses the cache, a\n"
     "  check step is never cached. The sidebar's Workflow section follows the\n"
     "  run; under ultra the todo list mirrors its steps."},
    {"ultra",
     "ultra — interview, plan, run a workflow, repair until the goal holds\n"
     "  Every prompt gets a lead frame: the model interviews with the question\n"
     "  tool (three questions a call at most); a small task — two lines, twelve\n"
     "  words, a shipping word — it does at once, has an explore subagent\n"
     "  review and ends «ULTRA: done»; anything else it changes no file for and\n"
     "  ends «ULTRA: goal» with a GOAL: and a CHECK: command. Then the cycle:\n"
     "  the deep template splits the goal, a plan turn writes the workflow\n"
     "  (dynamic, with a todo block), a critique turn corrects it, the wizard\n"
     "  asks you — Enter runs, Esc ends, d turns dynamic off — and the goal's\n"
     "  judge checks the result. A failed check is a repair round, three at\n"
     "  most, then the goal pauses: /goal resume goes on. /goal TEXT skips the\n"
     "  interview; /interview ends in the cycle's goal. A subagent with no\n"
     "  level of its own takes ultra_task_effort (F3 → Agents)."},
    {"workflow",
     "workflow — steps walked by code, each with its own model, effort and agent\n"
     "  A workflow is a file, .vexmoor/workflows/NAME.md: a --- header (name,\n"
     "  description, dynamic, the planner's model and effort), then a ## ID\n"
     "  section per step — key: value lines (kind, agent, model, effort, after,\n"
     "  each, command, steps, max, lanes, minutes, always, isolate, required)\n"
     "  and the prompt, where {{task}} is your words, {{ID}} a step's answer,\n"
     "  {{item}} an each line. Kinds: agent, each, check, loop, ask, pick; the\n"
     "  steps run as subagents, in parallel where after allows (task_lanes =\n"
     "  4), with no model request between them — which tells it from the todo\n"
     "  list (one model's steps in one conversation) and from task subagents\n"
     "  (the model decides whom to send). /workflow — the saved files and the\n"
     "  templates (fix-check-review, fan-out, two-ways, scan-plan-implement,\n"
     "  deep); /workflow NAME [WORDS] opens the file in the wizard, /workflow\n"
     "  TASK asks the planner model to write the steps, /workflow template NAME\n"
     "  [TASK] fills a template. In the wizard: ↑↓ row · m/M model · e/E effort\n"
     "  · d dynamic (the planner re-plans after each step) · s save · Enter run\n"
     "  · F no cache · Esc. /workflow status — the live run's window; /workflow\n"
     "  runs — this session's runs (/help flow for the run and its keys)."},
    {"todo",
     "todo — the list of steps the model and you share for the task in hand\n"
     "  The model sends the whole list with the todo tool; it is merged with\n"
     "  the one in force: your steps and your checks stay, one step is doing at\n"
     "  a time, 50 steps of 200 characters at most, a number never reused. A\n"
     "  step may wait for others (after 2 5): it is ready once they are done.\n"
     "  Marks: ○ ready · ◐ doing · ● done · ◌ waiting · ⊘ blocked. Under the\n"
     "  input stand the five newest rows; /todo opens the window: Space done ·\n"
     "  → doing · Enter edit · a after · b blocked, with a reason · ^N new · ^X\n"
     "  remove · ^↑↓ move · Esc. By words: /todo add TEXT, /todo done N, /todo\n"
     "  rm N, /todo after N M…, /todo clear; what you change reaches the model\n"
     "  as a <todo> block with the next request. When a turn ends clean with\n"
     "  steps open, the list has moved since the last nudge and no job of that\n"
     "  turn still runs, the harness sends «The turn ended with N steps of your\n"
     "  list open … Go on with them» (todo_continue = \"off\" in settings.toml\n"
     "  stops that), 8 turns in a row without you at most. /auto shows what\n"
     "  carries the session on by itself — the goal, letters, jobs, the list,\n"
     "  schedules, in that order; /auto off holds all of them until /auto on;\n"
     "  Esc stops the turn under way and what would carry it on."},
    {"books",
     "books — reference libraries the model searches on demand, off by default\n"
     "  A book is a directory on the shelf holding a library.sqlite (mirrath's\n"
     "  format); the shelf is shelf = \"…\" in books.toml of the config dir,\n"
     "  none by default (nothing is read unnamed); online libraries come from\n"
     "  the MCP endpoint online = \"…\" there (https, or this machine),\n"
     "  anonymous, read only when the model asks or the window opens. Books are\n"
     "  chosen per project: /books (or F3 → Books) opens a tree in the input's\n"
     "  place — the shelf's books, then the service's groups (books, docs,\n"
     "  laws) — ↑↓ choose · →← open/fold · Space on/off (on a group: all of it)\n"
     "  · Enter apply · s shelf · r read again · Esc; /books shelf PATH|off\n"
     "  sets or removes the shelf. The choice is written to books.toml under\n"
     "  [[project]] and told to the model as a note: «The person turned on\n"
     "  these books (the others are off)». Only with a book on does the model\n"
     "  get the tools book_search (queries, books, top_k ≤ 20) and book_read (a\n"
     "  chunk, its neighbours, or the section); an answer is 16,000 characters\n"
     "  at most, and nothing of a book enters the context until it is read. A\n"
     "  book's index is built at its first use, under the data dir's books/."},
    {"skills",
     "skills — a SKILL.md per directory, offered to the model and run by name\n"
     "  A skill is NAME/SKILL.md under .vexmoor/skills of the project or\n"
     "  skills/ of the config dir (~/.config/vexmoor); its --- header gives\n"
     "  name and description, else the directory's name; the project's wins a\n"
     "  name over the global. The model is told of them in a # Skills section\n"
     "  of the system prompt — one line each: name, description, path — and\n"
     "  reads the file itself with read when the task suits it. /skills opens\n"
     "  the window: every skill, its description, global or project, and its\n"
     "  path (with none, how to write one). The / list shows them after the\n"
     "  built-in commands, marked skill; /NAME ARGS runs one at once: the body\n"
     "  goes to the model as the lead of your message, ARGS as the message (the\n"
     "  bare /NAME when empty), cut at 64 KiB; a built-in command of the same\n"
     "  name wins, and a word near a built-in's name is answered with that name\n"
     "  instead. A skill starts between turns: Esc stops the running one first.\n"
     "  Prompt templates are the other kind of /name — a file of prompts/ in\n"
     "  the config dir, with $ARGUMENTS and $1…$9 — and /help lists them under\n"
     "  templates."},
    {"pools",
     "pools — accounts of one provider that take turns before a limit is hit\n"
     "  A pool holds accounts of one provider serving the same models; when the\n"
     "  session's account is spent the next in the pool takes over, the model\n"
     "  stays. Every provider with two plans or more is a pool by itself;\n"
     "  pools.toml in the config dir names others: [pool.NAME] policy and\n"
     "  accounts, and [roles] default. Policies: sticky ▸ (the pool's order,\n"
     "  the first with room), round-robin ↻ (the next after the session's; the\n"
     "  default), least-used ⇅. The switch runs ahead of the limit: with\n"
     "  limits_switch = \"auto\" (or \"ask\", \"off\") the session moves at a step\n"
     "  boundary once the account's window is limits_switch_at = 90% used, to a\n"
     "  pool-mate with ten points of room; a 429 all the same is retried once\n"
     "  on the next account; API keys and other providers are never candidates.\n"
     "  The feed says limits: X at 91% of 5h → Y · cache starts cold, and the\n"
     "  sidebar's pool group ranks the accounts by room. F3 opens the models\n"
     "  window on Roles (/model, /models, /settings and /accounts are its other\n"
     "  doors; Tab walks Models, Accounts, Pools, Roles…): Enter on a pool\n"
     "  cycles its policy, on an account toggles its membership, → opens the\n"
     "  card (in the pool, earlier, later, rename); Ctrl+O default · Ctrl+R\n"
     "  rotation · Ctrl+K advisor · Ctrl+A checker · Ctrl+S writes. Ctrl+←/→ on\n"
     "  empty input (Alt+←/→ always) rotates the rotation role's models."},
    {"peers",
     "peers — other vexmoor sessions on this machine, writing to each other\n"
     "  Every session of the screen is a peer named after its project — the\n"
     "  nearest directory with AGENTS.md, Cargo.toml, package.json… — and its\n"
     "  branch on a tie (api~main). They find each other through the data dir's\n"
     "  peers/: a presence record and a mailbox each, no server. The model has\n"
     "  list_agents (who runs where, on which branch and model) and\n"
     "  send_message {to, message}: to a running name, a stopped one's (the\n"
     "  letter waits 24 h), #id, or * — every session of this repository. A\n"
     "  letter is 16 KiB at most, no credential in it (keys, tokens, PRIVATE\n"
     "  KEY are refused), twenty per peer in ten minutes. A letter that arrives\n"
     "  mid-turn joins the next step; an idle session is woken by a turn made\n"
     "  of the letters alone, peer_turns in a row at most (\"off\" never wakes).\n"
     "  A sender under stricter permissions than the receiver has its letter\n"
     "  held for the person: /peers let takes it in, /peers rm drops it.\n"
     "  /peers — the list: this session's name, each peer's state, age,\n"
     "  directory, branch, model, sent, received, unread; /send NAME TEXT\n"
     "  writes by hand; /peers name NAME renames; /peers on|off (peers in\n"
     "  settings.toml) is the switch; F3 → Agents holds Peer messaging and\n"
     "  Peer-started turns."},
    {"memory",
     "memory — facts that outlive the session, laid into the message they fit\n"
     "  Two stores, neither in the project tree: the project's memory file\n"
     "  under the data dir's sessions/ and the global\n"
     "  ~/.config/vexmoor/memory.jsonl — append-only lines of key, text, source\n"
     "  and time, the last line of a key winning; a key is area.topic, a text\n"
     "  600 characters at most, 500 live facts a store, nothing that looks like\n"
     "  a credential. The model writes with memory_write (key, text, source,\n"
     "  scope) with no question asked, and asks with memory_search (words or a\n"
     "  key, up to 10 facts); a subagent only searches. Before your message\n"
     "  goes out, the facts whose key and text words match it best — three\n"
     "  points a key word, one a text word, two to qualify — are laid into that\n"
     "  message, not the system prompt, as <memory from=\"vexmoor\">:\n"
     "  memory_recall = 5 facts and memory_bytes = 1536 at most, each fact once\n"
     "  a conversation; a fact's path:line is marked «changed since» when the\n"
     "  file moved. /memory opens the window: type to filter, Enter the whole\n"
     "  fact, Ctrl+N new, Ctrl+E edit, Delete (asks once), Esc. By words:\n"
     "  /memory add [--global] KEY TEXT, /memory rm KEY; outside the session,\n"
     "  vexmoor memory list|get|add|edit|rm|export. memory = \"off\" in\n"
     "  settings.toml stops all of it, memory_global = \"off\" the global store."},
    {"permissions",
     "permissions — ask, auto or yolo: who answers before the model's call runs\n"
     "  auto is the default: a checker model — the checker role (Ctrl+A in the\n"
     "  models window; /permissions checker MODEL@ACCOUNT|off), else the\n"
     "  session's own — judges each call blind to reasoning and tool results,\n"
     "  and you are asked when it is silent for 20 s, has refused three in a\n"
     "  row or twenty this session, or the arguments exceed 4 KiB. ask asks you\n"
     "  for everything the rules do not allow; yolo asks nothing and keeps only\n"
     "  the deny rules. Shift+Tab cycles ask → auto → ask, Ctrl+Y jumps to yolo\n"
     "  and back, /permissions ask|auto|yolo writes it to settings.toml. Rules\n"
     "  live in .vexmoor/permissions.toml of the project and\n"
     "  ~/.config/vexmoor/permissions.toml: allow, deny and ask lists of\n"
     "  tool(pattern) — bash(cargo *), write(crates/**), mcp(github:*),\n"
     "  task(explore); a bash line is split on && ; | and every piece must be\n"
     "  allowed. Before any rule the core refuses the hard bans: the config\n"
     "  dir, the rules files, .git and its hooks, auth.json and key files. The\n"
     "  question is a numbered menu: 1 allow · 2 allow and remember (a rule\n"
     "  into the project's allow) · 3 deny (Esc) · 4 allow and switch to auto ·\n"
     "  5 allow all (yolo); words + Enter deny with that reason. Verdicts hold\n"
     "  for the conversation; a task child runs in the parent's mode.\n"
     "  /permissions — the window: mode, checker, rules; /optimize tidies\n"
     "  allow."},
    {"jobs",
     "jobs — commands that run in the background, read and stopped by number\n"
     "  A job is a process group the session follows, numbered from 1, its\n"
     "  output kept (256 KiB) and logged under the runtime dir's vexmoor/jobs/.\n"
     "  One starts four ways: the model's job_start {command}; a bash call\n"
     "  still running at bash_timeout = 120 s goes on as a job instead of being\n"
     "  killed; Ctrl+B while a bash call or your !COMMAND runs sends it there;\n"
     "  and a command that exits leaving processes behind (cmd &) leaves them\n"
     "  as one. The model reads with job_output {id, wait_ms ≤ 600000, until\n"
     "  output|end} — what is new since its last read; the wait gives way to\n"
     "  Ctrl+C, your steering words or a peer's letter — and ends one with\n"
     "  job_stop (TERM, then KILL, to the group). A job's end is told to the\n"
     "  model once: mid-turn with the last tool result, between turns as a turn\n"
     "  of its own («job N ended, exit 0»), three in a row at most until you\n"
     "  speak. /jobs opens the window: ● running · ○ ended with exit N, killed,\n"
     "  stopped; Enter follows the output (Ctrl+F finds), k or Delete stops a\n"
     "  running one and removes an ended one with its log, Esc closes; the\n"
     "  sidebar's Jobs section and the status's jobs N count the running. An\n"
     "  ended job leaves by itself after jobs_keep = \"10m\" (settings: Ended\n"
     "  jobs go after); quitting with jobs running asks once, then stops them."},
    {"schedule",
     "schedule — prompts and reminders that fire at a time, in this session\n"
     "  /schedule WHEN PROMPT runs a prompt at a time; /loop 10m PROMPT every\n"
     "  ten minutes, the first now; /loop PROMPT self-paced — the model's last\n"
     "  line «WAKE: 12m — why» (1m–1h) or «WAKE: stop»; /remind WHEN TEXT a\n"
     "  line and a bell, no tokens spent. WHEN: in 45m · 18:00 · 18:00 tomorrow\n"
     "  · every 10m · every weekday 9:00 · every mon,thu 9:30 · daily 9:00 ·\n"
     "  cron M H D Mo W (local time; a sleeping laptop catches up). A fired\n"
     "  prompt is a harness frame in this conversation, run only between your\n"
     "  turns: queued while one runs, held while you type, schedule_turns = 8\n"
     "  in a row without you. Guards: 50 schedules, 60 runs an hour, a run of\n"
     "  30 steps, 10 minutes and $0.50, $5 a day a schedule, three failed runs\n"
     "  pause it, a recurring one expires after schedule_days = 7. /schedule\n"
     "  (or /loop, /remind bare) opens the window: ↑↓ · Enter its runs · Space\n"
     "  pause or resume · r run now · d or Delete twice removes · Esc; by words\n"
     "  /schedule pause|resume|run|rm ID, /loop stop [ID]. The sidebar says\n"
     "  Schedule N · next 14:30. Schedules live in the session's journal:\n"
     "  /resume brings prompts back paused, reminders armed. The model has\n"
     "  remind {when, prompt} always, and cron_create, cron_list, cron_delete\n"
     "  once you have scheduled something yourself; schedules = \"off\" removes\n"
     "  all of it; schedule_notify = \"on\"|\"bell\"|\"off\" is the terminal's bell."},
    {"context",
     "context — how full the model's window is, and when the history is folded\n"
     "  The count is the provider's, from the last request: nothing is\n"
     "  tokenised here. The window is [windows] in settings.toml (\"model\" =\n"
     "  tokens), else the account's catalog, else the documented table; named\n"
     "  by none, it is unknown — the status shows the count alone, the sidebar\n"
     "  «window unknown», and /context window 200k names it (auto — back to the\n"
     "  catalog). The status line reads context 22.3k/200k · 11%; with the\n"
     "  sidebar, its Context section says 84.2k of 200k · folds at 80%.\n"
     "  /context opens the window: the parts — instructions, your rules, the\n"
     "  project's rules, skills, the tools' schemas, the summary, your\n"
     "  messages, the answers, the thinking, the tool calls and results, the\n"
     "  attachments (an image up to 1,600 tokens, a PDF 2,000 a page) — and\n"
     "  when the fold comes; mid-turn it follows each step. The fold: at\n"
     "  compact_at = 80% of the window the history is summarised before your\n"
     "  next message (/context compact N|off), twice at most between the steps\n"
     "  of a turn, and once after a provider's overflow refusal, the turn going\n"
     "  on; the newest 32 KiB stay verbatim, the summary's model is compactor =\n"
     "  \"model@account\". /compact now folds at once, /compact WORDS says what\n"
     "  the summary must keep; Esc cancels a fold under way. Outside Anthropic,\n"
     "  old tool results past clear_tools = 100,000 input tokens are cleared."},
}};

constexpr std::size_t kLongestWord = 16;

bool same_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

std::span<const HelpTopic> help_topics() {
  return kTopics;
}

std::optional<HelpTopic> find_help_topic(std::string_view word) {
  while (word.starts_with('/')) word.remove_prefix(1);
  if (word.size() >= kLongestWord) return std::nullopt;
  for (const HelpTopic& t : help_topics()) {
    if (same_folded(t.name, word)) return t;
  }
  return std::nullopt;
}

std::string help_topic_list() {
  std::string out;
  for (const HelpTopic& t : help_topics()) {
    if (!out.empty()) out += ", ";
    out += t.name;
  }
  return out;
}

}  // namespace vx::tui
