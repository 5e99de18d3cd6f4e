// The note about ended background jobs that nobody has reported yet.
#include "tools/shell/job_notes.h"

#include <gtest/gtest.h>

namespace vx::tools {
namespace VX_UNITY_ID {

Job job(uint32_t id, std::string command, platform::MonoTime started) {
  Job j;
  j.id = id;
  j.command = std::move(command);
  j.started = started;
  return j;
}

TEST(JobNotesTest, EndedJobsAreNotedOnceTogetherWithFinishedSubagents) {
  platform::FakeClock clock;
  auto table = std::make_shared<JobTable>();
  int notified = 0;
  table->notifier = [&] { ++notified; };
  const platform::MonoTime t0 = clock.mono_now();
  table->jobs.push_back(job(2, "sleep 100", t0));  // still running
  Job tests = job(3, "npm test", t0);
  tests.ended = t0;
  tests.exit_code_known = true;
  table->jobs.push_back(tests);
  Job make = job(4, "make", t0);
  make.ended = t0;
  make.exit_code_known = true;
  make.exit_code = 2;
  table->jobs.push_back(make);
  Job reported = job(5, "ls", t0);
  reported.ended = t0;
  reported.end_seen = t0;  // job_output already told the model
  table->jobs.push_back(reported);

  auto crew = std::make_shared<core::CrewRegistry>();
  core::crew_record_result(*crew, "scout", false, "done");
  auto watch = make_turn_input_watch(table, crew, clock);
  EXPECT_EQ(watch(),
            "<note from=\"vexmoor\">job 3 (npm test) ended, exit 0; job 4 (make) ended, exit "
            "2</note>\n\n<note from=\"vexmoor\">subagent scout finished: "
            "<subagent_answer>\ndone\n</subagent_answer></note>");
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(watch(), std::nullopt);  // nothing about them again
  EXPECT_EQ(make_turn_input_watch(nullptr, nullptr, clock)(), std::nullopt);
}

}  // namespace
}  // namespace vx::tools
