// A book's term maps kept to a share of memory while its chunks are read: a map that
// outgrows it goes to a file as a sorted run and starts again, and the runs of each map are
// merged into the section its frozen map would have been, byte for byte.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tools/books/index/term_index.h"

namespace vx::tools::books {

// The runs of the three maps of one book, in one file the caller owns.
class TermRuns {
 public:
  explicit TermRuns(int fd) : fd_(fd) {}

  // The map's run appended to the runs of `slot` (0 to 2); gives the first failure's errno,
  // or 0.
  [[nodiscard]] int spill(size_t slot, TermMap&& map);
  [[nodiscard]] bool spilled(size_t slot) const { return !runs_[slot].empty(); }

  // The section of `slot`'s runs and `rest` (the map's chunks counted last): `head`, then
  // the merged terms, which wait in the file at `start` since their number comes first.
  // The errno of the first failure (EIO for a run that does not read back) otherwise.
  struct Merged {
    std::string head;
    uint64_t start = 0, size = 0;
  };
  [[nodiscard]] std::expected<Merged, int> merge(size_t slot, TermMap&& rest);

 private:
  struct Range {
    uint64_t start = 0, size = 0;
  };
  int append(std::string_view bytes);

  int fd_;
  uint64_t end_ = 0;
  std::vector<Range> runs_[3];
};

}  // namespace vx::tools::books
