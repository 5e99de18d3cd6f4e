// The side question's window.
#include "tui/side/window.h"

#include <algorithm>

#include "core/lang/lang.h"
#include "core/session/signature.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/app/event.h"
#include "tui/app/state.h"
#include "tui/input/editor.h"
#include "tui/input/menu.h"
#include "tui/term/fold.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

constexpr std::string_view kNoWay = "there is no way to reach the model for a side question here";
// The answer's rows shown at once; ↑/↓ scroll the rest.
constexpr std::size_t kSideRows = 12;

constexpr std::string_view kStillComing = "the answer is still coming: wait for it, or Esc";
constexpr std::string_view kNothingToKeep = "nothing to keep yet: no whole answer";

bool finished(const SideEntry& e) {
  return e.state > 2;
}

bool still_coming(const SideWindow& side) {
  return !side.entries.empty() && !finished(side.entries.back());
}

void open_side_window(SideWindow& side) {
  if (side.open) return;
  side.open = true;
  side.field = {};
  side.status.clear();
  side.scroll = 0;
  side.follow = true;
}

// The newest finished entry whose answer holds more than white space.
const SideEntry* newest_whole_answer(const SideWindow& side) {
  const SideEntry* kept = nullptr;
  for (const SideEntry& e : side.entries)
    if (finished(e) && !platform::trim_unicode_space_lenient(e.answer).empty()) kept = &e;
  return kept;
}

// Every finished question with its answer's lines indented under it.
std::string side_note(const SideWindow& side) {
  std::string note;
  for (const SideEntry& e : side.entries) {
    if (!finished(e)) continue;
    if (!note.empty()) note += '\n';
    note += "btw › ";
    note += e.question;
    std::size_t pos = 0;
    while (pos <= e.answer.size()) {
      std::size_t nl = e.answer.find('\n', pos);
      if (nl == std::string::npos) nl = e.answer.size();
      std::string_view line = std::string_view(e.answer).substr(pos, nl - pos);
      if (line.ends_with('\r')) line.remove_suffix(1);
      note += "\n  ";
      note += line;
      pos = nl + 1;
    }
  }
  return note;
}

// Moves the window's text by `rows` (up when negative); reaching the last
// row turns following on, any move up turns it off.
void scroll_side_window(SideWindow& side, std::ptrdiff_t rows) {
  const std::size_t end =
      side.content_rows > side.view_rows ? side.content_rows - side.view_rows : 0;
  if (rows < 0) {
    side.follow = false;
    const auto up = static_cast<std::size_t>(-rows);
    side.scroll = side.scroll > up ? side.scroll - up : 0;
    return;
  }
  side.scroll = std::min(side.scroll + static_cast<std::size_t>(rows), end);
  if (side.scroll >= end) side.follow = true;
}

// "/btw" alone or followed by white space: the rest, trimmed; none otherwise.
std::optional<std::string_view> btw_question(std::string_view line) {
  line = platform::trim_unicode_space(line);
  if (!line.starts_with("/btw")) return std::nullopt;
  std::string_view rest = line.substr(4);
  if (rest.empty()) return rest;
  const std::string_view trimmed = platform::trim_unicode_space(rest);
  if (trimmed.size() == rest.size()) return std::nullopt;  // "/btwx"
  return trimmed;
}

// A token count as the footer shows it: under 1,000 whole, else thousands or
// millions with one decimal below 100 of them.
void push_count(std::uint64_t n, std::string& out) {
  if (n < 1000) return push_decimal(n, out);
  const bool millions = n >= 1'000'000;
  const std::uint64_t unit = millions ? 1'000'000 : 1000;
  const std::uint64_t tenths = n * 10 / unit;
  if (tenths < 1000) {
    push_decimal(tenths / 10, out);
    out += '.';
    push_decimal(tenths % 10, out);
  } else {
    push_decimal(n / unit, out);
  }
  out += millions ? 'M' : 'k';
}

