// The code index through the program: grep and find answer through an index
// built for a copy of the product's tools sources with the same lines and
// counts as the walk and as rg, stay right after outside edits, and symbol
// and outline exist only when an index file does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/front_program.h"
#include "platform/files.h"
#include "support/chat_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "tools/index/build.h"
#include "tools/index/state.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

// The text of the last tool result in a request body.
std::string last_tool_result(const std::string& body) {
  size_t at = body.rfind("\"role\":\"tool\"");
  if (at == std::string::npos) return {};
  at = body.find("\"content\":\"", at);
  if (at == std::string::npos) return {};
  std::string out;
  for (size_t i = at + 11; i < body.size(); ++i) {
    char c = body[i];
    if (c == '"') break;
    if (c == '\\' && i + 1 < body.size()) {
      char e = body[++i];
      if (e == 'n')
        out += '\n';
      else if (e == 't')
        out += '\t';
      else if (e == 'u' && i + 4 < body.size()) {
        out += static_cast<char>(std::stoi(body.substr(i + 1, 4), nullptr, 16));
        i += 4;
      } else
        out += e;
    } else {
      out += c;
    }
  }
  return out;
}

std::string without_walk_note(std::string text) {
  // After a count the note stands one space away.
  size_t at = text.find("(the walk answered:");
  if (at != std::string::npos) text.resize(at > 0 && text[at - 1] == ' ' ? at - 1 : at);
  return text;
}

struct Indexed {
  test::TempHome home;
  test::TempDir dir;
  test::ScriptedHttpServer server;
  fs::path root;

