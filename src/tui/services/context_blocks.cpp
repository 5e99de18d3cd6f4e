// A background request carries none of the conversation: these blocks are
// all such a model learns of the session, so they stay short and bounded.
#include "tui/services/context_blocks.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/app/screen.h"
#include "tui/app/state.h"
#include "tui/transcript/marker_hold.h"

namespace vx::tui {
namespace {

using Entries = std::deque<WholeTextEntry>;

bool person_message(const WholeTextEntry& e) {
  return e.kind == kWholeUserMessage && !e.text().starts_with('!');
}

// The last `most` bytes, the cut moved forward to a character's start.
std::string_view tail_of(std::string_view text, std::size_t most) {
  if (text.size() <= most) return text;
  std::size_t at = text.size() - most;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return text.substr(at);
}

// The entries of the conversation on screen: those after the newest break.
struct Conversation {
  Entries::const_iterator first, last;
  auto rbegin() const { return std::make_reverse_iterator(last); }
  auto rend() const { return std::make_reverse_iterator(first); }
  auto end() const { return last; }
};

Conversation this_conversation(const Entries& entries) {
  const auto brk = std::find_if(entries.rbegin(), entries.rend(), [](const WholeTextEntry& e) {
    return e.kind == kWholeConversationBreak;
  });
  return {brk.base(), entries.end()};
}

std::string_view prefix_of(std::uint8_t kind) {
  switch (kind) {
    case kWholeUserMessage:
      return "person: ";
    case kWholeAnswer:
      return "agent: ";
    case kWholeToolFailure:
      return "failed: ";
    default:
      return "call: ";
  }
}

}  // namespace

std::string recent_talk_recap(const App& app) {
  const auto entries = this_conversation(whole_text_log(app).entries);
  std::vector<std::string> kept;
  std::size_t bytes = 0;
  for (auto it = entries.rbegin(); it != entries.rend() && kept.size() < 12 && bytes <= 2999;
       ++it) {
    const std::uint8_t k = it->kind;
    if (k != kWholeUserMessage && k != kWholeAnswer && k != kWholeToolCall &&
        k != kWholeToolFailure && k != kWholeSendMessage)
      continue;
    const std::string_view t = platform::trim_unicode_space(it->text());
    std::string_view cut;
    if (k == kWholeUserMessage)
      cut = platform::cut_at_char_boundary(t, 400);
    else if (k == kWholeAnswer)
      cut = tail_of(t, kept.empty() ? 1200 : 400);
    else
      cut = platform::cut_at_char_boundary(t, 160);
    bytes += cut.size();
    kept.push_back(std::string(prefix_of(k)) + std::string(cut) + "\n");
  }
  std::string out;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) out += *it;
  return out;
}

std::string work_state_text(const App& app) {
  std::string out;
  if (const auto& goal = app.ultra.auto_turns.goal;
      goal && goal->state == core::session::GoalRunState::Running)
    out += "goal: " + goal->text + "\n";
  const TodoView& todo = app.todo.view;
  const std::size_t rows = std::min(todo.shown, todo.rows.size());
  if (rows != 0) {
    std::size_t done = 0;
    const TodoRow* doing = nullptr;
    const TodoRow* next = nullptr;
    for (std::size_t i = 0; i < rows; ++i) {
      const TodoRow& r = todo.rows[i];
      if (r.state == TodoMark::Done) ++done;
      if (r.state == TodoMark::Doing && !doing) doing = &r;
      if (r.state == TodoMark::Pending && !next) next = &r;
    }
    out += fmt::format("plan: {} of {} step{} done\n", done, rows, rows == 1 ? "" : "s");
    if (doing) out += "now: " + doing->text + "\n";
    if (next) out += "next: " + next->text + "\n";
  }
  if (!app.turn.first_request.empty())
    out += "first request: " +
           std::string(platform::cut_at_char_boundary(app.turn.first_request, 300));
  return out;
}

std::string turn_state_text(const App& app) {
  const auto entries = this_conversation(whole_text_log(app).entries);
  const auto request = std::find_if(entries.rbegin(), entries.rend(), person_message);
  if (request == entries.rend()) return {};
  const auto from = request.base() - 1;  // the request itself
  std::string out;
  const WholeTextEntry* newest = nullptr;
  std::size_t calls = 0, failed = 0;
  std::vector<std::string> edited;
  for (auto it = from; it != entries.end(); ++it) {
    const std::uint8_t k = it->kind;
    if (it != from && (k == kWholeAnswer || k == kWholeToolCall || k == kWholeToolFailure))
      newest = &*it;
    if (k == kWholeToolCall && it != from) ++calls;
    if (k == kWholeToolFailure && it != from) ++failed;
    if (k != kWholeToolCall) continue;
    for (std::string_view word : {"edit ", "write "}) {
      if (!it->text().starts_with(word)) continue;
      std::string_view rest = it->text().substr(word.size());
      std::size_t end = 0;
      while (end < rest.size() && platform::unicode_space_at(rest.substr(end)) == 0) ++end;
      std::string path(rest.substr(0, end));
      if (!path.empty() && std::find(edited.begin(), edited.end(), path) == edited.end())
        edited.push_back(std::move(path));
    }
  }
  if (app.turn.run_state != RunState::Idle)
    out += "state: the agent is still working\n";
  else if (newest && newest->kind == kWholeAnswer)
    // The question is judged on the answer as the person saw it, without its marker lines
    // (`ULTRA: wait` ends a question in ultra mode), whatever held them.
    out += platform::trim_unicode_space(without_markers(newest->text())).ends_with('?')
               ? "state: finished, its answer ends with a question to the person\n"
               : "state: finished\n";
  else
    out += "state: stopped without an answer\n";
  out += fmt::format("calls: {}, failed: {}\n", calls, failed);

  // The person's `!` commands, as the App keeps them with their results.
  std::vector<std::string> commands;
  for (const PersonShellCommand& c : app.turn.shell_commands) {
    std::string line = "- " + c.command;
    if (!c.back)
      line += " → not back yet";
    else if (c.failed)
      line += " → failed: " + c.output;
    else
      line += c.output.empty() ? " → ok" : " → ok: " + c.output;
    commands.push_back(std::move(line));
  }
  if (!commands.empty()) {
    out += "commands, oldest first:\n";
    for (std::size_t i = commands.size() > 5 ? commands.size() - 5 : 0; i < commands.size(); ++i)
      out += commands[i] + "\n";
  }
  std::string_view text = from->text();
  std::string_view line;
  while (!text.empty() && line.empty()) {
    const std::size_t nl = text.find('\n');
    line = platform::trim_unicode_space(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  out += "request: " + std::string(platform::cut_at_char_boundary(line, 250)) + "\n";
  if (!edited.empty()) {
    out += "edited: ";
    for (std::size_t i = 0; i < edited.size() && i < 8; ++i) out += (i ? ", " : "") + edited[i];
    if (edited.size() > 8) out += fmt::format(" and {} more", edited.size() - 8);
    out += "\n";
  }
  return out;
}

}  // namespace vx::tui
