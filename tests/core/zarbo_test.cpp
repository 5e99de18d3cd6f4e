// The multiplexer pane's client: when the environment configures it, the
// report lines it sends, and the status thread against a python multiplexer.
#include "core/zarbo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "support/pane_mux.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::core {
namespace VX_UNITY_ID {

TEST(Zarbo, TheEnvironmentConfiguresThePane) {
  struct Case {
    const char* zarbo_env;
    const char* zendro;
    bool configured;
    const char* source;
  };
  for (const Case& c : {Case{" 1 ", "1", true, "zendro:vexmoor"},
                        Case{"1", " 1", true, "zarbo:vexmoor"}, Case{"true", "", false, ""}}) {
    const platform::PairListEnv env({{"ZARBO_ENV", c.zarbo_env},
                                     {"ZARBO_SOCKET_PATH", " /run/z.sock "},
                                     {"ZARBO_PANE_ID", "%3"},
                                     {"ZENDRO_MUX", c.zendro}});
    auto client = pane_client_from_env(env);
    ASSERT_EQ(client.has_value(), c.configured) << c.zarbo_env;
    if (!client) continue;
    EXPECT_EQ(client->socket_path, "/run/z.sock");
    EXPECT_EQ(client->source, c.source);
  }
}

TEST(Zarbo, ReportLines) {
  PaneClient c{"/s", "%3", "zarbo:vexmoor", 0};
  EXPECT_EQ(pane_session_line(c, "S1", 2),
            R"({"id":"zarbo:vexmoor:1","method":"pane.report_agent_session","params":{"pane_id":"%3","source":"zarbo:vexmoor","agent":"vexmoor","seq":1,"agent_session_id":"S1","session_start_source":"resume"}})"
            "\n");
  EXPECT_EQ(pane_agent_line(c, 0, ""),
            R"({"id":"zarbo:vexmoor:2","method":"pane.report_agent","params":{"pane_id":"%3","source":"zarbo:vexmoor","agent":"vexmoor","seq":2,"state":"blocked","message":"awaiting your decision"}})"
            "\n");
  EXPECT_EQ(pane_release_line(c),
            R"({"id":"zarbo:vexmoor:3","method":"pane.release_agent","params":{"pane_id":"%3","source":"zarbo:vexmoor","agent":"vexmoor","seq":3}})"
            "\n");
  // A socket nobody listens on is a failure, never a wait.
  EXPECT_FALSE(zarbo_send_line(c, "x\n"));
}

// What the re-registration was handed.
struct Handed {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<PeerStatusUpdate> updates;
  PeerReregister handle() {
    return [this](const PeerStatusUpdate& u) {
      std::lock_guard lock(mu);
      updates.push_back(u);
      cv.notify_all();
    };
  }
  bool wait_for(const std::function<bool(const std::vector<PeerStatusUpdate>&)>& done) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(15), [&] { return done(updates); });
  }
  size_t count() {
    std::lock_guard lock(mu);
    return updates.size();
  }
};

// The thread may outlast its owner's short wait on a loaded machine.
bool exited(StatusLineSlot& slot) {
  std::unique_lock lock(slot.mu);
  return slot.changed.wait_for(lock, std::chrono::seconds(15), [&] { return slot.exited; });
}

void set_working(StatusLineSlot& slot, bool working) {
  update_pane_status(slot, [&](StatusLineSlot& s) {
    s.working = working;
    s.effective = pane_state_of(s);
    return true;
  });
}

