// Folding a conversation with a stub summariser and a stub session log.
#include "core/turn/compaction.h"

#include <gtest/gtest.h>

#include "core/turn/history_size.h"

namespace vx::core {
namespace VX_UNITY_ID {

ai::Message user(std::string text) {
  return {ai::Role::User, {ai::ContentItem::make_text(std::move(text))}};
}
ai::Message assistant(std::string text) {
  return {ai::Role::Assistant, {ai::ContentItem::make_text(std::move(text))}};
}

struct StubWriter : FoldWriter {
  std::string model = "m", account = "a";
  std::vector<std::string> answers;  // "!" prefix: an error text
  std::vector<size_t> asked_sizes;
  std::vector<bool> asked_trimmed;
  std::string model_name() const override { return model; }
  std::string account_name() const override { return account; }
  std::expected<std::string, std::string> summarize(AgentSession&,
                                                    std::span<const ai::Message> messages,
                                                    std::string_view, bool trimmed,
                                                    const TurnEventSink& sink) override {
    asked_sizes.push_back(history_estimate(messages));
    asked_trimmed.push_back(trimmed);
    TurnEvent e;
    e.kind = TurnEventKind::FoldRecord;
    sink(e);
    std::string a = answers.empty() ? "summary" : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    if (a.starts_with("!")) return std::unexpected(a.substr(1));
    return a;
  }
};

struct StubRecorder : FoldRecorder {
  AgentSession* session = nullptr;
  std::vector<std::string> calls;
  size_t history_at_append = 0;
  bool fail_append = false;
  std::expected<void, std::string> check_history_loaded() override {
    calls.push_back("check");
    return {};
  }
  std::expected<void, std::string> sync_history(std::span<const ai::Message> h) override {
    calls.push_back("sync " + std::to_string(h.size()));
    return {};
  }
  std::expected<void, std::string> append_compact(std::string_view summary,
                                                  std::span<const ai::Message> kept) override {
    calls.push_back("compact " + std::string(summary) + " " + std::to_string(kept.size()));
    history_at_append = session->conversation.history.size();
    if (fail_append) return std::unexpected(std::string("the disk is full"));
    return {};
  }
  std::expected<void, std::string> queue_request_record(const TurnEvent&) override {
    calls.push_back("request");
    return {};
  }
};

TEST(CompactionTest, KeepsTheTailFromTheEarliestPersonMessageAndRecordsFirst) {
  AgentSession s;
  s.conversation.history = {user("old"), assistant(std::string(40000, 'x')),
                            user("a"),   assistant("b"),
                            user("c"),   assistant("d")};
  s.conversation.pending_notes = {"note"};
  StubWriter writer;
  StubRecorder rec;
  rec.session = &s;
  std::vector<TurnEvent> events;
  TurnEventSink sink = [&](const TurnEvent& e) { events.push_back(e); };
  auto r = compact_history(s, writer, kDefaultFoldInstruction, &rec, sink);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->folded, 2u);
  ASSERT_EQ(s.conversation.history.size(), 5u);
  EXPECT_EQ(s.conversation.history[0].items[0].text, "summary");
  EXPECT_EQ(s.conversation.history[1].items[0].text, "a");
  EXPECT_EQ(rec.calls,
            (std::vector<std::string>{"request", "check", "sync 6", "compact summary 4"}));
  EXPECT_EQ(rec.history_at_append, 6u);  // the old history was still in place
  EXPECT_TRUE(s.conversation.pending_notes.empty());
  EXPECT_TRUE(s.conversation.history_starts_with_summary);
  EXPECT_EQ(s.conversation.person_messages_folded, 1u);
  EXPECT_EQ(events.size(), 1u);
}

TEST(CompactionTest, WholeHistoryFoldsWhenNoTailCanBegin) {
  AgentSession one;
  one.conversation.history = {user("only")};
  StubWriter writer;
  auto r = compact_history(one, writer, "x", nullptr, {});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(one.conversation.history.size(), 1u);
  EXPECT_EQ(r->folded, 1u);

  AgentSession tools;
  tools.conversation.history = {
      user("go"),
      {ai::Role::Assistant, {ai::ContentItem::make_tool_use("1", "read", "{}")}},
      {ai::Role::User, {ai::ContentItem::make_tool_result("1", "out", false)}},
      assistant("done")};
  EXPECT_EQ(kept_tail_start(tools.conversation.history), 4u);
}

// A fold deep in a turn's tool calls, where no message of the person's lies within the newest
// 32 KiB, keeps the turn's request and its newest call with its results; a request too long
// to stay whole keeps its head and says what was left out.
TEST(CompactionTest, AFoldMidTurnKeepsTheRequestAndTheNewestResults) {
  AgentSession s;
  s.conversation.history = {
      user("old question"),
      assistant("old answer"),
      user("fix the parser"),
      {ai::Role::Assistant, {ai::ContentItem::make_tool_use("1", "read", "{}")}},
      {ai::Role::User, {ai::ContentItem::make_tool_result("1", std::string(40000, 'y'), false)}},
      {ai::Role::Assistant, {ai::ContentItem::make_tool_use("2", "grep", "{}")}},
      {ai::Role::User, {ai::ContentItem::make_tool_result("2", "newest output", false)}}};
  StubWriter writer;
  StubRecorder rec;
  rec.session = &s;
  auto r = compact_history(s, writer, "x", &rec, {});
  ASSERT_TRUE(r.has_value());
  const auto& h = s.conversation.history;
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[0].items[0].text, "summary");
  EXPECT_EQ(h[1].items[0].text, "fix the parser");
  EXPECT_EQ(h[2].items[0].id, "2");
  EXPECT_EQ(h[3].items[0].text, "newest output");
  EXPECT_EQ(r->folded, 4u);
  EXPECT_EQ(rec.calls.back(), "compact summary 3");

