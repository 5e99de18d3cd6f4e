// The session log under SIGKILL: the program runs a turn of several steps of
// bash calls with real side effects against a slowed scripted provider and is
// killed at a random moment; the continued session must show the model every
// call that ran with its real result, the export the whole history, and the
// index one entry a line. VX_KILL_ROUNDS sets the number of rounds (one in
// the suite, after a whole run that sets the span of the kills;
// bench/kill_rounds.sh runs forty or more for release checks).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

constexpr int kSteps = 2;
constexpr int kCallsPerStep = 3;

std::string chunk(std::string_view delta, std::string_view finish = "null") {
  std::string s =
      R"(data: {"id":"x","object":"chat.completion.chunk","choices":[{"index":0,"delta":)";
  s += delta;
  s += R"(,"finish_reason":)";
  s += finish;
  s += "}]}\n\n";
  return s;
}

// Step `step` asks for kCallsPerStep bash calls; call k appends its number to
// side.txt after a short pause and prints "out-k" (which its arguments do not
// hold, so only its result shows it).
std::string calls_answer(int step) {
  std::string out = chunk(R"({"role":"assistant","content":"working"})");
  for (int j = 0; j < kCallsPerStep; ++j) {
    const int k = step * kCallsPerStep + j;
    out += chunk(
        R"({"tool_calls":[{"index":)" + std::to_string(j) + R"(,"id":"call_)" + std::to_string(k) +
        R"(","type":"function","function":{"name":"bash","arguments":"{\"command\":\"sleep 0.03; echo )" +
        std::to_string(k) + R"( >> side.txt; printf out-%d )" + std::to_string(k) + R"(\"}"}}]})");
  }
  out += chunk("{}", R"("tool_calls")");
  return out + "data: [DONE]\n\n";
}

std::string text_answer(std::string_view text) {
  return chunk(std::string(R"({"role":"assistant","content":")") + std::string(text) + R"("})") +
         chunk("{}", R"("stop")") + "data: [DONE]\n\n";
}

test::ScriptedAnswer slowed(std::string events) {
  test::ScriptedAnswer a = test::event_stream_answer(events);
  a.first_byte_delay = std::chrono::milliseconds(40);
  a.piece = 64;
  a.piece_delay = std::chrono::milliseconds(4);
  return a;
}

std::optional<std::filesystem::path> session_log(const test::TempHome& home) {
  if (!std::filesystem::exists(home.data_dir())) return std::nullopt;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home.data_dir()))
    if (e.path().extension() == ".jsonl") return e.path();
  return std::nullopt;
}

std::set<int> side_effects(const std::filesystem::path& file) {
  std::set<int> out;
  std::istringstream in(test::read_file(file));
  for (int k; in >> k;) out.insert(k);
  return out;
}

size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Round {
  std::string failure;  // empty when the round held
  bool killed_in_a_call = false;
  size_t ran = 0;  // calls whose effect is on disk
};

// Runs the program and kills it `kill_ms` after its first request reached
// the provider, or lets it end when that is negative; the time from the first
// request to the end. The kills fall in the turn itself, not in the start-up.
int run_until(const std::string& cmd, const test::ScriptedHttpServer& server, int kill_ms) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  (void)server.wait_for_requests(1, std::chrono::seconds(20));
  const auto start = std::chrono::steady_clock::now();
  if (kill_ms >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kill_ms));
    ::kill(pid, SIGKILL);
  }
  ::waitpid(pid, nullptr, 0);
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count());
}

