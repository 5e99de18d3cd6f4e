#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/unicode_props.h"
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

// Where this stemmer parts from Snowball's English stemmer on the dictionary's words, and the
// rule of its own that makes it part: three-letter stems beginning with a vowel keep their
// double letter (step 1b), six stems keep their -ed/-ing (step 1b), eight prefixes fix R1,
// and step 2 knows -ogist.
enum StemRule { kDoubleKept, kStemLeftAlone, kR1Prefix, kOgist };
struct StemDifference {
  const char* word;
  const char* ours;
  const char* stemwords;
  StemRule rule;
};
constexpr StemDifference kStemDifferences[] = {
      {"added", "add", "ad", kDoubleKept}, {"adding", "add", "ad", kDoubleKept},
      {"ebbed", "ebb", "eb", kDoubleKept}, {"ebbing", "ebb", "eb", kDoubleKept},
      {"egged", "egg", "eg", kDoubleKept}, {"egging", "egg", "eg", kDoubleKept},
      {"erred", "err", "er", kDoubleKept}, {"erring", "err", "er", kDoubleKept},
      {"offed", "off", "of", kDoubleKept}, {"offing", "off", "of", kDoubleKept},
      {"offings", "off", "of", kDoubleKept}, {"upped", "upp", "up", kDoubleKept},
      {"upping", "upp", "up", kDoubleKept},
      {"anesthesiologist", "anesthesiolog", "anesthesiologist", kOgist},
      {"anesthesiologists", "anesthesiolog", "anesthesiologist", kOgist},
      {"anthologist", "antholog", "anthologist", kOgist},
      {"anthologists", "antholog", "anthologist", kOgist},
      {"anthropologist", "anthropolog", "anthropologist", kOgist},
      {"anthropologists", "anthropolog", "anthropologist", kOgist},
      {"apologist", "apolog", "apologist", kOgist}, {"apologists", "apolog", "apologist", kOgist},
      {"archaeologist", "archaeolog", "archaeologist", kOgist},
      {"archaeologists", "archaeolog", "archaeologist", kOgist},
      {"archeologist", "archeolog", "archeologist", kOgist},
      {"archeologists", "archeolog", "archeologist", kOgist},
      {"bacteriologist", "bacteriolog", "bacteriologist", kOgist},
      {"bacteriologists", "bacteriolog", "bacteriologist", kOgist},
      {"biologist", "biolog", "biologist", kOgist}, {"biologists", "biolog", "biologist", kOgist},
      {"cardiologist", "cardiolog", "cardiologist", kOgist},
      {"cardiologists", "cardiolog", "cardiologist", kOgist},
      {"cosmetologist", "cosmetolog", "cosmetologist", kOgist},
      {"cosmetologists", "cosmetolog", "cosmetologist", kOgist},
      {"cosmologist", "cosmolog", "cosmologist", kOgist},
      {"cosmologists", "cosmolog", "cosmologist", kOgist},
      {"criminologist", "criminolog", "criminologist", kOgist},
      {"criminologists", "criminolog", "criminologist", kOgist},
      {"dermatologist", "dermatolog", "dermatologist", kOgist},
      {"dermatologists", "dermatolog", "dermatologist", kOgist},
      {"ecologist", "ecolog", "ecologist", kOgist}, {"ecologists", "ecolog", "ecologist", kOgist},
      {"embryologist", "embryolog", "embryologist", kOgist},
      {"embryologists", "embryolog", "embryologist", kOgist},
      {"entomologist", "entomolog", "entomologist", kOgist},
      {"entomologists", "entomolog", "entomologist", kOgist},
      {"ethnologist", "ethnolog", "ethnologist", kOgist},
      {"ethnologists", "ethnolog", "ethnologist", kOgist},
      {"etymologist", "etymolog", "etymologist", kOgist},
      {"etymologists", "etymolog", "etymologist", kOgist},
      {"genealogist", "genealog", "genealogist", kOgist},
      {"genealogists", "genealog", "genealogist", kOgist},
      {"geologist", "geolog", "geologist", kOgist}, {"geologists", "geolog", "geologist", kOgist},
      {"gerontologist", "gerontolog", "gerontologist", kOgist},
      {"gerontologists", "gerontolog", "gerontologist", kOgist},
      {"graphologist", "grapholog", "graphologist", kOgist},
      {"graphologists", "grapholog", "graphologist", kOgist},
      {"gynecologist", "gynecolog", "gynecologist", kOgist},
      {"gynecologists", "gynecolog", "gynecologist", kOgist},
      {"hematologist", "hematolog", "hematologist", kOgist},
      {"hematologists", "hematolog", "hematologist", kOgist},
      {"ideologist", "ideolog", "ideologist", kOgist},
      {"ideologists", "ideolog", "ideologist", kOgist},
      {"meteorologist", "meteorolog", "meteorologist", kOgist},
      {"meteorologists", "meteorolog", "meteorologist", kOgist},
      {"microbiologist", "microbiolog", "microbiologist", kOgist},
      {"microbiologists", "microbiolog", "microbiologist", kOgist},
      {"mineralogist", "mineralog", "mineralogist", kOgist},
      {"mineralogists", "mineralog", "mineralogist", kOgist},
      {"musicologist", "musicolog", "musicologist", kOgist},
      {"musicologists", "musicolog", "musicologist", kOgist},
      {"mythologist", "mytholog", "mythologist", kOgist},
      {"mythologists", "mytholog", "mythologist", kOgist},
      {"neurologist", "neurolog", "neurologist", kOgist},
      {"neurologists", "neurolog", "neurologist", kOgist},
      {"ophthalmologist", "ophthalmolog", "ophthalmologist", kOgist},
      {"ophthalmologists", "ophthalmolog", "ophthalmologist", kOgist},
      {"ornithologist", "ornitholog", "ornithologist", kOgist},
      {"ornithologists", "ornitholog", "ornithologist", kOgist},
      {"paleontologist", "paleontolog", "paleontologist", kOgist},
      {"paleontologists", "paleontolog", "paleontologist", kOgist},
      {"pathologist", "patholog", "pathologist", kOgist},
      {"pathologists", "patholog", "pathologist", kOgist},
      {"penologist", "penolog", "penologist", kOgist},
      {"penologists", "penolog", "penologist", kOgist},
      {"pharmacologist", "pharmacolog", "pharmacologist", kOgist},
      {"pharmacologists", "pharmacolog", "pharmacologist", kOgist},
      {"philologist", "philolog", "philologist", kOgist},
      {"philologists", "philolog", "philologist", kOgist},
      {"phonologist", "phonolog", "phonologist", kOgist},
      {"phonologists", "phonolog", "phonologist", kOgist},
      {"physiologist", "physiolog", "physiologist", kOgist},
      {"physiologists", "physiolog", "physiologist", kOgist},
      {"psychologist", "psycholog", "psychologist", kOgist},
      {"psychologists", "psycholog", "psychologist", kOgist},
      {"radiologist", "radiolog", "radiologist", kOgist},
      {"radiologists", "radiolog", "radiologist", kOgist},
      {"seismologist", "seismolog", "seismologist", kOgist},
      {"seismologists", "seismolog", "seismologist", kOgist},
      {"sociologist", "sociolog", "sociologist", kOgist},
      {"sociologists", "sociolog", "sociologist", kOgist},
      {"technologist", "technolog", "technologist", kOgist},
      {"technologists", "technolog", "technologist", kOgist},
      {"toxicologist", "toxicolog", "toxicologist", kOgist},
      {"toxicologists", "toxicolog", "toxicologist", kOgist},
      {"urologist", "urolog", "urologist", kOgist}, {"urologists", "urolog", "urologist", kOgist},
      {"zoologist", "zoolog", "zoologist", kOgist}, {"zoologists", "zoolog", "zoologist", kOgist},
      {"emergence", "emergenc", "emerg", kR1Prefix},
      {"emergencies", "emergenc", "emerg", kR1Prefix},
      {"emergency", "emergenc", "emerg", kR1Prefix}, {"emergent", "emergent", "emerg", kR1Prefix},
      {"interfered", "interfer", "interf", kR1Prefix},
      {"interfering", "interfer", "interf", kR1Prefix},
      {"interment", "interment", "inter", kR1Prefix},
      {"interments", "interment", "inter", kR1Prefix},
      {"internal", "internal", "intern", kR1Prefix},
      {"internalize", "internal", "intern", kR1Prefix},
      {"internalized", "internal", "intern", kR1Prefix},
      {"internalizes", "internal", "intern", kR1Prefix},
      {"internalizing", "internal", "intern", kR1Prefix},
      {"internally", "internal", "intern", kR1Prefix},
      {"internals", "internal", "intern", kR1Prefix},
      {"international", "internat", "intern", kR1Prefix},
      {"internationalism", "internat", "intern", kR1Prefix},
      {"internationally", "internat", "intern", kR1Prefix},
      {"internationals", "internat", "intern", kR1Prefix},
      {"internement", "internement", "intern", kR1Prefix},
      {"internment", "internment", "intern", kR1Prefix},
      {"interstate", "interstat", "interst", kR1Prefix},
      {"interstates", "interstat", "interst", kR1Prefix},
      {"interval", "interval", "interv", kR1Prefix}, {"intervals", "interval", "interv", kR1Prefix},
      {"lateral", "lateral", "later", kR1Prefix}, {"lateraled", "lateral", "later", kR1Prefix},
      {"lateraling", "lateral", "later", kR1Prefix}, {"laterally", "lateral", "later", kR1Prefix},
      {"laterals", "lateral", "later", kR1Prefix}, {"organic", "organic", "organ", kR1Prefix},
      {"organically", "organic", "organ", kR1Prefix}, {"organics", "organic", "organ", kR1Prefix},
      {"organism", "organism", "organ", kR1Prefix}, {"organisms", "organism", "organ", kR1Prefix},
      {"organization", "organiz", "organ", kR1Prefix},
      {"organizations", "organiz", "organ", kR1Prefix}, {"organize", "organiz", "organ", kR1Prefix},
      {"organized", "organiz", "organ", kR1Prefix}, {"organizer", "organiz", "organ", kR1Prefix},
      {"organizers", "organiz", "organ", kR1Prefix}, {"organizes", "organiz", "organ", kR1Prefix},
      {"organizing", "organiz", "organ", kR1Prefix},
      {"universal", "universal", "univers", kR1Prefix},
      {"universality", "universal", "univers", kR1Prefix},
      {"universally", "universal", "univers", kR1Prefix},
      {"universals", "universal", "univers", kR1Prefix},
      {"universities", "universiti", "univers", kR1Prefix},
      {"university", "universiti", "univers", kR1Prefix},
      {"canned", "canned", "can", kStemLeftAlone}, {"evened", "evened", "even", kStemLeftAlone},
      {"evening", "evening", "even", kStemLeftAlone},
      {"evenings", "evening", "even", kStemLeftAlone}, {"outed", "outed", "out", kStemLeftAlone},
};

