#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/unicode_props.h"
#include "support/temp_home.h"
#include "tools/books/text/stem.h"
#include "tools/books/text/tokenize.h"

namespace vx::tools::books {
namespace VX_UNITY_ID {

TEST(StemEnglish, Words) {
  const std::pair<const char*, const char*> cases[] = {
      {"skies", "sky"},          {"dying", "die"},           {"news", "news"},
      {"early", "earli"},        {"running", "run"},         {"hopping", "hop"},
      {"hoped", "hope"},         {"hoping", "hope"},         {"filing", "file"},
      {"fizzed", "fizz"},        {"added", "add"},           {"adding", "add"},
      {"ebbing", "ebb"},         {"evening", "evening"},     {"outed", "outed"},
      {"innings", "inning"},     {"herrings", "herring"},    {"proceeds", "proceed"},
      {"succeeded", "succeed"},  {"agreed", "agre"},         {"feed", "feed"},
      {"generously", "generous"}, {"international", "internat"},
      {"organization", "organiz"}, {"laterality", "lateral"}, {"national", "nation"},
      {"relational", "relat"},   {"conditional", "condit"},  {"hopefulness", "hope"},
      {"happiness", "happi"},    {"geologist", "geolog"},    {"archaeology", "archaeolog"},
      {"electrical", "electr"},  {"formative", "format"},    {"happy", "happi"},
      {"cry", "cri"},            {"spy", "spi"},             {"saying", "say"},
      {"yellow", "yellow"},      {"h264", "h264"},           {"utf8", "utf8"},
      {"files_list", "files_list"}, {"sizes", "size"},       {"cries", "cri"},
      {"ties", "tie"},           {"gaps", "gap"},            {"gas", "gas"},
      {"luxuriated", "luxuri"},  {"connected", "connect"},   {"connecting", "connect"},
  };
  for (const auto& [word, stem] : cases) EXPECT_EQ(stem_english(word), stem) << word;
}

// The stemmer follows Snowball's English stemmer except where its own rules say otherwise;
// every word of the dictionary on which the two differ must be one of those rules.
TEST(StemEnglish, AgreesWithStemwordsBarItsOwnRules) {
  const std::filesystem::path dict = "/usr/share/dict/american-english";
  if (test::run_command("command -v stemwords >/dev/null").status != 0 ||
      !std::filesystem::exists(dict)) {
    GTEST_SKIP() << "stemwords (libstemmer-tools) or wamerican is not installed";
  }
  test::TempDir dir;
  std::vector<std::string> words;
  {
    std::ifstream in(dict);
    std::ofstream out(dir.path() / "words");
    static const std::regex plain("[a-z]{3,}");
    for (std::string w; std::getline(in, w);) {
      if (std::regex_match(w, plain)) {
        words.push_back(w);
        out << w << '\n';
      }
    }
  }
  ASSERT_GT(words.size(), 50000u);
  auto r = test::run_command("stemwords -l english -i '" + (dir.path() / "words").string() +
                             "'");
  ASSERT_EQ(r.status, 0);
  std::istringstream theirs(r.out);
  static const std::regex ogist(".*ogists?");
  static const std::regex r1_prefix("(gener|commun|arsen|univers|later|emerg|organ|inter).{0,}");
  static const std::regex kept_stem("(inn|out|cann|herr|earr|even)(ed|edly|ing|ingly|ings)");
  static const std::regex vowel_double("[aeiou](bb|dd|ff|gg|mm|nn|pp|rr|tt)(ed|ing|ings)");
  std::size_t differ = 0;
  for (const auto& w : words) {
    std::string snowball;
    ASSERT_TRUE(std::getline(theirs, snowball));
    std::string ours = stem_english(w);
    if (ours == snowball) continue;
    ++differ;
    bool explained = std::regex_match(w, ogist) || std::regex_match(w, r1_prefix) ||
                     std::regex_match(w, kept_stem) || std::regex_match(w, vowel_double);
    EXPECT_TRUE(explained) << w << ": ours " << ours << ", stemwords " << snowball;
  }
  EXPECT_LT(differ, 400u);
}

TEST(BookWords, SplitAndTokenize) {
  struct Case {
    const char* text;
    int mode;  // 0 split, 1 tokenize keeping stop words, 2 tokenize dropping them
    std::vector<std::string> terms;
  };
  const Case cases[] = {
      {"", 0, {}},
      {"Ёлка и ЁЖ", 0, {"елка", "и", "еж"}},
      {"snake_case os.path utf-8", 0, {"snake_case", "os", "path", "utf", "8"}},
      {"ΣΟΦΟΣ", 0, {"σοφοσ"}},
      {"İstanbul", 0, {"i", "stanbul"}},  // its full lower case holds a combining dot
      {"नमस्ते dünya", 0, {"नमस", "ते", "dünya"}},  // the virama is no letter
      {"The running dogs", 2, {"run", "dog"}},
      {"The running dogs", 1, {"the", "run", "dog"}},
      {"Привет cats", 1, {"привет", "cat"}},
      {"is an x1 its", 1, {"is", "an", "x1", "it"}},
      {"is an x1 its", 2, {"x1"}},
  };
  for (const auto& c : cases) {
    TermList out{"kept"};
    if (c.mode == 0) {
      split_book_words(c.text, out);
    } else {
      tokenize_text(c.text, c.mode == 2, out);
    }
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "kept") << c.text;
    EXPECT_EQ(TermList(out.begin() + 1, out.end()), c.terms) << c.text;
  }
}

TEST(BookWords, UnicodeProperties) {
  EXPECT_TRUE(platform::is_alphabetic(0x0345));  // Other_Alphabetic, a combining mark
  EXPECT_TRUE(platform::is_alphabetic(0x0928));
  EXPECT_FALSE(platform::is_alphabetic(0x0301));
  EXPECT_TRUE(platform::is_numeric(0x0663));
  EXPECT_TRUE(platform::is_numeric(0x2167));
  EXPECT_FALSE(platform::is_numeric(U'x'));
  EXPECT_EQ(platform::full_lower("İÀΣ"), "i̇àσ");
}

TEST(QueryText, Normalise) {
  EXPECT_EQ(normalise_query_text("  Foo\t\tBar\u2014baz "), "foo bar-baz");
  EXPECT_EQ(normalise_query_text("Ёж\u00A0\u2212 ЁЛКА"), "еж - елка");
  EXPECT_EQ(normalise_query_text(""), "");
  std::string long_query;
  std::string collapsed;
  for (int i = 0; i < 100; ++i) {
    long_query += "Ab\t\t";
    collapsed += i == 0 ? "ab" : " ab";
  }
  EXPECT_EQ(normalise_query_text(long_query), collapsed.substr(0, 200));
  EXPECT_EQ(normalise_query_text(std::string(150, ' ') + "Ж" + std::string(250, 'x')),
            "ж" + std::string(199, 'x'));
}

TEST(QueryText, ExactTerms) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"", {}},
      {"see utf-8 and python3 in RFC docs", {"utf-8", "rfc", "python3"}},
      {"Use os.path.join in snake_case_name with HashMap r12",
       {"os.path.join", "snake_case_name", "hashmap", "r12"}},
      {"x86-64 and x86 on ARM64", {"x86-64", "arm64", "x86"}},
      {"docs only", {}},
      {"стандарт ГОСТ здесь", {}},
      {"1.2.3 and 42", {"1.2.3"}},
  };
  for (const auto& [query, terms] : cases) EXPECT_EQ(extract_exact_terms(query), terms) << query;
  EXPECT_EQ(query_term_patterns().size(), 7u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools::books
