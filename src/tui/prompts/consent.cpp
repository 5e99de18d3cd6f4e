// The permission prompt and the question dialog.
#include "tui/prompts/consent.h"

#include <fmt/format.h>

#include <algorithm>

#include "ai/reply/tool_args.h"
#include "core/lang/lang.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tui/commands/calls.h"
#include "tui/input/editor.h"
#include "tui/input/text_field.h"
#include "tui/prompts/approve_check.h"
#include "tui/prompts/exclusion_offer.h"
#include "tui/render/diff.h"
#include "tui/render/highlight.h"
#include "tui/render/preview.h"
#include "tui/render/script_highlight.h"
#include "tui/term/fold.h"

namespace vx::tui {

namespace {

using core::permit::PermissionAnswer;

// The box stands in the transcript's columns: the sidebar beside it takes the rest.
std::size_t prompt_width(const App& app) {
  const std::size_t columns = app.screen.content_width;
  return std::max<std::size_t>(columns > 2 ? columns - 2u : 1u, 1);
}

void add_choices(ConsentPrompt& p, const core::permit::PermissionAsk& ask) {
  const bool once = ask.once;
  p.choices.emplace_back(ConsentChoice::Once,
                         std::string(core::translate(once ? "run it once" : "allow")));
  if (!ask.rule.empty()) {
    std::string label(core::translate(once ? "always allow " : "allow "));
    platform::push_terminal_safe(ask.rule, label);
    label += core::translate(" for the project");
    p.choices.emplace_back(ConsentChoice::Always, std::move(label));
  }
  p.choices.emplace_back(
      ConsentChoice::Refuse,
      std::string(core::translate(once ? "keep it refused (Esc)" : "deny (Esc)")));
  if (ask.offer_auto) {
    p.choices.emplace_back(ConsentChoice::Auto,
                           std::string(core::translate("allow and switch to auto")));
  }
  if (ask.offer_yolo) {
    p.choices.emplace_back(ConsentChoice::Yolo,
                           std::string(core::translate("allow all · yolo (Ctrl+Y)")));
  }
}

std::string hint_row(const App& app, std::string_view indent, std::string_view text) {
  std::string row(indent);
  row += app.screen.theme.style(StyleSlot::dim);
  row += core::translate(text);
  row += app.screen.theme.reset;
  return row;
}

void diff_preview(App& app, ConsentPrompt& p, const std::string& old_text,
                  const std::string& new_text, std::optional<std::uint64_t> start) {
  const DiffRegion region = diff_changed_region(old_text, new_text);
  const std::size_t w = prompt_width(app);
  DiffStyle style{app.screen.theme};
  style.line_numbers = start.has_value();
  style.start_line = start.value_or(1);
  style.gutter = "    ";
  style.tail_hint = " · Ctrl+O";
  style.width = w;
  const std::uint64_t largest =
      style.start_line + std::max(region.old_lines.size(), region.new_lines.size());
  style.number_width = style.line_numbers ? decimal_width(largest) : 1;
  p.preview = render_diff(region, style);
  DiffStyle full_style = style;
  full_style.tail_hint = {};
  full_style.width = std::numeric_limits<std::size_t>::max() / 4;
  const auto unified = render_diff_unified(region, full_style, kNoDiffBudget);
  std::vector<std::string> full;
  for (const auto& r : unified) wrap_command_rows(r.text, std::max<std::size_t>(w, 6), full);
  const std::size_t changed = region.old_changed() + region.new_changed();
  if (changed > 10) {
    p.full = std::move(full);
    return;
  }
  if (full.size() > unified.size()) {
    p.preview.push_back(hint_row(app, "    ", "… a line is cut · Ctrl+O shows it whole"));
    p.full = std::move(full);
  }
}

// The tool, the call's one line and the reason; without the one line when the
// command it would repeat is shown in the rows under the title instead.
std::string consent_title(const core::permit::PermissionAsk& ask, bool with_summary = true) {
  std::string title;
  platform::push_terminal_safe(ask.tool, title);
  if (with_summary) {
    title += ' ';
    platform::push_terminal_safe(ask.summary, title);
  }
  if (!ask.why.empty()) {
    title += " — ";
    platform::push_terminal_safe(ask.why, title);
  }
  return title;
}

// The rows the prompt takes without any preview, and the rows its title shows: the
// title gives up rows first on a short screen, at most 6, at least 1.
struct ConsentMeasure {
  std::size_t fixed = 0;
  std::size_t title_rows = 0;  // the title's whole folded rows
  std::size_t title_shown = 0;
};

ConsentMeasure measure_consent(const App& app, const ConsentPrompt& p) {
  const std::size_t w = prompt_width(app);
  const std::size_t v = std::max<std::size_t>(w > 2 ? w - 2 : 1, 1);
  const std::size_t verdict = p.verdict.empty() ? 0 : 1;
  const std::size_t note = p.scratch.empty() ? 0 : folded_rows(p.scratch, v);
  const std::size_t taken = 8 + p.choices.size() + note + verdict;
  const std::size_t rows = app.screen.rows;
  const std::size_t available = rows > taken ? rows - taken : 1;
  ConsentMeasure m;
  m.title_rows = std::max<std::size_t>(folded_rows(p.title, v), 1);
  m.title_shown = std::min<std::size_t>({6, m.title_rows, available});
  m.fixed = m.title_shown + verdict + note + p.choices.size() + 1;
  return m;
}

// The fewest rows a cut command gets: its first row, the count of what is left out and
// its last row. A person is never asked to allow a command whose end is out of sight.
constexpr std::size_t kLeastCommandRows = 3;

// A command's rows, as many as the screen leaves it. When they do not all fit: the first
// rows, the count of what is left out ("… N more lines" for a command of several lines,
// "… N more rows" for one line folded at the width), then the last rows, so that what the
// command ends with is always in view; the whole command is behind Ctrl+O.
void command_preview(App& app, ConsentPrompt& p, std::string_view command) {
  const bool multi = command.find('\n') != std::string_view::npos;
  if (!multi) {
    // One line: the title carries it, unless the title is shown cut or its one-line
    // summary had to cut the command short.
    const ConsentMeasure m = measure_consent(app, p);
    const bool whole = p.request.ask.summary.find(command) != std::string::npos;
    if (whole && m.title_rows <= m.title_shown) return;
    // The rows below show the command from its first column to its last.
    p.title = consent_title(p.request.ask, false);
  }
  const ConsentMeasure m = measure_consent(app, p);
  const std::size_t screen_rows = app.screen.rows;
  const std::size_t room = screen_rows > m.fixed + 6 ? screen_rows - m.fixed - 6 : 0;
  const std::size_t budget =
      std::max<std::size_t>(std::min<std::size_t>({20, screen_rows / 2, room}), kLeastCommandRows);
  const std::size_t w = prompt_width(app);
  std::vector<std::string> rows;
  std::vector<std::size_t> line_ends;  // per command line: the index after its last row
  ScriptState script;
  std::size_t pos = 0;
  while (pos <= command.size()) {
    std::size_t nl = command.find('\n', pos);
    if (nl == std::string_view::npos) nl = command.size();
    std::string_view line = command.substr(pos, nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string styled = "  ";
    highlight_script_line(line, script, app.screen.theme, styled);
    wrap_command_rows(styled, std::max<std::size_t>(w, 6), rows);
    line_ends.push_back(rows.size());
    if (nl == command.size()) break;
    pos = nl + 1;
  }
  if (rows.size() <= budget) {
    p.preview = std::move(rows);
    return;
  }
  const std::size_t head = (budget - 1) / 2;
  const std::size_t tail = budget - 1 - head;
  const std::size_t tail_from = rows.size() - tail;
  std::string hint;
  if (multi) {
    // The lines not wholly shown: those with a row between the head and the tail.
    std::size_t begin = 0, hidden = 0;
    for (std::size_t end : line_ends) {
      if (end > head && begin < tail_from) ++hidden;
      begin = end;
    }
    hint = hidden == 1
               ? std::string(core::translate("… 1 more line · Ctrl+O"))
               : fmt::format(fmt::runtime(core::translate("… {} more lines · Ctrl+O")), hidden);
  } else {
    const std::size_t hidden = tail_from - head;
    hint = hidden == 1
               ? std::string(core::translate("… 1 more row · Ctrl+O"))
               : fmt::format(fmt::runtime(core::translate("… {} more rows · Ctrl+O")), hidden);
  }
  p.preview.assign(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(head));
  p.preview.push_back(hint_row(app, "  ", hint));
  p.preview.insert(p.preview.end(), rows.begin() + static_cast<std::ptrdiff_t>(tail_from),
                   rows.end());
  p.full = std::move(rows);
}

void open_consent(App& app, ConsentRequest request) {
  ConsentPrompt p;
  p.request = std::move(request);
  const auto& ask = p.request.ask;
  p.title = consent_title(ask);
  if (ask.gloss) {
    std::string safe;
    platform::push_terminal_safe(*ask.gloss, safe);
    p.verdict = safe;
  }
  platform::push_terminal_safe(ask.scratch, p.scratch);
  add_choices(p, ask);
  if (!app.turn.tools.empty() || app.turn.last_turn_event) {
    app.turn.working_summary.clear();
    tool_call_summary(ask.tool, ask.summary, app.turn.working_summary);
  }
  if (auto texts = edit_texts_from_args(ask.tool, ask.args)) {
    diff_preview(app, p, texts->first, texts->second, edit_start_line(ask.tool, {}));
  } else if (ask.tool == "bash" || ask.tool == "job_start") {
    if (auto args = ai::parse_tool_args(ask.args)) {
      if (const std::string* command = ai::arg_string(*args, "command")) {
        command_preview(app, p, *command);
      }
    }
  }
  app.prompts.consent = std::move(p);
}

std::optional<PermissionAnswer> answer_for(ConsentChoice c) {
  using K = PermissionAnswer::Kind;
  switch (c) {
    case ConsentChoice::Once:
      return PermissionAnswer{K::AllowOnce, {}};
    case ConsentChoice::Always:
      return PermissionAnswer{K::AllowAlways, {}};
    case ConsentChoice::Refuse:
      return PermissionAnswer{K::Refuse, {}};
    case ConsentChoice::Auto:
      return PermissionAnswer{K::AllowAuto, {}};
    case ConsentChoice::Yolo:
      return PermissionAnswer{K::AllowYolo, {}};
  }
  return std::nullopt;
}

PermissionAnswer prompts_consent_refuse(std::string reason = {}) {
  return {PermissionAnswer::Kind::Refuse, std::move(reason)};
}

}  // namespace

void consent_prompt(App& app, ConsentRequest request) {
  park_exclusion_offer(app);
  if (app.prompts.consent) {
    app.prompts.consent_waiting.push_back(std::move(request));
    return;
  }
  open_consent(app, std::move(request));
}

void answer_consent(App& app, PermissionAnswer answer) {
  if (app.prompts.consent) {
    auto reply = std::move(app.prompts.consent->request.reply);
    app.prompts.consent.reset();
    if (reply) {
      reply->send(std::move(answer));
      reply->close();
    }
  }
  open_next_queued_prompt(app);
}

void open_question(App& app, QuestionRequest request) {
  park_exclusion_offer(app);
  if (app.prompts.question) {
    app.prompts.question_waiting.push_back(std::move(request));
    return;
  }
  QuestionDialog d;
  d.answers.resize(request.questions.size());
  d.typed.resize(request.questions.size());
  d.rows.resize(request.questions.size() + 1);
  d.request = std::move(request);
  if (d.request.questions.empty()) {
    if (d.request.reply) {
      d.request.reply->send(core::AskOutcome{core::AskOutcomeKind::Answered, {}, {}});
      d.request.reply->close();
    }
    return;
  }
  close_pager_and_list_view(app);
  app.prompts.question = std::move(d);
}

void answer_question(App& app, core::AskOutcome outcome) {
  if (app.prompts.question) {
    if (outcome.kind == core::AskOutcomeKind::Answered) {
      if (auto check = approved_check(app.prompts.question->request.questions, outcome.answers))
        adopt_model_check(app, std::move(*check));
    }
    auto reply = std::move(app.prompts.question->request.reply);
    app.prompts.question.reset();
    if (reply) {
      reply->send(std::move(outcome));
      reply->close();
    }
  }
  open_next_queued_prompt(app);
}

void open_next_queued_prompt(App& app) {
  if (!app.prompts.consent && !app.prompts.consent_waiting.empty()) {
    ConsentRequest next = std::move(app.prompts.consent_waiting.front());
    app.prompts.consent_waiting.pop_front();
    open_consent(app, std::move(next));
  }
  if (!app.prompts.question && !app.prompts.question_waiting.empty()) {
    QuestionRequest next = std::move(app.prompts.question_waiting.front());
    app.prompts.question_waiting.pop_front();
    open_question(app, std::move(next));
  }
}

void drop_prompts(App& app, bool kept_too) {
  // Withdrawn unanswered: the asker sees its channel closed.
  auto withdraw = [&](auto& request) {
    if (!kept_too && request.keep) return false;
    if (request.reply) request.reply->close();
    return true;
  };
  std::erase_if(app.prompts.consent_waiting, withdraw);
  if (app.prompts.consent && withdraw(app.prompts.consent->request)) app.prompts.consent.reset();
  std::erase_if(app.prompts.question_waiting, withdraw);
  if (app.prompts.question && withdraw(app.prompts.question->request)) app.prompts.question.reset();
  // What stays opens now that its slot may be free.
  open_next_queued_prompt(app);
}

KeyOutcome consent_keys(App& app, KeyEvent key, platform::MonoTime now) {
  ConsentPrompt& p = *app.prompts.consent;
  const KeyKind kind = key.kind();
  const std::uint8_t mods = key.mods;
  if (kind == KeyKind::Esc) {
    answer_consent(app, prompts_consent_refuse());
    return OutDone{};
  }
  if (kind == KeyKind::Char && mods == kCtrl && key.ch() == 'y') {
    answer_consent(app, PermissionAnswer{PermissionAnswer::Kind::AllowYolo, {}});
    return OutDone{};
  }
  if (kind == KeyKind::Char && mods == kCtrl && key.ch() == 'o') {
    if (p.full.empty()) return std::nullopt;
    p.expanded = !p.expanded;
    p.scroll = 0;
    return OutDone{};
  }
  if ((kind == KeyKind::PageUp || kind == KeyKind::PageDown) && mods == 0 && p.expanded) {
    // The rows left for the full text, the same measure the preview was cut by.
    const std::size_t fixed = measure_consent(app, p).fixed;
    const std::size_t left = app.screen.rows > fixed + 7 ? app.screen.rows - fixed - 7 : 0;
    const std::size_t page = std::max<std::size_t>(left > 1 ? left - 1 : 1, 1);
    const std::size_t shown = left == 0 ? 1 : left;
    const std::size_t largest = p.full.size() > shown ? p.full.size() - shown : 0;
    p.scroll = std::min(p.scroll, largest);
    if (kind == KeyKind::PageUp) {
      p.scroll = p.scroll > page ? p.scroll - page : 0;
    } else {
      p.scroll = std::min(p.scroll + page, largest);
    }
    return OutDone{};
  }
  if ((kind == KeyKind::Up || kind == KeyKind::Down) && mods == 0 && !p.choices.empty()) {
    // The rows wrap, so the last row is one step away from the first; a
    // started refusal reason does not take the arrows from the rows.
    const std::size_t n = p.choices.size();
    p.selected = kind == KeyKind::Up ? (p.selected + n - 1) % n : (p.selected + 1) % n;
    return OutDone{};
  }
  if (kind == KeyKind::Char && mods == 0 && app.line.input.empty() && key.ch() >= '1' &&
      key.ch() <= '5') {
    const std::size_t n = key.ch() - '1';
    if (n < p.choices.size()) answer_consent(app, *answer_for(p.choices[n].first));
    return OutDone{};
  }
  if (kind == KeyKind::Enter && mods == 0) {
    const std::string_view typed = platform::trim_unicode_space(app.line.input);
    if (typed == "/permissions") {
      // The person wants to see or change the rules before answering: the
      // prompt stays open behind the command.
      set_input_text(app, {});
      app.line.pastes.clear();
      if (KeyOutcome out = run_slash_command(app, "/permissions", now)) return out;
      return OutDone{};
    }
    if (!typed.empty()) {
      std::string reason(typed);
      set_input_text(app, {});
      app.line.pastes.clear();
      answer_consent(app, prompts_consent_refuse(std::move(reason)));
      return OutDone{};
    }
    answer_consent(app, *answer_for(p.choices[p.selected].first));
    return OutDone{};
  }
  return std::nullopt;
}

namespace {

using QuestionOutcome = std::optional<core::AskOutcomeKind>;

std::size_t question_tabs(const QuestionDialog& d) {
  const std::size_t n = d.request.questions.size();
  return n >= 2 ? n + 1 : n;
}

// Each tab keeps the row it was left on, so that going back finds the
// person's place, a half-typed answer included.
void show_tab(QuestionDialog& d, std::size_t tab) {
  d.rows[d.current] = d.selected;
  d.current = tab;
  d.selected = d.rows[tab];
}

void step_tab(QuestionDialog& d, bool forwards) {
  const std::size_t t = question_tabs(d);
  show_tab(d, forwards ? (d.current + 1) % t : (d.current + t - 1) % t);
}

// The answers as the asker takes them: the typed words trimmed.
std::vector<core::QuestionAnswer> collect_question_answers(const QuestionDialog& d) {
  std::vector<core::QuestionAnswer> out = d.answers;
  for (std::size_t i = 0; i < out.size() && i < d.typed.size(); ++i)
    out[i].own_text = std::string(platform::trim_unicode_space_lenient(d.typed[i].text));
  return out;
}

// The next question, or with the last one answered the review tab ("Submit"
// highlighted) when there are two or more; one question answered is sent.
QuestionOutcome advance_question(QuestionDialog& d) {
  const std::size_t n = d.request.questions.size();
  if (n < 2) return core::AskOutcomeKind::Answered;
  show_tab(d, d.current + 1);
  if (d.current == n) d.selected = n;
  return std::nullopt;
}

// A single choice replaces the typed words; a multi choice ticks beside them.
QuestionOutcome pick_option(QuestionDialog& d, std::size_t option) {
  const core::Question& q = d.request.questions[d.current];
  const auto bit = static_cast<std::uint8_t>(1u << option);
  if (q.multi_select) {
    d.answers[d.current].marked ^= bit;
    return std::nullopt;
  }
  d.answers[d.current].marked = bit;
  d.typed[d.current].text.clear();
  d.typed[d.current].cursor = 0;
  return advance_question(d);
}

void to_typed_row(QuestionDialog& d) {
  d.selected = d.request.questions[d.current].options.size();
  TextField& f = d.typed[d.current];
  f.cursor = f.text.size();
}

bool plain(KeyEvent key, KeyKind kind) {
  return key.kind() == kind && key.mods == 0;
}

// The review tab of two or more questions: its rows are the questions and
// "Submit"; Enter on "Submit" sends the answers.
QuestionOutcome review_key(QuestionDialog& d, KeyEvent key) {
  const std::size_t n = d.request.questions.size();
  const KeyKind kind = key.kind();
  if (kind == KeyKind::Esc) return core::AskOutcomeKind::Closed;
  if (key.mods != 0) return std::nullopt;
  if (kind == KeyKind::Char && key.ch() >= '1' && key.ch() <= '4' &&
      static_cast<std::size_t>(key.ch() - '1') < n) {
    show_tab(d, key.ch() - '1');
  } else if (kind == KeyKind::Up) {
    d.selected = d.selected == 0 ? n : d.selected - 1;
  } else if (kind == KeyKind::Down) {
    d.selected = d.selected >= n ? 0 : d.selected + 1;
  } else if (kind == KeyKind::Left || kind == KeyKind::Right) {
    step_tab(d, kind == KeyKind::Right);
  } else if (kind == KeyKind::Enter && d.selected < n) {
    show_tab(d, d.selected);
  } else if (kind == KeyKind::Enter) {
    return core::AskOutcomeKind::Answered;
  }
  return std::nullopt;
}

// The typed-answer row: Esc clears the words before it cancels, and the
// arrows leave the row or the question only while there are no words.
QuestionOutcome typed_row_key(QuestionDialog& d, KeyEvent key) {
  const core::Question& q = d.request.questions[d.current];
  TextField& f = d.typed[d.current];
  const bool empty = f.text.empty();
  if (key.kind() == KeyKind::Esc) {
    if (empty) return core::AskOutcomeKind::Closed;
    f.text.clear();
    f.cursor = 0;
  } else if (plain(key, KeyKind::Enter)) {
    if (platform::trim_unicode_space_lenient(f.text).empty()) return std::nullopt;
    if (!q.multi_select) d.answers[d.current].marked = 0;
    return advance_question(d);
  } else if (plain(key, KeyKind::Up)) {
    d.selected = q.options.size() - 1;
  } else if (plain(key, KeyKind::Down)) {
    d.selected = 0;
  } else if (empty && (plain(key, KeyKind::Left) || plain(key, KeyKind::Right))) {
    step_tab(d, key.kind() == KeyKind::Right);
  } else {
    (void)text_field_key(f, key);
  }
  return std::nullopt;
}

bool printable_key(KeyEvent key) {
  if (key.kind() != KeyKind::Char || (key.mods & ~kShift) != 0) return false;
  const char32_t c = key.ch();
  return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F);
}

QuestionOutcome option_row_key(QuestionDialog& d, KeyEvent key) {
  const core::Question& q = d.request.questions[d.current];
  const std::size_t options = q.options.size();
  const std::size_t rows = options + 1;  // the model's questions all take typed words
  const KeyKind kind = key.kind();
  if (kind == KeyKind::Char && key.mods == 0 && key.ch() >= '1' && key.ch() <= '5') {
    const std::size_t r = key.ch() - '1';
    if (r >= rows) return std::nullopt;
    d.selected = r;
    if (r == options) {
      to_typed_row(d);
      return std::nullopt;
    }
    return pick_option(d, r);
  }
  if (kind == KeyKind::Char && key.mods == 0 && key.ch() == ' ' && q.multi_select) {
    d.answers[d.current].marked ^= static_cast<std::uint8_t>(1u << d.selected);
    return std::nullopt;
  }
  if (plain(key, KeyKind::Enter)) {
    if (!q.multi_select) return pick_option(d, d.selected);
    if (d.answers[d.current].marked == 0)
      d.answers[d.current].marked = static_cast<std::uint8_t>(1u << d.selected);
    return advance_question(d);
  }
  if (kind == KeyKind::Esc) return core::AskOutcomeKind::Closed;
  if (plain(key, KeyKind::Up)) {
    d.selected = d.selected == 0 ? rows - 1 : d.selected - 1;
    if (d.selected == options) to_typed_row(d);
  } else if (plain(key, KeyKind::Down)) {
    d.selected = d.selected + 1 >= rows ? 0 : d.selected + 1;
    if (d.selected == options) to_typed_row(d);
  } else if (plain(key, KeyKind::Left) || plain(key, KeyKind::Right)) {
    step_tab(d, kind == KeyKind::Right);
  } else if (printable_key(key)) {
    to_typed_row(d);
    (void)form_field_insert_char(d.typed[d.current], key.ch());
  }
  return std::nullopt;
}

bool mouse_kind(KeyKind kind) {
  return kind == KeyKind::Wheel || kind == KeyKind::WheelBack || kind == KeyKind::WheelForward ||
         kind == KeyKind::Press || kind == KeyKind::Drag || kind == KeyKind::Release ||
         kind == KeyKind::Click || kind == KeyKind::SidebarClick;
}

void finish_question(App& app, QuestionOutcome outcome) {
  if (!outcome) return;
  answer_question(app,
                  core::AskOutcome{*outcome, collect_question_answers(*app.prompts.question), {}});
}

}  // namespace

KeyOutcome question_keys(App& app, KeyEvent key) {
  QuestionDialog& d = *app.prompts.question;
  if (mouse_kind(key.kind())) return std::nullopt;
  d.targets.clear();  // the next frame records them again
  // Every key stays in the dialog: none may reach the input line or the
  // main screen's keys (Shift+Tab would switch the permission mode).
  const std::size_t n = d.request.questions.size();
  if (key.kind() == KeyKind::Tab && (key.mods == 0 || key.mods == kShift)) {
    step_tab(d, key.mods == 0);
  } else if (d.current >= n) {
    finish_question(app, review_key(d, key));
  } else if (d.selected >= d.request.questions[d.current].options.size()) {
    finish_question(app, typed_row_key(d, key));
  } else {
    finish_question(app, option_row_key(d, key));
  }
  return OutDone{};
}

bool paste_into_question(App& app, std::string_view text) {
  if (!app.prompts.question) return false;
  QuestionDialog& d = *app.prompts.question;
  // The review tab has no answer to type into: the paste goes nowhere.
  if (d.current >= d.request.questions.size()) return true;
  d.targets.clear();
  if (d.selected < d.request.questions[d.current].options.size()) to_typed_row(d);
  paste_into_field(d.typed[d.current], text);
  return true;
}

CommandOutcome question_click(App& app, std::size_t line, std::size_t column) {
  QuestionDialog& d = *app.prompts.question;
  const ClickTarget* hit = nullptr;
  for (const ClickTarget& t : d.targets) {
    if (t.line == line && column >= t.first && column < t.end) {
      hit = &t;
      break;
    }
  }
  if (!hit) return OutUnchanged{};
  const std::size_t n = d.request.questions.size();
  const ClickTarget target = *hit;
  if (target.tab) {
    if (target.index >= question_tabs(d) || target.index == d.current) return OutUnchanged{};
    show_tab(d, target.index);
    d.targets.clear();
    return OutDone{};
  }
  if (d.current >= n) {
    // The review tab: the first click highlights, the second acts as Enter.
    if (target.index > n) return OutUnchanged{};
    if (d.selected != target.index) {
      d.selected = target.index;
      return OutDone{};
    }
    const std::size_t shown = d.current;
    finish_question(app, review_key(d, make_key(KeyKind::Enter)));
    if (app.prompts.question && app.prompts.question->current != shown)
      app.prompts.question->targets.clear();
    return OutDone{};
  }
  const core::Question& q = d.request.questions[d.current];
  if (target.index > q.options.size()) return OutUnchanged{};
  if (d.selected != target.index) {
    d.selected = target.index;
    if (target.index == q.options.size()) to_typed_row(d);
    return OutDone{};
  }
  // A second click on the highlighted row acts on it; on the typed-answer
  // row there is nothing more to do than write.
  if (target.index == q.options.size()) return OutUnchanged{};
  finish_question(app, pick_option(d, target.index));
  if (app.prompts.question) app.prompts.question->targets.clear();
  return OutDone{};
}

}  // namespace vx::tui
