// The question dialog record and the start-up question.
#include "tui/prompts/inquiry.h"

#include "core/lang/lang.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/app/state.h"
#include "tui/input/text_field.h"
#include "tui/prompts/question_window.h"
#include "tui/term/fold.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

constexpr std::string_view kStartupId = "startup-occupancy";

std::string without_stars(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '*') {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string prompts_inquiry_safe(std::string_view text) {
  std::string out;
  platform::push_terminal_safe(without_stars(text), out);
  return out;
}

bool prompts_inquiry_is_ctrl(KeyEvent k, char32_t c) {
  return k.kind() == KeyKind::Char && k.mods == kCtrl && k.ch() == c;
}

bool prompts_inquiry_plain(KeyEvent k, KeyKind kind) {
  return k.kind() == kind && k.mods == 0;
}

// A printable character typed without modifiers, or with Shift.
bool prompts_inquiry_printable(KeyEvent k) {
  if (k.kind() != KeyKind::Char || (k.mods & ~kShift) != 0) return false;
  const char32_t c = k.ch();
  return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0);
}

QuestionStep step(QuestionStepKind kind) {
  return {kind, {}};
}

}  // namespace

QuestionState build_question_state(std::string_view header, std::string_view text,
                                   const std::vector<core::QuestionOption>& options, bool multi,
                                   bool required) {
  QuestionState q;
  push_fitted(prompts_inquiry_safe(header), 12, q.header);
  // Each line made safe on its own, so that the line breaks stay.
  q.text = platform::terminal_safe_lines(without_stars(text));
  for (const auto& o : options)
    q.options.emplace_back(prompts_inquiry_safe(o.label),
                           platform::terminal_safe_lines(without_stars(o.description)));
  q.answer.reserve(256);
  q.multi = multi;
  q.required = required;
  return q;
}

InquiryDialog build_question_dialog(std::string id, const std::vector<AskedQuestion>& questions,
                                    std::shared_ptr<QuestionReplies> reply) {
  InquiryDialog d;
  d.reply = std::move(reply);
  for (const auto& a : questions)
    d.questions.push_back(build_question_state(a.question.header, a.question.question,
                                               a.question.options, a.question.multi_select,
                                               a.required));
  if (id == kStartupId) {
    for (auto& q : d.questions) {
      q.free_label = "Name the worktree";
      q.placeholder = "type a worktree name";
    }
  }
  d.id = std::move(id);
  return d;
}

QuestionAnswers collect_answers(const std::vector<QuestionState>& questions) {
  QuestionAnswers out;
  for (const auto& q : questions)
    out.emplace_back(std::string(platform::trim_unicode_space_lenient(q.answer)), q.chosen);
  return out;
}

bool inquiry_edit_key(QuestionState& q, KeyEvent key) {
  std::string& a = q.answer;
  if (prompts_inquiry_printable(key)) {
    std::string ch;
    platform::append_utf8(ch, key.ch());
    a.insert(q.cursor, ch);
    q.cursor += ch.size();
    return true;
  }
  if (prompts_inquiry_plain(key, KeyKind::Backspace)) {
    const std::size_t from = char_start_before(a, q.cursor);
    a.erase(from, q.cursor - from);
    q.cursor = from;
    return true;
  }
  if (prompts_inquiry_plain(key, KeyKind::Delete)) {
    a.erase(q.cursor, char_end_after(a, q.cursor) - q.cursor);
    return true;
  }
  if (prompts_inquiry_plain(key, KeyKind::Left)) {
    q.cursor = char_start_before(a, q.cursor);
    return true;
  }
  if (prompts_inquiry_plain(key, KeyKind::Right)) {
    q.cursor = char_end_after(a, q.cursor);
    return true;
  }
  if (prompts_inquiry_plain(key, KeyKind::Home) || prompts_inquiry_is_ctrl(key, 'a')) {
    q.cursor = 0;
    return true;
  }
  if (prompts_inquiry_plain(key, KeyKind::End) || prompts_inquiry_is_ctrl(key, 'e')) {
    q.cursor = a.size();
    return true;
  }
  if (prompts_inquiry_is_ctrl(key, 'u')) {
    a.erase(0, q.cursor);
    q.cursor = 0;
    return true;
  }
  return false;
}

