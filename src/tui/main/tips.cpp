// The tip table, the rule row and the visible form of typed text.
#include "tui/main/tips.h"

#include <array>

#include "platform/text/utf8.h"
#include "tui/transcript/rows.h"
#include "tui/app/state.h"
#include "tui/term/fold.h"

namespace vx::tui {

namespace {

struct Tip {
  std::string_view text;
  bool wide;  // about the sidebar: offered from 120 columns
};

constexpr std::array<Tip, 113> kTips = {{
    {"Ctrl+P — every command and key in one list; type to find", false},
    {"F1 — every key as a table", false},
    {"Enter while the model works queues your words for after; Ctrl+Enter steers it", false},
    {"Esc stops the turn; Esc twice on an empty line opens /rewind", false},
    {"Shift+Tab flips the permissions between ask and auto", false},
    {"Ctrl+O opens the transcript: thoughts and tool output, whole", false},
    {"Ctrl+←/→ on an empty line goes to the next model of your rotation", false},
    {"Ctrl+T goes round the effort levels of this model", false},
    {"Ctrl+F in the prompt goes round the speed tiers: off, fast, ultrafast", false},
    {"/ lists the commands; Tab completes the one under the cursor", false},
    {"/skills lists your SKILL.md skills; /NAME ARGS runs one at once", false},
    {"Up brings back earlier requests; Ctrl+R searches them", false},
    {"Tab takes the grey tail the suggester offers", false},
    {"Shift+Enter, Alt+Enter or Ctrl+J starts a new line", false},
    {"Ctrl+G writes the message in $EDITOR and brings it back here", false},
    {"@path puts a file into the message", false},
    {"!COMMAND runs a shell command here, with no question asked", false},
    {"Alt+V attaches the image on the clipboard", false},
    {"/btw asks a side question without touching the conversation", false},
    {"/ask QUESTION calls the advisor, a stronger model, for advice", false},
    {"/rewind goes back to before a message of yours, files too", false},
    {"/compact folds the history: keep what you name", false},
    {"/context shows what fills the context and when it folds", false},
    {"/usage shows what is left on the account", false},
    {"Ctrl+B sends a running command to the background", false},
    {"/jobs lists the background jobs; Enter opens one's output", false},
    {"/goal sets a condition the model works toward, turn after turn", false},
    {"/todo keeps the steps of a task where the model sees them", false},
    {"/interview — the model asks you about a plan before it starts", false},
    {"/pov shows how the model understood your prompt; nothing is done", false},
    {"/wt PROMPT works in a worktree of its own", false},
    {"F7 opens the repository: /git", false},
    {"/resume goes back to an earlier session of this directory", false},
    {"/rename names the session for the /resume list", false},
    {"/model switches the model; F2 flips to the next of the rotation", false},
    {"/effort chooses how hard the model thinks", false},
    {"/theme changes the colours and keeps them", false},
    {"/permissions shows the mode, the checker and the rules in force", false},
    {"/agents lists the subagent types the model may start", false},
    {"/mcp shows the MCP servers from mcp.toml", false},
    {"/tools says what the model may call", false},
    {"Ctrl+F finds in any window of text; n and N walk the matches", false},
    {"PgUp and the wheel scroll the conversation; Ctrl+Home jumps to its start", false},
    {"A click on a path or a link in the answer opens it", false},
    {"A long paste becomes a chip; Backspace rubs it out whole", false},
    {"F4 goes round the sidebar: shown, wide, hidden", true},
    {"F6 walks the sidebar's rows with the keys; Enter does one", true},
    {"Shift+F4 folds the sidebar's sections to one row each", true},
    {"Ctrl+C wipes the line; twice on an empty one quits", false},
    {"Ctrl+S in /accounts writes the edits into settings.toml", false},
    {"Alt+←/→ flips the model even when the line is not empty", false},
    {"Ctrl+D quits; with jobs running the first press says how many", false},
    {"Ctrl+Home and Ctrl+End jump to the start and the end of the conversation", false},
    {"F3 opens the models; Tab there reaches the roles: who starts, who advises, who checks",
     false},
    {"F5 — usage: whose account, what was spent, what is left", false},
    {"Esc stops the turn mid-answer; what you typed stays in the line", false},
    {"Ctrl+C twice on an empty line quits", false},
    {"Ctrl+C gives back the words that waited in the queue", false},
    {"Up on an empty line with words waiting takes them back to edit", false},
    {"/clear is the same as /new", false},
    {"/thinking is the same as /effort", false},
    {"/help is the same as F1", false},
    {"/auto off stops every turn you did not start yourself", false},
    {"/goal check CMD makes a command's exit code the judge of a goal", false},
    {"/goal pause and /goal resume hold a goal without losing it", false},
    {"/todo add TEXT puts a step on the list; /todo done N ticks it", false},
    {"/todo rm N removes a step; /todo clear empties the list", false},
    {"/agents shows the subagents running now; /agents N opens one", false},
    {"/memory opens what the model has remembered about this project", false},
    {"/accounts is where keys, subscriptions and catalogs live", false},
    {"/attach without a path offers a list of files to attach", false},
    {"/detach N drops a single attachment", false},
    {"A file dragged in or a pasted screenshot path becomes a chip", false},
    {"/sidebar compact folds every section of the column to one row", true},
    {"/permissions auto lets the checker judge what the model runs", false},
    {"/permissions checker MODEL@ACCOUNT names who judges the calls", false},
    {"/theme NAME picks a colour theme and keeps it", false},
    {"/send writes to another agent session on this machine", false},
    {"/resume lists the sessions of this directory", false},
    {"/context shows what the context is made of", false},
    {"/compact folds the history at once, keeping what you name", false},
    {"A click on a label in the sidebar folds its section", true},
    {"Ctrl+O then Ctrl+F searches the transcript; n and N walk the matches", false},
    {"The transcript keeps a thought whole, and a call's output too", false},
    {"Under an answer stands its price: input, output and tokens a second", false},
    {"Ctrl+B in a turn sends a running command to the background as a job", false},
    {"In /jobs, k or Delete stops a job; on an ended one it removes it", false},
    {"Enter in /jobs opens a job's output, following it as it prints", false},
    {"In /accounts, Ctrl+G asks the provider for its catalog of models", false},
    {"Ctrl+S in /accounts writes what you changed; * marks what is not written", false},
    {"The advisor's advice goes to the working model with your next message", false},
    {"Ctrl+C takes the advisor off while it is thinking", false},
    {"!COMMAND shows the first 20 lines of its output; Ctrl+O has them whole", false},
    {"The model sees what your !COMMAND printed at the head of the next message", false},
    {"`\\` then Enter is a line break where Shift+Enter is not sent", false},
    {"Backspace on a paste chip rubs the whole paste out", false},
    {"Drag selects and copies on the full screen; Shift+drag is the terminal's", false},
    {"A click on `src/app.rs:42` in an answer opens the file at that line", false},
    {"/settings opens the same window as /accounts, on the models", false},
    {"`vexmoor doctor` looks at the setup without asking a model", false},
    {"`vexmoor auth balance` asks a provider what the account has left", false},
    {"`vexmoor -p \"…\"` answers once and exits; the prompt may come from stdin", false},
    {"theme.toml in the config directory repaints any role of the theme", false},
    {"settings.toml holds every key of the settings window: edit by hand if you like", false},
    {"`hints = \"off\"` in settings.toml (or the Session section) hides this row", false},
    {"An edit is refused if the file changed after the model read it", false},
    {"With the column hidden, the list's steps stand under the input", false},
    {"Ctrl+P finds a key too: type «rewind» and see which key does it", false},
    {"/tools lists what the model may call; /mcp the servers behind some of them", false},
    {"/interview settles every decision of a plan with you before any code", false},
    {"/wt PROMPT moves the session into a new worktree and starts the prompt there", false},
    {"/pov PROMPT checks how the model understood you before it does anything", false},
    {"/rename NAME helps you tell sessions apart in /resume", false},
}};

constexpr std::size_t kWideTips = [] {
  std::size_t n = 0;
  for (const Tip& t : kTips) n += t.wide ? 1 : 0;
  return n;
}();

}  // namespace

std::optional<std::string_view> pick_tip(std::uint64_t counter, std::size_t width) {
  const bool narrow = width < 120;
  const std::size_t eligible = narrow ? kTips.size() - kWideTips : kTips.size();
  std::size_t want = static_cast<std::size_t>(counter % eligible);
  for (const Tip& t : kTips) {
    if (narrow && t.wide) continue;
    if (want-- == 0) return translate_ui(t.text);
  }
  return std::nullopt;
}

void tip_row(const App& app, std::string_view tip, std::string& row) {
  const Theme& t = app.screen.theme;
  const std::size_t w = app.screen.content_width;
  std::size_t used = push_fitted("💡 ", w, row);
  row += t.style(StyleSlot::comment);
  if (t.colours()) row += "\x1b[3m";
  push_fitted(tip, w > used ? w - used : 0, row);
  row += t.reset;
}

void rule_row(const App& app, std::string& row) {
  row += app.screen.theme.style(StyleSlot::dim);
  for (std::size_t i = 0; i < app.screen.content_width; ++i) row += "─";
  row += app.screen.theme.reset;
}

}  // namespace vx::tui
