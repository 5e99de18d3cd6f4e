// A subagent's steps are bounded rows of terminal-safe text, so its window is rebuilt from
// them at any time; the entry never holds more than a few hundred kilobytes.
#include "tui/agents/subagent_window.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/catalog/catalog.h"
#include "core/crew/crew.h"
#include "core/goal/goal.h"
#include "core/lang/lang.h"
#include "core/session/signature.h"
#include "core/turn/fold_request.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tools/labels.h"
#include "tui/transcript/rows.h"
#include "tui/transcript/tool_entry.h"
#include "tui/text/pager.h"

namespace vx::tui {

namespace {

using SubagentWindowKind = core::TurnEventKind;

constexpr std::size_t kMostSteps = 400;
// A text row stops growing once it is this long; the rest of its line is dropped.
constexpr std::size_t kLongestTextRow = 1999;
constexpr std::size_t kMostVerdicts = 16;
constexpr std::size_t kMostText = 65'536;

constexpr std::string_view kTextMark = "\xE2\x80\xBA ";      // "› "
constexpr std::string_view kThinkingMark = "\xE2\x9C\xBB ";  // "✻ "

// Appends a piece of text, terminal-safe, keeping the row near its bound.
void push_text_piece(std::string_view piece, std::string& row) {
  platform::push_terminal_safe(piece, row);
  if (row.size() <= kLongestTextRow + 1) return;
  row.resize(platform::cut_at_char_boundary(row, kLongestTextRow + 1).size());
}

void add_step(SubagentEntry& entry, std::string row) {
  if (entry.steps.size() >= kMostSteps) {
    entry.steps.erase(entry.steps.begin());
    ++entry.dropped_steps;
  }
  entry.steps.push_back(std::move(row));
}

bool is_live(const SubagentEntry& entry) { return entry.state < 2; }

std::chrono::nanoseconds elapsed(const SubagentEntry& entry, platform::MonoTime now) {
  if (entry.state >= 2 && entry.ran) return *entry.ran;
  if (entry.started && now > *entry.started) return now - *entry.started;
  return std::chrono::nanoseconds::zero();
}

SubagentEntry* entry_of(SubagentList& list, std::uint64_t number) {
  if (number <= list.dropped || number - list.dropped > list.entries.size()) return nullptr;
  return &list.entries[number - list.dropped - 1];
}

std::optional<std::uint64_t> number_of(const SubagentList& list, std::string_view id) {
  for (std::size_t i = list.entries.size(); i-- > 0;)
    if (list.entries[i].id == id) return list.dropped + i + 1;
  return std::nullopt;
}

void subagent_window_tool_started(SubagentEntry& entry, const core::TurnEvent& e) {
  std::string row;
  std::string checker;
  const auto it = std::find_if(entry.verdicts.begin(), entry.verdicts.end(),
                               [&](const SubagentVerdict& v) { return v.id == e.id; });
  if (it != entry.verdicts.end()) {
    row = std::move(it->chip);
    checker = std::move(it->checker);
    entry.verdicts.erase(it);
  }
  platform::push_terminal_safe(e.name, row);
  row += ' ';
  std::string described;
  tools::describe_tool_call(e.name, e.text, described);
  platform::push_terminal_safe(described, row);
  row += checker;
  add_step(entry, std::move(row));
  entry.last_row_kind = 2;
}

void subagent_window_tool_done(SubagentEntry& entry, const core::TurnEvent& e) {
  ai::Usage& u = entry.usage;
  if (e.cost) u.cost = u.cost ? ai::sat_add(*u.cost, *e.cost) : *e.cost;
  if (((e.name == "web_fetch" || e.name == "web_search") && !e.cost) || e.cost_partial ||
      (u.web_search_requests > 0 && !u.cost))
    u.cost_partial = true;
  if (!e.failed) return;
  std::string row = "\xC3\x97 ";  // "× "
  platform::push_terminal_safe(e.name, row);
  if (!e.text.empty()) {
    row += ": ";
    platform::push_terminal_safe(core::first_line(e.text), row);
  }
  add_step(entry, std::move(row));
  entry.last_row_kind = 2;
}

void permission(SubagentEntry& entry, const core::TurnEvent& e) {
  if (e.decided_by != "judge" && !e.checker) return;
  const bool approved = !e.failed;
  if (approved && entry.approvals < UINT32_MAX) ++entry.approvals;
  if (entry.verdicts.size() >= kMostVerdicts) entry.verdicts.erase(entry.verdicts.begin());
  SubagentVerdict v;
  v.id = e.id;
  v.chip = verdict_chip(approved, e.decided_by, e.wait_ms);
  // The chip's own leading blank is the row's margin, which the window gives already.
  if (v.chip.starts_with(' ')) v.chip.erase(0, 1);
  v.checker = " \xC2\xB7 [";
  platform::push_terminal_safe(e.checker ? std::string_view(*e.checker)
                                         : core::translate("unknown model"),
                               v.checker);
  v.checker += ']';
  const std::string_view reason = platform::trim_unicode_space_lenient(e.reason);
  if (approved && !reason.empty()) {
    v.checker += ": ";
    platform::push_terminal_safe(reason, v.checker);
  }
  entry.verdicts.push_back(std::move(v));
}

void add_spend(ai::Usage& into, const ai::Usage& part) {
  ai::add_usage(into, part);
  if ((into.web_search_requests > 0 || part.web_search_requests > 0) && !into.cost)
    into.cost_partial = true;
}

}  // namespace

std::string bounded_subagent_text(std::string_view text) {
  if (text.size() <= kMostText) return std::string(text);
  std::string out(platform::cut_at_char_boundary(text, kMostText));
  out += "\n\xE2\x80\xA6";
  return out;
}

StepChange append_subagent_text(SubagentEntry& entry, bool answer, std::string_view delta) {
  const std::uint8_t kind = answer ? 1 : 0;
  StepChange change = StepChange::None;
  bool first = true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = delta.find('\n', start);
    std::string_view piece = delta.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    if (first && !entry.steps.empty() && entry.last_row_kind == kind) {
      std::string& row = entry.steps.back();
      if (!piece.empty() && row.size() <= kLongestTextRow) {
        push_text_piece(piece, row);
        change = StepChange::Extended;
      }
    } else if (!piece.empty()) {
      std::string row(answer ? kTextMark : kThinkingMark);
      push_text_piece(piece, row);
      add_step(entry, std::move(row));
      entry.last_row_kind = kind;
      change = StepChange::Added;
    }
    first = false;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // A delta that ends its line closes the row: the next line is a row of its own.
  if (delta.ends_with('\n') && entry.last_row_kind == kind) entry.last_row_kind = 2;
  return change;
}

StepChange crew_rows(SubagentEntry& entry, const core::TurnEvent& inner) {
  switch (inner.kind) {
    case SubagentWindowKind::Text:
      return append_subagent_text(entry, true, inner.text);
    case SubagentWindowKind::Thinking:
      return append_subagent_text(entry, false, inner.text);
    case SubagentWindowKind::ToolStart:
      subagent_window_tool_started(entry, inner);
      return StepChange::Added;
    case SubagentWindowKind::ToolDone:
      subagent_window_tool_done(entry, inner);
      return inner.failed ? StepChange::Added : StepChange::None;
    case SubagentWindowKind::StepEnd:
      if (entry.step_count < UINT32_MAX) ++entry.step_count;
      add_spend(entry.usage, inner.usage);
      return StepChange::None;
    case SubagentWindowKind::Permission:
      permission(entry, inner);
      return StepChange::None;
    case SubagentWindowKind::Steered: {
      std::string row = "\xE2\x9C\x89 ";  // "✉ "
      row += core::translate("you: ");
      platform::push_terminal_safe(core::first_line(inner.text), row);
      add_step(entry, std::move(row));
      entry.last_row_kind = 2;
      return StepChange::Added;
    }
    default:
      return StepChange::None;
  }
}

void subagent_usage_text(const SubagentEntry& entry, std::string& out, platform::MonoTime now) {
  const ai::Usage& u = entry.usage;
  core::session::format_token_count(out, ai::sat_add(u.input, u.output));
  out += " tok";
  const auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed(entry, now)).count());
  if (u.output != 0 && ms >= 1000) {
    out += " \xC2\xB7 ";
    push_decimal(u.output > UINT64_MAX / 1000 ? u.output / ms * 1000 : u.output * 1000 / ms, out);
    out += " tps";
  }
  if (entry.shown_cost && *entry.shown_cost != 0) {
    std::string money;
    core::session::format_money_approx(money, entry.shown_cost, false);
    out += " \xC2\xB7 ";
    out += money;
  }
  if (entry.approvals != 0) {
    out += " \xC2\xB7 ";
    push_decimal(entry.approvals, out);
    out += core::translate(" approved");
  }
}

