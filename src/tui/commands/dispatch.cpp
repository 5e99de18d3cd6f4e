// The slash-command dispatcher.
#include "tui/commands/dispatch.h"

#include <algorithm>
#include <expected>
#include <vector>

#include "core/context/prompt_templates.h"
#include "core/context/template_read.h"
#include "core/lang/lang.h"
#include "platform/clock.h"
#include "platform/text/unicode_props.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/accounts/app_link.h"
#include "tui/app/worker_route.h"
#include "tui/commands/agents_command.h"
#include "tui/commands/attach.h"
#include "tui/commands/books_command.h"
#include "tui/commands/context_command.h"
#include "tui/commands/effort_command.h"
#include "tui/commands/goal_command.h"
#include "tui/commands/handlers.h"
#include "tui/commands/memory_command.h"
#include "tui/commands/pov_command.h"
#include "tui/commands/rewind_command.h"
#include "tui/commands/schedule_command.h"
#include "tui/commands/service_commands.h"
#include "tui/commands/session_commands.h"
#include "tui/commands/setting_writes.h"
#include "tui/commands/table.h"
#include "tui/commands/todo_command.h"
#include "tui/commands/update_command.h"
#include "tui/commands/usage_command.h"
#include "tui/commands/workflow_command.h"
#include "tui/git/keys.h"
#include "tui/input/submit.h"
#include "tui/input/text_field.h"
#include "tui/keys/sidebar_switch.h"
#include "tui/keys/windows.h"
#include "tui/services/index_command.h"
#include "tui/services/peer_letters.h"
#include "tui/ship/ship.h"
#include "tui/transcript/rows.h"
#include "tui/workflow/window.h"

namespace vx::tui {

namespace {

constexpr std::size_t kSuggestMost = 16;

char fold_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text's code points, at most `most` of them.
std::vector<char32_t> code_points(std::string_view s, std::size_t most) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < s.size() && out.size() < most) {
    char32_t c = platform::decode_utf8_lenient(s, i);
    if (c < 0x80) c = static_cast<char32_t>(fold_ascii(static_cast<char>(c)));
    out.push_back(c);
  }
  return out;
}

bool starts_with_folded(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (fold_ascii(text[i]) != fold_ascii(prefix[i])) return false;
  }
  return true;
}

std::string fill(std::string_view tmpl, std::string_view a, std::string_view b = {}) {
  std::string out;
  std::size_t at = 0;
  int n = 0;
  while (true) {
    const std::size_t p = tmpl.find("{}", at);
    if (p == std::string_view::npos) break;
    out.append(tmpl.substr(at, p - at));
    out.append(n++ == 0 ? a : b);
    at = p + 2;
  }
  out.append(tmpl.substr(at));
  return out;
}

bool busy(const App& app) {
  return app.turn.run_state != RunState::Idle || !app.turn.queue.empty();
}

CommandOutcome unknown_word(App& app, std::string_view word) {
  push_notice(app,
              fill(core::interface_is_russian() ? "команды `/{}` нет; `/help` — список"
                                                : "there is no `/{}` command; `/help` — the list",
                   word),
              StyleSlot::text);
  return OutDone{};
}

// Letters and digits of any script, and `-`, `.`, `:`, `_`.
bool could_be_skill(std::string_view word) {
  if (word.empty()) return false;
  for (std::size_t i = 0; i < word.size();) {
    const char32_t c = platform::decode_utf8_lenient(word, i);
    if (c != U'-' && c != U'.' && c != U':' && !platform::is_word_char(c)) return false;
  }
  return true;
}

CommandOutcome start_skill(App& app, std::string_view word, std::string_view args,
                           platform::MonoTime now) {
  std::string message = args.empty() ? "/" + std::string(word) : std::string(args);
  std::vector<core::Attachment> attachments = std::move(app.line.pending_attachments);
  app.line.pending_attachments.clear();
  CommandOutcome out = submit_turn(app, std::move(message), std::move(attachments), now);
  if (auto* s = std::get_if<OutSubmit>(&out)) {
    s->request.skill = std::string(word);
    s->request.skill_invoked = 1;
  }
  return out;
}

CommandOutcome run_template(App& app, const core::PromptTemplateFile& t, std::string_view args,
                            platform::MonoTime now) {
  std::expected<std::string, std::string> body = core::read_prompt_template(t);
  if (!body) {
    push_notice(app, body.error(), StyleSlot::text);
    return OutDone{};
  }
  std::vector<core::Attachment> attachments = std::move(app.line.pending_attachments);
  app.line.pending_attachments.clear();
  return submit_turn(app, core::expand_prompt_template(*body, args), std::move(attachments), now);
}

// Prompt templates, skills, then the hint.
CommandOutcome other_word(App& app, std::string_view word, std::string_view args,
                          platform::MonoTime now) {
  for (const auto& t : app.session.prompt_templates) {
    if (t.name == word) return run_template(app, t, args, now);
  }
  for (const auto& s : app.session.skills) {
    if (s.name != word) continue;
    if (busy(app)) {
      push_notice(app, core::translate("a skill starts between turns: Esc stops this one"),
                  StyleSlot::text);
      return OutDone{};
    }
    return start_skill(app, word, args, now);
  }
  if (!word.empty() && char_count(word) <= kSuggestMost) {
    if (auto near = nearest_command(word)) {
      push_notice(app,
                  fill(core::interface_is_russian()
                           ? "команды `/{}` нет — возможно, `/{}`? · /help — список"
                           : "there is no `/{}` command — did you mean `/{}`? · /help — the list",
                       word, *near),
                  StyleSlot::text);
      return OutDone{};
    }
  }
  // A skill written since the list was read: the worker looks the name up
  // among the skills it finds again (never as a path) and says so when
  // there is none.
  if (!busy(app) && could_be_skill(word)) {
    const std::size_t before = app.transcript.pending_rows.size();
    CommandOutcome started = start_skill(app, word, args, now);
    if (std::holds_alternative<OutSubmit>(started)) {
      auto& rows = app.transcript.pending_rows;
      app.turn.held_echo.assign(
          std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(before)),
          std::make_move_iterator(rows.end()));
      rows.resize(before);
      app.turn.held_skill = std::string(word);
      return started;
    }
  }
  return unknown_word(app, word);
}

}  // namespace

