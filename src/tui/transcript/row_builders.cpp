// Row builders shared by the transcript, the todo window and the sidebar.
#include "tui/transcript/row_builders.h"

#include <algorithm>
#include <array>

#include "platform/text/text.h"
#include "tui/term/fold.h"

namespace vx::tui {

namespace {

using StepLook = TodoMarkLook;

// Indexed by TodoMark.
constexpr std::array<StepLook, 5> kStepLooks = {{
    {StyleSlot::text, "○ "},
    {StyleSlot::dim, "◌ "},
    {StyleSlot::prompt, "◐ "},
    {StyleSlot::dim, "● "},
    {StyleSlot::dim, "⊘ "},
}};

// The title's columns, counted no further than `most`.
std::size_t columns_up_to(std::string_view text, std::size_t most) {
  return cut_to_width(text, most).columns;
}

constexpr std::array<StepLook, 3> kCallLooks = {{
    {StyleSlot::dim, "✓ "},
    {StyleSlot::literal, "! "},
    {StyleSlot::error, "× "},
}};

constexpr std::string_view kSendArrow = "send_message → ";

// Appends the text cut to `columns`; the recipient after "send_message → "
// stands in `peer` between the reset and the row's own escape.
std::size_t push_call_text(const Theme& theme, StyleSlot own, std::string_view text,
                           std::size_t columns, std::string& row) {
  const std::size_t start = row.size();
  const std::size_t used = push_fitted(text, columns, row);
  const std::string& peer = theme.style(StyleSlot::peer);
  if (peer.empty() || !text.starts_with(kSendArrow)) return used;
  // A cut inside "send_message → " leaves no name to mark.
  if (!std::string_view(row).substr(start).starts_with(kSendArrow)) return used;
  const std::size_t arrow = start + kSendArrow.size() - std::string_view("→ ").size();
  const std::size_t from = start + kSendArrow.size();
  const std::string_view rest = std::string_view(row).substr(from);
  const std::size_t end = from + std::min({rest.find(' '), rest.find("…"), rest.size()});
  std::string after = theme.reset;
  after += theme.style(own);
  row.insert(end, after);
  row.insert(arrow, theme.reset + peer);
  return used;
}

}  // namespace

TodoMarkLook todo_mark_look(TodoMark mark) {
  return kStepLooks[std::min<std::size_t>(static_cast<std::size_t>(mark), kStepLooks.size() - 1)];
}

std::uint8_t call_row_kind(bool failed, std::string_view reason) {
  if (!failed) return 0;
  return reason.starts_with("exit code ") ? 1 : 2;
}

std::string_view failed_call_reason(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r' || rest.back() == ' '))
    rest.remove_suffix(1);
  const std::size_t nl = rest.rfind('\n');
  const std::string_view last = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
  constexpr std::string_view kExit = "exit code ";
  if (!last.starts_with(kExit) || last.size() == kExit.size()) return text;
  const std::string_view code = last.substr(kExit.size());
  const bool number = std::all_of(code.begin(), code.end(),
                                  [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
  return number ? last : text;
}

LabelledRow push_labelled_row(const App& app, std::uint8_t kind, std::string_view label,
                              std::string_view text, std::string_view extra,
                              std::string_view suffix) {
  const Theme& theme = app.screen.theme;
  const StepLook look = kCallLooks[std::min<std::size_t>(kind, kCallLooks.size() - 1)];
  std::string safe_extra;
  if (kind != 0) platform::push_terminal_safe(extra, safe_extra);
  LabelledRow out;
  std::string& row = out.row;
  row.reserve(label.size() + text.size() + safe_extra.size() + suffix.size() + 32);
  const std::size_t width = app.screen.content_width;
  std::size_t used = 0;
  StyleSlot own = look.slot;
  if (!label.empty() && kind == 0) {
    row += theme.style(StyleSlot::prompt);
    used += push_fitted(label, width, row);
    row += theme.reset;
    row += theme.style(StyleSlot::dim);
    own = StyleSlot::dim;
  } else {
    row += theme.style(look.slot);
    used += push_fitted(label.empty() ? look.glyph : label, width, row);
  }
  const std::size_t left = width - used;
  const std::size_t need = safe_extra.empty() ? 0 : cut_to_width(safe_extra, SIZE_MAX).columns + 3;
  if (left < need + 16) {
    used += push_call_text(theme, own, text, left, row);
    out.extra_shown = safe_extra.empty();
  } else {
    used += push_call_text(theme, own, text, left - need, row);
    if (!safe_extra.empty()) {
      used += push_fitted(" — ", width - used, row);
      used += push_fitted(safe_extra, width - used, row);
    }
  }
  if (!suffix.empty()) {
    used += push_fitted(" · ", width - used, row);
    used += push_fitted(suffix, width - used, row);
  }
  row += theme.reset;
  return out;
}

OutputHead output_head(std::string_view text) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  OutputHead head;
  if (text.empty()) return head;
  std::size_t cut = 0;
  for (int i = 0; i < 3 && cut != std::string_view::npos; ++i)
    cut = text.find('\n', i == 0 ? 0 : cut + 1);
  head.preview = text.substr(0, cut);
  head.lines = static_cast<std::uint32_t>(
      std::min<std::size_t>(std::count(text.begin(), text.end(), '\n') + 1, UINT32_MAX));
  return head;
}

void push_finished_call_rows(App& app, const FinishedCall& call) {
  // A command that exited non-zero: its row says the exit code, what it printed follows.
  std::string_view exit_line;
  if (call.failed && !call.output.empty()) {
    const std::string_view r = failed_call_reason(call.output);
    if (r.size() < call.output.size() || r.starts_with("exit code ")) exit_line = r;
  }
  const std::string_view reason = exit_line.empty() ? call.reason : exit_line;
  const std::uint8_t kind = call_row_kind(call.failed, reason);
  LabelledRow row = push_labelled_row(app, kind, call.chip, call.summary, reason, call.took);
  app.transcript.pending_rows.push_back(std::move(row.row));
  // A failure too long for its row follows it whole.
  if (!row.extra_shown) push_wrapped_rows(app, reason);
  if (exit_line.empty()) return;
  const std::string_view printed =
      call.output.substr(0, static_cast<std::size_t>(exit_line.data() - call.output.data()));
  const OutputHead head = output_head(printed);
  const auto lines = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(head.lines + call.lines_left_out, UINT32_MAX));
  for (std::string& r : tool_call_rows(call.tool, head.preview, lines, app.screen.theme,
                                       std::max<std::size_t>(app.screen.content_width, 1),
                                       call.lines_left_out == 0 && output_was_cut(printed)))
    app.transcript.pending_rows.push_back(std::move(r));
}

void push_wrapped_rows(App& app, std::string_view text) {
  std::string safe;
  platform::push_terminal_safe(text, safe);
  const std::size_t piece_width = std::max<std::size_t>(app.screen.content_width, 10) - 2;
  std::string_view rest = safe;
  while (!rest.empty()) {
    const WidthCut piece = cut_to_width(rest, piece_width);
    if (piece.prefix.empty()) break;
    std::string row = app.screen.theme.style(StyleSlot::error);
    row += "  ";
    row += piece.prefix;
    row += app.screen.theme.reset;
    app.transcript.pending_rows.push_back(std::move(row));
    rest.remove_prefix(piece.prefix.size());
  }
  app.transcript.answer_last = false;
  app.transcript.separate_next = true;
}

std::size_t write_decimal(char (&buf)[kDecimalBuffer], std::size_t at, std::uint64_t value) {
  char digits[20];
  std::size_t n = sizeof digits;
  do {
    digits[--n] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (; n < sizeof digits && at < kDecimalBuffer; ++n) buf[at++] = digits[n];
  return std::min(at, kDecimalBuffer);
}

std::size_t todo_step_row(const TodoView& layout, const Theme& theme, std::size_t width,
                          std::size_t index, std::string& out) {
  if (index >= layout.shown) return 0;
  const TodoRow& row = layout.rows[index];
  const TodoRowDetail& detail = layout.details[index];
  const TodoMarkLook look = todo_mark_look(row.state);
  out += theme.style(look.slot);
  std::size_t used = push_fitted(look.glyph, width, out);

  // The ids stand in a column one blank wider than the widest id.
  char buf[kDecimalBuffer];
  std::fill(std::begin(buf), std::end(buf), ' ');
  buf[0] = '#';
  write_decimal(buf, 1, detail.id);
  const std::size_t id_bytes = std::min(layout.id_width + 2, kDecimalBuffer);
  used += push_fitted(std::string_view(buf, id_bytes), width - used, out);

  const std::size_t left = width - used;
  const std::string_view title = row.text;
  const std::string_view after = detail.after_text;
  if (!after.empty() && left >= after.size() + 8 + columns_up_to(title, 12)) {
    used += push_fitted(title, left - after.size() - 8, out);
    out += theme.style(StyleSlot::dim);
    used += push_fitted("  after ", width - used, out);
    used += push_fitted(after, width - used, out);
    return used;
  }
  return used + push_fitted(title, left, out);
}

bool output_was_cut(std::string_view text) {
  return text.find("… output truncated") != std::string_view::npos;
}

std::string_view more_lines_words(std::uint64_t more, bool cut) {
  if (cut)
    return more == 1 ? " more line kept of a longer output" : " more lines kept of a longer output";
  return more == 1 ? " more line" : " more lines";
}

std::vector<std::string> tool_call_rows(std::string_view tool, std::string_view preview,
                                        std::uint32_t total_lines, const Theme& theme,
                                        std::size_t width, bool cut) {
  std::vector<std::string> rows;
  if (preview.empty()) return rows;
  for (std::string_view quiet : {"question", "write", "read", "edit", "todo"})
    if (tool == quiet) return rows;
  const std::size_t columns = width > 4 ? width - 4 : 0;
  std::string safe;
  for (std::size_t at = 0;;) {
    const std::size_t nl = std::min(preview.find('\n', at), preview.size());
    safe.clear();
    platform::push_terminal_safe(preview.substr(at, nl - at), safe);
    std::string row;
    row.reserve(4 * columns + 16);
    row += "    ";
    row += theme.style(StyleSlot::dim);
    push_fitted(safe, columns, row);
    row += theme.reset;
    rows.push_back(std::move(row));
    if (nl == preview.size()) break;
    at = nl + 1;
  }
  if (rows.size() < total_lines) {
    const std::uint64_t more = total_lines - rows.size();
    std::string row = "    ";
    row += theme.style(StyleSlot::dim);
    row += "… ";
    push_decimal(more, row);
    row += more_lines_words(more, cut);
    row += " · Ctrl+O";
    row += theme.reset;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace vx::tui
