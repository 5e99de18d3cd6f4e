// The turn's answer as it streams in: one contiguous text that grows without copying itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vx::tui {

// A short text lives in a string. A long one lives in an anonymous mapping with room well
// ahead of it, in huge pages where the system gives them: each byte of a fast, long answer
// is written once and the pages fault in a few at a time, where a doubling string writes
// the text about twice and faults in fresh small pages for every copy (on the screen
// thread, while frames are due). The mapping goes back to the system when the text is
// cleared.
class StreamedText {
 public:
  StreamedText() = default;
  StreamedText(const StreamedText& other);
  StreamedText(StreamedText&& other) noexcept;
  StreamedText& operator=(const StreamedText& other);
  StreamedText& operator=(StreamedText&& other) noexcept;
  ~StreamedText();

  void append(std::string_view text);
  [[nodiscard]] std::string_view view() const {
    return mapped_ ? std::string_view(mapped_, size_) : std::string_view(small_);
  }
  [[nodiscard]] bool empty() const { return view().empty(); }
  // Empties the text; a mapping goes back to the system at once.
  void clear();

 private:
  void release();

  std::string small_;
  char* mapped_ = nullptr;
  std::size_t size_ = 0, room_ = 0;  // of the mapping
};

}  // namespace vx::tui
