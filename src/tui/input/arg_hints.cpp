// The argument hint table.
#include "tui/input/arg_hints.h"

#include <array>

namespace vx::tui {

namespace {

// One line of the table as written below: a command's word (the command
// named again for each of its words), or a second-level word ("" command)
// under the word before it.
struct HintLine {
  std::string_view command;
  std::string_view word;
  std::string_view description;
};

constexpr HintLine kLines[] = {
    {"agents", "N", "open one subagent"},
    {"agents", "stop", "stop a subagent"},
    {"", "N", "the subagent's number; bare — every one"},
    {"agents", "lanes", "how many run at once"},
    {"", "N", "from 1 to 8"},
    {"agents", "minutes", "how long one may run"},
    {"", "N", "from 1 to 120"},
    {"ask", "QUESTION", "a question to the advisor model"},
    {"attach", "PATH", "an image or a PDF to attach"},
    {"auto", "off", "stop the turns you did not start"},
    {"auto", "stop", "stop the turns you did not start"},
    {"auto", "on", "let them start again"},
    {"books", "shelf", "where the shelf is"},
    {"", "PATH", "the shelf's directory"},
    {"", "off", "no shelf"},
    {"btw", "QUESTION", "a side question, in a window of its own"},
    {"compact", "now", "fold the history at once"},
    {"compact", "TEXT", "fold now, keeping what you name"},
    {"context", "compact", "fold by itself at a share"},
    {"", "N", "a share of the window, 1 to 100"},
    {"", "off", "do not fold by itself"},
    {"context", "window", "name the model's window"},
    {"", "N", "a number of tokens: 131072, 200k, 1m"},
    {"", "auto", "the catalog's window"},
    {"context", "clear", "clear old tool results"},
    {"", "N", "a number of tokens: 100k, 150000"},
    {"", "off", "do not clear them"},
    {"detach", "N", "the attachment's number in /attach"},
    {"effort", "off", "no reasoning"},
    {"effort", "low", "light reasoning"},
    {"effort", "medium", "moderate reasoning"},
    {"effort", "high", "deep reasoning"},
    {"effort", "xhigh", "extra-deep reasoning"},
    {"effort", "max", "deepest reasoning"},
    {"effort", "save", "keep the level in force"},
    {"goal", "TEXT", "a condition to reach, set and started at once"},
    {"goal", "check", "a command decides it is met"},
    {"", "CMD", "the command whose exit code judges"},
    {"", "off", "the judge decides"},
    {"", "none", "the judge decides"},
    {"goal", "limit", "change one ceiling"},
    {"", "turns", "the turn ceiling"},
    {"", "time", "the time ceiling"},
    {"", "minutes", "the time ceiling"},
    {"", "hours", "the time ceiling, in hours"},
    {"", "$", "the money ceiling"},
    {"", "dollars", "the money ceiling"},
    {"", "usd", "the money ceiling"},
    {"", "money", "the money ceiling"},
    {"", "cost", "the money ceiling"},
    {"", "off", "lift that ceiling"},
    {"goal", "pause", "pause the goal"},
    {"goal", "resume", "run the goal again"},
    {"goal", "log", "the goal's log"},
    {"goal", "off", "drop the goal"},
    {"help", "goal", "how the goal is set, judged and carried on"},
    {"help", "flow", "one run of a workflow"},
    {"help", "ultra", "what ultra does"},
    {"help", "workflow", "how a workflow runs its steps"},
    {"help", "todo", "how the step list is kept"},
    {"help", "books", "how the books are used"},
    {"help", "skills", "where the skills are and how they load"},
    {"help", "pools", "how pools and accounts rotate"},
    {"help", "peers", "how the peers talk"},
    {"help", "memory", "what is remembered and where"},
    {"help", "permissions", "what is asked and what passes"},
    {"help", "jobs", "the background jobs"},
    {"help", "schedule", "the scheduled turns"},
    {"help", "context", "the context's size and its folding"},
    {"index", "build", "build the code index"},
    {"index", "rm", "drop the code index"},
    {"index", "on", "keep the index on"},
    {"index", "off", "never build or read"},
    {"index", "auto", "build a large tree"},
    {"interview", "TOPIC", "what the interview is about; bare — the plan at hand"},
    {"loop", "PROMPT", "a prompt run again and again, as fast as it ends"},
    {"loop", "PERIOD PROMPT", "the same on an interval: `10m PROMPT`"},
    {"loop", "stop", "pause the running loops"},
    {"", "ID", "the loop to pause; bare — every one"},
    {"loop", "help", "how to write one"},
    {"mcp", "restart", "restart a server, or all"},
    {"", "NAME", "the server to restart; bare — every one"},
    {"memory", "add", "remember a fact"},
    {"", "--global", "a fact for every project"},
    {"", "KEY TEXT", "the fact: its key, then the words"},
    {"memory", "rm", "forget a fact"},
    {"", "KEY", "the fact's key"},
    {"model", "NAME", "a model of any account; `NAME@ACCOUNT` — of one"},
    {"optimize", "apply", "write the tidy"},
    {"peers", "let", "read the held letters"},
    {"peers", "rm", "drop the unread letters"},
    {"peers", "name", "name this session"},
    {"", "NAME", "this session's name for the others"},
    {"peers", "on", "peers on, next session"},
    {"peers", "off", "peers off, next session"},
    {"permissions", "ask", "ask before a tool runs"},
    {"permissions", "auto", "the checker model decides"},
    {"permissions", "yolo", "no check at all"},
    {"permissions", "checker", "who judges the calls"},
    {"", "MODEL@ACCOUNT", "the model that judges"},
    {"", "off", "no checker"},
    {"", "-", "no checker"},
    {"pov", "PROMPT", "the prompt to read back as a checklist"},
    {"remind", "WHEN TEXT", "a line and a bell at a time: `in 45m`, `18:00`"},
    {"remind", "help", "how to write one"},
    {"rename", "NAME", "the session's name in the /resume list"},
    {"resume", "ID", "a session of this directory; bare — the list"},
    {"rewind", "N", "before your message N; bare — the list"},
    {"schedule", "WHEN PROMPT", "a prompt at a time: `18:00`, `in 2h`, `every 2h`"},
    {"schedule", "pause", "pause one"},
    {"", "ID", "the schedule's id, from the window"},
    {"schedule", "resume", "arm one again"},
    {"", "ID", "the schedule's id, from the window"},
    {"schedule", "run", "run one now"},
    {"", "ID", "the schedule's id, from the window"},
    {"schedule", "rm", "delete one"},
    {"", "ID", "the schedule's id, from the window"},
    {"schedule", "help", "how to write one"},
    {"send", "NAME TEXT", "the session to write to, then the words"},
    {"ship", "--no-ci", "do not wait for the checks"},
    {"ship", "--no-deploy", "skip the deploy command"},
    {"sidebar", "off", "hide the column"},
    {"sidebar", "on", "show the column"},
    {"sidebar", "wide", "the wide column"},
    {"sidebar", "compact", "one row per section"},
    {"sidebar", "full", "the full column"},
    {"sidebar", "auto", "the default column"},
    {"theme", "auto", "follow the terminal"},
    {"theme", "dark", "the dark theme"},
    {"theme", "light", "the light theme"},
    {"theme", "gruvbox", "the gruvbox theme"},
    {"theme", "nord", "the nord theme"},
    {"theme", "tokyonight", "the tokyonight theme"},
    {"theme", "solarized-light", "the solarized light theme"},
    {"theme", "latte", "the latte theme"},
    {"theme", "github-light", "the github light theme"},
    {"todo", "add", "append a step"},
    {"", "TEXT", "the step's words"},
    {"todo", "done", "mark a step done"},
    {"", "N", "the step's number"},
    {"todo", "rm", "remove a step"},
    {"", "N", "the step's number"},
    {"todo", "after", "a step waits for others"},
    {"", "N M…", "the step, then the ones it waits for"},
    {"todo", "clear", "empty the list"},
    {"usage", "reset", "turn a plan's limits over"},
    {"workflow", "NAME|TASK", "a saved workflow or a template by name, else the planner's task"},
    {"workflow", "template", "open a built-in template"},
    {"", "fix-check-review", "fix, check, then review"},
    {"", "fan-out", "change files side by side"},
    {"", "two-ways", "two solutions, a judge picks"},
    {"", "scan-plan-implement", "look, plan, implement"},
    {"", "deep", "split the task three levels"},
    {"workflow", "status", "the live run"},
    {"workflow", "runs", "this session's runs"},
    {"workflow", "open", "open one run"},
    {"", "N", "the run's number in `runs`"},
    {"workflow", "again", "run one again"},
    {"", "N", "the run's number in `runs`"},
    {"workflow", "help", "how to write it"},
    {"wt", "PROMPT", "the prompt a new worktree is made for"},
};

std::vector<HintRow> build_rows() {
  std::vector<HintRow> rows;
  for (const HintLine& l : kLines) {
    if (l.command.empty()) {
      rows.back().words.back().subs.push_back({l.word, l.description});
      continue;
    }
    if (rows.empty() || rows.back().command != l.command) rows.push_back({l.command, {}});
    rows.back().words.push_back({l.word, l.description, {}});
  }
  return rows;
}

const std::vector<HintRow>& table() {
  static const std::vector<HintRow> rows = build_rows();
  return rows;
}

constexpr std::uint64_t kSubMark = 0xFFFF;

}  // namespace

std::span<const HintRow> arg_hint_rows() { return table(); }

std::optional<std::size_t> arg_hint_row(std::string_view command) {
  const auto& rows = table();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].command == command) return i;
  }
  return std::nullopt;
}

