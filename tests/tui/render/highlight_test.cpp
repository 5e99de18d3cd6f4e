#include "tui/render/highlight.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/text.h"

namespace vx::tui {
namespace VX_UNITY_ID {

// A theme whose escapes are readable marks: "{keyword:" ... "}".
Theme marking_theme() {
  Theme t;
  for (std::size_t s = 0; s < kStyleSlots; ++s) {
    t.styles[s] = "{" + std::string(kStyleSlotNames[s]) + ":";
  }
  t.reset = "}";
  return t;
}

// The lines of one block, each marked, joined with " / ".
std::string mark(std::string_view info, std::vector<std::string_view> lines) {
  const HighlightLanguage* lang = highlight_language(info);
  EXPECT_NE(lang, nullptr) << info;
  if (!lang) return {};
  const Theme theme = marking_theme();
  HighlightState state;
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += " / ";
    highlight_line(lines[i], *lang, state, theme, "", out);
  }
  return out;
}

TEST(Highlight, LanguageFromTheFenceInfo) {
  struct Case {
    std::string_view info, want;  // empty: no language
  } cases[] = {
      {"rust", "rust"},
      {"Rust", "rust"},
      {"rust,ignore", "rust"},
      {"C++", "c"},
      {" python", ""},
      {"", ""},
      {"tsx {1,3}", "javascript"},
      {"Dockerfile", "config"},
      {"console", "shell"},
      {"pyhton", ""},
      {"patch", "diff"},
      {"golang", "go"},
      {"postgres", "sql"},
      {"json5", "json"},
      {"rb", "ruby"},
  };
  for (const auto& c : cases) {
    const HighlightLanguage* lang = highlight_language(c.info);
    EXPECT_EQ(lang ? lang->name : "", c.want) << c.info;
  }
}

TEST(Highlight, TokensByLanguage) {
  struct Case {
    std::string_view info;
    std::vector<std::string_view> lines;
    std::string_view want;
  } cases[] = {
      {"sh", {"echo a#b # note"}, "echo a#b {comment:# note}"},
      {"sh",
       {"#!/bin/sh", "if [ -n \"$x\" ]; then exit 1; fi"},
       "{comment:#!/bin/sh} / {keyword:if} [ -n {literal:\"$x\"} ]; {keyword:then} "
       "{keyword:exit} {literal:1}; {keyword:fi}"},
      {"cpp", {"x = 1;// note"}, "x = {literal:1};{comment:// note}"},
      {"c", {"/* a", "b */ int x"}, "{comment:/* a} / {comment:b */} {keyword:int} x"},
      {"c",
       {"int /* a */ b = 0x1F + 1.5e3 + 10u32;"},
       "{keyword:int} {comment:/* a */} b = {literal:0x1F} + {literal:1.5e3} + {literal:10u32};"},
      {"rust",
       {"fn f<'a>(x: &'a str) -> char { 'x' }"},
       "{keyword:fn} f<'a>(x: &'a str) -> char { {literal:'x'} }"},
      {"rust",
       {"let c = '\\n'; let s: Option<&'static str> = None;"},
       "{keyword:let} c = {literal:'\\n'}; {keyword:let} s: Option<&'{keyword:static} str> = "
       "{keyword:None};"},
      {"sql", {"SELECT id FROM t -- all"}, "{keyword:SELECT} id {keyword:FROM} t {comment:-- all}"},
      {"py", {"x1 = 2"}, "x1 = {literal:2}"},
      {"py",
       {"s = \"\"\"doc", "still doc\"\"\" + 'x'"},
       "s = {literal:\"\"\"doc} / {literal:still doc\"\"\"} + {literal:'x'}"},
      {"py",
       {"'''a''' if True else None"},
       "{literal:'''a'''} {keyword:if} {keyword:True} {keyword:else} {keyword:None}"},
      {"js", {"const s = \"abc", "next"}, "{keyword:const} s = {literal:\"abc} / next"},
      {"js", {"`a${b}` + \"q\\\"q\""}, "{literal:`a${b}`} + {literal:\"q\\\"q\"}"},
      {"go", {"x := `raw` // c"}, "x := {literal:`raw`} {comment:// c}"},
      {"toml",
       {"on = yes ; why", "k = 1 # c"},
       "{keyword:on} = {keyword:yes} {comment:; why} / k = {literal:1} {comment:# c}"},
      {"diff",
       {"@@ -1 +1 @@", "+x", "-x", " x", ""},
       "{keyword:@@ -1 +1 @@} / {added:+x} / {removed:-x} /  x / "},
      {"ruby", {"def f = nil # x"}, "{keyword:def} f = {keyword:nil} {comment:# x}"},
      {"json",
       {"{\"a\": [true, null, -1]}"},
       "{{literal:\"a\"}: [{keyword:true}, {keyword:null}, -{literal:1}]}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mark(c.info, c.lines), c.want) << c.info << ": " << c.lines[0];
  }
}

TEST(Highlight, StateCarriesOnlyOpenBlocksAndTripleQuotes) {
  const Theme theme = marking_theme();
  std::string out;
  HighlightState state;
  highlight_line("x = \"\"\"open", *highlight_language("python"), state, theme, "", out);
  EXPECT_EQ(state, (HighlightState{HighlightState::TripleQuoted, '"'}));
  // A single quote inside does not close a double-quoted triple string.
  highlight_line("a ''' b", *highlight_language("python"), state, theme, "", out);
  EXPECT_EQ(state.mode, HighlightState::TripleQuoted);
  highlight_line("\"\"\"", *highlight_language("python"), state, theme, "", out);
  EXPECT_EQ(state, HighlightState{});
  highlight_line("/* open", *highlight_language("go"), state, theme, "", out);
  EXPECT_EQ(state.mode, HighlightState::BlockComment);
  state = {};
  highlight_line("s = \"open", *highlight_language("c"), state, theme, "", out);
  EXPECT_EQ(state, HighlightState{});
}

TEST(Highlight, CodeLinesAndTheBaseEscape) {
  Theme theme = marking_theme();
  std::string out;
  HighlightState state;
  highlight_code_line("let x = 1", highlight_language("rs"), state, theme, out);
  EXPECT_EQ(out, "{code:{keyword:let}{code: x = {literal:1}{code:}");
  out.clear();
  highlight_code_line("plain \x1b[2J text", nullptr, state, theme, out);
  EXPECT_EQ(out, "{code:plain ^[[2J text}");
}

TEST(Highlight, WithoutColoursTheLineIsOnlyMadeSafe) {
  const Theme none;  // as built under NO_COLOR
  const std::string_view lines[] = {"fn main() { let s = \"\x1b]8;;x\x07\"; } // \x9b",
                                    "@@ -1 +1 @@\x1b[31m", "SELECT 1 /* open"};
  const char* langs[] = {"rust", "diff", "sql"};
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    std::string out;
    HighlightState state;
    highlight_code_line(lines[i], highlight_language(langs[i]), state, none, out);
    std::string want;
    platform::push_terminal_safe(lines[i], want);
    EXPECT_EQ(out, want);
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
