// Places on a captured screen, and a run's session logs.
#include "support/screen_place.h"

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

std::vector<std::filesystem::path> session_log_files(const TmuxRun& t) {
  std::vector<std::filesystem::path> logs;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(t.home().data_dir(), ec))
    if (e.path().extension() == ".jsonl") logs.push_back(e.path());
  return logs;
}

}  // namespace vx::test
