#include "tools/index/words.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vx::tools::index {
namespace VX_UNITY_ID {

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string scratch;
  for_each_word(text, scratch, [&](std::string_view w, uint64_t) { out.emplace_back(w); });
  return out;
}

using Words = std::vector<std::string>;

TEST(IndexWords, Splitting) {
  const std::string cyrillic_hello = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  const std::string cyrillic_lower = "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  struct Case {
    std::string text;
    Words words;
  } cases[] = {
      {"parse_json2", {"parse", "json"}},
      {"x86_64", {}},
      {"getURL", {"get", "URL"}},
      {"ABc", {"Bc"}},
      {"XMLParserError", {"XML", "Parser", "Error"}},
      {"UTF8", {"UTF"}},
      {std::string(32, 'q'), {std::string(32, 'q')}},
      {std::string(33, 'q'), {}},
      {cyrillic_hello + " x", {cyrillic_lower}},
      {"\xC3\xA9", {}},  // a lone accented e is one character
      {"caf\xC3\xA9", {"caf"}},
      {"ab " + std::string(65, '\x80') + " cd", {"ab", "cd"}},
      {"ab \xC3\xC3 cd", {"ab", "cd"}},  // invalid UTF-8
  };
  // 32 two-byte characters: 64 bytes is still a word, 66 is not.
  std::string e64, e66;
  for (int i = 0; i < 32; ++i) e64 += "\xC3\xA9";
  e66 = e64 + "\xC3\xA9";
  EXPECT_EQ(words_of(e64).size(), 1u);
  EXPECT_EQ(words_of(e66 + " ok"), Words{"ok"});
  for (const Case& c : cases) EXPECT_EQ(words_of(c.text), c.words) << c.text;
  // Text is classed sixteen bytes at a time: every case at every offset, so
  // runs start, cut and end on each side of a block's edge.
  Case longer[] = {
      {"someLongIdentifierNameHere", {"some", "Long", "Identifier", "Name", "Here"}},
      {"HTTPSConnectionPoolManager", {"HTTPS", "Connection", "Pool", "Manager"}},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaB", {}},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ,Abcdefghijklmnopqrst",
       {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "Abcdefghijklmnopqrst"}},
      {"x " + cyrillic_hello + cyrillic_hello + " y9z", {cyrillic_lower + cyrillic_lower}},
  };
  for (int pad = 1; pad <= 17; ++pad) {
    for (const Case& c : cases)
      EXPECT_EQ(words_of(std::string(pad, ' ') + c.text), c.words) << pad << ": " << c.text;
  }
  for (int pad = 0; pad <= 17; ++pad) {
    for (const Case& c : longer)
      EXPECT_EQ(words_of(std::string(pad, '-') + c.text), c.words) << pad << ": " << c.text;
  }
}

TEST(IndexWords, BlockClassesMatchTheTable) {
  using namespace detail;
  for (int c = 0; c < 256; ++c) {
    for (size_t at : {0u, 5u, 15u}) {
      unsigned char bytes[16];
      std::memset(bytes, ' ', sizeof bytes);
      bytes[at] = static_cast<unsigned char>(c);
      BlockClasses b = classify_block(bytes, 0, 16);
      uint8_t k = kByteClass[c];
      uint32_t bit = uint32_t{1} << at;
      EXPECT_EQ((b.alnum & bit) != 0, k == kLower || k == kUpper || k == kDigit) << c;
      EXPECT_EQ((b.high & bit) != 0, k == kHigh) << c;
      EXPECT_EQ((b.upper & bit) != 0, k == kUpper) << c;
      EXPECT_EQ((b.digit & bit) != 0, k == kDigit) << c;
      EXPECT_EQ(b.alnum & ~bit, 0u) << c;
      // Bytes past the end are separators, whatever lies there.
      BlockClasses cut = classify_block(bytes, 0, at);
      EXPECT_EQ(cut.alnum | cut.high, 0u) << c;
    }
  }
}

