// Replaying bytes in the headless terminal peer.
#include "support/term_replay.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/process.h"

namespace vx::test {

namespace fs = std::filesystem;

std::string find_node() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;
    const fs::path candidate = fs::path(dir) / "node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

fs::path term_peer_dir() { return fs::path(VX_SOURCE_DIR) / "tests" / "peers" / "term"; }

namespace {

// The screens replay.js prints for the terminals, each fed its segments in order.
std::vector<std::string> replayed_screens(const std::vector<std::vector<TermSegment>>& terminals) {
  std::string input;
  for (const auto& segments : terminals) {
    for (const TermSegment& s : segments) {
      input += std::to_string(s.cols) + ' ' + std::to_string(s.rows) + ' ' +
               std::to_string(s.bytes.size()) + '\n';
      input += s.bytes;
    }
    input += "0 0 0\n";
  }
  platform::SpawnSpec spec;
  spec.program = find_node();
  spec.args = {(term_peer_dir() / "replay.js").string()};
  spec.cwd = term_peer_dir().string();
  spec.env = platform::Environment::of_process();
  spec.in = platform::Stdio::Pipe;
  platform::RunOptions opts;
  opts.input = std::move(input);
  opts.timeout = std::chrono::seconds(30);
  auto r = platform::run_process(spec, opts);
  std::vector<std::string> screens;
  if (!r) {
    ADD_FAILURE() << r.error().message;
    return screens;
  }
  EXPECT_TRUE(r->exited() && r->code() == 0) << r->err;
  std::size_t at = 0;
  for (std::size_t end; (end = r->out.find("\n=\n", at)) != std::string::npos; at = end + 3)
    screens.push_back(r->out.substr(at, end - at));
  return screens;
}

}  // namespace

std::vector<std::string> replay_in_terminal(const std::vector<std::vector<TermSegment>>& terminals) {
  std::vector<std::string> screens = replayed_screens(terminals);
  EXPECT_EQ(screens.size(), terminals.size());
  screens.resize(terminals.size());
  return screens;
}

std::vector<std::string> frame_screens(const std::string& bytes, std::uint16_t cols,
                                       std::uint16_t rows) {
  // Where a frame ends, and where the main screen, with what was written to it in between,
  // gives way to the alternate one again.
  static constexpr std::string_view kFrameEnd = "\x1b[?2026l", kAltScreen = "\x1b[?1049h";
  std::vector<std::size_t> cuts;
  for (std::size_t at = bytes.find(kFrameEnd); at != std::string::npos;
       at = bytes.find(kFrameEnd, at + 1))
    cuts.push_back(at + kFrameEnd.size());
  for (std::size_t at = bytes.find(kAltScreen, 1); at != std::string::npos;
       at = bytes.find(kAltScreen, at + 1))
    cuts.push_back(at);
  std::sort(cuts.begin(), cuts.end());
  std::vector<TermSegment> segments;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    segments.push_back({cols, rows, bytes.substr(from, cut - from)});
    segments.push_back({0, 1, {}});
    from = cut;
  }
  segments.push_back({cols, rows, bytes.substr(from)});
  return replayed_screens({segments});
}

std::optional<std::size_t> first_screen_showing(const std::vector<std::string>& screens,
                                                const std::string& text) {
  for (std::size_t i = 0; i < screens.size(); ++i)
    for (const std::string& row : replayed_rows(screens[i]))
      if (row.find(text) != std::string::npos) return i;
  return std::nullopt;
}

std::vector<std::string> replayed_rows(const std::string& screen) {
  std::vector<std::string> rows;
  std::size_t at = 0;
  while (at < screen.size()) {
    std::size_t nl = screen.find('\n', at);
    if (nl == std::string::npos) nl = screen.size();
    std::string_view line = std::string_view(screen).substr(at, nl - at);
    if (line.starts_with("T:")) {
      line.remove_prefix(2);
      while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
      rows.emplace_back(line);
    }
    at = nl + 1;
  }
  return rows;
}

}  // namespace vx::test