// What the answer cost: the session's model and account priced by its list
// price (cached input at a tenth) plus any money the reply reported;
// another model counts only the reported money. The money joins the
// session's total. None when nothing tells a price.
std::optional<std::uint64_t> side_answer_cost(SessionSpend& spend, const SideAnswer& a) {
  const std::size_t at = a.backend_key.rfind('@');
  const std::string_view model = std::string_view(a.backend_key).substr(0, at);
  const std::string_view account =
      at == std::string::npos ? std::string_view() : std::string_view(a.backend_key).substr(at + 1);
  std::optional<std::uint64_t> cost = a.usage.cost;
  if (model == spend.current.model && (account.empty() || account == spend.current.account) &&
      spend.current.price) {
    const ModelPrice& p = *spend.current.price;
    const std::uint64_t cached = std::min(a.usage.input, a.usage.cache_read);
    std::uint64_t priced =
        ai::sat_add(p.input * (a.usage.input - cached), p.output * a.usage.output);
    priced = ai::sat_add(priced, p.input * cached / 10);
    cost = ai::sat_add(priced, a.usage.cost.value_or(0));
  }
  if (!cost) return std::nullopt;
  spend.total = ai::sat_add(spend.total, *cost);
  spend.priced = true;
  return cost;
}

std::string footer_of(const SideAnswer& a, std::optional<std::uint64_t> cost) {
  std::string out = "input ";
  push_count(a.usage.input, out);
  const std::uint64_t cached = std::min(a.usage.input, a.usage.cache_read);
  if (a.usage.input > 0 && cached > 0) {
    out += ", ";
    push_decimal(cached * 100 / a.usage.input, out);
    out += "% cached";
  }
  out += " · answer ";
  push_count(a.usage.output, out);
  if (cost) {
    std::string money;
    core::session::format_money_approx(money, *cost == 0 ? 1 : *cost, false);
    // "~" says an estimate; "<$0.01" says it already.
    out += " · ";
    out += money.starts_with("~<") ? std::string_view(money).substr(1) : std::string_view(money);
  }
  out += " · ";
  push_decimal(a.elapsed_ms / 1000, out);
  out += '.';
  push_decimal(a.elapsed_ms % 1000 / 100, out);
  out += " s";
  switch (a.end) {
    case SideEnd::Normal:
      break;
    case SideEnd::Length:
      out += " · cut at its length";
      break;
    case SideEnd::Tool:
      out += " · it wanted to run ";
      platform::push_terminal_safe(a.tool, out);
      out += ": a side question only reads";
      break;
    case SideEnd::Cancelled:
      out += " · stopped";
      break;
  }
  return out;
}

// The waiting status speaks of the answer that has just ended.
void answer_ended(SideWindow& side) {
  side.cancel.reset();
  if (side.status == kStillComing) side.status.clear();
}

void fail_entry(SideWindow& side, std::uint32_t number, std::string_view why) {
  if (side.entries.empty() || side.counter != number) return;
  SideEntry& e = side.entries.back();
  e.state = 4;
  e.footer = "no answer: ";
  platform::push_terminal_safe(why, e.footer);
  answer_ended(side);
}

}  // namespace

bool submit_side_question(SideWindow& side, std::string_view line, bool turn_running) {
  const std::optional<std::string_view> question = btw_question(line);
  if (!question) return false;
  open_side_window(side);
  if (auto request = start_side_question(side, *question, turn_running))
    send_side_question(side, std::move(*request));
  return true;
}

std::optional<SideQuestionRequest> start_side_question(SideWindow& side, std::string_view question,
                                                       bool turn_running) {
  question = platform::trim_unicode_space(question);
  if (question.empty()) return std::nullopt;
  if (still_coming(side)) return std::nullopt;
  open_side_window(side);
  SideQuestionRequest r;
  for (const SideEntry& e : side.entries)
    if (e.state == 3) r.history.emplace_back(e.question, e.answer);
  ++side.counter;
  side.cancel = platform::CancelFlag();
  side.entries.push_back({std::string(question), {}, {}, 0});
  side.follow = true;
  r.question = std::string(question);
  r.cancel = *side.cancel;
  r.number = side.counter;
  r.turn_running = turn_running;
  return r;
}

void send_side_question(SideWindow& side, SideQuestionRequest request) {
  const std::uint32_t number = request.number;
  if (!side.sender && side.factory) {
    side.sender = side.factory();
    side.factory = nullptr;
  }
  if (!side.sender || !side.sender->send(std::move(request))) {
    side.sender.reset();
    fail_entry(side, number, kNoWay);
  }
}