  AgentSession big;
  big.conversation.history = {user("a"), assistant("b"), user(std::string(50000, 'p'))};
  ASSERT_TRUE(compact_history(big, writer, "x", nullptr, {}).has_value());
  ASSERT_EQ(big.conversation.history.size(), 2u);
  const std::string& kept = big.conversation.history[1].items[0].text;
  EXPECT_TRUE(kept.starts_with(std::string(8192, 'p') + "\n[… 41808 more bytes of this message "
                                                        "were left out when the history was "
                                                        "folded"))
      << kept.substr(8192);
}

// A message longer than the window (a log piped in) is shortened in the summary's copy too,
// once shortened tool results are not enough; and with the window known no copy passes it.
TEST(CompactionTest, TrimmedCopiesShortenLongMessagesToFitTheWindow) {
  std::vector<ai::Message> h = {user(std::string(100000, 'q')), assistant("ok"), user("next")};
  std::vector<ai::Message> copy = trimmed_history_copy(h, 20000);
  EXPECT_LE(history_estimate(copy), 20200u);
  EXPECT_TRUE(copy[0].items[0].text.starts_with(std::string(19000, 'q')));
  EXPECT_NE(copy[0].items[0].text.find("more bytes of this message were left out so that the "
                                       "summary request fits the window"),
            std::string::npos);

  AgentSession s;
  s.conversation.history = h;
  s.request.context_window.known = true;
  s.request.context_window.window = 4000;  // 8,000 bytes of history at most
  StubWriter writer;
  ASSERT_TRUE(compact_history(s, writer, "x", nullptr, {}).has_value());
  ASSERT_EQ(writer.asked_sizes.size(), 1u) << "the whole history is not sent past the window";
  EXPECT_LE(writer.asked_sizes[0], 8200u);
  EXPECT_EQ(writer.asked_trimmed, (std::vector<bool>{true}));
}

TEST(CompactionTest, AFailedRecordLeavesTheHistory) {
  AgentSession s;
  s.conversation.history = {user("a"), assistant("b"), user("c")};
  StubWriter writer;
  StubRecorder rec;
  rec.session = &s;
  rec.fail_append = true;
  auto r = compact_history(s, writer, "x", &rec, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "the compacted history was not recorded: the disk is full");
  EXPECT_EQ(s.conversation.history.size(), 3u);
  EXPECT_EQ(s.conversation.history[0].items[0].text, "a");
}

