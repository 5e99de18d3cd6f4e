// The list is drawn from the cursor's line down, never on the alternate
// screen, and erased at the end so the caller's report stands where it was.
#include "tui/prompts/checklist.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "platform/fd_write.h"
#include "tui/term/fold.h"
#include "tui/term/terminal.h"

namespace vx::tui {
namespace {

constexpr std::size_t kPage = 10;

std::string cursor_home(std::size_t drawn) {
  std::string out;
  if (drawn >= 2) out += fmt::format("\x1b[{}A", drawn - 1);
  out += "\r\x1b[J";
  return out;
}

}  // namespace

ChecklistStep checklist_key(Checklist& list, const KeyEvent& key) {
  const std::size_t n = list.checked.size();
  const std::size_t last = n == 0 ? 0 : n - 1;
  switch (key.kind()) {
    case KeyKind::Enter:
      return ChecklistStep::Confirm;
    case KeyKind::Esc:
      return ChecklistStep::Cancel;
    case KeyKind::Up:
      if (list.cursor > 0) --list.cursor;
      return ChecklistStep::Continue;
    case KeyKind::Down:
      list.cursor = std::min(list.cursor + 1, last);
      return ChecklistStep::Continue;
    case KeyKind::PageUp:
      list.cursor = list.cursor > kPage ? list.cursor - kPage : 0;
      return ChecklistStep::Continue;
    case KeyKind::PageDown:
      list.cursor = std::min(list.cursor + kPage, last);
      return ChecklistStep::Continue;
    case KeyKind::Home:
      list.cursor = 0;
      return ChecklistStep::Continue;
    case KeyKind::End:
      list.cursor = last;
      return ChecklistStep::Continue;
    case KeyKind::Char:
      break;
    default:
      return ChecklistStep::Continue;
  }
  switch (key.ch()) {
    case U'q':
      return ChecklistStep::Cancel;
    case U'c':
      return (key.mods & kCtrl) != 0 ? ChecklistStep::Cancel : ChecklistStep::Continue;
    case U'k':
      if (list.cursor > 0) --list.cursor;
      break;
    case U'j':
      list.cursor = std::min(list.cursor + 1, last);
      break;
    case U' ':
      if (list.cursor < n) list.checked[list.cursor] = !list.checked[list.cursor];
      break;
    case U'a': {
      const bool all = std::all_of(list.checked.begin(), list.checked.end(), [](bool b) { return b; });
      std::fill(list.checked.begin(), list.checked.end(), !all);
      break;
    }
    default:
      break;
  }
  return ChecklistStep::Continue;
}

std::string checklist_frame(ChecklistView& view, const Checklist& list, std::size_t columns,
                            std::size_t list_rows) {
  std::string out = cursor_home(view.drawn);
  if (list.cursor < view.top)
    view.top = list.cursor;
  else if (list.cursor >= view.top + list_rows)
    view.top = list.cursor - list_rows + 1;
  const auto marked = std::count(list.checked.begin(), list.checked.end(), true);
  const std::string header =
      fmt::format("{} ({} of {} checked)", view.title, marked, view.rows.size());
  out += cut_to_width(header, columns).prefix;
  const std::size_t end = std::min(view.top + list_rows, view.rows.size());
  for (std::size_t i = view.top; i < end; ++i) {
    const bool at = i == list.cursor;
    const std::string line = fmt::format("{} [{}] {}", at ? ">" : " ",
                                         i < list.checked.size() && list.checked[i] ? "x" : " ",
                                         view.rows[i]);
    out += "\r\n";
    if (at) out += "\x1b[7m";
    out += cut_to_width(line, columns).prefix;
    if (at) out += "\x1b[0m";
  }
  out += "\r\n";
  out += cut_to_width(view.help, columns).prefix;
  view.drawn = (end - std::min(view.top, end)) + 2;
  return out;
}

ChecklistRun run_checklist(std::string title, std::vector<std::string> rows, std::string help) {
  std::vector<std::size_t> all(rows.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  if (::isatty(STDIN_FILENO) == 0) return {false, all};
  auto terminal = terminal_enter(false);
  if (!terminal) return {false, all};

  ChecklistView view{std::move(title), std::move(rows), std::move(help)};
  Checklist list{std::vector<bool>(view.rows.size(), true), 0};
  InputBuffer input;
  input.bytes.reserve(4096);
  std::optional<ChecklistStep> outcome;
  while (!outcome) {
    std::size_t columns = 80;
    std::size_t list_rows = 22;
    winsize ws{};
    if (::ioctl(terminal->fd(), TIOCGWINSZ, &ws) == 0 && ws.ws_col != 0 && ws.ws_row != 0) {
      columns = ws.ws_col;
      list_rows = ws.ws_row > 2 ? ws.ws_row - 2u : 1u;
    }
    // A frame that does not reach the screen is drawn again after the next key.
    (void)platform::write_fully(terminal->fd(), checklist_frame(view, list, columns, list_rows));

    char chunk[256];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) {
      outcome = ChecklistStep::Cancel;
      break;
    }
    consume_input(input, std::string_view(chunk, static_cast<std::size_t>(got)));
    while (auto event = decode_terminal_input(input)) {
      if (auto* key = std::get_if<KeyEvent>(&*event)) {
        if (auto step = checklist_key(list, *key); step != ChecklistStep::Continue) {
          outcome = step;
          break;
        }
      }
    }
    // A bare ESC byte is the Esc key at once: no second key is waited for.
    if (!outcome && got == 1 && input.bytes.size() - input.consumed == 1 &&
        input.bytes[input.consumed] == '\x1b')
      outcome = checklist_key(list, make_key(KeyKind::Esc));
  }

  (void)platform::write_fully(terminal->fd(), cursor_home(view.drawn));
  terminal_leave(*terminal);
  if (*outcome != ChecklistStep::Confirm) return {true, std::nullopt};
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < list.checked.size(); ++i)
    if (list.checked[i]) chosen.push_back(i);
  return {true, chosen};
}

}  // namespace vx::tui
