// Places on a captured screen, and a run's session logs.
#include "support/screen_place.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

namespace vx::test {

std::pair<int, int> screen_place(const std::string& screen, const std::string& text) {
  int row = 0;
  std::size_t start = 0;
  while (start <= screen.size()) {
    std::size_t end = screen.find('\n', start);
    if (end == std::string::npos) end = screen.size();
    const std::string line = screen.substr(start, end - start);
    if (auto at = line.find(text); at != std::string::npos) {
      int col = 0;
      for (std::size_t i = 0; i < at; ++i)
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++col;
      return {row, col};
    }
    ++row;
    start = end + 1;
  }
  return {-1, -1};
}

void click_on(const TmuxRun& t, const std::string& text, int offset) {
  // The place is read from a screen at rest: a row that moves as a late answer redraws a list
  // would take the click somewhere else (on a loaded machine it did).
  std::string screen = t.screen();
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string again = t.screen();
    if (again == screen) break;
    screen = std::move(again);
  }
  auto [row, col] = screen_place(screen, text);
  ASSERT_GE(row, 0) << "not on the screen: " << text << "\n" << screen;
  const std::string at = std::to_string(col + offset + 1) + ";" + std::to_string(row + 1);
  t.send_keys("-l " + shell_quoted("\x1b[<0;" + at + "M\x1b[<0;" + at + "m"));
}

std::vector<std::filesystem::path> session_log_files(const TmuxRun& t) {
  std::vector<std::filesystem::path> logs;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(t.home().data_dir(), ec))
    if (e.path().extension() == ".jsonl") logs.push_back(e.path());
  return logs;
}

}  // namespace vx::test
