// A real terminal emulator for the tests: bytes a program wrote, replayed in
// @xterm/headless (the npm peer tests/peers/term), give the screen a person
// would see.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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

// The screen at the end of every frame the bytes paint (the painter closes each with the end
// of synchronized output) and the main screen each time before the alternate one takes over,
// replayed at one size; the last is the final screen. For a text that stands on the screen
// for less time than a look at it takes.
std::vector<std::string> frame_screens(const std::string& bytes, std::uint16_t cols,
                                       std::uint16_t rows);

// The first of the screens with a row that holds the text; none when no row does.
std::optional<std::size_t> first_screen_showing(const std::vector<std::string>& screens,
                                                const std::string& text);

}  // namespace vx::test

// Skips a test when node is missing; fails it when the npm peers are.
#define REQUIRE_TERMINAL_PEER()                                                                  \
  do {                                                                                           \
    if (::vx::test::find_node().empty()) GTEST_SKIP() << "node is not installed: no terminal to replay"; \
    ASSERT_TRUE(std::filesystem::exists(::vx::test::term_peer_dir() / "node_modules" / "@xterm" / \
                                        "headless") &&                                          \
                std::filesystem::exists(::vx::test::term_peer_dir() / "node_modules" / "@xterm" / \
                                        "addon-unicode11"))                                     \
        << "the npm peers are missing: run scripts/setup";                                       \
  } while (0)