std::uint64_t arg_hint_id(std::size_t row, std::size_t word) {
  return (static_cast<std::uint64_t>(row) & 0xFFFF) | ((static_cast<std::uint64_t>(word) & 0xFFFF) << 16);
}

std::uint64_t arg_hint_sub_id(std::size_t row, std::size_t parent, std::size_t sub) {
  return (static_cast<std::uint64_t>(row) & 0xFFFF) | (kSubMark << 16) |
         ((static_cast<std::uint64_t>(sub) & 0xFF) << 32) |
         ((static_cast<std::uint64_t>(parent) & 0xFF) << 40);
}

std::pair<std::string_view, std::string_view> arg_hint_item(std::uint64_t id) {
  const auto& rows = table();
  const std::size_t row = id & 0xFFFF;
  const std::size_t word = (id >> 16) & 0xFFFF;
  if (row >= rows.size()) return {};
  const auto& words = rows[row].words;
  if (word != kSubMark) {
    if (word >= words.size()) return {};
    return {words[word].word, words[word].description};
  }
  const std::size_t parent = (id >> 40) & 0xFF;
  const std::size_t sub = (id >> 32) & 0xFF;
  if (parent >= words.size() || sub >= words[parent].subs.size()) return {};
  return {words[parent].subs[sub].word, words[parent].subs[sub].description};
}

bool is_placeholder_word(std::string_view word) {
  return !word.empty() && word.front() >= 'A' && word.front() <= 'Z';
}

}  // namespace vx::tui
