// What a run shows and records of its model choice is what its requests carry, on each road
// and at each moment: a level the provider refused is not sent again by the next process, the
// settings' level is fitted to the catalogue's levels at start, clearing turned off sends no
// clearing edit, and a fallback names the account a continued run finds again. The real
// program against the scripted Anthropic provider on 127.0.0.1; the provider's request log,
// the session log and models.toml are read back.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

uint64_t now_seconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

struct ShownSent : ::testing::Test {
  ShownSent() {
    test::run_command("git -C " + test::shell_quoted(project.path().string()) + " init -q");
    // A fresh list, so that no refresh asks the scripted host for one first.
    catalog("");
  }
  void catalog(std::string_view extra) {
    test::write_file(home.config_dir() / "models.toml",
                     fmt::format("[anthropic]\nupdated = {}\nmodels = [\"claude-opus-5\"]\n{}",
                                 now_seconds(), extra));
  }
  test::CommandResult run(const std::string& args) {
    return test::run_command("cd " + test::shell_quoted(project.path().string()) +
                             " && ANTHROPIC_API_KEY=sk-test " +
                             test::shell_quoted(test::program_path()) + " --url " +
                             test::shell_quoted(server.url("/v1/messages")) + " " + args + " 2>&1");
  }
  void answer(std::string_view text) {
    server.push(test::event_stream_answer(test::anthropic_reply({{std::string(text), "", ""}})));
  }
  std::string last_body() const {
    const auto requests = server.requests();
    return requests.empty() ? std::string() : requests.back().body;
  }
  // The model records of every session log, in the order of the files' names.
  std::string model_records() const {
    std::vector<fs::path> logs;
    for (const fs::path& root : {home.root(), project.path()})
      for (auto it = fs::recursive_directory_iterator(root);
           it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file() && it->path().string().find("sessions") != std::string::npos)
          logs.push_back(it->path());
    std::sort(logs.begin(), logs.end());
    std::string out;
    for (const fs::path& p : logs) {
      const std::string text = test::read_file(p);
      size_t at = 0;
      while ((at = text.find("\"kind\":\"model\"", at)) != std::string::npos) {
        size_t end = text.find('\n', at);
        out += text.substr(at, end - at) + "\n";
        at = end;
      }
    }
    return out;
  }
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer server;
};

// The effort level: refused once, then every road of a new process, and a continued run.
TEST_F(ShownSent, ALevelTheProviderRefusedIsSentNoMoreOnAnyRoad) {
  server.push(test::http_answer(
      400,
      R"({"type":"error","error":{"type":"invalid_request_error","message":"claude-opus-5 does not support effort level max"}})",
      {{"Content-Type", "application/json"}}));
  answer("First.");
  const auto first = run("--model claude-opus-5@anthropic --effort max -p hi");
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_NE(
      first.out.find("effort max is not taken by claude-opus-5 \xE2\x80\x94 xhigh from now on"),
      std::string::npos)
      << first.out;
  EXPECT_NE(last_body().find(R"("effort":"xhigh")"), std::string::npos) << last_body();
  const std::string catalog = test::read_file(home.config_dir() / "models.toml");
  const size_t refused = catalog.find("refused = [");
  ASSERT_NE(refused, std::string::npos) << catalog;
  EXPECT_NE(catalog.substr(refused, catalog.find(']', refused) - refused).find("32"),
            std::string::npos)
      << catalog;

  struct Row {
    std::string road;
    std::string args;
  };
  const std::vector<Row> rows = {
      {"-p in a new process", "--model claude-opus-5@anthropic --effort max -p again"},
      {"--json in a new process", "--model claude-opus-5@anthropic --effort max --json again"},
      {"-p after -c", "--model claude-opus-5@anthropic -c -p more"},
  };
  for (const Row& row : rows) {
    answer("Again.");
    const auto r = run(row.args);
    ASSERT_EQ(r.status, 0) << row.road << "\n" << r.out;
    const std::string body = last_body();
    EXPECT_NE(body.find(R"("effort":"xhigh")"), std::string::npos) << row.road << "\n" << body;
    EXPECT_EQ(body.find(R"("effort":"max")"), std::string::npos) << row.road << "\n" << body;
    EXPECT_EQ(r.out.find("not taken by"), std::string::npos) << row.road << "\n" << r.out;
  }
  // The log records the level that was sent: the refused one once, where it was asked
  // for, and the level the session moved to from then on.
  const std::string records = model_records();
  const size_t max_at = records.find(R"("effort":"max")");
  EXPECT_NE(records.find(R"("effort":"xhigh")"), std::string::npos) << records;
  EXPECT_EQ(records.find(R"("effort":"max")", max_at == std::string::npos ? 0 : max_at + 1),
            std::string::npos)
      << records;
}

