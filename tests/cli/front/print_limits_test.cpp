// Runs that meet a usage limit, through every front end: the provider on
// 127.0.0.1 answers 429 "usage limit reached", and the same turn goes on along
// the settings' fallback chain (an account of a second loopback provider) or
// the limits switch (the next signed-in account of the pool).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

std::string chunk(std::string_view delta, std::string_view finish) {
  return std::string(
             R"(data: {"id":"x","object":"chat.completion.chunk","choices":[{"index":0,"delta":)") +
         std::string(delta) + R"(,"finish_reason":)" + std::string(finish) + "}]}\n\n";
}

std::string text_answer(std::string_view text) {
  return chunk(std::string(R"({"role":"assistant","content":")") + std::string(text) + R"("})",
               "null") +
         chunk("{}", R"("stop")") + "data: [DONE]\n\n";
}

// Two providers on 127.0.0.1: the first answers 429 "usage limit reached", the
// second (an account named by the settings' fallback chain) ends the goal.
struct LimitedWorld {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer first;
  test::ScriptedHttpServer second;

  explicit LimitedWorld(
      std::string_view answer = "Green on the spare.\\nGOAL: done",
      test::ScriptedAnswer refusal = test::http_answer(
          429, R"({"error":{"type":"usage_limit_reached","message":"usage limit reached"}})",
          {{"Content-Type", "application/json"}})) {
    first.push(std::move(refusal));
    second.push(test::event_stream_answer(text_answer(answer)));
    test::write_file(
        home.config_dir() / "auth.json",
        R"({"providers":{"custom/spare":{"type":"api-key","key":"k","api":"openai","base":")" +
            second.url("/v1") + R"("}}})");
    test::write_file(home.config_dir() / "settings.toml",
                     "fallback = [\"spare-model@custom/spare\"]\n");
  }

  // The run's address is given with --url, or with VEXMOOR_BASE_URL when `by_variable`.
  test::CommandResult run(const std::string& args, bool by_variable = false) {
    const std::string address = "'" + first.url("/chat/completions") + "'";
    return test::run_command("cd '" + project.path().string() + "' && DEEPSEEK_API_KEY=sk-test " +
                             (by_variable ? "VEXMOOR_BASE_URL=" + address + " '" : "'") +
                             test::program_path() + "' --provider deepseek " +
                             (by_variable ? "" : "--url " + address + " ") + args);
  }

  // A goal's judge answers on the spare account too.
  void judge_met() {
    second.push(test::event_stream_answer(text_answer(
        R"({\"verdict\":\"met\",\"audit\":[{\"req\":\"tests\",\"evidence\":\"ran\"}]})")));
  }

  // The spare account was asked the same question, with its own model (and
  // then the judge, for a goal).
  void expect_moved(size_t asked = 1) {
    ASSERT_EQ(first.requests().size(), 1u);
    const auto moved = second.requests();
    ASSERT_EQ(moved.size(), asked);
    EXPECT_NE(moved[0].body.find("tests pass"), std::string::npos);
    EXPECT_NE(moved[0].body.find("spare-model"), std::string::npos);
  }
};

constexpr std::string_view kFellBack =
    "@deepseek → spare-model@custom/spare — the account's limit is reached";

TEST(PrintLimits, AGoalFallsBackAlongTheChainAtAUsageLimit) {
  LimitedWorld w;
  w.judge_met();
  const auto r = w.run("--goal 'tests pass' 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(kFellBack), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("· goal met · 1 turn"), std::string::npos) << r.out;
  w.expect_moved(2);
}

TEST(PrintLimits, AGoalSliceOverJsonRpcFallsBackToo) {
  LimitedWorld w;
  w.judge_met();
  const auto r = w.run(
      "--rpc 2>&1 <<'END'\n"
      R"({"jsonrpc":"2.0","id":1,"method":"session.goal","params":{"text":"tests pass","slice":0}})"
      "\nEND\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(kFellBack), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("id":1,"result":{"state":"met")"), std::string::npos) << r.out;
  // The move is told before the turn run again on the spare says anything.
  EXPECT_LT(r.out.find(kFellBack), r.out.find("Green on the spare.")) << r.out;
  w.expect_moved(2);
}