void apply_side_answer(SideWindow& side, SessionSpend& spend, const SideAnswer& a) {
  if (side.entries.empty() || a.number != side.counter) return;
  SideEntry& e = side.entries.back();
  switch (a.kind) {
    case SideAnswerKind::Activity:
      if (e.state == 0) e.state = 1;
      break;
    case SideAnswerKind::Text:
      e.state = 2;
      e.answer += a.text;
      break;
    case SideAnswerKind::Failed:
      fail_entry(side, a.number, a.text);
      break;
    case SideAnswerKind::Done:
    case SideAnswerKind::DoneCosted:
      e.state = 3;
      e.footer = footer_of(a, side_answer_cost(spend, a));
      answer_ended(side);
      break;
  }
}

void close_side_question(SideWindow& side) {
  if (side.cancel) side.cancel->set();
  side.cancel.reset();
  // The thread goes with the window: a later /btw starts afresh, and the
  // cut answer's late events, numbered before `counter` moves on, find no
  // entry to land in.
  side.entries.clear();
  side.open = false;
  side.field = {};
  side.status.clear();
  side.scroll = 0;
  side.follow = true;
}

std::optional<SideCursor> push_side_window(SideWindow& side, const ScreenState& screen,
                                           std::vector<std::string>& rows) {
  if (!side.open) return std::nullopt;
  const Theme& theme = screen.theme;
  const std::size_t width = std::max<std::size_t>(screen.content_width, 12);
  FrameRows f;
  frame_top_border(theme, f, width, "side question", "Esc closes");
  const std::size_t inner = width - 4;
  // Every question of the window with its answer and footer, oldest first.
  struct TextRow {
    std::string text;
    StyleSlot slot;
  };
  std::vector<TextRow> text;
  for (const SideEntry& e : side.entries) {
    std::string q = "› ";
    platform::push_terminal_safe(e.question, q);
    text.push_back({std::move(q), StyleSlot::prompt});
    // The answer split at its line feeds, each line made terminal-safe (which
    // would show a line feed as "^J") and folded to the window; carriage
    // returns dropped.
    std::string answer;
    for (char c : e.answer)
      if (c != '\r') answer += c;
    if (answer.empty()) answer = e.state < 3 ? "…" : "";
    std::size_t pos = 0;
    while (pos <= answer.size() && !answer.empty()) {
      std::size_t nl = answer.find('\n', pos);
      if (nl == std::string::npos) nl = answer.size();
      std::string line;
      platform::push_terminal_safe(std::string_view(answer).substr(pos, nl - pos), line);
      fold_line(line, inner, [&](std::size_t a, std::size_t b, std::size_t) {
        text.push_back({line.substr(a, b - a), StyleSlot::text});
      });
      pos = nl + 1;
    }
    if (!e.footer.empty())
      text.push_back({e.footer, e.state == 4 ? StyleSlot::error : StyleSlot::dim});
  }
  if (text.empty())
    text.push_back(
        {std::string(core::translate("type a question and press Enter")), StyleSlot::dim});
  side.content_rows = text.size();
  side.view_rows = std::min(text.size(), kSideRows);
  const std::size_t end = side.content_rows - side.view_rows;
  side.scroll = side.follow ? end : std::min(side.scroll, end);
  for (std::size_t i = side.scroll; i < side.scroll + side.view_rows; ++i)
    frame_text_row(text[i].text, text[i].slot, theme, width, f);
  // The question being typed; characters drop off the left until the cursor
  // stands within the row.
  frame_bottom_border(theme, width, "├", "┤", f);
  constexpr std::string_view kLead = "btw › ";
  const std::size_t lead = styled_width(kLead);
  const std::size_t room = inner > lead + 1 ? inner - lead - 1 : 1;
  const std::string& typed = side.field.text;
  const std::size_t cursor = std::min(side.field.cursor, typed.size());
  std::size_t from = 0;
  while (from < cursor && styled_width(std::string_view(typed).substr(from, cursor - from)) > room)
    from = char_end_after(typed, from);
  std::string field(kLead);
  platform::push_terminal_safe(std::string_view(typed).substr(from), field);
  const SideCursor at{f.index,
                      2 + lead + styled_width(std::string_view(typed).substr(from, cursor - from))};
  frame_text_row(field, StyleSlot::prompt, theme, width, f);
  if (!side.status.empty()) {
    frame_text_row(core::translate(side.status), StyleSlot::warn, theme, width, f);
  } else {
    frame_text_row(
        core::translate("Enter asks · Tab takes the answer · Ctrl+K keeps it as a note · "
                        "PgUp/PgDn scroll"),
        StyleSlot::dim, theme, width, f);
  }
  frame_bottom_border(theme, width, "└", "┘", f);
  for (std::size_t i = 0; i < f.index; ++i) rows.push_back(std::move(f.rows[i]));
  return at;
}

