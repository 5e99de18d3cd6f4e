// The notice-telling consumers of a streamed reply: the turn's and compaction's.
#include "ai/reply/reply_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::ai {
namespace VX_UNITY_ID {

json::JsonStr raw(std::string_view s, bool escapes = false) {
  return json::JsonStr{s, escapes};
}

struct Told {
  std::vector<std::string> lines;
  void operator()(const ReplyNotice& n) {
    lines.push_back(std::to_string(static_cast<int>(n.kind)) + ":" + std::string(n.text));
  }
};

TEST(ReplyReaderTest, TurnConsumerTellsMetaFirstAndEachAppendedPiece) {
  ReplyAssembler a;
  Told told;
  NoticeSink sink = told;
  collect_turn_answer(a, sink, ReplyDelta::meta(raw("m"), Usage{}));
  collect_turn_answer(a, sink, ReplyDelta::thinking(0, raw("hmm")));
  collect_turn_answer(a, sink, ReplyDelta::text(1, raw("caf\\u00e9", true)));
  collect_turn_answer(a, sink, ReplyDelta::text(1, raw("\xff")));
  collect_turn_answer(a, sink,
                      ReplyDelta::block_start(BlockKind::ToolCall, 2, raw("id"), raw("t")));
  collect_turn_answer(a, sink, ReplyDelta::args(2, raw("{}")));
  EXPECT_EQ(told.lines, (std::vector<std::string>{"0:", "2:hmm", "1:café"}));
  EXPECT_EQ(a.model, "m");
  EXPECT_EQ(a.find(1)->text, "café\xEF\xBF\xBD");
}

TEST(ReplyReaderTest, FoldConsumerDropsThinkingAndReasoningAndWatchesTheSize) {
  ReplyAssembler a;
  Told told;
  NoticeSink sink = told;
  FoldAnswer f{&a};
  collect_fold_answer(f, sink, ReplyDelta::thinking(0, raw("no")));
  collect_fold_answer(
      f, sink,
      ReplyDelta::whole_block(BlockKind::ServerBlock, 3, R"({"id":1, "type" : "reasoning"})"));
  collect_fold_answer(
      f, sink, ReplyDelta::whole_block(BlockKind::ServerBlock, 4, R"({"type":"reason\u0069ng"})"));
  EXPECT_EQ(a.find(0), nullptr);
  EXPECT_EQ(a.find(3), nullptr);
  EXPECT_NE(a.find(4), nullptr);

  // The event during which the size passes 4 MiB still delivers all its deltas.
  std::string big(kFoldAnswerLimit, 'x');
  begin_fold_event(f);
  collect_fold_answer(f, sink, ReplyDelta::text(1, raw(big)));
  collect_fold_answer(f, sink, ReplyDelta::text(1, raw("tail")));
  EXPECT_TRUE(f.over_size);
  EXPECT_TRUE(a.find(1)->text.ends_with("tail"));
  begin_fold_event(f);
  collect_fold_answer(f, sink, ReplyDelta::text(1, raw("later")));
  collect_fold_answer(f, sink, ReplyDelta::message_end(StopReason::EndTurn, Usage{}));
  EXPECT_TRUE(a.find(1)->text.ends_with("tail"));
  EXPECT_EQ(a.stop, StopReason::EndTurn);
}

}  // namespace
}  // namespace vx::ai