// How each front end is asked "tests pass" and what shows that the turn went
// on: the answer of the account it moved to.
struct FrontEnd {
  std::string_view name;
  std::string args;
  std::string_view answered;
};

const std::vector<FrontEnd>& single_turn_front_ends() {
  static const std::vector<FrontEnd> fronts = {
      {"print", "-p 'tests pass' 2>&1", "Green on the spare."},
      {"json", "--json 'tests pass'", R"("type":"note")"},
      {"rpc",
       "--rpc 2>&1 <<'END'\n"
       R"({"jsonrpc":"2.0","id":1,"method":"session.prompt","params":{"text":"tests pass"}})"
       "\nEND\n",
       R"("id":1,"result":{"text":"Green on the spare.")"},
  };
  return fronts;
}

// The run's address serves the run's own account however it was given: the spare account
// of the chain is asked at its own base with its own key.
TEST(PrintLimits, ASingleTurnFallsBackAlongTheChainInEveryFrontEnd) {
  for (const bool by_variable : {false, true})
    for (const FrontEnd& front : single_turn_front_ends()) {
      SCOPED_TRACE(std::string(front.name) + (by_variable ? " VEXMOOR_BASE_URL" : " --url"));
      LimitedWorld w("Green on the spare.");
      const auto r = w.run(front.args, by_variable);
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find(kFellBack), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Green on the spare."), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(front.answered), std::string::npos) << r.out;
      // On standard output alone, the move is told before the turn run again says anything.
      if (front.name != "print")
        EXPECT_LT(r.out.find(kFellBack), r.out.find("Green on the spare.")) << r.out;
      w.expect_moved();
    }
}

// Not only a usage limit: an unknown model or a refused key moves the turn
// along the chain too, and the notice names what went wrong.
TEST(PrintLimits, AProviderFailureFallsBackAlongTheChainInEveryFrontEnd) {
  struct Refusal {
    std::string_view name;
    int status;
    std::string body;
    std::string_view reason;
  };
  const std::vector<Refusal> refusals = {
      {"unknown model", 404,
       R"({"error":{"type":"invalid_request_error","message":"Model Not Exist"}})",
       "the model was not found"},
      {"refused key", 401,
       R"({"error":{"type":"authentication_error","message":"invalid api key"}})",
       "the key was not accepted"},
  };
  for (const Refusal& refusal : refusals) {
    for (const FrontEnd& front : single_turn_front_ends()) {
      SCOPED_TRACE(std::string(refusal.name) + " · " + std::string(front.name));
      LimitedWorld w(
          "Green on the spare.",
          test::http_answer(refusal.status, refusal.body, {{"Content-Type", "application/json"}}));
      const auto r = w.run(front.args);
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find("@deepseek → spare-model@custom/spare — " + std::string(refusal.reason)),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find(front.answered), std::string::npos) << r.out;
      w.expect_moved();
    }
  }
}

// With nowhere to go, the run ends with the provider's message as `-p` shows
// it on every front end, not the provider's JSON body.
TEST(PrintLimits, AFailureWithNoChainNamesTheProvidersMessageInEveryFrontEnd) {
  const std::vector<FrontEnd> fronts = {
      {"print", "-p 'tests pass' 2>&1", "error: the provider answered 404: Model Not Exist"},
      {"json", "--json 'tests pass'",
       R"("type":"error","message":"the provider answered 404: Model Not Exist")"},
      {"rpc",
       "--rpc 2>&1 <<'END'\n"
       R"({"jsonrpc":"2.0","id":1,"method":"session.prompt","params":{"text":"tests pass"}})"
       "\nEND\n",
       R"("message":"the provider answered 404: Model Not Exist")"},
  };
  for (const FrontEnd& front : fronts) {
    SCOPED_TRACE(front.name);
    LimitedWorld w(
        "Green on the spare.",
        test::http_answer(
            404, R"({"error":{"type":"invalid_request_error","message":"Model Not Exist"}})",
            {{"Content-Type", "application/json"}}));
    test::write_file(w.home.config_dir() / "settings.toml", "");
    const auto r = w.run(front.args);
    // The server answers the call with the error and goes on to its end of input.
    if (front.name != "rpc") EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(front.answered), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("invalid_request_error"), std::string::npos) << r.out;
    EXPECT_TRUE(w.second.requests().empty());
  }
}

