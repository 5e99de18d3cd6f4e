// The subagents' logs of `agy`: what a pass reads from them and the notes it makes, and a
// turn through the stand-in `agy` (tests/stubs/fake-agy) whose subagent writes one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>

#include "core/agy/logs.h"
#include "core/agy/turn.h"
#include "support/temp_home.h"

namespace vx::core::agy {
namespace VX_UNITY_ID {

void append(const std::filesystem::path& p, std::string_view text) {
  std::ofstream(p, std::ios::app | std::ios::binary) << text;
}

// The notes of one pass, as the thinking text between the event's prefix and `"}}`.
std::vector<std::string> pass(LogTailer& t) {
  std::vector<std::string> notes;
  (void)poll_watched_logs(t, [&](std::string_view e) {
    constexpr std::string_view kPrefix =
        R"({"type":"content_block_delta","index":1,"delta":{"type":"thinking_delta","thinking":")";
    EXPECT_TRUE(e.starts_with(kPrefix) && e.ends_with("\"}}")) << e;
    notes.emplace_back(e.substr(kPrefix.size(), e.size() - kPrefix.size() - 3));
  });
  return notes;
}

constexpr std::string_view kTwoCalls =
    R"({"type":"PLANNER_RESPONSE","tool_calls":[{"name":"grep","args":{"Pattern":"x","SearchPath":"/s"}},{"args":{}},{"name":"view_file"}]})"
    "\n";

TEST(AgyLogs, NotesOfToolCallsAndTheLogsEnd) {
  test::TempDir dir;
  const auto file = dir.path() / "log.jsonl";
  LogTailer t;
  ASSERT_TRUE(watch_agy_log(t.logs, file.string(), "r"));
  EXPECT_TRUE(pass(t).empty());  // not written yet: tried again on the next pass
  // A line in two pieces counts once, when its line feed came; a nameless call makes no
  // note but keeps its answer from ending the log.
  append(file, kTwoCalls.substr(0, 40));
  EXPECT_TRUE(pass(t).empty());
  append(file, kTwoCalls.substr(40));
  EXPECT_EQ(pass(t), (std::vector<std::string>{"[agy \xE2\x80\xBA r: grep x]\\n",
                                               "[agy \xE2\x80\xBA r: view_file]\\n"}));
  ASSERT_EQ(t.logs.size(), 1u);
  // Lines that do not read are passed over; an answer without a call ends the log, and the
  // lines after it in the same pass still count.
  append(file,
         "not json\n{\"type\":\n\n{\"type\":\"PLANNER_RESPONSE\",\"tool_calls\":[]}\n"
         R"({"tool_calls":[{"name":"run","args":{"CommandLine":"ls -la\nrm"}}]})"
         "\n");
  EXPECT_EQ(pass(t), (std::vector<std::string>{"[agy \xE2\x80\xBA r: run ls -la]\\n"}));
  EXPECT_TRUE(t.logs.empty());
}

TEST(AgyLogs, EmptyRoleAndAnEndlessLine) {
  test::TempDir dir;
  const auto file = dir.path() / "log.jsonl";
  LogTailer t;
  ASSERT_TRUE(watch_agy_log(t.logs, file.string(), ""));
  // A line past the bound is dropped up to its line feed; the next one reads.
  append(file, std::string(kLogLineLimit + 100, 'x'));
  EXPECT_TRUE(pass(t).empty());
  EXPECT_LE(t.logs[0].buffer.size(), kLogLineLimit);
  append(file,
         "yyy\n"
         R"({"tool_calls":[{"name":"run_command","args":{"CommandLine":"ls"}}]})"
         "\n");
  EXPECT_EQ(pass(t), (std::vector<std::string>{"[agy \xE2\x80\xBA run_command ls]\\n"}));
}

TEST(AgyLogs, AddressesAndRepeatedPaths) {
  struct Case {
    std::string_view address, path;
  } cases[] = {
      {"file:///tmp/a%20b/log.jsonl", "/tmp/a b/log.jsonl"},
      {"file:///t/%7e%7E%zz%4", "/t/~~%zz%4"},
      {"file:///t/%C3%28", "/t/\xEF\xBF\xBD("},
      {"file://rel/log", ""},
      {"https://host/log", ""},
      {"file://", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(agy_log_path(c.address), c.path) << c.address;
  std::vector<WatchedLog> logs;
  EXPECT_TRUE(watch_agy_log(logs, "/tmp/a/b.jsonl", "r"));
  EXPECT_FALSE(watch_agy_log(logs, "/tmp//a/./b.jsonl", "other"));
  EXPECT_EQ(logs.size(), 1u);
}

// A turn through the stand-in whose subagent logs a tool call; its growth keeps a turn
// alive that agy itself leaves mute for twice its bound (4 s against 2 s).
struct StandInTurn {
  test::TempHome home;
  std::filesystem::path scenario = home.root() / "scenario.json";
  std::filesystem::path log_dir = home.root() / "a b";
  std::vector<std::string> events;
  std::expected<void, std::string> run(const std::string& items, ai::Duration limit) {
    test::write_file(scenario, R"({"turns":[[)" + items + "]]}");
    ::setenv("FAKE_AGY_SCENARIO", scenario.c_str(), 1);
    // Another suite of the same process may have named a log in a home that is gone.
    ::unsetenv("FAKE_AGY_LOG");
    AgyState state;
    state.model = "g1";
    AgyBridge bridge({std::string(VX_SOURCE_DIR) + "/tests/stubs/fake-agy", {}, {}}, state);
    return bridge.turn(R"({"model":"g1","messages":[{"role":"user","content":"hi"}]})", limit,
                       [&](std::string_view e) { events.emplace_back(e); });
  }
  std::string log_items(const std::string& more) const {
    return R"({"subagent":{"role":"r","uri":"file://)" + std::string(home.root().string()) +
           R"(/a%20b/log.jsonl"}},)" + more;
  }
  std::string path() const { return (log_dir / "log.jsonl").string(); }
};

constexpr std::string_view kLsCall =
    R"({\"type\":\"PLANNER_RESPONSE\",\"tool_calls\":[{\"name\":\"run_command\",\"args\":{\"CommandLine\":\"ls\"}}]})";

TEST(AgyLogs, NoteComesBeforeTheTextBlockStops) {
  StandInTurn t;
  auto done =
      t.run(t.log_items(R"({"text":"Hello"},{"log":{"path":")" + t.path() + R"(","text":")" +
                        std::string(kLsCall) + R"(\n"}},{"result":{"status":"SUCCESS"}})"),
            std::chrono::seconds(300));
  ASSERT_TRUE(done) << done.error();
  size_t note = 0, stop = 0;
  for (size_t i = 0; i < t.events.size(); ++i) {
    if (t.events[i].find("[agy \xE2\x80\xBA r: run_command ls]\\n") != std::string::npos) note = i;
    if (t.events[i] == R"({"type":"content_block_stop","index":0})") stop = i;
  }
  ASSERT_GT(note, 0u);
  EXPECT_LT(note, stop);
}

TEST(AgyLogs, GrowingLogKeepsAMuteTurnAlive) {
  StandInTurn t;
  auto done = t.run(t.log_items(R"({"log_drip":{"path":")" + t.path() +
                                R"(","line":"{}","count":25,"every":0.2}},{"text":"Hello"},)"
                                R"({"result":{"status":"SUCCESS"}})"),
                    std::chrono::seconds(3));
  ASSERT_TRUE(done) << done.error();
  EXPECT_NE(t.events[2].find("Hello"), std::string::npos);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::agy
