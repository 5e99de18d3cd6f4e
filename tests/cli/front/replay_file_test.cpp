#include "cli/front/replay_file.h"

#include <gtest/gtest.h>

#include "cli/run/backend_open.h"
#include "platform/env.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

ReplayFile open_text(const core::ProviderRow* row, bool use_row_wire, std::string_view text) {
  test::TempDir dir;
  test::write_file(dir.path() / "s.replay", text);
  auto f = open_replay_file(row, use_row_wire, (dir.path() / "s.replay").string());
  EXPECT_TRUE(f) << f.error();
  return f ? std::move(*f) : ReplayFile{};
}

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
  ReplayFile f = open_text(nullptr, false, text);
  EXPECT_EQ(f.wire, ai::Wire::ChatCompletions);
  auto first = serve(*f.backend, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], "{\"choices\":[1]}");
  // A pick reads on in the same answers, in its own provider's dialect.
  RunPicks picks;
  picks.replay = true;
  picks.replay_answers = f.state;
  platform::PairListEnv env(std::vector<platform::EnvPair>{});
  AuthStoreCache cache(env);
  auto switched =
      open_picked_backend(picks, cache, core::parse_model_choice("claude-x@anthropic").value());
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(switched->backend->backend_wire(), ai::Wire::Anthropic);
  std::string error;
  auto rest = serve(*switched->backend, 3, &error);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0], "{\"choices\":[2]}");
  EXPECT_EQ(error, "the recorded answers have run out: there were 4 requests");
  EXPECT_TRUE(f.state->requests().empty()) << "a scenario file's run keeps no bodies";
}

TEST(ReplayFile, DialectFromTheRowOrTheText) {
  const core::ProviderRow* row = core::find_provider("anthropic");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(open_text(row, true, "data: {\"candidates\":[]}\n\n").wire, row->wire);
  EXPECT_EQ(open_text(row, false, "data: {\"candidates\":[]}\n\n").wire, ai::Wire::Gemini);
}

TEST(ReplayFile, TheDialectMarkIsFoundPastTheFirstRead) {
  // A mark cut by the edge of a read, far into the file.
  std::string text = "data: {\"choices\":[]}\n\n";
  text += std::string((size_t(1) << 20) - text.size() - 10, ' ');
  text += R"(data: {"type":"message_start"})";
  EXPECT_EQ(open_text(nullptr, false, text).wire, ai::Wire::Anthropic);
}

TEST(ReplayFile, UnreadableFileNamesThePath) {
  auto r = open_replay_file(nullptr, false, "/nonexistent-dir/x.replay");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "/nonexistent-dir/x.replay: No such file or directory");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
