// A terminal multiplexer's control socket for the pane reports: python's
// socketserver keeps each line it is sent and answers with an empty object.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace vx::test {

class PaneMultiplexer {
 public:
  PaneMultiplexer();  // listening once the constructor returns, unless python3 is missing
  ~PaneMultiplexer();
  PaneMultiplexer(const PaneMultiplexer&) = delete;
  PaneMultiplexer& operator=(const PaneMultiplexer&) = delete;

  [[nodiscard]] bool listening() const;
  [[nodiscard]] const std::string& socket() const { return socket_; }
  // Waits (up to 15 s) until the multiplexer holds `n` lines; all it holds.
  [[nodiscard]] std::vector<std::string> wait_lines(size_t n) const;

 private:
  TempDir dir_;
  std::string socket_;
  std::filesystem::path lines_;
  int pid_ = 0;
};

}  // namespace vx::test
