// The `/help` text.
#include "tui/commands/help/help_text.h"

#include "core/lang/lang.h"
#include "platform/text/unicode_space.h"
#include "tui/app/state.h"
#include "tui/commands/help/help_topics.h"
#include "tui/commands/table.h"
#include "tui/keys/palette.h"
#include "tui/term/fold.h"

namespace vx::tui {

namespace {

constexpr std::size_t kRightColumn = 15;
constexpr std::size_t kWidth = 80;

// Already laid out at 80 columns: shown as it stands.
constexpr std::string_view kTypedEnglish =
    "\n\ntyped into the line:\n"
    "  !COMMAND     run a shell command here, between turns, with no permission\n"
    "               asked: its output stands under it, and the model reads it with\n"
    "               your next message; Ctrl+C takes it off\n"
    "  @path        in the text: an image and a PDF are attached, a text file is\n"
    "               mentioned — the model will read it itself; Tab completes the\n"
    "               path\n"
    "  /NAME ARGS   run the skill NAME: its SKILL.md goes to the model with ARGS,\n"
    "               at once, with no `read` (a built-in command of the name wins)";

constexpr std::string_view kTypedRussian =
    "\n\nнабирается в строке:\n"
    "  !КОМАНДА     выполнить команду оболочки здесь, между ходами, без вопроса\n"
    "               о разрешении: её вывод встаёт под ней, и модель читает его\n"
    "               с вашим следующим сообщением; Ctrl+C снимает её\n"
    "  @путь        в тексте: картинка и PDF прикладываются, текстовый файл\n"
    "               упоминается — модель прочтёт его сама; Tab дополняет\n"
    "               путь\n"
    "  /ИМЯ ДОВОДЫ  запустить навык ИМЯ: его SKILL.md уходит модели с ДОВОДАМИ,\n"
    "               сразу, без `read` (встроенная команда с тем же именем важнее)";

}  // namespace

void help_row(std::string& text, std::string_view left, std::string_view right) {
  text += "\n  ";
  text += left;
  std::size_t column = styled_width(left) + 2;
  if (column > kRightColumn - 1) {
    text += '\n';
    column = 0;
  }
  do {
    text += ' ';
    ++column;
  } while (column < kRightColumn);
  bool first = true;
  for (;;) {
    right = platform::trim_unicode_space_start(right);
    if (right.empty()) break;
    std::size_t end = 0;
    while (end < right.size() && platform::unicode_space_at(right.substr(end)) == 0) ++end;
    const std::string_view word = right.substr(0, end);
    right.remove_prefix(end);
    const std::size_t width = styled_width(word);
    if (!first) {
      if (column + 1 + width <= kWidth) {
        text += ' ';
        ++column;
      } else {
        text += '\n';
        text.append(kRightColumn, ' ');
        column = kRightColumn;
      }
    }
    text += word;
    column += width;
    first = false;
  }
}

std::string help_text() {
  std::string text;
  text.reserve(8192);
  for (std::size_t g = 0; g < kCommandGroups; ++g) {
    const auto group = static_cast<CommandGroup>(g);
    if (g > 0) text += '\n';
    text += group_title(group);
    text += ':';
    for (const auto& row : slash_commands()) {
      if (row.group != group) continue;
      help_row(text, "/" + std::string(row.name), command_description(row));
    }
  }
  text += core::interface_is_russian() ? kTypedRussian : kTypedEnglish;
  text += "\n\n";
  text += core::translate("keys");
  text += ':';
  help_row(text, "Ctrl+D", "/quit");
  help_row(text, "F3", "/model");
  help_row(text, "F4", "/sidebar");
  help_row(text, "F7", "/git");
  for (const auto& [key, description] : palette_key_rows())
    help_row(text, key, core::translate(description));
  return text;
}

std::string session_help_text(const App& app) {
  std::string text = help_text();
  // Alt reaches the program only as the terminal sends it, and Shift+Enter
  // is a plain Enter in most terminals: the ways that work everywhere.
  text += '\n';
  text += core::translate(
      "on a Mac     Option is Alt only where the terminal sends it as Meta\n"
      "             (Terminal.app: Settings → Profiles → Keyboard; iTerm2: Profiles\n"
      "             → Keys → Left Option key: Esc+); without it Option+V types √ —\n"
      "             Ctrl+V attaches the image all the same; a line break is Ctrl+J,\n"
      "             or \\ and Enter, where Shift+Enter is Enter");
  if (!app.session.prompt_templates.empty()) {
    text += '\n';
    text += core::translate("templates:");
    for (const auto& t : app.session.prompt_templates) text += " /" + t.name;
  }
  text += "\n\n";
  text += core::translate("/help TOPIC \xE2\x80\x94 how a mode works: ");
  text += help_topic_list();
  return text;
}

}  // namespace vx::tui
