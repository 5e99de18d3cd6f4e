// Interface language: choice of language, the two text tables and the
// translation of composed error lines.
#include "core/lang/lang.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/lang/ru.h"

namespace vx::core {
namespace VX_UNITY_ID {

// Byte order computed independently of std::string_view's operator<.
bool bytes_less(std::string_view a, std::string_view b) {
  std::size_t common = std::min(a.size(), b.size());
  int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  return c != 0 ? c < 0 : a.size() < b.size();
}

std::vector<std::string_view> backtick_spans(std::string_view text) {
  std::vector<std::string_view> spans;
  for (std::size_t at = text.find('`'); at != std::string_view::npos;) {
    std::size_t end = text.find('`', at + 1);
    if (end == std::string_view::npos) break;
    spans.push_back(text.substr(at, end - at + 1));
    at = text.find('`', end + 1);
  }
  return spans;
}

class RussianInterface {
 public:
  RussianInterface() : saved_(interface_language()) { set_interface_language(Language::Russian); }
  ~RussianInterface() { set_interface_language(saved_); }

 private:
  Language saved_;
};

TEST(LangTables, HaveTheirCountsInStrictByteOrder) {
  struct Case {
    const char* name;
    std::span<const TextPair> table;
    std::size_t rows;
  };
  for (const Case& c :
       {Case{"main", main_text_table(), 458}, Case{"second", second_text_table(), 941}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.table.size(), c.rows);
    for (std::size_t i = 1; i < c.table.size(); ++i)
      EXPECT_TRUE(bytes_less(c.table[i - 1].english, c.table[i].english))
          << "row " << i << ": " << c.table[i].english;
  }
}

TEST(LangTables, EveryEnglishRowIsFoundAndTranslated) {
  for (const TextPair& row : main_text_table()) {
    std::string_view got = translate(true, row.english);
    EXPECT_EQ(got.data(), row.russian.data()) << row.english;
  }
  for (const TextPair& row : second_text_table()) {
    auto more = translate_more(row.english);
    ASSERT_TRUE(more) << row.english;
    EXPECT_EQ(more->data(), row.russian.data()) << row.english;
    // Looked up through translate, the main table answers first; the one text
    // in both tables must read the same either way.
    EXPECT_EQ(translate(true, row.english), row.russian) << row.english;
  }
  // Names and command lines with nothing to translate are the only rows whose
  // Russian is the English.
  const std::set<std::string_view> same_by_nature = {
      "Git", "MCP", "PR", "`/peers` · `/peers let|drop` · `/peers name NAME` · `/peers on|off`"};
  for (auto table : {main_text_table(), second_text_table()}) {
    for (const TextPair& row : table) {
      if (row.english == row.russian) {
        EXPECT_TRUE(same_by_nature.contains(row.english)) << row.english;
      }
    }
  }
}

TEST(LangTables, RussianKeepsOuterBlanksAndBacktickedText) {
  for (auto table : {main_text_table(), second_text_table()}) {
    for (const TextPair& row : table) {
      SCOPED_TRACE(row.english);
      EXPECT_FALSE(row.russian.empty());
      auto leading = [](std::string_view s) { return s.find_first_not_of(' '); };
      EXPECT_EQ(leading(row.english), leading(row.russian));
      EXPECT_EQ(row.english.ends_with(' '), row.russian.ends_with(' '));
      EXPECT_EQ(backtick_spans(row.english), backtick_spans(row.russian));
    }
  }
}

TEST(Translate, LooksUpWholeTextsAndPassesMissesThrough) {
  EXPECT_EQ(translate(true, "file"), "файл");
  EXPECT_EQ(translate(true, "files"), "файлов");
  EXPECT_EQ(translate(true, "permissions"), "разрешения");
  EXPECT_EQ(translate(true, "turn"), "ход");
  EXPECT_EQ(translate(true, "MODEL@ACCOUNT"), "МОДЕЛЬ@АККАУНТ");
  EXPECT_EQ(translate(true, " for the project"), " для проекта");
  EXPECT_EQ(translate(true, "@path puts a file into the message"),
            "@путь вставляет файл в сообщение");
  EXPECT_FALSE(translate_more("file"));  // main table only

  // A miss, or a text that differs from a row by an outer blank, comes back as
  // the caller's own text; English mode never looks.
  for (std::string_view miss : {"no such text", "file ", " file", "", "turn\n", "ⓧ"}) {
    std::string_view got = translate(true, miss);
    EXPECT_EQ(got.data(), miss.data()) << miss;
    EXPECT_EQ(got.size(), miss.size());
  }
  std::string_view english = "file";
  EXPECT_EQ(translate(false, english).data(), english.data());
}

// Texts that were once chosen beside their Russian at the call site read the same
// through the table, in this thread's language; a KeepEnglish scope keeps them English.
TEST(Translate, InTheThreadsLanguage) {
  struct Case {
    std::string_view english, russian;
  };
  const Case cases[] = {
      {"goal stopped — {} · {}", "цель остановлена — {} · {}"},
      {" (+{}s in line)", " (+{}с в очереди)"},
      {"min", "мин"},
      {"the session was not written: {}", "сессия не записана: {}"},
      {"interrupted: the turn was cancelled and its commands stopped",
       "прервано: ход отменён, его команды остановлены"},
      {"accounts: {} — the key was not accepted → {} · cache starts cold · `vexmoor login {}` "
       "brings it back",
       "аккаунты: {} — ключ не принят → {} · кэш начнётся с нуля · `vexmoor login {}` вернёт его"},
      {"program    ", "программа  "},
      {"vexmoor: run: vexmoor\n", "vexmoor: запуск: vexmoor\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(translate(c.english), c.english);
  RussianInterface russian;
  for (const Case& c : cases) {
    EXPECT_EQ(translate(c.english), c.russian);
    KeepEnglish keep;
    EXPECT_EQ(translate(c.english), c.english);
  }
}

TEST(ParseLanguage, AcceptsTheFourWordsOnly) {
  struct Case {
    std::string_view text;
    std::optional<Language> want;
  };
  const Case cases[] = {
      {"  RU ", Language::Russian}, {"English", Language::English},
      {"en", Language::English},    {"\tRussian\n", Language::Russian},
      {"auto", std::nullopt},       {"eng", std::nullopt},
      {"", std::nullopt},           {"   ", std::nullopt},
      {"r u", std::nullopt},        {"russians", std::nullopt},
      {"русский", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_language(c.text), c.want) << c.text;
}

TEST(InterfaceLanguage, EnvironmentBeatsTheSetting) {
  using O = std::optional<std::string_view>;
  constexpr auto kRu = Language::Russian, kEn = Language::English;
  EXPECT_EQ(language_after_settings(O("ru"), kEn), kRu);
  EXPECT_EQ(language_after_settings(O("en"), kRu), kEn);
  EXPECT_EQ(language_after_settings(O("auto"), kRu), kRu);
  EXPECT_EQ(language_after_settings(O("klingon"), kRu), kRu);  // a name of no language: the file
  EXPECT_EQ(language_after_settings(O(), kRu), kRu);
  EXPECT_EQ(language_after_settings(O(), std::nullopt), kEn);

  EXPECT_EQ(language_at_start(O(" ru")), Language::Russian);
  EXPECT_EQ(language_at_start(O("auto")), Language::English);
  EXPECT_EQ(language_at_start(O()), Language::English);
}

TEST(InterfaceLanguage, StartsFromTheProcessEnvironment) {
  const Language saved = interface_language();
  struct Case {
    const char* value;  // null: unset
    Language want;
  };
  for (const Case& c : {Case{"ru", Language::Russian}, Case{"EN", Language::English},
                        Case{"auto", Language::English}, Case{nullptr, Language::English}}) {
    if (c.value) {
      setenv("VEXMOOR_LANG", c.value, 1);
    } else {
      unsetenv("VEXMOOR_LANG");
    }
    init_language_from_environment();
    EXPECT_EQ(interface_language(), c.want) << (c.value ? c.value : "unset");
  }
  unsetenv("VEXMOOR_LANG");
  set_interface_language(saved);
}

TEST(KeepEnglish, HoldsOnThisThreadOnlyAndNests) {
  RussianInterface russian;
  EXPECT_TRUE(ui_language_applies());
  EXPECT_TRUE(interface_is_russian());
  {
    KeepEnglish outer;
    EXPECT_FALSE(ui_language_applies());
    EXPECT_FALSE(interface_is_russian());
    bool other_thread = false;
    std::thread([&] { other_thread = ui_language_applies(); }).join();
    EXPECT_TRUE(other_thread);
    {
      KeepEnglish inner;
      EXPECT_FALSE(ui_language_applies());
    }
    EXPECT_FALSE(ui_language_applies());
    EXPECT_EQ(translate_message("error: x"), "error: x");
  }
  EXPECT_TRUE(ui_language_applies());
}

TEST(CountNoun, ChoosesOneFewAndManyForms) {
  struct Case {
    std::uint64_t n;
    std::string_view want;
  };
  const Case cases[] = {
      {1, "файл"},     {21, "файл"},           {101, "файл"},  {2, "файла"},   {3, "файла"},
      {4, "файла"},    {22, "файла"},          {104, "файла"}, {0, "файлов"},  {5, "файлов"},
      {11, "файлов"},  {12, "файлов"},         {13, "файлов"}, {14, "файлов"}, {111, "файлов"},
      {112, "файлов"}, {UINT64_MAX, "файлов"},  // ...615
  };
  for (const Case& c : cases) EXPECT_EQ(count_noun(true, c.n, "file", "files"), c.want) << c.n;
  EXPECT_EQ(count_noun(true, 3, "turn", "turns"), "хода");
  EXPECT_EQ(count_noun(true, 7, "turn", "turns"), "ходов");
  EXPECT_EQ(count_noun(false, 1, "file", "files"), "file");
  EXPECT_EQ(count_noun(false, 0, "file", "files"), "files");
  EXPECT_EQ(count_noun(false, 21, "file", "files"), "files");
  // A noun without rows stays English in every form.
  EXPECT_EQ(count_noun(true, 3, "widget", "widgets"), "widgets");
}

TEST(TranslateErrorLine, TranslatesHeadsThenPhrases) {
  struct Case {
    std::string_view line;
    std::string_view want;
  };
  const Case cases[] = {
      {"error: network: timed out", "ошибка: сеть: timed out"},
      {"error: error: boom", "ошибка: ошибка: boom"},
      {"the model was not found: gpt-x", "модель не найдена: gpt-x"},
      {"provider error 500: busy", "ошибка провайдера 500: busy"},
      {"HTTP response: bad status line", "ответ HTTP: bad status line"},
      {"SSE: line too long", "SSE: line too long"},
      {"SSE:x", "SSE:x"},
      {"a network: later", "a network: later"},  // heads only at the start
      {"busy — wait and try again; busy — wait and try again",
       "busy — подождите и повторите попытку; busy — подождите и повторите попытку"},
      {"error: the plan's usage limit is reached — it resets in 3h",
       "ошибка: достигнут лимит тарифа — сброс через 3h"},
      {"the limit on turns is spent (40); raise it with the `steps` key in settings.toml (0 — no "
       "limit)",
       "лимит ходов исчерпан (40); увеличьте его ключом `steps` в settings.toml (0 — без лимита)"},
      {"nothing to see here", "nothing to see here"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(translate_error_line(c.line), c.want) << c.line;
}

TEST(TranslateMessage, TranslatesLineByLineOnlyInRussian) {
  const std::string text = "error: network: reset\nkey not accepted — 401\n";
  EXPECT_EQ(translate_message(text), text);
  RussianInterface russian;
  EXPECT_EQ(translate_message(text), "ошибка: сеть: reset\nключ не принят — 401\n");
  EXPECT_EQ(translate_message(""), "");
  EXPECT_EQ(translate_message("\n\n"), "\n\n");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
