// A temporary home and project for running the real program against the
// scripted model on 127.0.0.1 and MCP servers from tests/peers/mcp.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/chat_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::mcp::test_world {

inline const std::string kPeers = VX_SOURCE_DIR "/tests/peers/mcp";

// node on PATH and the pinned peers installed (scripts/setup runs npm ci).
inline bool peers_ready() {
  static const bool ready =
      test::run_command("command -v node >/dev/null").status == 0 &&
      std::filesystem::exists(kPeers + "/node_modules/@modelcontextprotocol/sdk");
  return ready;
}

#define VX_NEED_PEERS()                                                                     \
  if (!::vx::mcp::test_world::peers_ready())                                                \
  GTEST_SKIP() << "node or the MCP peers are missing: scripts/setup installs them (npm ci " \
                  "in tests/peers/mcp)"

inline std::string everything_js() {
  return kPeers + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}
inline std::string filesystem_js() {
  return kPeers + "/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js";
}
inline std::string fixture_js() {
  return kPeers + "/fixture.mjs";
}

// True while a process of that id exists (a zombie counts as gone).
inline bool process_exists(long pid) {
  if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t rp = stat.rfind(')');
  return rp != std::string::npos && rp + 2 < stat.size() && stat[rp + 2] != 'Z';
}

inline bool gone_within(long pid, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (process_exists(pid)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A shell line run in the background; its pid is the shell's, which `exec`s
// the program so that signals reach the program itself.
struct Background {
  pid_t pid = -1;
  explicit Background(const std::string& line) {
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      pid = -1;
  }
  // The wait status.
  int wait() {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return st;
  }
  // A program left running by a failed test is hung up first, so that it
  // ends its servers' groups; SIGKILL would leave them behind.
  ~Background() {
    if (pid <= 0) return;
    ::kill(pid, SIGHUP);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int st = 0;
    while (::waitpid(pid, &st, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::kill(pid, 0) == 0) {
      ::kill(pid, SIGKILL);
      wait();
    }
  }
};

// Waits until the file holds the text; false after the timeout.
inline bool file_holds(const std::filesystem::path& path, std::string_view text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(8)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (test::read_file(path).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct World {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer model;

  World() { test::write_file(home.config_dir() / "permissions.toml", "allow = [\"mcp\"]\n"); }
  void mcp_toml(const std::string& text) const {
    test::write_file(home.config_dir() / "mcp.toml", text);
  }
  // A script that notes its pid and environment, then becomes `exec_line`.
  std::string wrapper(const std::string& name, const std::string& exec_line) const {
    const auto path = home.root() / (name + ".sh");
    test::write_file(path, "#!/bin/sh\necho $$ >> '" + (home.root() / (name + ".pids")).string() +
                               "'\ncat /proc/$$/environ > '" +
                               (home.root() / (name + ".environ")).string() + "'\nexec " +
                               exec_line + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }
  std::string pids(const std::string& name) const {
    return test::read_file(home.root() / (name + ".pids"));
  }
  void call(std::string_view tool, std::string_view args) {
    model.push(test::event_stream_answer(test::chat_tool_call_answer(tool, args)));
  }
  void answer(std::string_view text) {
    model.push(test::event_stream_answer(test::chat_text_answer(text)));
  }
  // The program on the scripted model; `flags` end the line (front end and prompt),
  // `before` goes between its environment and the program (more variables, or
  // a program that runs it). The shell execs it, so the line's pid is the program's.
  std::string command(const std::string& flags, const std::string& before = "") const {
    return "cd '" + project.path().string() +
           "' && exec env DEEPSEEK_API_KEY=sk-test OPENAI_API_KEY=sk-other " + before + " '" +
           test::program_path() + "' --provider deepseek --no-session --url '" +
           model.url("/chat/completions") + "' " + flags;
  }
  test::CommandResult run(const std::string& flags, const std::string& before = "") const {
    return test::run_command(command(flags, before));
  }
};

}  // namespace vx::mcp::test_world