// Every dictionary word on which the two stemmers differ is a row of the table, with both
// stems as the row says; each row's stem holds whatever the dictionary holds.
TEST(StemEnglish, DiffersFromStemwordsOnlyByItsOwnRules) {
  static const std::regex by_rule[] = {
      std::regex("[aeiou](bb|dd|ff|gg|mm|nn|pp|rr|tt)(ed|ing|ings)"),
      std::regex("(inn|out|cann|herr|earr|even)(ed|edly|ing|ingly|ings)"),
      std::regex("(gener|commun|arsen|univers|later|emerg|organ|inter).*"),
      std::regex(".*ogists?"),
  };
  for (const auto& d : kStemDifferences) {
    EXPECT_EQ(stem_english(d.word), d.ours) << d.word;
    EXPECT_TRUE(std::regex_match(d.word, by_rule[d.rule])) << d.word;
  }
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
    auto plain = [](const std::string& w) {
      return w.size() >= 3 &&
             std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    };
    for (std::string w; std::getline(in, w);) {
      if (plain(w)) {
        words.push_back(w);
        out << w << '\n';
      }
    }
    for (const auto& d : kStemDifferences) out << d.word << '\n';
  }
  ASSERT_GT(words.size(), 50000u);
  auto r = test::run_command("stemwords -l english -i '" + (dir.path() / "words").string() +
                             "'");
  ASSERT_EQ(r.status, 0);
  std::istringstream theirs(r.out);
  for (const auto& w : words) {
    std::string snowball;
    ASSERT_TRUE(std::getline(theirs, snowball));
    std::string ours = stem_english(w);
    if (ours == snowball) continue;
    auto row = std::find_if(std::begin(kStemDifferences), std::end(kStemDifferences),
                            [&](const StemDifference& d) { return d.word == w; });
    EXPECT_NE(row, std::end(kStemDifferences))
        << w << ": ours " << ours << ", stemwords " << snowball << ", by no rule of ours";
  }
  for (const auto& d : kStemDifferences) {
    std::string snowball;
    ASSERT_TRUE(std::getline(theirs, snowball));
    EXPECT_EQ(snowball, d.stemwords) << d.word;
  }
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
