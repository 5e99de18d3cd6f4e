#include "tools/glob.h"

#include <gtest/gtest.h>

namespace vx::tools {
namespace VX_UNITY_ID {

using K = LiteralPlan::Kind;

LiteralPlan lit(std::string s) {
  LiteralPlan p;
  p.kind = K::Literal;
  p.literal = std::move(s);
  return p;
}
LiteralPlan of(K k, std::vector<LiteralPlan> c) {
  LiteralPlan p;
  p.kind = k;
  p.children = std::move(c);
  return p;
}

TEST(SearchPattern, Plans) {
  struct Case {
    const char* pattern;
    LiteralPlan plan;
  } cases[] = {
      {"hello", lit("hello")},
      {"foo.bar", of(K::All, {lit("foo"), lit("bar")})},
      {"a|b", of(K::AnyOf, {lit("a"), lit("b")})},
      {"a|.*", {}},
      {"ab+c", of(K::All, {lit("ab"), lit("c")})},
      {"abc?", lit("ab")},
      {"x{2,3}", {}},
      {"\\.txt", lit(".txt")},
      {"\\d+foo", lit("foo")},
      {"(?i)foo", {}},
      {"(?=x)", {}},
      {"(?:foo|bar)baz", of(K::All, {of(K::AnyOf, {lit("foo"), lit("bar")}), lit("baz")})},
      {"(?P<n>foo)bar", of(K::All, {lit("foo"), lit("bar")})},
      {"(foo)bar", of(K::All, {lit("foo"), lit("bar")})},
      {"foo)", {}},
      {"", lit("")},
      {"[a-z]+_test", lit("_test")},
  };
  for (const auto& c : cases) EXPECT_EQ(compile_search_pattern(c.pattern), c.plan) << c.pattern;
}

TEST(SearchPattern, Prefilter) {
  EXPECT_FALSE(prefilter_literals(lit("ab")));
  EXPECT_EQ(prefilter_literals(of(K::All, {lit("abc"), lit("defg")})),
            std::vector<std::string>{"defg"});
  std::vector<LiteralPlan> nine;
  for (int i = 0; i < 9; ++i) nine.push_back(lit("lit" + std::to_string(i)));
  EXPECT_FALSE(prefilter_literals(of(K::AnyOf, nine)));
  EXPECT_TRUE(is_plain_literal("héllo world"));
  EXPECT_FALSE(is_plain_literal("a.b"));
}

TEST(Glob, Cases) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"*.rs", "main.rs", true},
      {"*.rs", "src/main.rs", false},
      {"src/**/x.rs", "src/x.rs", true},
      {"src/**/x.rs", "src/a/b/x.rs", true},
      {"src/**", "src", true},
      {"src/**", "src/a/b", true},
      {"**", "", true},
      {"**", "a/b/c", true},
      {"[!a]*", "bcd", true},
      {"[!a]*", "abc", false},
      {"a\\*b", "a*b", true},
      {"a\\*b", "axb", false},
      {"[abc", "[abc", true},
      {"?", "\xC3\xA9", true},
      {"*.RS", "main.rs", false},
      {"a**b", "aXXb", true},
      {"[]x]", "]", true},
      {"[a-c]", "b", true},
      {"[a-]", "-", true},
      {"/a", "a", false},
      {"a/", "a", true},
      {"**/tmp", "a/b/tmp", true},
      {"*", "", false},
      {"x*y*z", "xaaybbz", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
  EXPECT_TRUE(glob_matches_path(std::string("*.rs"), "src/a/b.rs"));
  EXPECT_TRUE(glob_matches_path(std::string("src/*.rs"), "src/a.rs"));
  EXPECT_FALSE(glob_matches_path(std::string("src/*.rs"), "src/a/b.rs"));
  EXPECT_TRUE(glob_matches_path(std::nullopt, "x"));
}

// Braces stand for their alternatives, as rg and the shell read them, in the
// globs of grep and find; a glob of no braces is matched as it was.
TEST(Glob, Braces) {
  struct Case {
    const char* glob;
    const char* path;
    bool match;
  } cases[] = {
      {"*.{txt,md}", "docs/a.md", true},
      {"*.{txt,md}", "a.txt", true},
      {"*.{txt,md}", "a.rs", false},
      {"**/*.{txt,md}", "d/e/notes.txt", true},
      {"src/{a,b}/*.rs", "src/b/x.rs", true},
      {"src/{a,b}/*.rs", "src/c/x.rs", false},
      {"{src,lib}/**", "lib/x/y", true},
      {"a{b,c{d,e}}f", "acef", true},
      {"a{b,c{d,e}}f", "acf", false},
      {"{x}", "x", true},
      {"a\\{b,c}", "a{b,c}", true},
      {"a\\{b,c}", "ab", false},
      {"{unclosed", "{unclosed", true},
      {"[{]x", "{x", true},
      {"{*.md,docs/*.txt}", "docs/a.txt", true},
      {"{*.md,docs/*.txt}", "x/readme.md", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_matches_path(std::string(c.glob), c.path), c.match) << c.glob << " " << c.path;
  EXPECT_EQ(expand_glob_braces("{a,b}{c,d}").value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"ac", "ad", "bc", "bd"}));
  // Nine sets of two are 512 globs: refused, never matched as the text itself.
  EXPECT_FALSE(expand_glob_braces("{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}"));
  // A '{' that never meets its '}' is named, so the search refuses it rather than find
  // nothing; one escaped or inside a class is a character.
  EXPECT_TRUE(glob_has_unclosed_brace("*.{txt"));
  EXPECT_TRUE(glob_has_unclosed_brace("{a,b}/*.{md"));
  EXPECT_FALSE(glob_has_unclosed_brace("*.{txt,md}"));
  EXPECT_FALSE(glob_has_unclosed_brace("*.\\{txt"));
  EXPECT_FALSE(glob_has_unclosed_brace("[{]x"));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools
