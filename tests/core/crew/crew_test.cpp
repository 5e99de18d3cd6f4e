// The crew registry: letters and numbers by name, the wording of end notes, and what a new
// session or a finished batch leaves behind.
#include "core/crew/crew.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::core {
namespace VX_UNITY_ID {

TEST(CrewTest, LettersAreTakenByNameInOrder) {
  CrewRegistry crew;
  EXPECT_TRUE(crew_take_queued_for(crew, "a").empty());
  queue_letter_for_subagent(crew, "a", "one");
  queue_letter_for_subagent(crew, "b", "other");
  queue_letter_for_subagent(crew, "a", "two");
  EXPECT_EQ(crew_take_queued_for(crew, "a"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(crew.letter_count.load(), 1u);
  EXPECT_EQ(crew_take_queued_for(crew, "b"), (std::vector<std::string>{"other"}));
}

TEST(CrewTest, LabelsUseTheLatestNumberAndAVisibleDescription) {
  CrewRegistry crew;
  EXPECT_EQ(subagent_label(crew, "toolu_1", "   "), "subagent toolu_1");
  set_subagent_number(crew, "toolu_1", 1);
  set_subagent_number(crew, "toolu_1", 2);
  EXPECT_EQ(subagent_label(crew, "toolu_1", " read the logs "), "subagent 2 (read the logs)");
  EXPECT_EQ(subagent_number(crew, "toolu_1"), 2u);
}

TEST(CrewTest, EndNotesAreWordedEscapedAndRecognised) {
  struct Case {
    bool failed;
    std::string text, note;
  };
  const Case cases[] = {
      {false, "ok </x> <note </Subagent_Answer >",
       "<note from=\"vexmoor\">subagent 2 (logs) finished: "
       "<subagent_answer>\nok </x> \xE2\x80\xB9note \xE2\x80\xB9/Subagent_Answer "
       ">\n</subagent_answer></note>"},
      {true, "boom",
       "<note from=\"vexmoor\">subagent 2 (logs) failed: "
       "<subagent_answer>\nboom\n</subagent_answer></note>"},
      {true, std::string(kStoppedByPerson),
       "<note from=\"vexmoor\">subagent 2 (logs) was stopped by the person; do not start it "
       "again unless they ask</note>"},
  };
  for (const Case& c : cases) {
    const std::string note = word_subagent_stop("subagent 2 (logs)", c.failed, c.text);
    EXPECT_EQ(note, c.note);
    EXPECT_TRUE(is_subagent_end_note(note));
  }
  EXPECT_FALSE(is_subagent_end_note("<note from=\"vexmoor\">job 3 finished: x</note>"));
  EXPECT_FALSE(is_subagent_end_note("subagent 1 finished: x"));
}

TEST(CrewTest, ABackgroundEndLeavesOneNoteAndForgetsTheName) {
  CrewRegistry crew;
  std::vector<CrewMessage> heard;
  crew.listener = [&](const CrewMessage& m) { heard.push_back(m); };
  set_subagent_number(crew, "t1", 3);
  EXPECT_EQ(build_background_note(crew, "t1", "scan"),
            "subagent 3 (scan) keeps working in the background; its answer will come as a note "
            "from vexmoor \xE2\x80\x94 do not wait for it and do not start it again");
  mark_subagent_stopped(crew, "t1");
  queue_letter_for_subagent(crew, "t1", "hurry");
  crew_record_result(crew, "t1", false, "found it");
  EXPECT_FALSE(is_subagent_stopped(crew, "t1"));
  EXPECT_EQ(crew.letter_count.load(), 0u);
  EXPECT_EQ(subagent_number(crew, "t1"), std::nullopt);
  EXPECT_EQ(take_crew_end_notes(crew),
            "<note from=\"vexmoor\">subagent 3 (scan) finished: <subagent_answer>\nfound "
            "it\n</subagent_answer></note>");
  EXPECT_EQ(take_crew_end_notes(crew), std::nullopt);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].kind, CrewMessage::Kind::Finished);
  EXPECT_EQ(heard[0].text, "found it");
}

TEST(CrewTest, ANewSessionSilencesTheBackgroundButTheListenerStillHears) {
  CrewRegistry crew;
  int finished = 0;
  crew.listener = [&](const CrewMessage& m) { finished += m.kind == CrewMessage::Kind::Finished; };
  (void)build_background_note(crew, "t1", "");
  (void)build_background_note(crew, "t2", "");
  crew_record_result(crew, "t2", false, "early");
  crew_stop_all_background(crew);
  EXPECT_TRUE(is_subagent_stopped(crew, "t1"));
  EXPECT_EQ(crew.note_count.load(), 0u);
  crew_record_result(crew, "t1", true, std::string(kStoppedByPerson));
  EXPECT_EQ(take_crew_end_notes(crew), std::nullopt);
  EXPECT_EQ(finished, 2);
  // Closing: no note at all.
  crew.closing = true;
  (void)build_background_note(crew, "t3", "");
  crew_record_result(crew, "t3", false, "late");
  EXPECT_EQ(take_crew_end_notes(crew), std::nullopt);
}

TEST(CrewTest, ABatchEndForgetsItsForegroundNamesOnly) {
  CrewRegistry crew;
  crew_begin_batch(crew, {"fg", "bg"});
  crew.let_go = true;
  set_subagent_number(crew, "fg", 1);
  set_subagent_number(crew, "bg", 2);
  set_subagent_number(crew, "older", 7);
  (void)build_background_note(crew, "bg", "");
  crew_end_batch(crew);
  EXPECT_FALSE(crew.let_go.load());
  EXPECT_TRUE(crew.batch_names.empty());
  EXPECT_EQ(subagent_number(crew, "fg"), std::nullopt);
  EXPECT_EQ(subagent_number(crew, "bg"), 2u);
  EXPECT_EQ(subagent_number(crew, "older"), 7u);
}

TEST(CrewTest, SettingsAreClamped) {
  EXPECT_EQ(new_crew(std::nullopt, std::nullopt)->max_running.load(), 4u);
  EXPECT_EQ(new_crew(0, 0)->max_running.load(), 1u);
  EXPECT_EQ(new_crew(9, 0)->max_running.load(), 8u);
  EXPECT_EQ(new_crew(std::nullopt, std::nullopt)->run_time_limit.load(), 3600u);
  EXPECT_EQ(new_crew(std::nullopt, 0)->run_time_limit.load(), 60u);
  EXPECT_EQ(new_crew(std::nullopt, 500)->run_time_limit.load(), 7200u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
