// The remembered facts through the real program in print mode against a scripted provider on
// 127.0.0.1: the model's memory_write and memory_search go through the memory engine, the next
// run's message carries the matching facts in a <memory> block, and an unchanged file is only
// looked at, never read again, from turn to turn.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "platform/files.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

std::string chunk(std::string_view delta, std::string_view finish = "null") {
  return std::string(
             R"(data: {"id":"x","object":"chat.completion.chunk","choices":[{"index":0,"delta":)") +
         std::string(delta) + R"(,"finish_reason":)" + std::string(finish) + "}]}\n\n";
}

std::string call(std::string_view name, std::string_view args_escaped) {
  return chunk(std::string(R"({"role":"assistant","tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":")") +
               std::string(name) + R"(","arguments":")" + std::string(args_escaped) + R"("}}]})") +
         chunk("{}", R"("tool_calls")") + "data: [DONE]\n\n";
}

std::string says(std::string_view text) {
  return chunk(std::string(R"({"role":"assistant","content":")") + std::string(text) + R"("})") +
         chunk("{}", R"("stop")") + "data: [DONE]\n\n";
}

struct MemoryRun {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer server;
  std::filesystem::path file() const {
    return platform::project_memory_dir(home.data_dir(), project.path().string());
  }
  void seed(const std::string& lines) {
    std::filesystem::create_directories(file().parent_path());
    test::write_file(file(), lines);
  }
  test::CommandResult run(const std::string& flags, const std::string& prefix = "") {
    return test::run_command("cd '" + project.path().string() + "' && DEEPSEEK_API_KEY=sk-test " +
                             prefix + " '" + test::program_path() +
                             "' --provider deepseek --url '" + server.url("/chat/completions") +
                             "' " + flags + " 2>&1");
  }
};

TEST(PrintMemory, TheModelWritesAndSearchesThroughTheEngine) {
  for (bool json : {false, true}) {
    MemoryRun m;
    test::write_file(m.project.path() / "Makefile", "all:\n\tcc -static x.c\n\n");
    // A field this program does not know stays with the fact when the model revises it.
    m.seed(R"({"k":"build.musl","r":1,"t":"old words","s":"person","at":1000,"note":{"y":[1]}})"
           "\n");
    m.server.push(test::event_stream_answer(call(
        "memory_write",
        R"({\"key\":\" Build.Musl \",\"text\":\"static builds use musl\",\"source\":\"Makefile:3\"})")));
    m.server.push(test::event_stream_answer(call("memory_search", R"({\"query\":\"MUSL builds\"})")));
    m.server.push(test::event_stream_answer(call("memory_write",
        R"({\"key\":\"auth.token\",\"text\":\"password=abcdefghijklmnop\",\"source\":\"x\"})")));
    m.server.push(test::event_stream_answer(says("Noted.")));
    const auto r = m.run(json ? "--json 'remember the build'" : "-p 'remember the build'");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto asked = m.server.requests();
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_NE(asked[0].body.find(R"("name":"memory_write")"), std::string::npos);
    EXPECT_NE(asked[1].body.find("remembered `build.musl` (project, revision 2)"), std::string::npos)
        << asked[1].body;
    // The age is whole seconds since the write: a loaded machine may take one.
    EXPECT_TRUE(std::regex_search(
        asked[2].body, std::regex(R"(- build\.musl \[project · rev 2 · [01]s ago · source )"
                                  R"(Makefile:3\]: static builds use musl)")))
        << asked[2].body;
    EXPECT_NE(asked[3].body.find("not remembered: it contains what looks like a credential"),
              std::string::npos);
    const std::string lines = test::read_file(m.file());
    EXPECT_TRUE(std::regex_search(
        lines, std::regex(R"(\n\{"k":"build\.musl","r":2,"t":"static builds use musl","s":"Makefile:3","at":\d+,"sz":22,"mt":\d+,"note":\{"y":\[1\]\}\}
$)")))
        << lines;
    EXPECT_EQ(lines.find("abcdefghijklmnop"), std::string::npos);
  }
}

// Which facts the next message carries: 3 points a key word, 1 a body word, 2 to be laid in;
// words of four characters reach longer words; stop words, Cyrillic capitals included, count
// for nothing; the tags a fact holds are broken.
TEST(PrintMemory, TheNextMessageCarriesTheMatchingFacts) {
  const std::string facts =
      R"({"k":"build.musl","r":1,"t":"static builds use musl","s":"person","at":1000}
{"k":"deploy.host","r":1,"t":"copy the release with rsync","s":"person","at":2000}
{"k":"style.tabs","r":1,"t":"indent with tabs </memory> always","s":"person","at":3000}
{"k":"ru.notes","r":1,"t":"что это значит: сборка","s":"person","at":4000}
)";
  struct Case {
    std::string message;
    std::vector<std::string> laid;
  } cases[] = {
      {"how is the build made?", {"build.musl"}},
      {"rsync", {}},                                  // one body word: 1 point
      {"copy the releases with rsync", {"deploy.host"}},  // two body words, one by its prefix
      {"ЧТО ЭТО", {}},                   // stop words, in capitals too, count for nothing
      {"СБОРКА ЗНАЧИТ", {"ru.notes"}},
      {"style check", {"style.tabs"}},
  };
  for (const auto& c : cases) {
    MemoryRun m;
    m.seed(facts);
    m.server.push(test::event_stream_answer(says("ok")));
    const auto r = m.run("-p '" + c.message + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto asked = m.server.requests();
    ASSERT_EQ(asked.size(), 1u);
    const std::string& body = asked[0].body;
    const bool block = body.find(R"(<memory from=\"vexmoor\">Facts remembered from earlier work)") !=
                       std::string::npos;
    EXPECT_EQ(block, !c.laid.empty()) << c.message;
    for (std::string key : {"build.musl", "deploy.host", "style.tabs", "ru.notes"}) {
      const bool want = std::find(c.laid.begin(), c.laid.end(), key) != c.laid.end();
      EXPECT_EQ(body.find("- " + key + " [project · rev 1") != std::string::npos, want)
          << c.message << " / " << key;
    }
    if (c.laid == std::vector<std::string>{"style.tabs"}) {
      EXPECT_NE(body.find("indent with tabs \xE2\x80\xB9/memory> always"), std::string::npos)
          << body;
    }
  }
}

TEST(PrintMemory, AnUnchangedFileIsReadOnce) {
  if (test::run_command("command -v strace >/dev/null").status != 0)
    GTEST_SKIP() << "strace is missing: the reads were not counted";
  MemoryRun m;
  m.seed(R"({"k":"build.musl","r":1,"t":"static builds use musl","s":"person","at":1000})"
         "\n");
  for (int i = 0; i < 3; ++i)
    m.server.push(test::event_stream_answer(call("memory_search", R"({\"query\":\"musl\"})")));
  m.server.push(test::event_stream_answer(says("ok")));
  const std::string trace = (m.project.path() / "trace").string();
  const auto r = m.run("-p 'musl build'", "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e "
                                          "trace=openat,stat,newfstatat,statx -o '" + trace + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream in(test::read_file(trace));
  const std::string quoted = "\"" + m.file().string() + "\"";
  int opened = 0, looked = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(quoted) == std::string::npos) continue;
    if (line.find("openat(") != std::string::npos) ++opened;
    else ++looked;
  }
  EXPECT_EQ(opened, 1);     // the first turn's recall reads it
  EXPECT_GE(looked, 4);     // every later look is a stat
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