void keep_side_answer(App& app) {
  SideWindow& side = app.side;
  const SideEntry* kept = newest_whole_answer(side);
  if (kept == nullptr) {
    side.status = kNothingToKeep;
    return;
  }
  const std::string answer(platform::trim_unicode_space_lenient(kept->answer));
  if (platform::trim_unicode_space_lenient(app.line.input).empty()) {
    set_input_text(app, answer);
  } else {
    app.line.cursor = std::min(app.line.cursor, app.line.input.size());
    app.line.input.insert(app.line.cursor, answer);
    app.line.cursor += answer.size();
  }
  // The model wrote these words: a leading "/" or "!" in them must not run
  // as a command when the person presses Enter without touching them.
  app.line.model_line = app.line.input;
  close_side_question(side);
  command_menu(app);
}

void keep_side_note(App& app) {
  if (newest_whole_answer(app.side) == nullptr) {
    app.side.status = kNothingToKeep;
    return;
  }
  const std::string note = side_note(app.side);
  close_side_question(app.side);
  push_notice(app, note, StyleSlot::text);
}

void paste_into_side_question(SideWindow& side, std::string_view text) {
  if (!side.open) return;
  side.status.clear();
  // A question is one line: the paste's line breaks and tabs become blanks,
  // one blank for a CRLF as for a CR or an LF alone.
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = platform::decode_utf8_lenient(text, i);
    if (c == '\r' && i < text.size() && text[i] == '\n') ++i;
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    (void)form_field_insert_char(side.field, c);
  }
}

bool side_question_key(App& app, KeyEvent key) {
  SideWindow& side = app.side;
  if (!side.open) return false;
  side.status.clear();
  const auto ctrl = [&](char c) {
    return key.kind() == KeyKind::Char && key.mods == kCtrl && key.ch() == static_cast<char32_t>(c);
  };
  if (ctrl('d')) return false;
  const std::size_t page = std::max<std::size_t>(side.view_rows, 1);
  switch (key.kind()) {
    case KeyKind::Enter: {
      const bool empty = platform::trim_unicode_space_lenient(side.field.text).empty();
      if (still_coming(side)) {
        side.status = kStillComing;
      } else if (empty) {
        close_side_question(side);
      } else {
        const std::string question = std::exchange(side.field.text, {});
        side.field.cursor = 0;
        if (auto request =
                start_side_question(side, question, app.turn.run_state != RunState::Idle))
          send_side_question(side, std::move(*request));
      }
      return true;
    }
    case KeyKind::Tab:
      keep_side_answer(app);
      return true;
    case KeyKind::Esc:
      close_side_question(side);
      return true;
    case KeyKind::Up:
      scroll_side_window(side, -1);
      return true;
    case KeyKind::PageUp:
      scroll_side_window(side, -static_cast<std::ptrdiff_t>(page));
      return true;
    case KeyKind::WheelBack:
      scroll_side_window(side, -3);
      return true;
    case KeyKind::Down:
      scroll_side_window(side, 1);
      return true;
    case KeyKind::PageDown:
      scroll_side_window(side, static_cast<std::ptrdiff_t>(page));
      return true;
    case KeyKind::WheelForward:
      scroll_side_window(side, 3);
      return true;
    case KeyKind::Backspace:
    case KeyKind::Delete:
    case KeyKind::Left:
    case KeyKind::Right:
    case KeyKind::Home:
    case KeyKind::End: {
      // The field's keys with their modifiers set aside.
      KeyEvent plain = key;
      plain.mods = 0;
      (void)text_field_key(side.field, plain);
      return true;
    }
    default:
      break;
  }
  if (ctrl('c')) {
    close_side_question(side);
  } else if (ctrl('k')) {
    keep_side_note(app);
  } else if (ctrl('u')) {
    side.field = {};
  } else if (key.kind() == KeyKind::Char && (key.mods & ~kShift) == 0) {
    (void)form_field_insert_char(side.field, key.ch());
  }
  return true;
}

}  // namespace vx::tui