void subagent_summary_row(std::string& out, std::uint64_t number, const SubagentEntry& entry,
                          platform::MonoTime now) {
  if (number < 10) out += ' ';
  push_decimal(number, out);
  static constexpr std::string_view kGlyphs[] = {"\xE2\x97\x90", "\xE2\x97\x90", "\xE2\x97\x8F",
                                                 "\xE2\x97\x8B", "\xE2\x97\x8B"};  // ◐ ◐ ● ○ ○
  out += ' ';
  out += kGlyphs[std::min<std::size_t>(entry.state, 4)];
  out += ' ';
  push_shown_text(entry.type, out);
  if (!entry.description.empty()) {
    out += " \xC2\xB7 ";
    push_shown_text(entry.description, out);
  }
  out += " \xC2\xB7 ";
  format_elapsed_hms(static_cast<std::uint64_t>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(elapsed(entry, now))
                             .count()),
                     out);
  if (entry.step_count != 0) {
    out += " \xC2\xB7 ";
    push_decimal(entry.step_count, out);
    out += entry.step_count == 1 ? core::translate(" step") : core::translate(" steps");
  }
  if (entry.usage.input + entry.usage.output != 0) {
    out += " \xC2\xB7 ";
    subagent_usage_text(entry, out, now);
  }
  static constexpr std::string_view kWords[] = {"", "stopping", "", "failed", "stopped"};
  if (const std::string_view word = kWords[std::min<std::size_t>(entry.state, 4)]; !word.empty()) {
    out += " \xC2\xB7 ";
    out += core::translate(word);
  }
  if (is_live(entry) && entry.background) out += core::translate(" \xC2\xB7 in the background");
}