TEST(IndexWords, TermKeysStemAndStop) {
  for (const char* stop : {"The", "THE", "the", "function", "you", "about"})
    EXPECT_FALSE(word_term_key(stop).has_value()) << stop;
  struct Case {
    const char* word;
    const char* stem;
  } cases[] = {
      {"running", "run"},
      {"indexes", "index"},
      {"Indexing", "index"},
      {"INDEXED", "index"},
      {"queries", "query"},
      {"classes", "class"},
      {"parser", "pars"},
      {"parse", "pars"},
      {"parsing", "pars"},
      {"parsed", "pars"},
      {"configuration", "configur"},
      {"configure", "configur"},
      {"creation", "creat"},
      {"created", "creat"},
      {"create", "creat"},
      {"functions", "funct"},
      {"hopped", "hop"},
      {"bus", "bus"},
      {"gas", "gas"},
      {"ties", "tie"},
      {"cooperation", "cooper"},
  };
  for (const Case& c : cases) {
    uint64_t h = fnv1a64(c.stem);
    auto want = static_cast<uint32_t>((h >> 32) ^ (h & 0xFFFFFFFFu));
    EXPECT_EQ(word_term_key(c.word), want) << c.word;
  }
  // Non-ASCII words are folded by the caller and never stemmed.
  uint64_t h = fnv1a64("caf\xC3\xA9s");
  EXPECT_EQ(word_term_key("caf\xC3\xA9s"), static_cast<uint32_t>((h >> 32) ^ (h & 0xFFFFFFFFu)));
}

TEST(IndexWords, TokenHashFoldsCase) {
  EXPECT_EQ(token_hash("XMLParser"), token_hash("xmlparser"));
  EXPECT_EQ(token_hash("abcdefghijkl"), token_hash("ABCDEFGHIJKL"));
  EXPECT_NE(token_hash("abcdefgh"), token_hash("abcdefghi"));
  // One chunk, worked by hand.
  uint64_t h = 2 ^ 0x9E3779B97F4A7C15ull;
  h ^= 0x6261;  // "ab"
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 32;
  EXPECT_EQ(token_hash("AB"), h);
}

TEST(IndexWords, LeadingCommentBlock) {
  std::string shell = "#!/bin/sh\n# tool\n#\n\nset -e\n# later\n";
  EXPECT_EQ(leading_comment_block(shell), shell.find("set"));
  EXPECT_EQ(leading_comment_block("int x;\n// c\n"), 0u);
  EXPECT_EQ(leading_comment_block("\"\"\"doc\nx = 1\n"), 7u);
  EXPECT_EQ(leading_comment_block("-- sql\n; lisp\n *\n/* c */\nbody"), 25u);
  std::string slashes;
  while (slashes.size() < 2000) slashes += "// comment line\n";
  size_t block = leading_comment_block(slashes);
  EXPECT_LE(block, 1024u);
  EXPECT_GT(block, 1000u);
  EXPECT_EQ(leading_comment_block("// only"), 7u);
}

TEST(IndexWords, CounterWeighsAndSharesTerms) {
  WordCounter counter;
  counter.add_text_words("Indexing indexes the INDEXED index", kContentWeight);
  counter.add_text_words("Index", kSymbolNameWeight);
  counter.add_text_words("the", kPathWeight);
  auto slots = counter.file_slots();
  // indexing, indexes, INDEXED and index/Index (case folded by the hash), the.
  ASSERT_EQ(slots.size(), 5u);
  ASSERT_EQ(counter.term_keys().size(), 1u);
  EXPECT_EQ(counter.term_keys()[0], *word_term_key("index"));
  uint32_t total = 0;
  for (const FileTermSlot* s : slots) {
    if (s->term == kNoTerm) {
      EXPECT_EQ(s->count, 1u + kPathWeight);
    } else {
      EXPECT_EQ(s->term, 0u);
      total += s->count;
    }
  }
  EXPECT_EQ(total, 4u + kSymbolNameWeight);
  counter.clear_file();
  EXPECT_TRUE(counter.file_slots().empty());
  // The cache answers the next file's words with the same term.
  counter.add_text_words("indexed", 1);
  ASSERT_EQ(counter.file_slots().size(), 1u);
  EXPECT_EQ(counter.file_slots()[0]->term, 0u);
  // Many distinct words grow the tables without losing any.
  counter.clear_file();
  std::string many;
  for (int i = 0; i < 5000; ++i) {
    std::string w;
    for (int n = i + 1; n > 0; n /= 26) w += static_cast<char>('a' + n % 26);
    many += "zq" + w + " ";
  }
  counter.add_text_words(many, 1);
  EXPECT_EQ(counter.file_slots().size(), 5000u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools::index
