// The transcript's pending rows: notices, the answer's lines, the flash line.
#include "tui/app/rows.h"

#include <chrono>

#include "core/lang.h"
#include "platform/text.h"
#include "tui/app/screen.h"

namespace vx::tui {

namespace {

std::uint64_t total_rows(const App& app) { return app.rows_handed + app.pending_rows.size(); }

}  // namespace

void push_styled_row(App& app, std::string_view text, StyleSlot slot) {
  std::string row = app.theme.style(slot);
  platform::push_terminal_safe(text, row);
  row += app.theme.reset;
  app.pending_rows.push_back(std::move(row));
  app.answer_last = false;
  app.separate_next = true;
}

bool last_row_blank(const App& app) {
  return app.pending_rows.empty() ? app.last_row_empty : app.pending_rows.back().empty();
}

void push_separator(App& app) {
  if (!last_row_blank(app)) app.pending_rows.emplace_back();
}

void push_notice(App& app, std::string_view text, StyleSlot slot) {
  // An answer being written is never split by a notice.
  if (!app.answer.empty()) {
    app.deferred.push_back({std::string(text), slot});
    return;
  }
  if (app.last_notice && *app.last_notice == text && app.last_notice_rows == total_rows(app)) {
    return;
  }
  app.answer_last = false;
  app.separate_next = true;
  std::size_t pos = 0;
  bool first = true;
  while (true) {
    const std::size_t nl = text.find('\n', pos);
    const std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    std::string row;
    const std::size_t dash = line.find(" — ");
    if (first && slot == StyleSlot::warn && dash != std::string_view::npos) {
      row += app.theme.style(StyleSlot::warn);
      platform::push_terminal_safe(line.substr(0, dash), row);
      row += app.theme.reset;
      row += app.theme.style(StyleSlot::dim);
      platform::push_terminal_safe(line.substr(dash), row);
      row += app.theme.reset;
    } else {
      row += app.theme.style(slot);
      platform::push_terminal_safe(line, row);
      row += app.theme.reset;
    }
    app.pending_rows.push_back(std::move(row));
    first = false;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  app.last_notice = std::string(text);
  app.last_notice_rows = total_rows(app);
}

void flush_pending_rows(App& app) {
  std::vector<std::string> lines = take_answer_lines(app);
  if (lines.empty()) return;
  if (!app.answer_last && app.separate_next && !last_row_blank(app)) {
    app.pending_rows.emplace_back();
  }
  for (auto& line : lines) app.pending_rows.push_back(std::move(line));
  app.answer_last = true;
  app.separate_next = true;
}

void scan_answer_for_check(App& app) {
  log_answer_text(app, app.answer);
  app.answer.clear();
  std::vector<DeferredNotice> waiting = std::move(app.deferred);
  app.deferred.clear();
  for (const auto& n : waiting) push_notice(app, n.text, n.slot);
}

void show_flash(App& app, std::string_view text, platform::MonoTime now) {
  const std::string_view shown = core::translate(text);
  if (!app.full_screen) {
    push_notice(app, shown, StyleSlot::dim);
    return;
  }
  app.flash = std::string(shown);
  app.flash_until = now + std::chrono::seconds(4);
}

}  // namespace vx::tui