void refresh_subagent_cost(App& app, SubagentEntry& entry) {
  const SpendModel& current = app.session.session_spend.current;
  if (current.price_known && current.price) {
    core::ModelCatalogInfo info;
    info.input = current.price->input;
    info.output = current.price->output;
    ai::Usage tokens = entry.usage;
    tokens.cost.reset();
    const std::uint64_t price = core::price_usage(&info, current.account, tokens).value_or(0);
    entry.shown_cost = ai::sat_add(price, entry.usage.cost.value_or(0));
  } else {
    entry.shown_cost = entry.usage.cost;
  }
}

void subagent_window_text(App& app, std::uint64_t number, platform::MonoTime now) {
  SubagentList& list = app.session.status_facts.subagents;
  const SubagentEntry* entry = entry_of(list, number);
  if (entry == nullptr) {
    push_notice(app,
                fmt::format(fmt::runtime(core::translate(
                                "there is no subagent {}: `/agents` \xE2\x80\x94 the list")),
                            number),
                StyleSlot::dim);
    return;
  }
  std::string title = "subagent ";
  push_decimal(number, title);
  title += " \xC2\xB7 ";
  push_shown_text(entry->type, title);
  if (!entry->description.empty()) {
    title += " \xC2\xB7 ";
    push_shown_text(entry->description, title);
  }
  std::string body;
  subagent_summary_row(body, number, *entry, now);
  if (is_live(*entry)) {
    body += '\n';
    body += core::translate(
        "   t writes to it \xC2\xB7 Delete stops it \xC2\xB7 its steps come on below as it takes "
        "them");
  }
  body += core::translate("\n\nthe task\n");
  body += entry->prompt;
  body += core::translate("\n\nits steps\n");
  if (entry->dropped_steps != 0) {
    body += "  \xE2\x80\xA6 ";
    push_decimal(entry->dropped_steps, body);
    body += core::translate(" earlier\n");
  }
  for (const std::string& row : entry->steps) {
    body += "  ";
    body += row;
    body += '\n';
  }
  if (entry->steps.empty()) body += core::translate("  none yet\n");
  if (!is_live(*entry)) {
    body += entry->state == 2 ? core::translate("\nits answer\n")
                              : core::translate("\nwhy it ended\n");
    body += entry->answer;
    body += '\n';
  }
  // Lines as they are: a step row is never joined to the next one.
  open_pager(app.text.pager, kPagerSubagent, title, {});
  pager_push_lines(app.text.pager, body, StyleSlot::text, {}, {});
  list.shown = number;
  if (is_live(*entry)) app.text.pager.scroll_to_end = true;
}

void refresh_subagent_window(App& app, std::string_view id, platform::MonoTime now) {
  const Pager& p = app.text.pager;
  SubagentList& list = app.session.status_facts.subagents;
  if (!p.open || p.kind != kPagerSubagent || !list.shown || p.finding) return;
  if (number_of(list, id) != list.shown) return;
  if (!pager_at_end(p)) return;
  subagent_window_text(app, *list.shown, now);
  app.text.pager.scroll_to_end = true;
}

void mark_subagent_ended(SubagentEntry& entry, bool failed, std::string_view text,
                         platform::MonoTime now) {
  entry.ran = entry.started && now > *entry.started ? now - *entry.started
                                                   : std::chrono::nanoseconds::zero();
  if (entry.state == 1)
    entry.state = 4;
  else if (!failed)
    entry.state = 2;
  else
    entry.state = text.starts_with(core::kStoppedByPerson) ? 4 : 3;
  entry.status.clear();
  entry.answer = bounded_subagent_text(text);
}

std::optional<std::uint64_t> shown_subagent(const App& app) {
  if (!app.text.pager.open || app.text.pager.kind != kPagerSubagent) return std::nullopt;
  return app.session.status_facts.subagents.shown;
}

SubagentEntry* subagent_by_number(App& app, std::uint64_t number) {
  return entry_of(app.session.status_facts.subagents, number);
}

}  // namespace vx::tui
