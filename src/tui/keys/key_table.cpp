// The F1 key table.
#include "tui/keys/key_table.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/text/utf8.h"
#include "tui/input/text_field.h"

namespace vx::tui {

namespace {

struct KeyRow {
  std::string_view key;
  std::initializer_list<std::string_view> lines;
};

struct Section {
  std::initializer_list<std::string_view> heading;
  std::initializer_list<KeyRow> rows;
};

// The description starts at column 16; the two keys too wide or too narrow
// for it keep the places the table has always given them.
std::size_t key_column_width(std::string_view key) {
  if (key == "mouse") return 14;
  if (key == "Ctrl+Home/End") return 17;
  return 15;
}

// Two spaces, the key and the spaces up to its description's column.
std::string row_head(std::string_view key) {
  std::string head = "  ";
  head.append(key);
  const std::size_t width = key_column_width(key);
  const std::size_t used = char_count(head);
  head.append(used < width ? width - used : 1, ' ');
  return head;
}

std::string build(std::initializer_list<Section> sections) {
  std::string out;
  bool first = true;
  for (const auto& section : sections) {
    if (!first) out += '\n';
    first = false;
    for (auto line : section.heading) {
      out.append(line);
      out += '\n';
    }
    for (const auto& row : section.rows) {
      const std::string head = row_head(row.key);
      bool lead = true;
      for (auto line : row.lines) {
        out += lead ? head : std::string(15, ' ');
        lead = false;
        out.append(line);
        out += '\n';
      }
    }
  }
  return out;
}

const std::string& english() {
  static const std::string text = build({
      {{"keys (F1 — this table; a letter finds in any window of text, q or Esc closes):"},
       {
           {"Enter",
            {"send; Shift+Enter, Alt+Enter, Ctrl+J, or \\ and Enter — a",
             "line break; while the model works — queue: the message goes",
             "after the turn; Ctrl+Enter — steer: the words go into the",
             "running turn, after its next step; on empty input with words",
             "waiting — send them now: a running bash goes on as a job,",
             "any other step is interrupted"}},
           {"Tab",
            {"complete: the path after an @, or the selected row of the",
             "list; take the grey tail, and with none — ask the suggester",
             "now and say what came of it"}},
           {"→", {"at the end of the line — take the grey tail, as Tab does"}},
           {"Esc",
            {"close the list; while the model works — interrupt the turn,",
             "the typed words stay; at rest on empty input, twice — back",
             "to before a message of yours (/rewind)"}},
           {"↑/↓",
            {"the past messages; in multi-line input — by rows, with the",
             "list open — by its rows; ↑ on empty input with words waiting",
             "(↳ steer, ⋯ queued) — the newest back into the line: edit",
             "and Enter to send it again, clear the line to cancel it;",
             "↓ on the last row — into the running subagents under the",
             "input: Enter opens one, Delete stops it, ↑ or Esc goes back"}},
           {"PgUp/PgDn",
            {"the conversation by half a screen, with the list open — the",
             "list by its page; the mouse wheel — three rows, over the",
             "sidebar the sidebar"}},
           {"mouse",
            {"on the full screen a drag selects, and the release copies it",
             "to the clipboard (OSC 52); Delete or Backspace rub out what",
             "is selected in the input; Shift+drag — the terminal's own",
             "selection; a click on a web address opens it in the browser,",
             "one on a file's place (src/app.rs:42) shows the file there"}},
           {"Ctrl+P",
            {"every command and key in one list: type to find, Enter does", "it"}},
           {"Ctrl+O",
            {"the transcript: the thoughts and the outputs whole; a",
             "letter, / or Ctrl+F finds, n/N — the next and the previous;",
             "at its end (End) it follows the turn; q or Esc closes"}},
           {"Ctrl+Home/End", {"the start and the end of the conversation (full screen)"}},
           {"Ctrl+T", {"the effort level round the circle of those the model takes"}},
           {"Ctrl+F",
            {"in the prompt: the speed tier round off → fast → ultrafast,",
             "only those the model takes; written into settings.toml"}},
           {"Ctrl+B",
            {"with a bash call or a `!` command running — send it to the",
             "background as a job (/jobs); otherwise a character back"}},
           {"Ctrl+←/→",
            {"the next and the previous model of the rotation (on empty",
             "input; Alt+←/→ — always)"}},
           {"F2",
            {"the next model of the rotation, Shift+F2 — the previous;",
             "without a rotation — back to the model before"}},
           {"F3",
            {"the models and accounts window on its Models; Tab walks on",
             "to the accounts, the roles and the settings"}},
           {"F4",
            {"the sidebar round: shown, wide (52 columns, from 138),",
             "hidden; Shift+F4 — compact or full; narrower than 120",
             "columns, or inline — the session in a window; a click on",
             "the sidebar does its row"}},
           {"F5",
            {"the usage window (/usage): whose account, what was spent,", "what is left"}},
           {"F6",
            {"the keys into the sidebar: ↑↓ walk its rows, Enter does",
             "the row, Esc or F6 gives the keys back"}},
           {"F7", {"the repository's window (/git)"}},
           {"Shift+Tab", {"permissions ask ↔ auto for this session"}},
           {"Ctrl+Y",
            {"yolo for this session, again — back to the mode before; in",
             "a permissions question — allow all: this call and yolo"}},
           {"Ctrl+N",
            {"the rule the last refused call's row offered — into your",
             "own permissions.toml for this project: the next such call",
             "runs without asking"}},
           {"Ctrl+S",
            {"write the /accounts edits into settings.toml, and the",
             "session's effort level as the model's own"}},
           {"Ctrl+G",
            {"write the message in $VISUAL or $EDITOR; it comes back into",
             "the input when the editor closes"}},
           {"Alt+V",
            {"attach the image on the clipboard (Ctrl+V too, where the",
             "terminal lets it through): wl-paste, xclip, PowerShell under",
             "WSL, osascript or pngpaste on a Mac"}},
           {"paste",
            {"a long paste (8 lines, 1000 bytes) stands as a chip",
             "`[paste #1 · 42 lines]`: Backspace rubs it out whole, a click",
             "on it (the full screen) unfolds it into the line to edit,",
             "Ctrl+G opens it in the editor, Enter sends what was pasted"}},
           {"Ctrl+C",
            {"interrupt the turn or the question to the advisor, wiping the",
             "typed words first; on empty input twice — quit"}},
           {"Ctrl+D",
            {"quit; with background jobs running it asks first, and the",
             "second quit stops them"}},
       }},
      {{"the jobs window (/jobs, a click on the sidebar's Jobs; a click on a job's row",
        "there opens its output at once):"},
       {
           {"↑/↓", {"choose a job; Home, End, PgUp/PgDn and the wheel move too"}},
           {"Enter", {"the job's output, whole; Esc there comes back to the list"}},
           {"k, Delete", {"stop the running job, or take an ended one off the list"}},
           {"Esc", {"close the window"}},
       }},
      {{"the repository's windows (/git, F7, a click on the sidebar's Git; PR — the",
        "pull request's, a click on the sidebar's PR):"},
       {
           {"↑/↓", {"choose a file, a commit or a check"}},
           {"Enter", {"the diff of the file or the commit; PR: its description,",
                      "a failed check's log (another check's page), a thread"}},
           {"Space", {"stage or unstage the file"}},
           {"p", {"push the branch: its command line is shown first"}},
           {"Enter, y", {"run the command line shown; any other key cancels"}},
           {"Tab", {"PR: while a merge is asked, another way to merge"}},
           {"x, m", {"PR: re-run the failed jobs, or merge it"}},
           {"f", {"PR: hand the failing check to the model with your next message"}},
           {"a, A", {"PR: the chosen review thread, or all open ones, to the model"}},
           {"c", {"PR: comment on it, or reply to the chosen review thread"}},
           {"o", {"PR: open it, or the chosen check, in the browser"}},
           {"r", {"look again: the repository, or the pull request on GitHub"}},
           {"Esc", {"back from the diff, or close the window"}},
       }},
      {{"the /model window (F3, /models, /accounts, /settings; opens in the middle of",
        "a turn too — a model chosen then comes into force after the turn). One map",
        "of keys for the list and the card, each printed against what it does:"},
       {
           {"type", {"filter the list by the words typed"}},
           {"↑/↓", {"choose a row"}},
           {"Enter", {"use the chosen model, or do the row"}},
           {"→, ←", {"open the card of the row, or go back to the list"}},
           {"Tab", {"the next section: models, accounts, roles, settings"}},
           {"Esc", {"empty the filter, then close the window"}},
           {"Ctrl+O", {"the model's whole card"}},
           {"Ctrl+R", {"ask the provider about the account again"}},
           {"Ctrl+K", {"the checker role: this model, or none"}},
           {"Ctrl+A", {"the auto-mode judge: this model, or none"}},
           {"Ctrl+E", {"the model's effort levels in the rotation"}},
           {"Ctrl+B", {"the compactor role: this model, or none"}},
           {"F5", {"ask every account about its usage"}},
           {"Ctrl+G", {"sign in to the account again"}},
           {"Ctrl+N", {"add an account"}},
           {"Ctrl+X", {"remove the chosen account"}},
           {"Ctrl+S", {"write the edits into settings.toml"}},
           {"←/→", {"on a setting — its value round"}},
           {"roles", {"a role row takes the model chosen next"}},
           {"F1", {"the window's own keys"}},
       }},
      {{"the todo window (/todo, a click on the sidebar's Todo; opens in the middle of",
        "a turn too — the model hears the edits between its steps):"},
       {
           {"↑/↓", {"choose a step"}},
           {"Space", {"the step's mark round: to do, doing, done"}},
           {"→", {"fold or unfold the steps under it"}},
           {"Enter", {"edit the step's words"}},
           {"a", {"add a step after the chosen one"}},
           {"b", {"the steps this one waits for"}},
           {"Ctrl+N", {"add a step under the chosen one"}},
           {"Ctrl+X", {"remove the step"}},
           {"Ctrl+↑/↓", {"move the step up or down"}},
           {"Esc", {"end an edit without a change, or close the window"}},
       }},
      {{"the model's question (it stands in place of the input; the turn waits):"},
       {
           {"↑/↓", {"choose an option"}},
           {"Enter", {"answer with the chosen option, or with the words typed"}},
           {"1-5", {"answer with that option at once"}},
           {"Space", {"tick or untick the option where several may be chosen"}},
           {"type", {"write an answer of your own"}},
           {"Tab, ←/→", {"the next or the previous question"}},
           {"Esc", {"clear the words typed, then skip or close the question"}},
           {"Ctrl+C", {"close the question and interrupt the turn"}},
       }},
      {{"the side question (/btw QUESTION; in the middle of a turn too — the turn",
        "goes on, and nothing of it joins the conversation):"},
       {
           {"type, Enter", {"ask a further side question; Enter on an empty line closes"}},
           {"Tab", {"put the answer into the input line"}},
           {"Ctrl+K", {"keep the questions and answers as a note in the transcript"}},
           {"↑/↓, PgUp/PgDn", {"scroll the answers"}},
           {"Esc, Ctrl+C", {"close the window; an answer still coming is cut"}},
       }},
      {{"the memory (/memory; ~ marks a global fact):"},
       {
           {"type", {"filter the facts by the words typed"}},
           {"↑/↓", {"choose a fact"}},
           {"Enter", {"the fact whole"}},
           {"Ctrl+N", {"remember a new fact"}},
           {"Ctrl+E", {"edit the chosen fact"}},
           {"Delete", {"forget the chosen fact"}},
       }},
      {{"the schedules (/schedule; ↻ repeats, ◷ once):"},
       {
           {"↑/↓", {"choose an entry"}},
           {"Enter", {"the entry's prompt whole"}},
           {"Space", {"pause or resume the entry"}},
           {"r", {"run the entry now"}},
           {"d", {"remove the entry: d again confirms"}},
           {"Esc", {"close the window"}},
       }},
      {{"the input line:"},
       {
           {"Ctrl+A/E", {"the start and the end of the line"}},
           {"Ctrl+←/→", {"a word back or on (Alt+←/→ with a model rotation)"}},
           {"Ctrl+W", {"rub out the word before the cursor"}},
           {"Backspace", {"rub out the character before the cursor, a paste chip whole"}},
           {"Ctrl+R", {"find an earlier request by its words"}},
       }},
  });
  return text;
}


// The Russian table: the same sections, rows and key columns; each heading
// and description is one text, folded here at the table's width.
struct RuRow {
  std::string_view key;
  std::string_view text;
};
struct RuSection {
  std::string_view heading;
  std::initializer_list<RuRow> rows;
};

// Folds a text at spaces into lines of at most `width` columns.
std::vector<std::string> fold_words(std::string_view text, std::size_t width) {
  std::vector<std::string> out;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(at, end - at);
    if (!line.empty() && char_count(line) + 1 + char_count(word) > width) {
      out.push_back(std::move(line));
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line.append(word);
    at = end + 1;
  }
  if (!line.empty()) out.push_back(std::move(line));
  return out;
}

std::string build_ru(std::initializer_list<RuSection> sections) {
  std::string out;
  bool first = true;
  for (const auto& section : sections) {
    if (!first) out += '\n';
    first = false;
    for (const auto& line : fold_words(section.heading, 78)) out += line + '\n';
    for (const auto& row : section.rows) {
      const std::string head = row_head(row.key);
      bool lead = true;
      for (const auto& line : fold_words(row.text, 78 - std::max<std::size_t>(key_column_width(row.key), 15))) {
        out += lead ? head : std::string(15, ' ');
        lead = false;
        out += line + '\n';
      }
    }
  }
  return out;
}

const std::string& russian() {
  static const std::string text = build_ru({
      {"клавиши (F1 — эта таблица; буква ищет в любом окне текста, q или Esc закрывает):",
       {
           {"Enter", "отправить; Shift+Enter, Alt+Enter, Ctrl+J или \\ и Enter — перенос строки; пока модель работает — в очередь: сообщение уйдёт после хода; Ctrl+Enter — направить: слова уйдут в идущий ход после его следующего шага; на пустом вводе, когда слова ждут, — отправить их сейчас: идущий bash продолжится заданием, любой другой шаг прерывается"},
           {"Tab", "дополнить: путь после @ или выбранную строку списка; взять серый хвост, а без него — спросить подсказчика сейчас и сказать, что вышло"},
           {"→", "в конце строки — взять серый хвост, как Tab"},
           {"Esc", "закрыть список; пока модель работает — прервать ход, набранные слова остаются; в покое на пустом вводе дважды — назад, к моменту до вашего сообщения (/rewind)"},
           {"↑/↓", "прошлые сообщения; в многострочном вводе — по строкам, при открытом списке — по его строкам; ↑ на пустом вводе, когда слова ждут (↳ направить, ⋯ в очереди), — последнее обратно в строку: правьте и Enter, чтобы отправить снова, очистите строку, чтобы отменить; ↓ на последней строке — к идущим субагентам под вводом: Enter открывает, Delete останавливает, ↑ или Esc — назад"},
           {"PgUp/PgDn", "разговор на полэкрана, при открытом списке — список на страницу; колесо мыши — три строки, над боковой панелью — панель"},
           {"mouse", "на полном экране протяжка выделяет, а отпускание копирует в буфер обмена (OSC 52); Delete или Backspace стирают выделенное во вводе; Shift+протяжка — выделение самого терминала; щелчок по веб-адресу открывает его в браузере, по месту в файле (src/app.rs:42) — показывает файл там"},
           {"Ctrl+P", "все команды и клавиши одним списком: печатайте, чтобы найти, Enter выполняет"},
           {"Ctrl+O", "запись разговора: мысли и выводы целиком; буква, / или Ctrl+F ищет, n/N — следующее и предыдущее; в конце (End) следует за ходом; q или Esc закрывает"},
           {"Ctrl+Home/End", "начало и конец разговора (полный экран)"},
           {"Ctrl+T", "уровень усилия по кругу из тех, что берёт модель"},
           {"Ctrl+F", "в запросе: уровень скорости по кругу выкл → fast → ultrafast, только те, что берёт модель; записывается в settings.toml"},
           {"Ctrl+B", "когда идёт вызов bash или команда `!` — отправить её в фон заданием (/jobs); иначе символ назад"},
           {"Ctrl+←/→", "следующая и предыдущая модель ротации (на пустом вводе; Alt+←/→ — всегда)"},
           {"F2", "следующая модель ротации, Shift+F2 — предыдущая; без ротации — обратно к прежней модели"},
           {"F3",
            "окно моделей и аккаунтов на разделе моделей; Tab ведёт дальше: к аккаунтам, ролям и "
            "настройкам"},
           {"F4", "боковая панель по кругу: показана, широкая (52 колонки, от 138), скрыта; Shift+F4 — компактная или полная; уже 120 колонок или в строке — сессия в окне; щелчок по панели выполняет её строку"},
           {"F5", "окно расхода (/usage): чей аккаунт, что потрачено, что осталось"},
           {"F6", "клавиши в боковую панель: ↑↓ ходят по строкам, Enter выполняет строку, Esc или F6 возвращает клавиши"},
           {"F7", "окно репозитория (/git)"},
           {"Shift+Tab", "разрешения ask ↔ auto для этой сессии"},
           {"Ctrl+Y", "yolo для этой сессии, ещё раз — обратно к прежнему режиму; в вопросе о разрешении — разрешить всё: этот вызов и yolo"},
           {"Ctrl+N", "правило, предложенное строкой последнего отказанного вызова, — в ваш собственный permissions.toml для этого проекта: следующий такой вызов пройдёт без вопроса"},
           {"Ctrl+S", "записать правки /accounts в settings.toml, а уровень усилия сессии — как собственный уровень модели"},
           {"Ctrl+G", "написать сообщение в $VISUAL или $EDITOR; оно вернётся во ввод, когда редактор закроется"},
           {"Alt+V", "приложить картинку из буфера обмена (и Ctrl+V, где терминал его пропускает): wl-paste, xclip, PowerShell под WSL, osascript или pngpaste на Mac"},
           {"paste", "длинная вставка (8 строк, 1000 байт) стоит значком `[paste #1 · 42 lines]`: Backspace стирает её целиком, щелчок по ней (полный экран) разворачивает её в строку для правки, Ctrl+G открывает её в редакторе, Enter отправляет вставленное"},
           {"Ctrl+C", "прервать ход или вопрос советнику, сначала стерев набранные слова; на пустом вводе дважды — выход"},
           {"Ctrl+D", "выход; когда идут фоновые задания, сначала спрашивает, и второй выход их останавливает"},
       }},
      {"окно заданий (/jobs, щелчок по «Jobs» боковой панели; щелчок по строке задания там сразу открывает его вывод):",
       {
           {"↑/↓", "выбрать задание; Home, End, PgUp/PgDn и колесо тоже двигают"},
           {"Enter", "вывод задания целиком; Esc там возвращает к списку"},
           {"k, Delete", "остановить идущее задание или убрать закончившееся из списка"},
           {"Esc", "закрыть окно"},
       }},
      {"окна репозитория (/git, F7, щелчок по «Git» боковой панели; PR — окно запроса на слияние, щелчок по «PR» боковой панели):",
       {
           {"↑/↓", "выбрать файл, коммит или проверку"},
           {"Enter", "разница файла или коммита; PR: описание, журнал упавшей проверки (страница другой), ветка обсуждения"},
           {"Space", "добавить файл в индекс или убрать из него"},
           {"p", "отправить ветку: сначала показана её командная строка"},
           {"Enter, y", "выполнить показанную команду; другая клавиша отменяет"},
           {"Tab", "PR: пока спрошено слияние — другой способ слияния"},
           {"x, m", "PR: перезапустить упавшие задания или слить"},
           {"f", "PR: передать упавшую проверку модели с вашим следующим сообщением"},
           {"a, A", "PR: выбранную ветку обсуждения или все открытые — модели"},
           {"c", "PR: прокомментировать или ответить в выбранной ветке обсуждения"},
           {"o", "PR: открыть его или выбранную проверку в браузере"},
           {"r", "посмотреть заново: на репозиторий или на pull request, спросив GitHub"},
           {"Esc", "назад из разницы или закрыть окно"},
       }},
      {"окно /model (F3, /models, /accounts, /settings; открывается и посреди хода — модель, выбранная тогда, вступает в силу после хода). Одна карта клавиш для списка и карточки, каждая против того, что делает:",
       {
           {"type", "сузить список набранными словами"},
           {"↑/↓", "выбрать строку"},
           {"Enter", "взять выбранную модель или выполнить строку"},
           {"→, ←", "открыть карточку строки или вернуться к списку"},
           {"Tab", "следующий раздел: модели, аккаунты, роли, настройки"},
           {"Esc", "очистить фильтр, затем закрыть окно"},
           {"Ctrl+O", "карточка модели целиком"},
           {"Ctrl+R", "спросить провайдера об аккаунте заново"},
           {"Ctrl+K", "роль проверяющего: эта модель или никакой"},
           {"Ctrl+A", "судья режима auto: эта модель или никакой"},
           {"Ctrl+E", "уровни усилия модели в ротации"},
           {"Ctrl+B", "роль сжимающего: эта модель или никакой"},
           {"F5", "спросить все аккаунты об их расходе"},
           {"Ctrl+G", "войти в аккаунт заново"},
           {"Ctrl+N", "добавить аккаунт"},
           {"Ctrl+X", "удалить выбранный аккаунт"},
           {"Ctrl+S", "записать правки в settings.toml"},
           {"←/→", "на настройке — её значение по кругу"},
           {"roles", "строка роли берёт модель, выбранную следующей"},
           {"F1", "собственные клавиши окна"},
       }},
      {"окно задач (/todo, щелчок по «Todo» боковой панели; открывается и посреди хода — модель узнаёт о правках между своими шагами):",
       {
           {"↑/↓", "выбрать шаг"},
           {"Space", "отметка шага по кругу: сделать, делается, сделан"},
           {"→", "свернуть или развернуть шаги под ним"},
           {"Enter", "править слова шага"},
           {"a", "добавить шаг после выбранного"},
           {"b", "шаги, которых этот ждёт"},
           {"Ctrl+N", "добавить шаг под выбранным"},
           {"Ctrl+X", "удалить шаг"},
           {"Ctrl+↑/↓", "передвинуть шаг вверх или вниз"},
           {"Esc", "закончить правку без изменений или закрыть окно"},
       }},
      {"вопрос модели (он стоит на месте ввода; ход ждёт):",
       {
           {"↑/↓", "выбрать вариант"},
           {"Enter", "ответить выбранным вариантом или набранными словами"},
           {"1-5", "ответить этим вариантом сразу"},
           {"Space", "отметить вариант или снять отметку, где можно выбрать несколько"},
           {"type", "написать свой ответ"},
           {"Tab, ←/→", "следующий или предыдущий вопрос"},
           {"Esc", "стереть набранное, затем пропустить или закрыть вопрос"},
           {"Ctrl+C", "закрыть вопрос и прервать ход"},
       }},
      {"побочный вопрос (/btw ВОПРОС; и посреди хода — ход идёт дальше, и ничего из него не входит в разговор):",
       {
           {"type, Enter", "задать ещё один побочный вопрос"},
           {"Tab", "поставить ответ в строку ввода"},
           {"Ctrl+K", "скопировать ответ в буфер обмена"},
           {"↑/↓", "прокрутить ответ"},
           {"Esc", "закрыть окно; ответ, который ещё идёт, обрывается"},
       }},
      {"память (/memory; ~ отмечает общий факт):",
       {
           {"type", "сузить факты набранными словами"},
           {"↑/↓", "выбрать факт"},
           {"Enter", "факт целиком"},
           {"Ctrl+N", "запомнить новый факт"},
           {"Ctrl+E", "править выбранный факт"},
           {"Delete", "забыть выбранный факт"},
       }},
      {"расписания (/schedule; ↻ повторяется, ◷ один раз):",
       {
           {"↑/↓", "выбрать запись"},
           {"Enter", "запрос записи целиком"},
           {"Space", "приостановить или продолжить запись"},
           {"r", "выполнить запись сейчас"},
           {"d", "удалить запись: второе d подтверждает"},
           {"Esc", "закрыть окно"},
       }},
      {"строка ввода:",
       {
           {"Ctrl+A/E", "начало и конец строки"},
           {"Ctrl+←/→", "на слово назад или вперёд (Alt+←/→ при ротации моделей)"},
           {"Ctrl+W", "стереть слово перед курсором"},
           {"Backspace", "стереть символ перед курсором, значок вставки — целиком"},
           {"Ctrl+R", "найти прежний запрос по его словам"},
       }},
  });
  return text;
}

}  // namespace

std::string key_table_text(bool russian_text) {
  return russian_text ? russian() : english();
}

}  // namespace vx::tui