std::size_t osa_distance(std::string_view a_text, std::string_view b_text) {
  const auto a = code_points(a_text, kSuggestMost);
  const auto b = code_points(b_text, kSuggestMost);
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::optional<std::string_view> nearest_command(std::string_view word) {
  const auto rows = slash_commands();
  for (const auto& row : rows) {
    if (starts_with_folded(row.name, word)) return row.name;
    if (!row.alias.empty() && starts_with_folded(row.alias, word)) return row.name;
  }
  std::optional<std::string_view> best;
  std::size_t best_distance = 0;
  for (const auto& row : rows) {
    for (std::string_view text : {row.name, row.alias}) {
      if (text.empty()) continue;
      const std::size_t d = osa_distance(word, text);
      const std::size_t limit = text.size() < 5 ? 1 : 2;
      if (d > limit) continue;
      if (!best || d < best_distance) {
        best = row.name;
        best_distance = d;
      }
    }
  }
  return best;
}

KeyOutcome run_slash_command(App& app, std::string_view line, platform::MonoTime now) {
  const std::string_view text = platform::trim_unicode_space(line);
  if (text.empty() || text.front() != '/') return std::nullopt;
  const std::string_view rest = text.substr(1);
  if (rest.find('\n') != std::string_view::npos) return std::nullopt;
  // From the palette as from the input line.
  begin_command_answer(app);
  std::size_t end = 0;
  while (end < rest.size() && platform::unicode_space_at(rest.substr(end)) == 0) {
    std::size_t next = end;
    (void)platform::decode_utf8_lenient(rest, next);
    end = next;
  }
  const std::string_view word = rest.substr(0, end);
  const std::string_view args = platform::trim_unicode_space(rest.substr(end));

  if (word == "quit" || word == "exit") return request_quit(app);
  if (word == "help") return help_command(app, args);
  if (KeyOutcome out = accounts_command(app, word, args)) return out;
  if (word == "theme") return theme_command(app, args, now);
  if (word == "follow-ups") return follow_ups_command(app, args, now);
  if (word == "attach" || word == "detach") return attach_command(app, word == "detach", args);
  if (word == "new" || word == "clear") return new_conversation(app, text, args, now);
  if (word == "restart") return restart_command(app, now);
  if (word == "agents") return agents_command(app, args);
  if (word == "mcp") return mcp_words(app, args);
  if (word == "update") return update_command(app);
  if (word == "resume") {
    if (!args.empty() && !resume_may_leave(app)) return OutDone{};
    return resume_command(app, args);
  }
  if (word == "rename") return rename_command(app, args);
  if (word == "skills") return skills_command(app);
  if (word == "tools" || word == "commands") return tools_window(app);
  if (word == "compact") return compact_command(app, args, now);
  if (word == "context" && args.empty()) return context_window(app);
  if (KeyOutcome more = run_slash_command_more(app, word, args, now)) return more;
  return other_word(app, word, args, now);
}

KeyOutcome run_slash_command_more(App& app, std::string_view word, std::string_view args,
                                  platform::MonoTime now) {
  if (word == "permissions" || word == "optimize") return permissions_command(app, word, args);
  if (word == "todo") return todo_command(app, args, now);
  if (word == "jobs") return jobs_command(app, args);
  if (word == "goal") return goal_command(app, args, now);
  if (word == "wt") return worktree_command(app, args);
  if (word == "git") {
    if (args.empty()) return open_git_window(app);
    push_notice(app,
                core::translate("`/git` — the repository: ↑↓, Enter — a file's diff or a commit, "
                                "Space — stage or unstage"),
                StyleSlot::text);
    return OutDone{};
  }
  if (word == "pov") return pov_command(app, args, now);
  if (word == "interview") return interview_command(app, args, now);
  if (word == "effort" || word == "thinking") return effort_command(app, args, now);
  if (word == "ship") return ship_command(app, args);
  if (word == "index") return run_index_command(app, args, now);
  if (word == "auto") return auto_command(app, args, now);
  // The switch is the file's key: it answers with peers off in this session too.
  if (word == "peers")
    if (auto on = peers_switch_word(args)) {
      write_peers_setting(app, *on, now);
      return OutDone{};
    }
  if (word == "peers" || word == "send") {
    if (app.services.peers) return peers_command(app, word, args, now);
    return peers_off_command(app, word, args);
  }
  if (word == "schedule" || word == "loop" || word == "remind") {
    const std::int64_t ns = platform::system_clock().wall_ns();
    return loop_schedule_remind_command(app, word, args, ns < 0 ? 0 : ns / 1'000'000'000);
  }
  if (word == "memory") return memory_command(app, args);
  if (word == "workflow") return run_workflow_command(app, args, now);
  if (word == "books") return books_command(app, args);
  if (word == "context") return context_subcommand(app, args);
  if (word == "usage") return run_usage_command(app, args, now);
  if (word == "rewind") return rewind_command(app, args);
  if (word == "sidebar") return sidebar_command(app, args, now);
  return std::nullopt;
}

}  // namespace vx::tui
