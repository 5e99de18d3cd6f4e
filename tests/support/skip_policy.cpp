// The skip policy of skip_policy.h: a listener that notes every skip with its test and
// message, and the exit status that turns a peer's skip into a failure under CI=true.
#include "support/skip_policy.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vx::test {
namespace {

struct Skip {
  std::string test;
  std::string message;
  bool machine = false;
};

// Read once before any test runs: tests change their own environment.
bool g_ci = false;
// Guards g_skips and the listener's current test: a test may report from a thread of its own.
std::mutex g_mu;
std::vector<Skip> g_skips;

// Names the test each skip belongs to from the start events: gtest reports a part result
// while it holds its own lock, so the listener cannot ask it for the current test then.
class SkipListener : public testing::EmptyTestEventListener {
 public:
  void OnTestSuiteStart(const testing::TestSuite& suite) override {
    std::lock_guard lock(g_mu);
    current_ = std::string(suite.name()) + " (the whole suite)";
  }
  void OnTestStart(const testing::TestInfo& info) override {
    std::lock_guard lock(g_mu);
    current_ = std::string(info.test_suite_name()) + "." + info.name();
  }
  void OnTestEnd(const testing::TestInfo& info) override {
    std::lock_guard lock(g_mu);
    current_ = std::string(info.test_suite_name()) + " (the whole suite)";
  }
  void OnTestSuiteEnd(const testing::TestSuite&) override {
    std::lock_guard lock(g_mu);
    current_ = "(outside any test)";
  }
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!result.skipped()) return;
    // GTEST_SKIP() << "..." puts gtest's own "Skipped" line before the message.
    std::string message = result.message();
    constexpr std::string_view kGtestPrefix = "Skipped\n";
    if (std::string_view(message).starts_with(kGtestPrefix)) message.erase(0, kGtestPrefix.size());
    const bool machine = std::string_view(message).starts_with(kMachineSkipMark);
    std::lock_guard lock(g_mu);
    g_skips.push_back({current_, std::move(message), machine});
  }

 private:
  std::string current_ = "(outside any test)";  // guarded by g_mu
};

void print_list(const char* title, bool machine) {
  bool any = false;
  for (const Skip& s : g_skips) {
    if (s.machine != machine) continue;
    if (!any) std::printf("%s\n", title);
    any = true;
    std::printf("  %s: %s\n", s.test.c_str(), s.message.c_str());
  }
}

}  // namespace

void install_skip_policy() {
  const char* ci = std::getenv("CI");
  g_ci = ci && std::string_view(ci) == "true";
  // The listener list owns and deletes it.
  testing::UnitTest::GetInstance()->listeners().Append(new SkipListener);
}

int skip_policy_exit_status(int gtest_status) {
  if (!g_ci) return gtest_status;
  std::lock_guard lock(g_mu);
  bool peer_missing = false;
  for (const Skip& s : g_skips) peer_missing = peer_missing || !s.machine;
  print_list("Skipped for this machine (allowed under CI=true):", true);
  print_list(
      "Skipped for a missing peer; under CI=true this fails the run (scripts/test installs the "
      "peers):",
      false);
  std::fflush(stdout);
  if (gtest_status != 0) return gtest_status;
  return peer_missing ? 1 : 0;
}

}  // namespace vx::test
