#include "cli/replay_file.h"

#include <gtest/gtest.h>

namespace vx::cli {
namespace VX_UNITY_ID {

std::vector<std::string> serve(ai::ModelBackend& b, int n, std::string* error = nullptr) {
  std::vector<std::string> got;
  for (int i = 0; i < n; ++i) {
    std::string data;
    auto r = b.send_turn("{}", std::chrono::seconds(1), [&](std::string_view d) { data += d; });
    if (!r) {
      if (error) *error = r.error();
      break;
    }
    got.push_back(data);
  }
  return got;
}

TEST(ReplayFile, AnswersAreSharedAcrossModelSwitchesAndRunOut) {
  const std::string text =
      "=== next ===\ndata: {\"choices\":[1]}\n\n=== next ====== next ===\n\n"
      "data: {\"choices\":[2]}\n\n=== next ===\ndata: {\"choices\":[3]}\n\n";
  ReplayFile f = read_replay_file(nullptr, false, text);
  EXPECT_EQ(f.wire, ai::Wire::ChatCompletions);
  auto first = serve(*f.backend, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], "{\"choices\":[1]}");
  auto switched = f.factory(core::ModelChoice{});
  ASSERT_TRUE(switched);
  std::string error;
  auto rest = serve(**switched, 3, &error);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0], "{\"choices\":[2]}");
  EXPECT_EQ(error, "the recorded answers have run out: there were 4 requests");
  EXPECT_EQ(f.state->requests().size(), 4u);
}

TEST(ReplayFile, DialectFromTheRowOrTheText) {
  const core::ProviderRow* row = core::find_provider("anthropic");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(read_replay_file(row, true, "data: {\"candidates\":[]}\n\n").wire, row->wire);
  EXPECT_EQ(read_replay_file(row, false, "data: {\"candidates\":[]}\n\n").wire, ai::Wire::Gemini);
}

TEST(ReplayFile, UnreadableFileNamesThePath) {
  auto r = read_scenario_text("/nonexistent-dir/x.replay");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "/nonexistent-dir/x.replay: No such file or directory");
}

}  // namespace
}  // namespace vx::cli