// The settings' level at start is fitted to the levels the catalogue knows for the model.
TEST_F(ShownSent, TheSettingsLevelIsFittedToTheCatalogueAtStart) {
  catalog("efforts = [136]\n");  // high alone
  test::write_file(home.config_dir() / "settings.toml", "effort = \"low\"\n");
  answer("Done.");
  const auto r = run("--model claude-opus-5@anthropic -p hi");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(last_body().find(R"("effort":"high")"), std::string::npos) << last_body();
  EXPECT_EQ(last_body().find(R"("effort":"low")"), std::string::npos) << last_body();
  EXPECT_NE(model_records().find(R"("effort":"high")"), std::string::npos) << model_records();
}

// Clearing: a threshold of 0 or "off" sends no clearing edit; the default sends one.
TEST_F(ShownSent, ClearingTurnedOffSendsNoClearingEdit) {
  struct Row {
    std::string settings;
    bool edit;
  };
  const std::vector<Row> rows = {
      {"", true}, {"clear_tools = 0\n", false}, {"clear_tools = off\n", false}};
  for (const Row& row : rows) {
    test::write_file(home.config_dir() / "settings.toml", row.settings);
    answer("Done.");
    const auto r = run("--model claude-opus-5@anthropic -p hi");
    ASSERT_EQ(r.status, 0) << row.settings << r.out;
    const std::string body = last_body();
    EXPECT_EQ(body.find("context_management") != std::string::npos, row.edit)
        << row.settings << body;
    EXPECT_EQ(body.find(R"("trigger":{"type":"input_tokens","value":0})"), std::string::npos)
        << body;
  }
}

// A wrong-typed default is never sent as a model name.
TEST_F(ShownSent, ADefaultOfAnotherTypeIsNotSent) {
  test::write_file(home.config_dir() / "settings.toml", "default = 42\n");
  answer("Done.");
  const auto r = run("--provider anthropic -p hi");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(last_body().find(R"("model":"42")"), std::string::npos) << last_body();
}

// A fallback on the environment's key stays on the session's account, and -c finds it.
TEST_F(ShownSent, AFallbackNamesTheAccountAContinuedRunFindsAgain) {
  test::write_file(home.config_dir() / "settings.toml", "fallback = [\"claude-mc\"]\n");
  server.push(test::http_answer(
      429, R"({"error":{"type":"usage_limit_reached","message":"usage limit reached"}})",
      {{"Content-Type", "application/json"}}));
  answer("On the spare.");
  const auto moved = run("--provider anthropic --model claude-opus-5 -p hi");
  ASSERT_EQ(moved.status, 0) << moved.out;
  EXPECT_NE(moved.out.find("claude-opus-5@anthropic \xE2\x86\x92 claude-mc@anthropic \xE2\x80\x94"),
            std::string::npos)
      << moved.out;
  EXPECT_EQ(moved.out.find("anthropic/env"), std::string::npos) << moved.out;
  EXPECT_NE(model_records().find("claude-mc@anthropic\""), std::string::npos) << model_records();

  answer("Still on the spare.");
  const auto resumed = run("--provider anthropic -c -p more");
  ASSERT_EQ(resumed.status, 0) << resumed.out;
  EXPECT_NE(last_body().find(R"("model":"claude-mc")"), std::string::npos) << last_body();
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
