// A real terminal emulator for the tests: bytes a program wrote, replayed in
// @xterm/headless (the npm peer tests/peers/term), give the screen a person
// would see.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vx::test {

// node on PATH (absolute entries only); empty when there is none.
std::string find_node();
// The peer's folder in the source tree.
std::filesystem::path term_peer_dir();

// A window size and the bytes written at that size.
struct TermSegment {
  std::uint16_t cols = 0, rows = 0;
  std::string bytes;
};

// The final screen of each terminal, each fed its segments in order; one run
// of the emulator for all. The screen's form is replay.js's: "cursor ROW COL",
// then per row "T:" and its text, "A:" and its attribute runs and "C:" and its colour runs.
std::vector<std::string> replay_in_terminal(const std::vector<std::vector<TermSegment>>& terminals);

// The "T:" rows of a replayed screen, trailing blanks dropped.
std::vector<std::string> replayed_rows(const std::string& screen);

}  // namespace vx::test

// Skips a test when node is missing; fails it when the npm peers are.
#define REQUIRE_TERMINAL_PEER()                                                                  \
  do {                                                                                           \
    if (::vx::test::find_node().empty()) GTEST_SKIP() << "node is not installed: no terminal to replay"; \
    ASSERT_TRUE(std::filesystem::exists(::vx::test::term_peer_dir() / "node_modules" / "@xterm" / \
                                        "headless"))                                            \
        << "the npm peers are missing: run scripts/setup";                                       \
  } while (0)
