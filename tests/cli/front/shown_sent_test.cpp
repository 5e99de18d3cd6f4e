// What a run shows and records of its model choice is what its requests carry, on each road
// and at each moment: a level the provider refused is not sent again by the next process, the
// settings' level is fitted to the catalogue's levels at start, clearing turned off sends no
// clearing edit, a fallback names the account a continued run finds again, and what the run
// cannot take as typed is said on every road. The real program against the scripted
// Anthropic provider on 127.0.0.1; the provider's request log, the session log, models.toml,
// the front ends' output and the interface's screen are read back.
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

// The text as it stands inside a JSON string.
std::string json_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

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
  // `streams`: the shell's redirections after the words (both streams joined by default).
  test::CommandResult run(const std::string& args, const std::string& streams = "2>&1") {
    return test::run_command(
        "cd " + test::shell_quoted(project.path().string()) + " && ANTHROPIC_API_KEY=sk-test " +
        test::shell_quoted(test::program_path()) + " --url " +
        test::shell_quoted(server.url("/v1/messages")) + " " + args + " " + streams);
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
    // A level asked for again is told again; a continued run's own level is not.
    EXPECT_EQ(count_of(r.out, "not taken by"),
              row.args.find("--effort") != std::string::npos ? 1u : 0u)
        << row.road << "\n"
        << r.out;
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

// What the run cannot take as the person typed it is said once at the start on every road:
// a setting of another type, a level the provider refused in an earlier process, and the
// provider keys a wildcard pass-through holds back. -p says it on standard error, --json
// as a note line, --rpc as a note notification before its first answer, the interface on
// its screen.
TEST_F(ShownSent, WhatTheRunCannotTakeIsSaidOnceOnEveryRoad) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is missing";
  struct Case {
    std::string name;
    std::string settings;
    std::string catalog;
    std::string args;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"a default of another type", "default = 42\n", "", "--provider anthropic",
       "settings.toml: line 1: \xC2\xAB"
       "42\xC2\xBB"
       " is not a value of default \xE2\x80\x94 default is "
       "left unset"},
      {"a refused level", "", fmt::format("refused = [32]\nrefused_on = [{}]\n", now_seconds()),
       "--model claude-opus-5@anthropic --effort max",
       "effort max is not taken by claude-opus-5 \xE2\x80\x94 xhigh from now on"},
      // Beside the refused level: each of the start's notices is a whole line of its own.
      {"a wildcard pass-through", "env_passthrough = [\"*\"]\n",
       fmt::format("refused = [32]\nrefused_on = [{}]\n", now_seconds()),
       "--model claude-opus-5@anthropic --effort max",
       "env_passthrough \"*\" passes no provider key: ANTHROPIC_API_KEY held back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(home.config_dir() / "settings.toml", c.settings);
    catalog(c.catalog);

    answer("Done.");
    const auto print = run(c.args + " -p hi", "2>&1 >/dev/null");
    EXPECT_EQ(print.status, 0) << print.out;
    EXPECT_EQ(count_of(print.out, "vexmoor: " + c.said), 1u) << "-p standard error\n" << print.out;

    answer("Done.");
    const auto json = run(c.args + " --json hi", "2>/dev/null");
    EXPECT_EQ(json.status, 0) << json.out;
    EXPECT_EQ(count_of(json.out, R"({"type":"note","text":")" + json_escaped(c.said)), 1u)
        << "--json lines\n"
        << json.out;

    const auto rpc =
        run(c.args + " --rpc",
            "2>/dev/null <<'END'\n" +
                std::string(R"({"jsonrpc":"2.0","id":1,"method":"session.mode"})") + "\nEND\n");
    EXPECT_EQ(rpc.status, 0) << rpc.out;
    const std::string note =
        R"({"jsonrpc":"2.0","method":"session.progress","params":{"kind":"note","text":")" +
        json_escaped(c.said);
    EXPECT_EQ(count_of(rpc.out, note), 1u) << "--rpc notifications\n" << rpc.out;
    EXPECT_LT(rpc.out.find(note), rpc.out.find(R"("id":1,"result")")) << rpc.out;

    test::TmuxOptions options;
    options.columns = 200;
    options.model_args = c.args;
    options.settings = c.settings + "sidebar = \"off\"\n";
    options.config_files = {
        {"models.toml", fmt::format("[anthropic]\nupdated = {}\nmodels = [\"claude-opus-5\"]\n{}",
                                    now_seconds(), c.catalog)}};
    test::TmuxRun t(server.url("/v1/messages"), "", "", options);
    EXPECT_TRUE(t.wait_for_text(c.said)) << "the interface\n" << t.screen();
    EXPECT_TRUE(t.wait_for_text("ready")) << t.screen();
    EXPECT_EQ(count_of(t.screen(), c.said), 1u) << "the interface\n" << t.screen();
    test::quit(t);
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
