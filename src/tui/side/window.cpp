// The side question's window.
#include "tui/side/window.h"

#include <algorithm>

#include "core/lang/lang.h"
#include "core/session/signature.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tui/input/editor.h"
#include "tui/app/event.h"
#include "tui/input/menu.h"
#include "tui/transcript/rows.h"
#include "tui/app/state.h"
#include "tui/term/fold.h"

namespace vx::tui {
namespace {

constexpr std::string_view kNoWay = "there is no way to reach the model for a side question here";
// The answer's rows shown at once; ↑/↓ scroll the rest.
constexpr std::size_t kSideRows = 12;

bool finished(const SideEntry& e) { return e.state > 2; }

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
    std::uint64_t priced = ai::sat_add(p.input * (a.usage.input - cached), p.output * a.usage.output);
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
    case SideEnd::Normal: break;
    case SideEnd::Length: out += " · cut at its length"; break;
    case SideEnd::Tool:
      out += " · it wanted to run ";
      platform::push_terminal_safe(a.tool, out);
      out += ": a side question only reads";
      break;
    case SideEnd::Cancelled: out += " · stopped"; break;
  }
  return out;
}

void fail_entry(SideWindow& side, std::uint32_t number, std::string_view why) {
  if (side.entries.empty() || side.counter != number) return;
  SideEntry& e = side.entries.back();
  e.state = 4;
  e.footer = "no answer: ";
  platform::push_terminal_safe(why, e.footer);
  side.cancel.reset();
}

}  // namespace

bool submit_side_question(SideWindow& side, std::string_view line, bool turn_running) {
  const std::optional<std::string_view> question = btw_question(line);
  if (!question) return false;
  if (!side.open) {
    side.open = true;
    side.input = true;
    side.scroll = 0;
  }
  if (auto request = start_side_question(side, *question, turn_running))
    send_side_question(side, std::move(*request));
  return true;
}

std::optional<SideQuestionRequest> start_side_question(SideWindow& side, std::string_view question,
                                                       bool turn_running) {
  question = platform::trim_unicode_space(question);
  if (question.empty()) return std::nullopt;
  if (!side.entries.empty() && !finished(side.entries.back())) return std::nullopt;
  if (!side.open) {
    side.open = true;
    side.input = true;
    side.scroll = 0;
  }
  SideQuestionRequest r;
  for (const SideEntry& e : side.entries)
    if (e.state == 3) r.history.emplace_back(e.question, e.answer);
  ++side.counter;
  side.cancel = platform::CancelFlag();
  side.entries.push_back({std::string(question), {}, {}, 0});
  side.input = true;
  side.scroll = 0;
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
      side.cancel.reset();
      break;
  }
}

void close_side_question(SideWindow& side) {
  if (side.cancel) side.cancel->set();
  side.open = false;
  side.input = false;
  side.scroll = 0;
}

void push_side_window(const SideWindow& side, const ScreenState& screen,
                      std::vector<std::string>& rows) {
  if (!side.open) return;
  const Theme& theme = screen.theme;
  const std::size_t width = std::max<std::size_t>(screen.content_width, 8);
  FrameRows f;
  frame_top_border(theme, f, width, "side question", "Esc closes");
  const std::size_t inner = width - 4;
  if (side.entries.empty()) {
    frame_text_row("type a question and press Enter: /btw QUESTION", StyleSlot::dim, theme,
                   width, f);
  } else {
    const SideEntry& e = side.entries.back();
    std::string q = "› ";
    platform::push_terminal_safe(e.question, q);
    frame_text_row(q, StyleSlot::prompt, theme, width, f);
    // The answer split at its line feeds, each line made terminal-safe (which
    // would show a line feed as "^J") and folded to the window; carriage
    // returns dropped.
    std::string answer;
    for (char c : e.answer)
      if (c != '\r') answer += c;
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos <= answer.size()) {
      std::size_t nl = answer.find('\n', pos);
      if (nl == std::string::npos) nl = answer.size();
      std::string line;
      platform::push_terminal_safe(std::string_view(answer).substr(pos, nl - pos), line);
      fold_line(line, inner, [&](std::size_t a, std::size_t b, std::size_t) {
        lines.emplace_back(line.substr(a, b - a));
      });
      pos = nl + 1;
    }
    if (e.answer.empty()) lines.assign(1, e.state < 3 ? "…" : "");
    const std::size_t first = std::min(side.scroll, lines.size() > kSideRows ? lines.size() - kSideRows : 0);
    for (std::size_t i = first; i < lines.size() && i < first + kSideRows; ++i)
      frame_text_row(lines[i], StyleSlot::text, theme, width, f);
    if (!e.footer.empty())
      frame_text_row(e.footer, e.state == 4 ? StyleSlot::error : StyleSlot::dim, theme, width,
                     f);
  }
  frame_bottom_border(theme, width, "└", "┘", f);
  for (std::size_t i = 0; i < f.index; ++i) rows.push_back(std::move(f.rows[i]));
}

void keep_side_answer(App& app, platform::MonoTime now) {
  const SideEntry* kept = nullptr;
  for (const SideEntry& e : app.side.entries) {
    if (finished(e) && !platform::trim_unicode_space_lenient(e.answer).empty()) kept = &e;
  }
  if (kept == nullptr) {
    show_flash(app, core::translate("nothing to keep yet: no whole answer"), now);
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
  close_side_question(app.side);
  command_menu(app);
}

SideKey side_window_key(SideWindow& side, KeyEvent key) {
  if (side.open && key.kind() == KeyKind::Tab) return SideKey::keep;
  if (!side.open || key.mods != 0) return SideKey::passed;
  switch (key.kind()) {
    case KeyKind::Esc:
      close_side_question(side);
      return SideKey::taken;
    case KeyKind::Up:
      if (side.scroll > 0) --side.scroll;
      return SideKey::taken;
    case KeyKind::Down:
      ++side.scroll;
      return SideKey::taken;
    default:
      return SideKey::passed;
  }
}

}  // namespace vx::tui
