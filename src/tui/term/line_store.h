// The transcript's lines kept end to end in large blocks of text, with a small index, instead
// of one string each: a line costs its own bytes and 12 bytes of index, where a string of its
// own cost 32 bytes, the allocator's header and rounding, and whatever room a reused buffer
// had left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace vx::tui {

// Lines in order, added at the back and dropped from the front. Plain data; not thread-safe.
// A view of a line stays valid until the line is dropped or the store is cleared.
class LineStore {
 public:
  // Text of one block; a longer line gets a block of its own, of its exact size.
  static constexpr std::size_t kBlockBytes = 64 * 1024;

  [[nodiscard]] std::size_t size() const { return index_.size(); }
  [[nodiscard]] bool empty() const { return index_.empty(); }
  [[nodiscard]] std::string_view operator[](std::size_t i) const;
  [[nodiscard]] std::string_view front() const { return (*this)[0]; }
  [[nodiscard]] std::string_view back() const { return (*this)[size() - 1]; }

  void push_back(std::string_view line);
  // Drops the oldest line; its block goes back to the system once no line is left in it.
  void pop_front();
  // Drops every line and every block.
  void clear();

  class Iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;
    using iterator_category = std::input_iterator_tag;
    Iterator() = default;
    Iterator(const LineStore* store, std::size_t i) : store_(store), i_(i) {}
    std::string_view operator*() const { return (*store_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++i_;
      return was;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }

   private:
    const LineStore* store_ = nullptr;
    std::size_t i_ = 0;
  };
  [[nodiscard]] Iterator begin() const { return {this, 0}; }
  [[nodiscard]] Iterator end() const { return {this, size()}; }

 private:
  struct Block {
    std::unique_ptr<char[]> text;
    std::uint32_t used = 0, room = 0;
  };
  struct Where {
    std::uint32_t block = 0;  // counted from the first block ever made
    std::uint32_t offset = 0, length = 0;
  };
  std::deque<Block> blocks_;
  std::uint32_t first_block_ = 0;  // number of blocks_.front()
  std::deque<Where> index_;
};

}  // namespace vx::tui
