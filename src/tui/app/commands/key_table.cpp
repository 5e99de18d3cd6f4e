// The F1 key table.
#include "tui/app/commands/key_table.h"

#include <initializer_list>
#include <string_view>

#include "platform/utf8.h"

namespace vx::tui {

namespace {

struct KeyRow {
  std::string_view key;
  std::initializer_list<std::string_view> lines;
};

struct Section {
  std::initializer_list<std::string_view> heading;
  std::initializer_list<KeyRow> rows;
};

std::size_t columns_of(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    (void)platform::decode_utf8_lenient(s, i);
    ++n;
  }
  return n;
}

// The description starts at column 16; the two keys too wide or too narrow
// for it keep the places the table has always given them.
std::size_t key_column_width(std::string_view key) {
  if (key == "mouse") return 14;
  if (key == "Ctrl+Home/End") return 17;
  return 15;
}

std::string build(std::initializer_list<Section> sections) {
  std::string out;
  bool first = true;
  for (const auto& section : sections) {
    if (!first) out += '\n';
    first = false;
    for (auto line : section.heading) {
      out.append(line);
      out += '\n';
    }
    for (const auto& row : section.rows) {
      std::string head = "  ";
      head.append(row.key);
      const std::size_t width = key_column_width(row.key);
      const std::size_t used = columns_of(head);
      head.append(used < width ? width - used : 1, ' ');
      bool lead = true;
      for (auto line : row.lines) {
        out += lead ? head : std::string(15, ' ');
        lead = false;
        out.append(line);
        out += '\n';
      }
    }
  }
  return out;
}

const std::string& english() {
  static const std::string text = build({
      {{"keys (F1 — this table; a letter finds in any window of text, q or Esc closes):"},
       {
           {"Enter",
            {"send; Shift+Enter, Alt+Enter, Ctrl+J, or \\ and Enter — a",
             "line break; while the model works — queue: the message goes",
             "after the turn; Ctrl+Enter — steer: the words go into the",
             "running turn, after its next step; on empty input with words",
             "waiting — send them now: a running bash goes on as a job,",
             "any other step is interrupted"}},
           {"Tab",
            {"complete: the path after an @, or the selected row of the",
             "list; take the grey tail, and with none — ask the suggester",
             "now and say what came of it"}},
           {"→", {"at the end of the line — take the grey tail, as Tab does"}},
           {"Esc",
            {"close the list; while the model works — interrupt the turn,",
             "the typed words stay; at rest on empty input, twice — back",
             "to before a message of yours (/rewind)"}},
           {"↑/↓",
            {"the past messages; in multi-line input — by rows, with the",
             "list open — by its rows; ↑ on empty input with words waiting",
             "(↳ steer, ⋯ queued) — the newest back into the line: edit",
             "and Enter to send it again, clear the line to cancel it;",
             "↓ on the last row — into the running subagents under the",
             "input: Enter opens one, Delete stops it, ↑ or Esc goes back"}},
           {"PgUp/PgDn",
            {"the conversation by half a screen, with the list open — the",
             "list by its page; the mouse wheel — three rows, over the",
             "sidebar the sidebar"}},
           {"mouse",
            {"on the full screen a drag selects, and the release copies it",
             "to the clipboard (OSC 52); Delete or Backspace rub out what",
             "is selected in the input; Shift+drag — the terminal's own",
             "selection; a click on a web address opens it in the browser,",
             "one on a file's place (src/app.rs:42) shows the file there"}},
           {"Ctrl+P",
            {"every command and key in one list: type to find, Enter does", "it"}},
           {"Ctrl+O",
            {"the transcript: the thoughts and the outputs whole; a",
             "letter, / or Ctrl+F finds, n/N — the next and the previous;",
             "at its end (End) it follows the turn; q or Esc closes"}},
           {"Ctrl+Home/End", {"the start and the end of the conversation (full screen)"}},
           {"Ctrl+T", {"the effort level round the circle of those the model takes"}},
           {"Ctrl+F",
            {"in the prompt: the speed tier round off → fast → ultrafast,",
             "only those the model takes; written into settings.toml"}},
           {"Ctrl+B",
            {"with a bash call or a `!` command running — send it to the",
             "background as a job (/jobs); otherwise a character back"}},
           {"Ctrl+←/→",
            {"the next and the previous model of the rotation (on empty",
             "input; Alt+←/→ — always)"}},
           {"F2",
            {"the next model of the rotation, Shift+F2 — the previous;",
             "without a rotation — back to the model before"}},
           {"F3", {"the models and accounts window on its Roles"}},
           {"F4",
            {"the sidebar round: shown, wide (52 columns, from 138),",
             "hidden; Shift+F4 — compact or full; narrower than 120",
             "columns, or inline — the session in a window; a click on",
             "the sidebar does its row"}},
           {"F5",
            {"the usage window (/usage): whose account, what was spent,", "what is left"}},
           {"F6",
            {"the keys into the sidebar: ↑↓ walk its rows, Enter does",
             "the row, Esc or F6 gives the keys back"}},
           {"F7", {"the repository's window (/git)"}},
           {"Shift+Tab", {"permissions ask ↔ auto for this session"}},
           {"Ctrl+Y",
            {"yolo for this session, again — back to the mode before; in",
             "a permissions question — allow all: this call and yolo"}},
           {"Ctrl+N",
            {"the rule the last refused call's row offered — into your",
             "own permissions.toml for this project: the next such call",
             "runs without asking"}},
           {"Ctrl+S",
            {"write the /accounts edits into settings.toml, and the",
             "session's effort level as the model's own"}},
           {"Ctrl+G",
            {"write the message in $VISUAL or $EDITOR; it comes back into",
             "the input when the editor closes"}},
           {"Alt+V",
            {"attach the image on the clipboard (Ctrl+V too, where the",
             "terminal lets it through): wl-paste, xclip, PowerShell under",
             "WSL, osascript or pngpaste on a Mac"}},
           {"paste",
            {"a long paste (8 lines, 1000 bytes) stands as a chip",
             "`[paste #1 · 42 lines]`: Backspace rubs it out whole, a click",
             "on it (the full screen) unfolds it into the line to edit,",
             "Ctrl+G opens it in the editor, Enter sends what was pasted"}},
           {"Ctrl+C",
            {"interrupt the turn or the question to the advisor, wiping the",
             "typed words first; on empty input twice — quit"}},
           {"Ctrl+D",
            {"quit; with background jobs running it asks first, and the",
             "second quit stops them"}},
       }},
      {{"the jobs window (/jobs, a click on the sidebar's Jobs; a click on a job's row",
        "there opens its output at once):"},
       {
           {"↑/↓", {"choose a job; Home, End, PgUp/PgDn and the wheel move too"}},
           {"Enter", {"the job's output, whole; Esc there comes back to the list"}},
           {"k, Delete", {"stop the running job, or take an ended one off the list"}},
           {"Esc", {"close the window"}},
       }},
      {{"the repository's windows (/git, F7, a click on the sidebar's Git; PR — the",
        "pull request's, a click on the sidebar's PR):"},
       {
           {"↑/↓", {"choose a file, a commit or a check"}},
           {"Enter", {"the diff of the file or the commit"}},
           {"Space", {"stage or unstage the file"}},
           {"c", {"commit what is staged, with a message the model drafts"}},
           {"p", {"push the branch"}},
           {"x, m", {"PR: close it, or merge it"}},
           {"Enter, y", {"PR: confirm the merge or the close"}},
           {"f", {"PR: hand the failing check to the model with your next message"}},
           {"a, A", {"PR: comment on it, or reply to the chosen review thread"}},
           {"o", {"PR: open it in the browser"}},
           {"r", {"look at the repository again"}},
           {"Esc", {"back from the diff, or close the window"}},
       }},
      {{"the /model window (F3, /models, /accounts, /settings; opens in the middle of",
        "a turn too — a model chosen then comes into force after the turn). One map",
        "of keys for the list and the card, each printed against what it does:"},
       {
           {"type", {"filter the list by the words typed"}},
           {"↑/↓", {"choose a row"}},
           {"Enter", {"use the chosen model, or do the row"}},
           {"→, ←", {"open the card of the row, or go back to the list"}},
           {"Tab", {"the next section: models, accounts, roles, settings"}},
           {"Esc", {"empty the filter, then close the window"}},
           {"Ctrl+O", {"the model's whole card"}},
           {"Ctrl+R", {"ask the provider about the account again"}},
           {"Ctrl+K", {"the checker role: this model, or none"}},
           {"Ctrl+A", {"the auto-mode judge: this model, or none"}},
           {"Ctrl+E", {"the model's effort levels in the rotation"}},
           {"Ctrl+B", {"the compactor role: this model, or none"}},
           {"F5", {"ask every account about its usage"}},
           {"Ctrl+G", {"sign in to the account again"}},
           {"Ctrl+N", {"add an account"}},
           {"Ctrl+X", {"remove the chosen account"}},
           {"Ctrl+S", {"write the edits into settings.toml"}},
           {"←/→", {"on a setting — its value round"}},
           {"roles", {"a role row takes the model chosen next"}},
           {"F1", {"the window's own keys"}},
       }},
      {{"the todo window (/todo, a click on the sidebar's Todo; opens in the middle of",
        "a turn too — the model hears the edits between its steps):"},
       {
           {"↑/↓", {"choose a step"}},
           {"Space", {"the step's mark round: to do, doing, done"}},
           {"→", {"fold or unfold the steps under it"}},
           {"Enter", {"edit the step's words"}},
           {"a", {"add a step after the chosen one"}},
           {"b", {"the steps this one waits for"}},
           {"Ctrl+N", {"add a step under the chosen one"}},
           {"Ctrl+X", {"remove the step"}},
           {"Ctrl+↑/↓", {"move the step up or down"}},
           {"Esc", {"end an edit without a change, or close the window"}},
       }},
      {{"the model's question (it stands in place of the input; the turn waits):"},
       {
           {"↑/↓", {"choose an option"}},
           {"Enter", {"answer with the chosen option, or with the words typed"}},
           {"1-5", {"answer with that option at once"}},
           {"Space", {"tick or untick the option where several may be chosen"}},
           {"type", {"write an answer of your own"}},
           {"Tab, ←/→", {"the next or the previous question"}},
           {"Esc", {"clear the words typed, then skip or close the question"}},
           {"Ctrl+C", {"close the question and interrupt the turn"}},
       }},
      {{"the side question (/btw QUESTION; in the middle of a turn too — the turn",
        "goes on, and nothing of it joins the conversation):"},
       {
           {"type, Enter", {"ask a further side question"}},
           {"Tab", {"put the answer into the input line"}},
           {"Ctrl+K", {"copy the answer to the clipboard"}},
           {"↑/↓", {"scroll the answer"}},
           {"Esc", {"close the window; an answer still coming is cut"}},
       }},
      {{"the memory (/memory; ~ marks a global fact):"},
       {
           {"type", {"filter the facts by the words typed"}},
           {"↑/↓", {"choose a fact"}},
           {"Enter", {"the fact whole"}},
           {"Ctrl+N", {"remember a new fact"}},
           {"Ctrl+E", {"edit the chosen fact"}},
           {"Delete", {"forget the chosen fact"}},
       }},
      {{"the schedules (/schedule; ↻ repeats, ◷ once):"},
       {
           {"↑/↓", {"choose an entry"}},
           {"Enter", {"the entry's prompt whole"}},
           {"Space", {"pause or resume the entry"}},
           {"r", {"run the entry now"}},
           {"d", {"remove the entry: d again confirms"}},
           {"Esc", {"close the window"}},
       }},
      {{"the input line:"},
       {
           {"Ctrl+A/E", {"the start and the end of the line"}},
           {"Ctrl+←/→", {"a word back or on (Alt+←/→ with a model rotation)"}},
           {"Ctrl+W", {"rub out the word before the cursor"}},
           {"Backspace", {"rub out the character before the cursor, a paste chip whole"}},
           {"Ctrl+R", {"find an earlier request by its words"}},
       }},
  });
  return text;
}

}  // namespace

std::string key_table_text(bool russian) {
  (void)russian;
  return english();
}

}  // namespace vx::tui