TEST(Zarbo, TheStatusThreadReportsEachNewStateAndHandsTheStatusOver) {
  if (test::run_command("command -v python3").status != 0) GTEST_SKIP() << "python3 is missing";
  test::PaneMultiplexer mux;
  ASSERT_TRUE(mux.listening());
  auto slot = std::make_shared<StatusLineSlot>();
  slot->session_id = "S1";
  slot->peer_sid = "log-S1";
  slot->model = "alpha";
  Handed handed;
  const std::string head = R"("params":{"pane_id":"%7","source":"zarbo:vexmoor","agent":"vexmoor",)";
  {
    PaneReporter reporter(PaneClient{mux.socket(), "%7", "zarbo:vexmoor", 0}, slot, handed.handle());
    ASSERT_TRUE(reporter.running());
    // A second reporter on the same slot starts no second thread.
    EXPECT_FALSE(PaneReporter(std::nullopt, slot, handed.handle()).running());
    auto lines = mux.wait_lines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], R"({"id":"zarbo:vexmoor:1","method":"pane.report_agent_session",)" + head +
                            R"("seq":1,"agent_session_id":"S1","session_start_source":"startup"}})");
    EXPECT_EQ(lines[1], R"({"id":"zarbo:vexmoor:2","method":"pane.report_agent",)" + head +
                            R"("seq":2,"state":"idle","agent_session_id":"S1"}})");
    ASSERT_TRUE(handed.wait_for([](const auto& u) { return !u.empty(); }));

    set_working(*slot, true);
    // The thread reports the state that stands when it looks: one at a time.
    ASSERT_EQ(mux.wait_lines(3).size(), 3u);
    {
      PaneWait decision(slot, 0);
      ASSERT_EQ(mux.wait_lines(4).size(), 4u);
      ASSERT_TRUE(handed.wait_for(
          [](const auto& u) { return u.back().state == PeerState::Blocked; }));
      const size_t before = handed.count();
      std::optional<PaneWait> answer(std::in_place, slot, 1);
      lines = mux.wait_lines(5);
      ASSERT_EQ(lines.size(), 5u);
      EXPECT_NE(lines[2].find(R"("seq":3,"state":"working")"), std::string::npos) << lines[2];
      EXPECT_NE(lines[3].find(R"("state":"blocked","message":"awaiting your decision")"),
                std::string::npos) << lines[3];
      EXPECT_NE(lines[4].find(R"("state":"blocked","message":"awaiting your answer")"),
                std::string::npos) << lines[4];
      answer.reset();
      lines = mux.wait_lines(6);
      ASSERT_EQ(lines.size(), 6u);
      EXPECT_NE(lines[5].find(R"("state":"blocked","message":"awaiting your decision")"),
                std::string::npos) << lines[5];
      // Two waits are both blocked to the peers: nothing to hand over.
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
      EXPECT_EQ(handed.count(), before);
    }
    EXPECT_EQ(mux.wait_lines(7).size(), 7u);  // working again, after the waits
    // The activity alone moves no pane line, but reaches the record.
    update_pane_status(*slot, [](StatusLineSlot& s) {
      s.activity = "reading the tests";
      s.tokens = 1200;
      return true;
    });
    EXPECT_TRUE(handed.wait_for([](const auto& u) {
      return u.back().doing == "reading the tests" && u.back().tok == 1200 &&
             u.back().state == PeerState::Busy && u.back().sid == "log-S1" &&
             u.back().model == "alpha";
    }));
    EXPECT_EQ(mux.wait_lines(0).size(), 7u);  // the activity moved no pane line
    // /new: the pane hears of the new session, the record moves at once.
    announce_session("S2", "log-S2", 1);
    lines = mux.wait_lines(9);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_NE(lines[7].find(R"("seq":8,"agent_session_id":"S2","session_start_source":"new")"),
              std::string::npos) << lines[7];
    EXPECT_NE(lines[8].find(R"("seq":9,"state":"working","agent_session_id":"S2")"),
              std::string::npos) << lines[8];
    EXPECT_TRUE(handed.wait_for([](const auto& u) { return u.back().sid == "log-S2"; }));
  }
  const auto lines = mux.wait_lines(10);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[9], R"({"id":"zarbo:vexmoor:10","method":"pane.release_agent",)" + head +
                          R"("seq":10}})");
  EXPECT_TRUE(exited(*slot));
}

// Nothing listening, or a path too long for a socket: the session's end
// still comes at once, and the peers' record still follows the state.
TEST(Zarbo, ANoMultiplexerCostsNothing) {
  test::TempDir dir;
  for (const std::string& path : {(dir.path() / "none.sock").string(),
                                  (dir.path() / std::string(104, 'x')).string()}) {
    auto slot = std::make_shared<StatusLineSlot>();
    slot->session_id = "S1";
    Handed handed;
    const auto start = std::chrono::steady_clock::now();
    {
      PaneReporter reporter(PaneClient{path, "%7", "zarbo:vexmoor", 0}, slot, handed.handle());
      set_working(*slot, true);
      EXPECT_TRUE(handed.wait_for(
          [](const auto& u) { return !u.empty() && u.back().state == PeerState::Busy; }));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(exited(*slot)) << path;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
