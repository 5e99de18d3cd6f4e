// Showing a session's earlier exchange.
#include "tui/transcript/history_view.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/attach.h"
#include "core/lang/lang.h"
#include "core/peer/letters.h"
#include "core/peer/preamble.h"
#include "core/session/export.h"
#include "core/session/signature.h"
#include "core/turn/harness_texts.h"
#include "core/worker/commands.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tools/labels.h"
#include "tui/agents/advisor.h"
#include "tui/app/screen.h"
#include "tui/input/calls.h"
#include "tui/render/preview.h"
#include "tui/schedule/schedule.h"
#include "tui/term/fullscreen.h"
#include "tui/todo/view.h"
#include "tui/transcript/marker_hold.h"
#include "tui/transcript/row_builders.h"
#include "tui/transcript/rows.h"
#include "tui/transcript/shell_rows.h"

namespace vx::tui {
namespace {

void show_answer(App& app, const platform::SharedText& text, bool under_goal, bool paced_loop) {
  if (app.transcript.separate_next && !last_row_blank(app))
    app.transcript.pending_rows.emplace_back();
  answer_push(app, without_markers(text, under_goal, paced_loop));
  answer_finish(app);
  for (std::string& line : take_answer_lines(app))
    app.transcript.pending_rows.push_back(std::move(line));
  log_answer_text(app, text, {under_goal, paced_loop}, &text);
  app.transcript.answer_last = true;
  app.transcript.separate_next = false;
}

// The first line of a failure's text that is not blank: what the call's row said of it live.
std::string_view failure_reason(std::string_view text) {
  for (;;) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = platform::trim_unicode_space(text.substr(0, nl));
    if (!line.empty() || nl == std::string_view::npos) return line;
    text.remove_prefix(nl + 1);
  }
}

// A call is drawn as it ended live: its mark, a failure's reason, the head of its output; the
// transcript window gets its output whole. A call whose result the history does not hold (the
// turn was cut short) keeps the plain mark.
void show_call(App& app, const ai::ContentItem& call, const ai::ContentItem* result) {
  std::string summary;
  tool_call_summary(call.name, tools::tool_call_label(call.name, call.arguments), summary);
  if (result) {
    const bool failed = result->is_error();
    const std::string_view text = result->text;
    push_finished_call_rows(app, FinishedCall{call.name,
                                              {},
                                              summary,
                                              failed,
                                              failed ? failure_reason(text) : std::string_view(),
                                              text,
                                              {}});
    if (!failed) {
      const OutputHead head = output_head(text);
      for (std::string& r :
           tool_call_rows(call.name, head.preview, head.lines, app.screen.theme,
                          std::max<std::size_t>(app.screen.content_width, 1), output_was_cut(text)))
        app.transcript.pending_rows.push_back(std::move(r));
    }
  } else {
    std::string row = app.screen.theme.style(StyleSlot::added);
    row += "● ";
    row += app.screen.theme.reset;
    row += summary;
    app.transcript.pending_rows.push_back(std::move(row));
  }
  log_whole(app, kLogToolCall, summary);
  if (result && !result->text.empty())
    log_whole(app, result->is_error() ? kLogToolFailure : kLogToolOutput, result->text);
  app.transcript.answer_last = false;
  app.transcript.separate_next = true;
}

// A commit made in the session, or what a turn, a subagent or the advisor
// spent; a fold's spend is not shown.
void show_note(App& app, const core::session::TranscriptNote& note) {
  using core::session::SignatureOfKind;
  if (note.commit) {
    push_notice(app, core::session::format_commit_note(*note.commit), StyleSlot::dim);
    return;
  }
  if (!note.signature) return;
  const core::session::Signature& sig = *note.signature;
  switch (sig.of) {
    case SignatureOfKind::Fold:
      return;
    case SignatureOfKind::Advisor: {
      push_separator(app);
      push_styled_row(app, "advisor \xC2\xB7 \xC2\xAB" + sig.about + "\xC2\xBB",
                      StyleSlot::advisor);
      push_styled_row(app, "\xE2\x94\x97 " + core::session::format_signature_line(sig),
                      StyleSlot::dim);
      return;
    }
    case SignatureOfKind::Turn:
    case SignatureOfKind::Task:
      push_styled_row(app, core::session::format_signature_line(sig), StyleSlot::dim);
      return;
  }
}

void show_letter(App& app, const core::FramedLetter& letter) {
  push_separator(app);
  push_styled_row(app, "\xE2\x9C\x89 " + letter.sender, StyleSlot::peer);
  std::string_view body = letter.body;
  while (true) {
    const std::size_t end = body.find('\n');
    push_styled_row(app, "  " + std::string(body.substr(0, end)), StyleSlot::text);
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
}

void show_advice(App& app, const core::AdviceNote& note) {
  std::string model = note.model.substr(0, note.model.rfind('@'));
  if (model.empty()) model = note.model;
  // The question cut to 40 characters.
  std::string_view q = note.question;
  std::size_t at = 0;
  for (int chars = 0; chars < 40 && at < q.size(); ++chars)
    (void)platform::decode_utf8_lenient(q, at);
  std::string question(q.substr(0, at));
  if (at < q.size()) question += "\xE2\x80\xA6";
  SignedBlock block;
  block.title = fmt::format("advisor {} \xC2\xB7 \xC2\xAB{}\xC2\xBB", model, question);
  block.body = note.body;
  push_signed_block(app, block);
}

// An attachment as a line of the person's message; its bytes may be gone.
void show_attachment(App& app, const ai::ContentItem& it) {
  std::string row = app.screen.theme.style(StyleSlot::prompt);
  row += "\xE2\x96\x8C ";
  row += app.screen.theme.reset;
  std::string text =
      "\xE2\x96\xA4 " + it.name + " (" + core::describe_attachment_block(it).value_or("") + ")";
  if (!it.data || it.data->empty()) text += " \xE2\x80\x94 not kept";
  platform::push_terminal_safe(text, row);
  app.transcript.pending_rows.push_back(std::move(row));
}

void show_shell_command(App& app, const core::ShellEscapeNote& shell) {
  log_whole(app, kLogUserMessage, "!" + std::string(shell.command));
  push_separator(app);
  push_shell_result(app, shell.command, shell.output, shell.status);
}

void show_person_message(App& app, const ai::Message& m) {
  bool wrote = false;
  for (const ai::ContentItem& it : m.items) {
    if (it.kind == ai::ItemKind::Image || it.kind == ai::ItemKind::Document) {
      if (!wrote) push_separator(app);
      show_attachment(app, it);
      wrote = true;
      continue;
    }
    if (it.kind != ai::ItemKind::Text) continue;
    if (auto advice = core::parse_advice_note(it.text)) {
      show_advice(app, *advice);
      wrote = true;
      continue;
    }
    if (it.text.starts_with("<todo>") && it.text.ends_with("</todo>")) continue;
    if (auto letter = core::read_framed_letter(it.text)) {
      show_letter(app, *letter);
      wrote = true;
      continue;
    }
    // A command the person ran with `!` before this message: drawn as it was when it ended.
    if (auto shell = core::read_shell_escape_note(it.text)) {
      show_shell_command(app, *shell);
      continue;
    }
    // A letter's header without its sender or its whole framing is the
    // harness's text, not the person's.
    if (it.text.starts_with(core::kPeerMessageOpen)) continue;
    if (platform::trim_unicode_space(it.text).empty() || core::is_harness_text(it.text)) continue;
    if (!wrote) push_separator(app);
    write_message_block(app, it.text);
    log_whole_shared(app, kLogUserMessage, it.text);
    if (app.turn.first_request.empty()) app.turn.first_request = it.text;
    wrote = true;
  }
  if (wrote) push_separator(app);
}

// The result that answers a call, in the message after the call's.
const ai::ContentItem* result_of(std::span<const ai::Message> history, std::size_t next,
                                 std::string_view id) {
  if (next >= history.size() || history[next].role != ai::Role::User) return nullptr;
  for (const ai::ContentItem& it : history[next].items)
    if (it.kind == ai::ItemKind::ToolResult && it.id == id) return &it;
  return nullptr;
}

// Whether the message opens a turn of a goal (true) or another turn (false); none for a
// message within a turn: tool results, the harness's own notes.
std::optional<bool> starts_goal_turn(const ai::Message& m) {
  std::optional<bool> opens;
  for (const ai::ContentItem& it : m.items) {
    if (it.kind != ai::ItemKind::Text) continue;
    if (core::is_goal_note(it.text)) return true;
    if (!platform::trim_unicode_space(it.text).empty() && !core::is_harness_text(it.text))
      opens = false;
  }
  return opens;
}

// Whether the message opens the run of a paced loop (true) or another turn (false); none for
// a message within a turn.
std::optional<bool> starts_paced_run(const ai::Message& m) {
  std::optional<bool> opens;
  for (const ai::ContentItem& it : m.items) {
    if (it.kind != ai::ItemKind::Text) continue;
    if (const std::optional<bool> paced = schedule_turn_is_paced(it.text)) return *paced;
    if (!platform::trim_unicode_space(it.text).empty() && !core::is_harness_text(it.text))
      opens = false;
  }
  return opens;
}

// The full screen keeps the newest `kScrollbackLineCap` lines only: rows of a long history
// beyond those would be dropped when the frame takes them, so they are let go as soon as they
// are made. Held all at once, a 32 MB log's rows took more memory than the log itself. They
// count as handed over, as the dropped lines do.
void let_go_of_rows_past_the_cap(App& app) {
  constexpr std::size_t kSlack = 4096;
  std::vector<std::string>& rows = app.transcript.pending_rows;
  if (!app.screen.full_screen || rows.size() <= kScrollbackLineCap + kSlack) return;
  const std::size_t over = rows.size() - kScrollbackLineCap;
  rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(over));
  app.transcript.rows_handed += over;
}

}  // namespace

