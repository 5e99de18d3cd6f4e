#include "tools/index/symbols.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace vx::tools::index {
namespace VX_UNITY_ID {

using L = LanguageCode;
using K = SymbolKind;

TEST(IndexSymbols, LanguageOfPath) {
  struct Case {
    const char* path;
    L code;
  } cases[] = {
      {"src/App.TSX", L::None},   {"README.MD", L::None},      {"Makefile", L::None},
      {"archive.tar.gz", L::None}, {".bashrc", L::None},       {"types.d.ts", L::Script},
      {".rs", L::Rust},           {"a/b.c/x", L::None},        {"dir/", L::None},
      {"x.pyi", L::Python},       {"m.zig", L::KeywordLanguage}, {"k.hxx", L::CFamily},
      {"A.dart", L::JavaFamily},  {"t.rake", L::Ruby},         {"r.zsh", L::Shell},
      {"doc.markdown", L::Markdown}, {"main.go", L::Go},
  };
  for (const Case& c : cases) EXPECT_EQ(language_of_path(c.path), c.code) << c.path;
}

TEST(IndexSymbols, LinesByLanguage) {
  struct Case {
    L language;
    const char* line;
    K kind;  // None: no definition
    const char* name;
  } cases[] = {
      {L::Rust, "pub(crate) async fn load_all<T>(x: T)", K::Function, "load_all"},
      {L::Rust, "const fn size() -> usize {", K::Function, "size"},
      {L::Rust, "const MAX: usize = 8;", K::Constant, "MAX"},
      {L::Rust, "const _: () = ();", K::None, ""},
      {L::Rust, "static mut COUNTER: u32 = 0;", K::Static, "COUNTER"},
      {L::Rust, "macro_rules! vec_of {", K::Macro, "vec_of"},
      {L::Rust, "impl<T: Clone> From<T> for Wrapper<T> {", K::Impl, "Wrapper"},
      {L::Rust, "impl fmt::Display for Token {", K::Impl, "Token"},
      {L::Rust, "impl Buffer {", K::Impl, "Buffer"},
      {L::Rust, "impl Comfort {", K::Impl, "Comfort"},
      {L::Rust, "pub extern \"C\" fn call_me()", K::Function, "call_me"},
      {L::Rust, "let x = 1;", K::None, ""},
      {L::Script, "export default class Store {", K::Class, "Store"},
      {L::Script, "let count = 0", K::Constant, "count"},
      {L::Script, "function* gen() {", K::Function, "gen"},
      {L::Script, "  async fetchAll(id) {", K::Method, "fetchAll"},
      {L::Script, "  if (x) {", K::None, ""},
      {L::Script, "  constructor(a) {", K::None, ""},
      {L::Script, "  render() {", K::Method, "render"},
      {L::Script, "  render () {", K::None, ""},
      {L::Script, "  let inner = 1", K::None, ""},
      {L::Python, "async def run(self):", K::Function, "run"},
      {L::Python, "MAX_RETRIES = 3", K::Constant, "MAX_RETRIES"},
      {L::Python, "    MAX_RETRIES = 3", K::None, ""},
      {L::Python, "Config == other", K::None, ""},
      {L::Python, "X = 1", K::None, ""},
      {L::Python, "NAMES: list = []", K::Constant, "NAMES"},
      {L::Python, "class Foo(Base):", K::Class, "Foo"},
      {L::Go, "func main() {", K::Function, "main"},
      {L::Go, "func (s *Server) Serve(l net.Listener) error {", K::Method, "Serve"},
      {L::Go, "type Config struct {", K::Type, "Config"},
      {L::Go, "var (", K::None, ""},
      {L::Go, "\tvar x int", K::None, ""},
      {L::Go, "const Limit = 4", K::Variable, "Limit"},
      {L::KeywordLanguage, "public data class Point(val x: Int)", K::Class, "Point"},
      {L::KeywordLanguage, "fun <T> List<T>.second(): T", K::Function, "second"},
      {L::KeywordLanguage, "defmodule App.Repo do", K::Module, "Repo"},
      {L::CFamily, "#define MAX_LEN 64", K::Macro, "MAX_LEN"},
      {L::CFamily, "# include <x.h>", K::None, ""},
      {L::CFamily, "static inline int clamp(int v) {", K::Function, "clamp"},
      {L::CFamily, "int parse(const char* s);", K::Function, "parse"},
      {L::CFamily, "  int parse(const char* s);", K::None, ""},
      {L::CFamily, "  return foo(x);", K::None, ""},
      {L::CFamily, "enum class Color : uint8_t {", K::Enum, "Color"},
      {L::CFamily, "struct node;", K::None, ""},
      {L::CFamily, "typedef unsigned long size_t;", K::Type, "size_t"},
      {L::CFamily, "typedef void (*handler_t)(int);", K::Type, "handler_t"},
      {L::CFamily, "Widget::~Widget() {", K::None, ""},
      {L::CFamily, "namespace vx::tools {", K::None, ""},
      {L::CFamily, "namespace tools {", K::Module, "tools"},
      {L::CFamily, "class Reader final : public Base {", K::Class, "Reader"},
      {L::CFamily, "  size_t size() const", K::Function, "size"},
      {L::JavaFamily, "@Override", K::None, ""},
      {L::JavaFamily, "public static void main(String[] args) {", K::Method, "main"},
      {L::JavaFamily, "    Point(int x, int y) {", K::Method, "Point"},
      {L::JavaFamily, "public class App {", K::Class, "App"},
      {L::Ruby, "def self.create(attrs)", K::Method, "create"},
      {L::Ruby, "class Admin < User", K::Class, "Admin"},
      {L::Ruby, "module Foo::Bar", K::Module, "Bar"},
      {L::Shell, "deploy() {", K::Function, "deploy"},
      {L::Shell, "function cleanup {", K::Function, "cleanup"},
      {L::Shell, "my-task() {", K::None, ""},
      {L::Markdown, "## Install ##", K::Heading, "Install"},
      {L::Markdown, "####### Seven", K::None, ""},
      {L::Markdown, "#tag", K::None, ""},
      {L::Markdown, "# C#", K::Heading, "C"},
      {L::None, "fn main() {}", K::None, ""},
  };
  for (const Case& c : cases) {
    auto got = extract_symbols(c.language, c.line);
    if (c.kind == K::None) {
      EXPECT_FALSE(got.has_value()) << c.line << " gave " << (got ? got->name : "");
    } else {
      ASSERT_TRUE(got.has_value()) << c.line;
      EXPECT_EQ(got->kind, c.kind) << c.line;
      EXPECT_EQ(got->name, c.name) << c.line;
    }
  }
}

TEST(IndexSymbols, NameHelpers) {
  EXPECT_EQ(read_symbol_name("Foo<T>::Bar"), "Bar");
  EXPECT_EQ(read_symbol_name("a.b.c"), "c");
  EXPECT_EQ(read_symbol_name("Foo: Base"), "Foo");
  EXPECT_EQ(read_symbol_name("Admin < User"), "Admin");
  EXPECT_EQ(read_symbol_name("9lives"), std::nullopt);
  EXPECT_EQ(first_identifier("  main()"), "main");
}

TEST(IndexSymbols, WalkingAFile) {
  std::string md = "# Top\n```\n# not a heading\n```\n" + std::string(401, '#') + "\n## Next\n";
  std::vector<std::pair<uint64_t, std::string>> got;
  for_each_symbol(L::Markdown, md, [&](uint64_t n, SymbolHit h) { got.emplace_back(n, h.name); });
  EXPECT_EQ(got, (std::vector<std::pair<uint64_t, std::string>>{{1, "Top"}, {6, "Next"}}));
  got.clear();
  std::string rust = "fn " + std::string(398, 'a') + "\nfn b() {}";
  for_each_symbol(L::Rust, rust, [&](uint64_t n, SymbolHit h) { got.emplace_back(n, h.name); });
  EXPECT_EQ(got, (std::vector<std::pair<uint64_t, std::string>>{{2, "b"}}));
}

// Our definitions beside universal-ctags' over part of the product's sources: a
// report of the definitions ctags found and we did not, held to floors per
// kind. The rules are shallow on purpose (one line each), so many
// constructors are missed, and ctags reads `struct sigaction act {}` as a
// struct of its own; types and most functions agree.
TEST(IndexSymbols, AgreesWithUniversalCtagsOnTheProductsSources) {
  if (test::run_command("ctags --version 2>/dev/null | grep -q 'Universal Ctags'").status != 0)
    GTEST_SKIP() << "universal-ctags is not installed (the Debian package universal-ctags)";
  const std::filesystem::path root = VX_SOURCE_DIR;
  auto tags = test::run_command("cd '" + root.string() +
                                "' && ctags -x --_xformat='%N\t%K\t%n\t%F' --languages=C++,Python "
                                "--kinds-C++=fcsg --kinds-Python=cf -R src/core src/tools scripts 2>/dev/null");
  ASSERT_EQ(tags.status, 0);
  std::map<std::string, std::map<uint64_t, std::vector<std::string>>> ours;
  struct Tally {
    size_t seen = 0, agreed = 0;
  };
  std::map<std::string, Tally> kinds;
  std::string report;
  std::istringstream lines(tags.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name, kind, number, file;
    if (!std::getline(fields, name, '\t') || !std::getline(fields, kind, '\t') ||
        !std::getline(fields, number, '\t') || !std::getline(fields, file))
      continue;
    auto [at, fresh] = ours.try_emplace(file);
    if (fresh)
      for_each_symbol(language_of_path(file), test::read_file(root / file),
                      [&](uint64_t n, SymbolHit hit) { at->second[n].emplace_back(hit.name); });
    bool agreed = false;
    for (const std::string& mine : at->second[std::stoull(number)])
      agreed |= mine == name || mine.ends_with("::" + name) || name.ends_with("::" + mine);
    Tally& t = kinds[kind];
    ++t.seen;
    t.agreed += agreed;
    if (!agreed) report += "ctags only: " + file + ":" + number + " " + kind + " " + name + "\n";
  }
  std::string summary;
  for (const auto& [kind, t] : kinds)
    summary += kind + " " + std::to_string(t.agreed) + "/" + std::to_string(t.seen) + "\n";
  auto share = [&](const std::string& kind) {
    const Tally& t = kinds[kind];
    return t.seen == 0 ? 0.0 : static_cast<double>(t.agreed) / static_cast<double>(t.seen);
  };
  std::cout << summary;
  EXPECT_GE(share("class"), 0.95) << summary << report;
  EXPECT_GE(share("struct"), 0.85) << summary << report;
  EXPECT_GE(share("enum"), 0.95) << summary << report;
  EXPECT_GE(share("function"), 0.75) << summary << report;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools::index