// Two signed-in accounts of one provider in one pool of pools.toml. The first
// answers 429 at its plan limit, with the plan window's headers saying when it
// resets; the second answers.
struct PoolWorld {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer first;
  test::ScriptedHttpServer second;

  PoolWorld() {
    // The window resets in 2 h 5 min 30 s: "2h05m" even if a second passes
    // between the answer and the notice.
    first.push(test::http_answer(
        429, R"({"error":{"type":"usage_limit_reached","message":"usage limit reached"}})",
        {{"Content-Type", "application/json"},
         {"x-codex-primary-used-percent", "100"},
         {"x-codex-primary-window-minutes", "300"},
         {"x-codex-primary-reset-after-seconds", "7530"}}));
    second.push(test::event_stream_answer(text_answer("Green on the spare.")));
    auto account = [](std::string_view name, std::string_view token, const std::string& base) {
      return fmt::format(
          R"("{}":{{"type":"oauth","access":"{}","expires":9999999999999,"base":"{}"}})", name,
          token, base);
    };
    test::write_file(home.config_dir() / "auth.json",
                     R"({"providers":{)" + account("qwen/a", "ta", first.url("")) + "," +
                         account("qwen/b", "tb", second.url("")) + "}}");
    test::write_file(home.config_dir() / "pools.toml",
                     "[pool.work]\naccounts = [\"qwen/a\", \"qwen/b\"]\n");
    // Model lists taken a moment ago: no catalogue refresh asks the scripted hosts first.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    test::write_file(home.config_dir() / "models.toml",
                     fmt::format("[\"qwen/a\"]\nupdated = {0}\nmodels = [\"coder\"]\n"
                                 "[\"qwen/b\"]\nupdated = {0}\nmodels = [\"coder\"]\n",
                                 now));
  }

  test::CommandResult run(const std::string& args) {
    return test::run_command("cd '" + project.path().string() + "' && '" + test::program_path() +
                             "' --model coder@qwen/a " + args);
  }
};

TEST(PrintLimits, APlanLimitSwitchesToTheNextAccountOfThePoolInEveryFrontEnd) {
  for (const FrontEnd& front : single_turn_front_ends()) {
    SCOPED_TRACE(front.name);
    PoolWorld w;
    const auto r = w.run(front.args);
    EXPECT_EQ(r.status, 0) << r.out;
    // The cooldown lasts until the window's reset that the refusal's headers
    // gave, not the half hour of a refusal that says nothing.
    EXPECT_NE(r.out.find("limits: qwen/a is spent (retry in 2h05m) → qwen/b · cache starts cold"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(front.answered), std::string::npos) << r.out;
    EXPECT_EQ(w.first.requests().size(), 1u);
    const auto moved = w.second.requests();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_NE(moved[0].body.find("tests pass"), std::string::npos);
    EXPECT_NE(moved[0].body.find("\"coder\""), std::string::npos) << moved[0].body;
    // The cooldown outlives the run.
    EXPECT_NE(test::read_file(w.home.data_dir() / "pool-cooldowns").find("\tqwen/a\n"),
              std::string::npos);
  }
}

TEST(PrintLimits, ACooldownOfAnEarlierRunKeepsItsAccountOutOfTheSwitch) {
  PoolWorld w;
  test::write_file(w.home.data_dir() / "pool-cooldowns", "99999999999\tqwen/b\n");
  const auto r = w.run("-p 'tests pass' 2>&1");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(
      r.out.find("limits: qwen/a is spent (retry in 2h05m), no eligible account to switch to"),
      std::string::npos)
      << r.out;
  EXPECT_TRUE(w.second.requests().empty());
  // The file keeps the earlier cooldown beside the new one.
  const std::string kept = test::read_file(w.home.data_dir() / "pool-cooldowns");
  EXPECT_NE(kept.find("99999999999\tqwen/b\n"), std::string::npos) << kept;
  EXPECT_NE(kept.find("\tqwen/a\n"), std::string::npos) << kept;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