  Indexed() {
    root = fs::canonical(dir.path()) / "proj";
    fs::create_directories(root);
    fs::copy(fs::path(VX_SOURCE_DIR) / "src" / "tools", root / "tools",
             fs::copy_options::recursive);
    test::run_command("cd '" + root.string() + "' && git init -q && git add -A >/dev/null 2>&1");
  }
  void settings(std::string_view text) {
    test::write_file(home.config_dir() / "settings.toml", text);
  }
  void build_index() {
    tools::index::CodeIndexState state;
    state.root = root.string();
    state.index_dir = platform::code_index_dir(home.data_dir(), root.string());
    fs::create_directories(state.index_dir);
    auto built = tools::index::build_code_index(state.index_dir / "index.v3.bin", state);
    ASSERT_TRUE(built.has_value()) << built.error().message;
  }
  // Replays the calls one by one and answers the tool results in order.
  std::vector<std::string> replay(const std::vector<std::pair<std::string, std::string>>& calls,
                                  const std::string& prefix = "") {
    size_t before = server.requests().size();
    for (const auto& [tool, args] : calls)
      server.push(test::event_stream_answer(test::chat_tool_call_answer(tool, args)));
    server.push(test::event_stream_answer(test::chat_text_answer("done")));
    auto r = test_front::run_program(
        root, "DEEPSEEK_API_KEY=sk-test " + prefix,
        "--provider deepseek --url '" + server.url("/chat/completions") + "' --yolo -p 'look'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> results;
    auto requests = server.requests();
    for (size_t i = before + 1; i < requests.size(); ++i)
      results.push_back(last_tool_result(requests[i].body));
    first_request = requests.size() > before ? requests[before].body : std::string();
    return results;
  }
  std::string first_request;
};

const std::vector<std::pair<std::string, std::string>> kSearches = {
    {"grep", R"({"pattern":"read_source_file"})"},
    {"grep", R"({"pattern":"Matcher::(build|next)\\("})"},
    {"grep", R"({"pattern":"TOOLCONTEXT","ignore_case":true})"},
    {"grep", R"({"pattern":"namespace vx","glob":"*.h"})"},
    {"grep", R"({"pattern":"std::string","path":"tools/index","limit":7})"},
    {"grep", R"({"pattern":"zzqq_nowhere"})"},
    {"find", R"({"pattern":"*.h","path":"tools"})"},
    {"find", R"({"pattern":"index/*.cpp","path":"tools"})"},
};

// rg's matching lines for one literal or regular expression, as "path:line:text".
std::string rg_lines(const fs::path& root, const std::string& flags, const std::string& pattern) {
  return test::run_command("cd '" + root.string() + "' && rg --no-heading -n --sort path " + flags +
                           " -e '" + pattern + "' . | sed 's|^\\./||'")
      .out;
}

TEST(FrontCodeIndex, GrepAndFindAnswerThroughTheIndexAsTheWalkDoes) {
  Indexed p;
  p.build_index();
  auto bytes = test::read_file(platform::code_index_dir(p.home.data_dir(), p.root.string()) /
                               "index.v3.bin");
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(bytes.substr(0, 12), std::string("vexmoori\x03\0\0\0", 12));

  p.settings("index = \"on\"\n");
  auto on = p.replay(kSearches);
  EXPECT_NE(p.first_request.find("\"name\":\"symbol\""), std::string::npos);
  p.settings("index = \"off\"\n");
  auto off = p.replay(kSearches);
  EXPECT_EQ(p.first_request.find("\"name\":\"symbol\""), std::string::npos);
  ASSERT_EQ(on.size(), kSearches.size());
  ASSERT_EQ(off.size(), kSearches.size());
  for (size_t i = 0; i < on.size(); ++i) {
    EXPECT_EQ(on[i].find("walk answered"), std::string::npos) << kSearches[i].second << "\n"
                                                              << on[i];
    EXPECT_EQ(on[i], without_walk_note(off[i])) << kSearches[i].second;
  }
  EXPECT_EQ(on[0], rg_lines(p.root, "", "read_source_file"));
  EXPECT_EQ(on[2], rg_lines(p.root, "-i", "TOOLCONTEXT"));
  EXPECT_NE(on[5].find("no matches; files looked through: "), std::string::npos) << on[5];
}

TEST(FrontCodeIndex, OutsideEditsNewAndRemovedFilesAreSeenAtOnce) {
  Indexed p;
  p.build_index();
  test::write_file(p.root / "tools" / "walk.h", "// read_source_file moved away\n");
  test::write_file(p.root / "tools" / "aaa_new.h",
                   "namespace added { bool read_source_file(); }\n");
  fs::remove(p.root / "tools" / "search.cpp");
  // A word most files hold, as well as a rare one.
  const std::vector<std::pair<std::string, std::string>> again = {
      {"grep", R"({"pattern":"read_source_file"})"},
      {"find", R"({"pattern":"*.h"})"},
      {"grep", R"({"pattern":"namespace","limit":100000})"}};
  p.settings("index = \"on\"\n");
  auto on2 = p.replay(again);
  p.settings("index = \"off\"\n");
  auto off2 = p.replay(again);
  ASSERT_EQ(on2.size(), 3u);
  for (size_t i = 0; i < on2.size(); ++i) EXPECT_EQ(on2[i], without_walk_note(off2[i]));
  EXPECT_EQ(on2[0], rg_lines(p.root, "", "read_source_file"));
  EXPECT_EQ(on2[2], rg_lines(p.root, "", "namespace"));
  EXPECT_NE(on2[2].find("aaa_new.h:1:namespace added"), std::string::npos);
}

TEST(FrontCodeIndex, SymbolAndOutlineComeWithAnIndexFile) {
  Indexed p;
  p.settings("index = \"on\"\n");
  auto none = p.replay({{"grep", R"({"pattern":"xyz"})"}});
  EXPECT_EQ(p.first_request.find("\"name\":\"symbol\""), std::string::npos);
  p.build_index();
  auto r = p.replay({{"symbol", R"({"name":"read_source_file"})"},
                     {"symbol", R"({"name":"CodeIndexService"})"},
                     {"symbol", R"({"name":"build_code_ind"})"},
                     {"outline", R"({"path":"tools/index/format.h"})"},
                     {"outline", R"({"path":"tools/index"})"}});
  ASSERT_EQ(r.size(), 5u);
  EXPECT_NE(r[0].find("tools/walk.h:"), std::string::npos) << r[0];
  EXPECT_NE(r[1].find("tools/context.h:"), std::string::npos) << r[1];
  EXPECT_NE(r[2].find("tools/index/build.h:"), std::string::npos) << r[2];
  EXPECT_NE(r[3].find(": int compare_index_paths("), std::string::npos) << r[3];
  EXPECT_NE(r[4].find("format.h\n  "), std::string::npos) << r[4];

  // A damaged file is named as one, with what mends it: a print run builds no index.
  const fs::path file =
      platform::code_index_dir(p.home.data_dir(), p.root.string()) / "index.v3.bin";
  test::write_file(file, test::read_file(file).substr(0, 100));
  auto damaged = p.replay({{"symbol", R"({"name":"read_source_file"})"}});
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_TRUE(damaged[0].starts_with("the code index here is damaged (")) << damaged[0];
  EXPECT_TRUE(
      damaged[0].ends_with("): the next interactive session here rebuilds it (or /index "
                           "build there); use grep for now"))
      << damaged[0];
}

// Another program cuts the index file short while the run holds it open: the
// next symbol answers that the index is damaged, and the run goes on.
TEST(FrontCodeIndex, AnIndexFileCutWhileTheRunHoldsItAnswersDamaged) {
  Indexed p;
  p.settings("index = \"on\"\n");
  p.build_index();
  const fs::path file =
      platform::code_index_dir(p.home.data_dir(), p.root.string()) / "index.v3.bin";
  const std::string call = test::chat_tool_call_answer("symbol", R"({"name":"read_source_file"})");
  p.server.push(test::event_stream_answer(call));
  std::atomic<int> asked{0};
  p.server.set_handler([&](const test::ReceivedRequest&) {
    if (asked++ > 0) return test::event_stream_answer(test::chat_text_answer("done"));
    test::write_file(file, test::read_file(file).substr(0, 300));
    return test::event_stream_answer(call);
  });
  auto r = test_front::run_program(
      p.root, "DEEPSEEK_API_KEY=sk-test ",
      "--provider deepseek --url '" + p.server.url("/chat/completions") + "' --yolo -p 'look'");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto requests = p.server.requests();
  ASSERT_EQ(requests.size(), 3u) << r.out << r.err;
  EXPECT_NE(last_tool_result(requests[1].body).find("tools/walk.h:"), std::string::npos)
      << last_tool_result(requests[1].body);
  EXPECT_EQ(last_tool_result(requests[2].body),
            "the code index here is damaged (the file is cut short): the next interactive session "
            "here rebuilds it (or /index build there); use grep for now");
}

TEST(FrontCodeIndex, SymbolFallsBackFromExactNamesToWordsAndListsUses) {
  Indexed p;
  p.settings("index = \"on\"\n");
  p.build_index();
  test::write_file(p.root / "tools" / "zz_added.h", "bool read_source_fileish();\n");
  auto r = p.replay({{"symbol", R"({"name":"Matcher::build"})"},
                     {"symbol", R"({"name":"read_source_fil"})"},
                     {"symbol", R"({"name":"readsourcefile"})"},
                     {"symbol", R"({"name":"posting list section"})"},
                     {"symbol", R"({"name":"contains_word","refs":true,"limit":3})"},
                     {"symbol", R"({"name":"zqxv_wmkp"})"}});
  ASSERT_EQ(r.size(), 6u);
  EXPECT_TRUE(r[0].starts_with("tools/search.cpp:")) << r[0];
  EXPECT_TRUE(
      r[1].starts_with("no `read_source_fil` itself; names it begins:\ntools/zz_added.h:1: "
                       "bool read_source_fileish();\n"))
      << r[1];
  EXPECT_TRUE(r[2].starts_with("no `readsourcefile`; names that hold it:\n")) << r[2];
  EXPECT_NE(r[2].find("tools/walk.h:"), std::string::npos) << r[2];
  EXPECT_TRUE(r[3].starts_with("no name `posting list section`; files by its words:\ntools/index/"))
      << r[3];
  EXPECT_NE(r[4].find("tools/symbol_tools.h:"), std::string::npos) << r[4];
  EXPECT_NE(r[4].find("\nuses:\n"), std::string::npos) << r[4];
  EXPECT_EQ(r[5], "no definition of `zqxv_wmkp` in the code index; grep finds text");
}

// The files whose lower-cased text holds every trigram of a lower-case
// literal: all a query through the index may need to open.
std::set<std::string> trigram_candidates(const fs::path& root, const std::string& literal) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root / "tools")) {
    if (!entry.is_regular_file()) continue;
    std::string text = test::read_file(entry.path());
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    bool all = true;
    for (size_t i = 0; all && i + 3 <= literal.size(); ++i)
      all = text.find(literal.substr(i, 3)) != std::string::npos;
    if (all) out.insert(fs::relative(entry.path(), root).string());
  }
  return out;
}

TEST(FrontCodeIndex, ASelectiveGrepOpensOnlyItsCandidateFiles) {
  if (test::run_command("command -v strace >/dev/null").status != 0)
    GTEST_SKIP() << "strace is missing";
  Indexed p;
  p.settings("index = \"on\"\n");
  p.build_index();
  test::TempDir out;
  const fs::path trace = out.path() / "trace";
  // The leak check cannot run under a tracer.
  auto r = p.replay({{"grep", R"({"pattern":"compare_index_paths"})"}},
                    "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq "
                    "-y -e trace=open,openat,execve -o '" +
                        trace.string() + "' ");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], rg_lines(p.root, "", "compare_index_paths"));

  // Lines of the program's own threads only: a git it starts may read the
  // tree for reasons of its own.
  const std::string traced = test::read_file(trace);
  std::set<std::string> others;
  std::istringstream lines(traced);
  for (std::string line; std::getline(lines, line);) {
    size_t call = line.find(" execve(\"");
    if (call != std::string::npos && line.find(test::program_path(), call) != call + 9)
      others.insert(line.substr(0, call));
  }
  std::set<std::string> opened;
  const std::string tools = p.root.string() + "/tools/";
  lines = std::istringstream(traced);
  for (std::string line; std::getline(lines, line);) {
    size_t call = line.find(" open");
    size_t at = line.find('"');
    if (call == std::string::npos || at == std::string::npos ||
        others.contains(line.substr(0, call)))
      continue;
    std::string path = line.substr(at + 1, line.find('"', at + 1) - at - 1);
    // A name opened in an open directory: strace -y shows the directory's path.
    size_t dir = line.find('<', call);
    if (!path.starts_with('/') && dir != std::string::npos && dir < at)
      path = line.substr(dir + 1, line.find('>', dir) - dir - 1) + "/" + path;
    if (path.starts_with("tools/")) path = p.root.string() + "/" + path;
    if (path.starts_with(tools) && fs::is_regular_file(path))
      opened.insert(fs::relative(path, p.root).string());
  }
  std::set<std::string> candidates = trigram_candidates(p.root, "compare_index_paths");
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(p.root / "tools"))
    files += entry.is_regular_file();
  ASSERT_FALSE(opened.empty()) << traced;
  for (const std::string& path : opened)
    EXPECT_TRUE(candidates.contains(path)) << path << " is no candidate";
  EXPECT_LT(candidates.size() * 4, files);
}

// Data of real size through the program, with the index and without: a log
// of 300 KB named alone answers (it aborted the program), a log past the
// index's 8 MiB is searched through the index and the walk as rg searches
// it, a hit in a minified line shows the match, a glob with braces finds its
// files, a grep of every line is cut at the cap with the mark, and the
// walk's note gives only the reason that holds.
TEST(FrontCodeIndex, LargeFilesBracesAndTheCapThroughTheProgram) {
  Indexed p;
  std::string log;
  for (int i = 0; i < 5000; ++i)
    log += "2026-01-01 INFO request " + std::to_string(i) + " served\n";
  test::write_file(p.root / "h5000.log", log);
  std::string big;
  for (int i = 0; big.size() < (9u << 20); ++i)
    big += i % 4000 == 7 ? "ERROR request " + std::to_string(i) + " failed\n"
                         : "INFO request " + std::to_string(i) + " served in a while\n";
  test::write_file(p.root / "logs" / "app.log", big);
  std::string minified;
  for (int i = 0; minified.size() < 400000; ++i) minified += "var a" + std::to_string(i) + "=1;";
  minified.insert(300000, "theNeedle(");
  test::write_file(p.root / "web" / "app.min.js", minified + "\n");
  test::write_file(p.root / "docs" / "guide.md", "see theNeedle\n");
  test::run_command("cd '" + p.root.string() + "' && git add -A >/dev/null 2>&1");
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"grep", R"({"pattern":"ERROR","path":"h5000.log"})"},
      {"grep", R"({"pattern":"ERROR request","path":"logs"})"},
      {"grep", R"({"pattern":"theNeedle","glob":"*.{js,md}"})"},
      {"find", R"({"pattern":"**/*.{md,zz}"})"},
      {"grep", R"({"pattern":"std","limit":100000})"},
  };
  const std::string rg_errors = rg_lines(p.root / "logs", "", "ERROR request");
  ASSERT_GT(std::count(rg_errors.begin(), rg_errors.end(), '\n'), 20) << rg_errors;
  p.settings("index = \"on\"\n");
  // No index yet: the note says so, and nothing else.
  auto before = p.replay({calls[1]});
  ASSERT_EQ(before.size(), 1u);
  EXPECT_TRUE(before[0].starts_with(rg_errors)) << before[0];
  EXPECT_EQ(before[0].find("three bytes"), std::string::npos) << before[0];
  if (before[0] != rg_errors) {
    EXPECT_EQ(before[0].substr(rg_errors.size()),
              "(the walk answered: the index could not answer this one — there is no code index "
              "here yet — and the walk did)");
  }
  p.build_index();
  auto on = p.replay(calls);
  p.settings("index = \"off\"\n");
  auto off = p.replay(calls);
  ASSERT_EQ(on.size(), calls.size());
  ASSERT_EQ(off.size(), calls.size());
  for (const auto& got : {on, off}) {
    EXPECT_TRUE(got[0].starts_with("no matches; files looked through: 1")) << got[0];
    EXPECT_EQ(without_walk_note(got[1]), rg_errors);
    EXPECT_TRUE(got[2].starts_with("docs/guide.md:1:see theNeedle\nweb/app.min.js:1:…")) << got[2];
    EXPECT_NE(got[2].find("theNeedle("), std::string::npos) << got[2];
    EXPECT_NE(got[2].find(" bytes, cut around the match]\n"), std::string::npos) << got[2];
    EXPECT_EQ(without_walk_note(got[3]), "docs/guide.md\n");
    EXPECT_LE(got[4].size(), 32768u);
    EXPECT_NE(got[4].find("… output truncated: all "), std::string::npos) << got[4].substr(0, 200);
    EXPECT_NE(got[4].find(" matching lines are shown: narrow the search"), std::string::npos);
  }
  EXPECT_EQ(on[1], rg_errors);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
