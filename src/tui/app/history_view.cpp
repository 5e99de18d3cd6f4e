// Showing a session's earlier exchange.
#include "tui/app/history_view.h"

#include "core/lang.h"
#include "platform/text.h"
#include "platform/unicode_space.h"
#include "tools/labels.h"
#include "tui/app/rows.h"
#include "tui/app/screen.h"
#include "tui/app/submit.h"
#include "tui/app/todo_view.h"
#include "tui/preview.h"

namespace vx::tui {
namespace {

void show_answer(App& app, std::string_view text) {
  if (app.separate_next && !last_row_blank(app)) app.pending_rows.emplace_back();
  answer_push(app, text);
  answer_finish(app);
  for (std::string& line : take_answer_lines(app)) app.pending_rows.push_back(std::move(line));
  log_whole(app, kLogAnswer, text);
  app.answer_last = true;
  app.separate_next = false;
}

void show_call(App& app, const ai::ContentItem& call) {
  std::string summary;
  tool_call_summary(call.name, tools::tool_call_label(call.name, call.arguments), summary);
  std::string row = app.theme.style(StyleSlot::added);
  row += "● ";
  row += app.theme.reset;
  row += summary;
  app.pending_rows.push_back(std::move(row));
  log_whole(app, kLogToolCall, summary);
  app.answer_last = false;
  app.separate_next = true;
}

}  // namespace

void leave_session_view(App& app) {
  app.last_request.reset();
  app.first_request.clear();
  app.session_title.clear();
  app.retry.reset();
  app.retry_count = 0;
  app.state_line.reset();
  app.state_since.reset();
  app.failed_last = false;
  app.usage_limit = false;
  app.step_limit = false;
  app.turn_tokens_in = app.turn_tokens_out = 0;
  app.last_request_in = app.last_request_out = 0;
  app.session_in = app.session_out = app.session_cache_read = 0;
  app.answer_last = false;
  app.separate_next = false;
  if (app.todo_list) lay_out_todo_locked(app.todo, *app.todo_list);
}

void show_history(App& app, std::span<const ai::Message> history, std::string_view notice) {
  for (const ai::Message& m : history) {
    if (m.role == ai::Role::User) {
      std::string text;
      for (const ai::ContentItem& it : m.items)
        if (it.kind == ai::ItemKind::Text) {
          if (!text.empty()) text += '\n';
          text += it.text;
        }
      if (platform::trim_unicode_space(text).empty()) continue;
      push_separator(app);
      write_message_block(app, text);
      push_separator(app);
      log_whole(app, kLogUserMessage, text);
      if (app.first_request.empty()) app.first_request = text;
      continue;
    }
    for (const ai::ContentItem& it : m.items) {
      if (it.kind == ai::ItemKind::Text && !platform::trim_unicode_space(it.text).empty())
        show_answer(app, it.text);
      else if (it.kind == ai::ItemKind::ToolUse)
        show_call(app, it);
    }
  }
  if (!notice.empty()) push_notice(app, core::translate(notice), StyleSlot::dim);
}

}  // namespace vx::tui
