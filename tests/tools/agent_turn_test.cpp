// A whole agent turn whose tools change real files, and the snapshot journal
// that lets a rewind put them back: the scripted provider on 127.0.0.1 asks
// for the calls, the built-in dispatcher runs them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ai/transport/session.h"
#include "core/session/snapshots.h"
#include "core/turn/agent.h"
#include "platform/clock.h"
#include "support/http_server.h"
#include "support/http_session.h"
#include "support/temp_home.h"
#include "tools/dispatch.h"

namespace vx::core {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

std::string sse(std::string_view data) {
  return "data: " + std::string(data) + "\n\n";
}

std::string json_quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A reply of tool calls (name, argument JSON), or of one answer text.
std::string tool_reply(const std::vector<std::pair<std::string, std::string>>& calls) {
  std::string s = sse(R"({"type":"message_start","message":{"model":"m","usage":{}}})");
  for (size_t i = 0; i < calls.size(); ++i) {
    const std::string idx = std::to_string(i);
    s += sse(R"({"type":"content_block_start","index":)" + idx +
             R"(,"content_block":{"type":"tool_use","id":"t)" + idx + R"(","name":")" +
             calls[i].first + R"(","input":{}}})");
    s += sse(R"({"type":"content_block_delta","index":)" + idx +
             R"(,"delta":{"type":"input_json_delta","partial_json":)" +
             json_quote(calls[i].second) + "}}");
    s += sse(R"({"type":"content_block_stop","index":)" + idx + "}");
  }
  s += sse(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{}})");
  return s + sse(R"({"type":"message_stop"})");
}

std::string answer_reply(std::string_view text) {
  return sse(R"({"type":"message_start","message":{"model":"m","usage":{}}})") +
         sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
         sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
             std::string(text) + "\"}}") +
         sse(R"({"type":"content_block_stop","index":0})") +
         sse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{}})") +
         sse(R"({"type":"message_stop"})");
}

std::string path_args(const fs::path& p, std::string_view more = "") {
  return "{\"path\":" + json_quote(p.string()) + std::string(more) + "}";
}

TEST(AgentTurnFilesTest, ARewindPutsBackWhatTheToolsChangedAndRemovesWhatTheyCreated) {
  test::TempDir dir;
  const fs::path old_file = dir.path() / "old.txt";
  const fs::path new_file = dir.path() / "sub" / "new.txt";
  test::write_file(old_file, "original\n");

  test::ScriptedHttpServer server;
  auto session =
      vx::test::open_test_session(server.url("/v1/messages"), ai::Wire::Anthropic, "key");
  ASSERT_TRUE(session.has_value());
  ai::BackendRecord backend(ai::HttpApiBackend{std::move(*session)});

  auto journal = std::make_shared<SnapshotJournal>();
  auto ctx = std::make_shared<tools::ToolContext>();
  ctx->root = dir.path().string();
  ctx->rewind = journal;
  AgentSession s;
  s.choice.model = "claude-sonnet-4-5";
  s.choice.account = "anthropic";
  s.services.tools = std::make_shared<tools::Dispatcher>(ctx);
  for (std::string_view name : {"read", "edit", "write"})
    s.tooling.builtin_tools.push_back({std::string(name), "", "{}"});
  s.services.snapshots = journal;
  platform::FakeClock clock;
  s.services.clock_for_tests = &clock;

  server.push(test::event_stream_answer(tool_reply({{"read", path_args(old_file)}})));
  server.push(test::event_stream_answer(
      tool_reply({{"edit", path_args(old_file, R"(,"old":"original","new":"changed")")},
                  {"write", path_args(new_file, R"(,"content":"fresh\n")")}})));
  server.push(test::event_stream_answer(answer_reply("done")));
  std::vector<TurnEvent> events;
  TurnOutcome out = run_agent_turn(s, backend, "change them", {},
                                   [&](const TurnEvent& e) { events.push_back(e); });
  ASSERT_TRUE(out.has_value()) << fmt_turn_failure(out.error());
  EXPECT_EQ(out->answer, "done");
  for (const auto& m : s.conversation.history)
    for (const auto& it : m.items)
      if (it.kind == ai::ItemKind::ToolResult) {
        EXPECT_FALSE(it.is_error()) << it.text;
      }
  ASSERT_EQ(test::read_file(old_file), "changed\n");
  ASSERT_EQ(test::read_file(new_file), "fresh\n");
  EXPECT_EQ(journal->count_written_files(0), 2u);

  RewindFilesReport report = journal->rewind_files(0);
  EXPECT_EQ(report.restored.size(), 1u);
  EXPECT_EQ(report.removed.size(), 1u);
  EXPECT_TRUE(report.changed_since.empty());
  EXPECT_EQ(test::read_file(old_file), "original\n");
  EXPECT_FALSE(fs::exists(new_file));
  EXPECT_TRUE(journal->entries().empty());
}

