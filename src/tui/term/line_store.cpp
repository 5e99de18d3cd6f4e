// The transcript's lines in blocks of text.
#include "tui/term/line_store.h"

#include <algorithm>
#include <cstring>

namespace vx::tui {

std::string_view LineStore::operator[](std::size_t i) const {
  const Where& w = index_[i];
  return {blocks_[w.block - first_block_].text.get() + w.offset, w.length};
}

void LineStore::push_back(std::string_view line) {
  if (blocks_.empty() || blocks_.back().room - blocks_.back().used < line.size()) {
    // An emptied store keeps one block; it does not stay behind a bigger one.
    if (index_.empty()) blocks_.clear();
    Block b;
    b.room = static_cast<std::uint32_t>(std::max(kBlockBytes, line.size()));
    b.text = std::make_unique_for_overwrite<char[]>(b.room);
    blocks_.push_back(std::move(b));
  }
  Block& b = blocks_.back();
  if (!line.empty()) std::memcpy(b.text.get() + b.used, line.data(), line.size());
  index_.push_back({first_block_ + static_cast<std::uint32_t>(blocks_.size() - 1), b.used,
                    static_cast<std::uint32_t>(line.size())});
  b.used += static_cast<std::uint32_t>(line.size());
}

void LineStore::pop_front() {
  index_.pop_front();
  // Blocks before the oldest line's are free; the newest block stays for the lines to come.
  const std::uint32_t keep_from =
      index_.empty() ? first_block_ + static_cast<std::uint32_t>(blocks_.size()) - 1
                     : index_.front().block;
  while (first_block_ < keep_from) {
    blocks_.pop_front();
    ++first_block_;
  }
  if (index_.empty() && !blocks_.empty()) blocks_.back().used = 0;
}

void LineStore::clear() {
  index_.clear();
  blocks_.clear();
}

}  // namespace vx::tui