// `kill_ms` < 0: the whole run, to learn how long it takes.
Round kill_round(int kill_ms, int* took = nullptr) {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer server;
  for (int step = 0; step < kSteps; ++step) server.push(slowed(calls_answer(step)));
  server.push(slowed(text_answer("all done")));
  const std::string base = "cd '" + project.path().string() +
                           "' && DEEPSEEK_API_KEY=sk-test exec '" + test::program_path() +
                           "' --provider deepseek --url '" + server.url("/chat/completions") +
                           "' --yolo ";
  const std::string cmd = base + "-p 'count the calls' >/dev/null 2>&1";
  const int ran_ms = run_until(cmd, server, kill_ms);
  if (ran_ms < 0) return {"fork failed"};
  if (took) *took = ran_ms;
  const int at_ms = kill_ms;
  // A bash call cut off by the kill finishes its append on its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));

  const std::string where = " (killed after " + std::to_string(at_ms) + " ms)";
  const std::set<int> ran = side_effects(project.path() / "side.txt");
  const size_t asked = server.requests().size();
  const auto log = session_log(home);
  if (!log) {
    if (asked > 0) return {"the prompt went to the provider but no session log exists" + where};
    if (!ran.empty()) return {"calls ran but no session log exists" + where};
    return {};
  }
  const std::string before = test::read_file(*log);
  if (asked > 0 && before.find("count the calls") == std::string::npos)
    return {"the prompt went to the provider but is not in the log" + where};

  test::ScriptedHttpServer next;
  next.push(test::event_stream_answer(text_answer("continued")));
  const std::string cont = "cd '" + project.path().string() + "' && DEEPSEEK_API_KEY=sk-test '" +
                           test::program_path() + "' --provider deepseek --url '" +
                           next.url("/chat/completions") + "' --yolo -c -p 'go on' 2>&1";
  const auto r = test::run_command(cont);
  if (r.status != 0) return {"the continued run failed: " + r.out + where};
  const auto requests = next.requests();
  if (requests.empty()) return {"the continued run asked nothing" + where};
  const std::string& body = requests.front().body;

  // Every call that ran is answered with its real result, but one whose
  // result was lost with the process in the moment after it ran; that one
  // must not be called "not run".
  Round out;
  out.ran = ran.size();
  size_t unrecorded = 0;
  for (int k : ran) {
    if (body.find("out-" + std::to_string(k)) != std::string::npos) continue;
    ++unrecorded;
    out.killed_in_a_call = true;
  }
  if (unrecorded > 1)
    return {std::to_string(unrecorded) + " calls that ran have no result in " + body + where};
  if (unrecorded == 1 && body.find("may have run") == std::string::npos)
    return {"a call that ran is not answered as possibly run: " + body + where};
  for (int k = 0; k < kSteps * kCallsPerStep; ++k)
    if (body.find("out-" + std::to_string(k)) != std::string::npos && !ran.contains(k))
      return {"a result for call " + std::to_string(k) + " that never ran" + where};
  if (body.find("was not run") != std::string::npos)
    return {"a call is said not to have run: " + body + where};
  // Every call the continued request shows has its one result.
  const size_t calls = count(body, R"("id":"call_)");
  const size_t results = count(body, R"("tool_call_id":"call_)");
  if (calls != results)
    return {std::to_string(calls) + " calls but " + std::to_string(results) + " results" + where};

  const auto exported = test::run_command("cd '" + project.path().string() + "' && '" +
                                          test::program_path() + "' --export 2>&1");
  if (exported.status != 0) return {"the export failed: " + exported.out + where};
  for (int k : ran)
    if (body.find("out-" + std::to_string(k)) != std::string::npos &&
        exported.out.find("out-" + std::to_string(k)) == std::string::npos)
      return {"the export lacks the result of call " + std::to_string(k) + where};
  if (exported.out.find("go on") == std::string::npos ||
      exported.out.find("continued") == std::string::npos)
    return {"the export lacks the continued turn: " + exported.out + where};
  if (exported.out.find("gap:") != std::string::npos)
    return {"the export shows a gap: " + exported.out + where};

  const std::string after = test::read_file(*log);
  const size_t lines = count(after, "\n");
  const auto index = std::filesystem::file_size(log->string() + ".idx");
  if (index != lines * 20)
    return {"the index holds " + std::to_string(index) + " bytes for " + std::to_string(lines) +
            " lines" + where};
  return out;
}

TEST(PrintKill, EveryCallThatRanIsOnRecordAfterAKillAtAnyMoment) {
  int rounds = 1;
  if (const char* v = std::getenv("VX_KILL_ROUNDS")) rounds = std::max(1, std::atoi(v));
  // The kills spread over the time a whole turn takes on this machine.
  int whole_ms = 0;
  const Round whole = kill_round(-1, &whole_ms);
  ASSERT_TRUE(whole.failure.empty()) << whole.failure;
  ASSERT_EQ(whole.ran, size_t{kSteps * kCallsPerStep});
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> when(0, whole_ms);
  int in_a_call = 0;
  size_t ran = 0;
  for (int i = 0; i < rounds; ++i) {
    const Round r = kill_round(when(rng));
    ASSERT_TRUE(r.failure.empty()) << "round " << i << " of seed " << seed << ": " << r.failure;
    in_a_call += r.killed_in_a_call ? 1 : 0;
    ran += r.ran;
  }
  std::printf(
      "%d rounds held (seed %u, a whole run %d ms): %zu calls ran in all; %d killed between a "
      "call's effect and its record\n",
      rounds, seed, whole_ms, ran, in_a_call);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