TEST(SnapshotJournalTest, OneEntryPerFileAndTurnHoldingTheLastWrite) {
  test::TempDir dir;
  const std::string p = (dir.path() / "f").string();
  SnapshotJournal j;
  for (uint64_t fp : {1u, 2u, 3u}) {
    j.snapshot_before_write(p);
    test::write_file(p, "x");
    j.note_snapshot_after(p, fp);
  }
  ASSERT_EQ(j.entries().size(), 1u);
  EXPECT_EQ(j.entries()[0].before, SnapshotBefore::Absent);
  EXPECT_EQ(j.entries()[0].written, 3u);

  // Another turn writes it again; the file counts once. A path that only
  // differs in how it is written is the same file.
  j.set_mark(1);
  j.snapshot_before_write(dir.path().string() + "//f");
  j.note_snapshot_after(p, 4);
  EXPECT_EQ(j.entries().size(), 2u);
  EXPECT_EQ(j.count_written_files(0), 1u);
  // A failed write leaves the entry without a fingerprint: not counted.
  j.snapshot_before_write((dir.path() / "g").string());
  EXPECT_EQ(j.count_written_files(1), 1u);
}

TEST(SnapshotJournalTest, SizeLimitAndBudgetWalk) {
  test::TempDir dir;
  const fs::path exact = dir.path() / "exact";
  const fs::path over = dir.path() / "over";
  test::write_file(exact, std::string(kSnapshotFileLimit, 'a'));
  test::write_file(over, std::string(kSnapshotFileLimit + 1, 'a'));
  SnapshotJournal j;
  j.snapshot_before_write(exact.string());
  j.snapshot_before_write(over.string());
  EXPECT_EQ(j.entries()[0].before, SnapshotBefore::Kept);
  EXPECT_EQ(j.entries()[1].before, SnapshotBefore::NotKept);
  EXPECT_EQ(j.entries()[0].bytes.size(), kSnapshotFileLimit);
  EXPECT_TRUE(j.entries()[1].bytes.empty());

  // A small budget: the oldest contents go first, this turn's too, but an
  // absent file stays absent so that a rewind can still remove it.
  SnapshotJournal small(100, 250);
  test::write_file(dir.path() / "a", std::string(100, 'a'));
  test::write_file(dir.path() / "b", std::string(100, 'b'));
  test::write_file(dir.path() / "c", std::string(100, 'c'));
  small.snapshot_before_write((dir.path() / "created").string());
  for (const char* n : {"a", "b", "c"}) small.snapshot_before_write((dir.path() / n).string());
  const auto e = small.entries();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].before, SnapshotBefore::Absent);
  EXPECT_EQ(e[1].before, SnapshotBefore::NotKept);
  EXPECT_EQ(e[2].before, SnapshotBefore::Kept);
  EXPECT_EQ(e[3].before, SnapshotBefore::Kept);
  EXPECT_TRUE(e[1].bytes.empty());
  EXPECT_EQ(e[2].bytes, std::string(100, 'b'));
  EXPECT_EQ(e[3].bytes, std::string(100, 'c'));
}

TEST(SnapshotJournalTest, NothingButARegularFileWithinTheLimitIsOpened) {
  // A named pipe without a writer would hold a blocking open for ever; a sparse file of
  // 20 GiB would be read whole if its size were not looked at first.
  test::TempDir dir;
  const fs::path pipe = dir.path() / "pipe";
  const fs::path huge = dir.path() / "huge";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  test::write_file(huge, "");
  ASSERT_EQ(::truncate(huge.c_str(), off_t{20} << 30), 0);
  SnapshotJournal j;
  j.snapshot_before_write(pipe.string());
  j.snapshot_before_write(huge.string());
  j.snapshot_before_write(dir.path().string());
  ASSERT_EQ(j.entries().size(), 3u);
  for (const FileSnapshot& e : j.entries()) {
    EXPECT_EQ(e.before, SnapshotBefore::NotKept) << e.path;
    EXPECT_TRUE(e.bytes.empty()) << e.path;
  }

  // A file a tool wrote that became a pipe since is left alone by a rewind, not read.
  const std::string p = (dir.path() / "f").string();
  test::write_file(p, "before");
  j.set_mark(1);
  j.snapshot_before_write(p);
  test::write_file(p, "tool");
  j.note_snapshot_after(p, XXH64("tool", 4, 0));
  fs::remove(p);
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  RewindFilesReport r = j.rewind_files(1);
  EXPECT_EQ(r.changed_since, std::vector<std::string>{p});
}

TEST(SnapshotJournalTest, ARewindLeavesAFileSomeoneElseChanged) {
  test::TempDir dir;
  const std::string p = (dir.path() / "f").string();
  test::write_file(p, "before");
  SnapshotJournal j;
  j.snapshot_before_write(p);
  test::write_file(p, "tool");
  j.note_snapshot_after(p, 12345);  // not the fingerprint of what the file holds now
  RewindFilesReport r = j.rewind_files(0);
  EXPECT_EQ(r.changed_since, std::vector<std::string>{p});
  EXPECT_EQ(test::read_file(p), "tool");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