TEST(CompactionTest, OverflowTriesSmallerCopiesAndNamesBothFailures) {
  AgentSession s;
  s.conversation.history = {
      user("a"),
      {ai::Role::Assistant, {ai::ContentItem::make_tool_use("1", "read", "{}")}},
      {ai::Role::User, {ai::ContentItem::make_tool_result("1", std::string(10000, 'y'), false)}},
      user("c")};
  StubWriter own;
  own.answers = {"!prompt is too long", "!prompt is too long", "!prompt is too long"};
  CompactorConnection compactor{"big@other", [](std::string_view, std::string_view) {
                                  return std::expected<std::unique_ptr<FoldWriter>, std::string>(
                                      std::unexpected(std::string("no such account")));
                                }};
  auto r = compact_history(s, own, "x", nullptr, {}, &compactor);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "compactor: no such account; session model: prompt is too long");
  ASSERT_EQ(own.asked_sizes.size(), 3u);
  EXPECT_EQ(own.asked_trimmed, (std::vector<bool>{false, true, true}));
  EXPECT_LT(own.asked_sizes[1], own.asked_sizes[0]);

  // A compactor that is the session's own model is asked once.
  StubWriter same;
  CompactorConnection self{"m@a", [](std::string_view, std::string_view) {
                             return std::expected<std::unique_ptr<FoldWriter>, std::string>(
                                 std::make_unique<StubWriter>());
                           }};
  ASSERT_TRUE(compact_history(s, same, "x", nullptr, {}, &self).has_value());
  EXPECT_EQ(same.asked_sizes.size(), 1u);
}

// A refusal is told by the provider's message, as a failed turn's is, not by its JSON body.
TEST(CompactionTest, ARefusedFoldNamesTheProvidersMessage) {
  AgentSession s;
  s.conversation.history = {user("a"), assistant("b"), user("c")};
  StubWriter own;
  own.answers = {
      R"(!the provider answered 529: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"};
  CompactorConnection compactor{
      "small@a", [](std::string_view, std::string_view) {
        auto w = std::make_unique<StubWriter>();
        w->model = "small";
        w->answers = {R"(!the provider answered 400: {"error":{"message":"no credit"}})"};
        return std::expected<std::unique_ptr<FoldWriter>, std::string>(std::move(w));
      }};
  auto r = compact_history(s, own, "x", nullptr, {}, &compactor);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "compactor: the provider answered 400: no credit; session model: the provider "
            "answered 529: Overloaded");
  EXPECT_EQ(s.conversation.history.size(), 3u);
}

TEST(CompactionTest, CancelStopsTheFoldAndInstructionCarriesTheWords) {
  AgentSession s;
  s.conversation.history = {user("a")};
  s.services.cancel = platform::CancelFlag();
  s.services.cancel->set();
  StubWriter writer;
  EXPECT_EQ(compact_history(s, writer, "x", nullptr, {}).error(), "it was stopped");
  EXPECT_TRUE(writer.asked_sizes.empty());
  EXPECT_EQ(kDefaultFoldInstruction.size(), 862u);
  EXPECT_EQ(fold_instruction("the paths"),
            std::string(kDefaultFoldInstruction) +
                " Above all keep what the person asks the summary to keep: the paths");
}

TEST(CompactionTest, TrimmedCopyShortensOldToolResultsToTheirFirstLine) {
  std::vector<ai::Message> h = {
      {ai::Role::User,
       {ai::ContentItem::make_tool_result("1", "first line\r\n" + std::string(500, 'z'), false)}},
      {ai::Role::Assistant, {ai::ContentItem::make_thinking("hmm", "", "")}}};
  std::vector<ai::Message> copy = trimmed_history_copy(h, 10);
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0].items[0].text,
            "first line\n[… 502 more bytes of this output were left out so that the summary "
            "request fits the window]");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