QuestionStep startup_question_key(InquiryDialog& d, KeyEvent key) {
  if (prompts_inquiry_is_ctrl(key, 'c')) return step(QuestionStepKind::Close);
  if (d.questions.empty()) return step(QuestionStepKind::Close);
  QuestionState& q = d.questions[d.current];
  const std::size_t n = q.options.size();
  auto submit = [&] {
    return QuestionStep{QuestionStepKind::Submit, collect_answers(d.questions)};
  };
  if (q.on_typed_row()) {
    if (key.kind() == KeyKind::Esc) {
      if (q.answer.empty()) return step(QuestionStepKind::Close);
      q.answer.clear();
      q.cursor = 0;
      return step(QuestionStepKind::Stay);
    }
    if (prompts_inquiry_plain(key, KeyKind::Enter)) {
      if (platform::trim_unicode_space_lenient(q.answer).empty())
        return step(QuestionStepKind::Stay);
      q.chosen = 0;
      return submit();
    }
    if (prompts_inquiry_plain(key, KeyKind::Up)) {
      if (n > 0) q.row = n - 1;
      return step(QuestionStepKind::Stay);
    }
    (void)inquiry_edit_key(q, key);
    return step(QuestionStepKind::Stay);
  }
  if (key.kind() == KeyKind::Esc) return step(QuestionStepKind::Close);
  if (key.kind() == KeyKind::Char && key.mods == 0 && key.ch() >= '1' && key.ch() <= '5') {
    const std::size_t r = key.ch() - '1';
    if (r < n) {
      // Words typed on the name row stay in the answer: a chosen option goes with them, and
      // the start-up puts them in the input line rather than lose them.
      q.chosen = static_cast<std::uint8_t>(1u << r);
      q.row = r;
      return submit();
    }
    if (r == n && !q.required) {
      q.row = n;
      q.cursor = q.answer.size();
    }
    return step(QuestionStepKind::Stay);
  }
  if (prompts_inquiry_printable(key) && !(key.ch() >= '0' && key.ch() <= '9') && !q.required) {
    q.row = n;
    q.cursor = q.answer.size();
    (void)inquiry_edit_key(q, key);
    return step(QuestionStepKind::Stay);
  }
  if (prompts_inquiry_plain(key, KeyKind::Enter)) {
    q.chosen = static_cast<std::uint8_t>(1u << q.row);
    return submit();
  }
  if (prompts_inquiry_plain(key, KeyKind::Up)) {
    if (q.row > 0) --q.row;
    return step(QuestionStepKind::Stay);
  }
  if (prompts_inquiry_plain(key, KeyKind::Down)) {
    if (q.row + 1 < q.rows()) ++q.row;
    if (q.on_typed_row()) q.cursor = q.answer.size();
    return step(QuestionStepKind::Stay);
  }
  return step(QuestionStepKind::Stay);
}

void apply_question_step(App& app, QuestionStep s) {
  std::uint8_t code = 0;
  switch (s.kind) {
    case QuestionStepKind::Stay:
      return;
    case QuestionStepKind::Submit:
      code = 0;
      break;
    case QuestionStepKind::Cancel:
      code = 1;
      break;
    case QuestionStepKind::Close:
    case QuestionStepKind::Interrupt:
      code = 2;
      s.answers.clear();
      break;
  }
  if (!app.prompts.inquiry) return;
  auto reply = std::move(app.prompts.inquiry->reply);
  app.prompts.inquiry.reset();
  if (reply) {
    (void)reply->send(QuestionReply{code, std::move(s.answers)});
    reply->close();
  }
}

std::shared_ptr<QuestionReplies> open_startup_question(App& app, std::string_view text,
                                                       bool worktree_possible) {
  AskedQuestion q;
  q.question.header = "Working copy";
  q.question.question = std::string(text);
  if (worktree_possible) {
    q.question.options = {
        {"Create a fresh worktree (Recommended)",
         "Move this session there; do not reuse another session's checkout."},
        {"Stay in this working copy",
         "Explicitly allow concurrent sessions to edit the same files."},
        {"Resume a session", "Stay here and choose an earlier session of this project."},
        {"Exit", "Start no task and change no files."}};
  } else {
    q.question.options = {{"Retry the check", "Keep tasks paused until occupancy can be verified."},
                          {"Exit", "Do not assume this checkout is free."}};
    q.required = true;
  }
  auto reply = std::make_shared<QuestionReplies>();
  InquiryDialog d = build_question_dialog(std::string(kStartupId), {q}, reply);
  d.kind = DialogKind::Startup;
  // Whatever was there is discarded: its asker sees its channel closed.
  if (app.prompts.inquiry && app.prompts.inquiry->reply) app.prompts.inquiry->reply->close();
  app.prompts.inquiry = std::move(d);
  return reply;
}

std::optional<std::string> startup_typed_name(const QuestionReply& reply) {
  if (reply.code != 0 || reply.answers.size() != 1) return std::nullopt;
  const std::string_view name = platform::trim_unicode_space_lenient(reply.answers[0].first);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

void show_local_head_note(App& app, bool origin_fetched, bool from_head, platform::MonoTime now) {
  if (!from_head || origin_fetched) return;
  show_flash(
      app,
      core::interface_is_russian()
          ? "от локального HEAD: origin не удалось получить или у него нет ветки по умолчанию"
          : "based on local HEAD: origin could not be fetched or has no default branch",
      now);
}

QuestionStateView question_view(const QuestionState& q) {
  QuestionStateView s;
  s.header = q.header;
  s.text = q.text;
  for (const auto& o : q.options) s.options.emplace_back(o.first, o.second);
  s.answer = q.answer;
  s.cursor = q.cursor;
  s.free_label = q.free_label;
  s.placeholder = q.placeholder;
  s.highlighted = q.row;
  s.multi = q.multi;
  s.required = q.required;
  s.chosen = q.chosen;
  return s;
}

void inquiry_rows(const App& app, std::vector<std::string>& rows) {
  const InquiryDialog& d = *app.prompts.inquiry;
  if (d.questions.empty()) return;
  QuestionWindowView view;
  view.kind = d.kind == DialogKind::Startup          ? QuestionKind::Startup
              : d.kind == DialogKind::ExclusionOffer ? QuestionKind::ExclusionOffer
                                                     : QuestionKind::Questions;
  for (const QuestionState& q : d.questions) view.questions.push_back(question_view(q));
  view.current = std::min(d.current, view.questions.size());
  FrameRows f;
  const std::size_t room = app.screen.rows > 6 ? app.screen.rows - 6 : 1;
  (void)render_question_window(view, app.screen.theme, app.screen.content_width, room, f);
  for (std::size_t i = 0; i < f.index; ++i) rows.push_back(std::move(f.rows[i]));
}

}  // namespace vx::tui