void leave_session_view(App& app) {
  // The transcript window keeps the old talk; the background requests start afresh.
  log_whole(app, kWholeConversationBreak, "another conversation begins");
  app.turn.last_request.reset();
  app.turn.first_request.clear();
  app.turn.shell_commands.clear();
  app.session.session_title.clear();
  app.turn.retry.reset();
  app.turn.retry_count = 0;
  app.turn.state_line.reset();
  app.turn.state_since.reset();
  app.turn.failed_last = false;
  app.turn.usage_limit = false;
  app.turn.step_limit = false;
  app.turn.turn_tokens_in = app.turn.turn_tokens_out = 0;
  app.session.last_request_in = app.session.last_request_out = 0;
  app.session.session_in = app.session.session_out = app.session.session_cache_read =
      app.session.session_cache_write = 0;
  app.transcript.answer_last = false;
  app.transcript.separate_next = false;
  if (app.todo.list) lay_out_todo_locked(app.todo.view, *app.todo.list);
}

void show_history(App& app, std::span<const ai::Message> history,
                  std::span<const core::session::TranscriptNote> notes, std::string_view notice) {
  std::size_t next_note = 0;
  auto notes_until = [&](std::size_t position) {
    for (; next_note < notes.size() && notes[next_note].position <= position; ++next_note)
      show_note(app, notes[next_note]);
  };
  // The answers of a goal's turn leave out its note lines, and a paced loop's run its `WAKE:`
  // line, as they did while it ran.
  bool under_goal = false;
  bool paced_loop = false;
  for (std::size_t i = 0; i < history.size(); ++i) {
    let_go_of_rows_past_the_cap(app);
    notes_until(i);
    const ai::Message& m = history[i];
    if (m.role == ai::Role::User) {
      if (const std::optional<bool> goal = starts_goal_turn(m)) under_goal = *goal;
      if (const std::optional<bool> paced = starts_paced_run(m)) paced_loop = *paced;
      show_person_message(app, m);
      continue;
    }
    for (const ai::ContentItem& it : m.items) {
      if ((it.kind == ai::ItemKind::Text || it.kind == ai::ItemKind::Server) &&
          !platform::trim_unicode_space(it.text).empty())
        show_answer(app, it.text, under_goal, paced_loop);
      else if (it.kind == ai::ItemKind::ToolUse)
        show_call(app, it, result_of(history, i + 1, it.id));
    }
  }
  notes_until(SIZE_MAX);
  if (!notice.empty()) push_notice(app, core::translate(notice), StyleSlot::dim);
}

}  // namespace vx::tui
