// The transcript tail a loaded or rewound session hands the interface, its
// notes, the load notes, and the letters from other sessions read back out
// of their framing.
#include "core/session/transcript_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/peer/letters.h"
#include "core/peer/preamble.h"
#include "core/session/recorder.h"

namespace vx::core::session {
namespace VX_UNITY_ID {

std::vector<ai::Message> turns(size_t n, size_t bytes = 10) {
  std::vector<ai::Message> h;
  for (size_t i = 0; i < n; ++i) {
    ai::Message m;
    m.role = i % 2 == 0 ? ai::Role::User : ai::Role::Assistant;
    m.items.push_back(ai::ContentItem::make_text(std::string(bytes, 'x')));
    h.push_back(std::move(m));
  }
  return h;
}

TEST(TranscriptTail, WhereTheTailStarts) {
  EXPECT_EQ(transcript_tail_start({}), 0u);
  EXPECT_EQ(transcript_tail_start(turns(128)), 0u);
  // The 128th message from the end is the person's: it starts a turn.
  EXPECT_EQ(transcript_tail_start(turns(200)), 72u);
  // 129 messages: the oldest taken is an answer, so the tail starts a message later.
  EXPECT_EQ(transcript_tail_start(turns(129)), 2u);
  std::vector<ai::Message> big = turns(4);
  big.back().items[0].text.assign(300000, 'y');
  EXPECT_EQ(transcript_tail_start(big), 3u) << "a last message past the bound stands alone";
  // Thinking and results count nothing; a call counts its name and arguments.
  std::vector<ai::Message> calls = turns(6);
  calls[3].items[0] = ai::ContentItem::make_tool_use("t", "bash", std::string(262140, 'a'));
  EXPECT_EQ(transcript_tail_start(calls), 4u);
  EXPECT_EQ(clone_transcript_tail(turns(6), 4).size(), 2u);
}

TEST(TranscriptTail, NotesKeepTheirOrderAndMoveWithTheStart) {
  SessionRecorder r;
  r.commits = {{1, {"c1", "first", {}}}, {3, {"c3", "third", {}}}};
  Signature s1 = new_signature("m");
  s1.ms = 1;
  Signature s3 = new_signature("m");
  s3.ms = 3;
  r.journal = {{1, s1}, {3, s3}};
  const std::vector<TranscriptNote> all = transcript_notes(r, 0);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_TRUE(all[0].signature && all[1].commit && all[2].signature && all[3].commit);
  const std::vector<TranscriptNote> tail = transcript_notes(r, 2);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].position, 1u);
  EXPECT_EQ(tail[1].commit->sha, "c3");
}

TEST(TranscriptTail, SummaryAndLoadNotes) {
  EXPECT_EQ(history_summary("s1", 1, 1), "session s1: 1 message in the history");
  EXPECT_EQ(history_summary("s1", 200, 128),
            "session s1: 200 messages in the history, the last 128 shown");
  SessionRecorder r;
  std::string report = "x";
  append_load_notes(report, r);
  EXPECT_EQ(report, "x");
  r.gaps = 1;
  append_load_notes(report, r);
  EXPECT_EQ(report, "x; 1 damaged record passed over");
  r.gaps = 3;
  report = "x";
  append_load_notes(report, r);
  EXPECT_EQ(report, "x; 3 damaged records passed over");
}

TEST(FramedLetter, ReadBackOutOfItsFraming) {
  const std::string head = std::string(kPeerMessageOpen) + "m-1 from ";
  struct Case {
    std::string text;
    bool letter;
    std::string sender;
    std::string body;
  };
  const std::vector<Case> cases = {
      {head + "ana (/w, branch x); answer]\n  hi\n    two\n" + std::string(kPeerYoloPreamble), true,
       "ana", "hi\n  two"},
      {head + "bo, re y]\n  hi\r\n" + std::string(kPeerPreamble), true, "bo", "hi"},
      {head + "cy; answer]\n  hi\n" + std::string(kPeerPreamble), true, "cy", "hi"},
      {head + "ana]\n  hi\n" + std::string(kPeerPreamble).substr(0, 100), false, "", ""},
      {std::string(kPeerMessageOpen) + "m-1]\n  hi\n" + std::string(kPeerPreamble), false, "", ""},
  };
  for (const Case& c : cases) {
    const auto l = core::read_framed_letter(c.text);
    ASSERT_EQ(l.has_value(), c.letter) << c.text;
    if (!l) continue;
    EXPECT_EQ(l->sender, c.sender);
    EXPECT_EQ(l->body, c.body);
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::session
