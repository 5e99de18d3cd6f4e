// The turn's streamed answer: the same bytes as a string built from the same pieces, across
// the move from a string into a growing mapping, through copies, moves and clearing.
#include "tui/transcript/streamed_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vx::tui {
namespace VX_UNITY_ID {

TEST(StreamedText, HoldsWhatWasAppendedAtEverySize) {
  // Pieces of 7 bytes to 300 KB take the text from a string into a mapping, and past the
  // mapping's first room into a larger one.
  for (const std::size_t piece : {std::size_t{7}, std::size_t{4093}, std::size_t{300'000}}) {
    StreamedText text;
    std::string want;
    const std::size_t until = piece == 300'000 ? 40'000'000 : 3'500'000;
    for (std::size_t i = 0; want.size() < until; ++i) {
      const std::string bytes(piece, static_cast<char>('a' + i % 26));
      text.append(bytes);
      want += bytes;
      if (want.size() < 3'500'000 && want.size() % 65'536 < piece)
        ASSERT_EQ(text.view(), want) << piece;
    }
    EXPECT_EQ(text.view(), want) << piece;

    StreamedText copy(text);
    StreamedText moved(std::move(text));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(copy.view(), want);
    EXPECT_EQ(moved.view(), want);
    copy = moved;
    EXPECT_EQ(copy.view(), want);

    moved.clear();
    EXPECT_TRUE(moved.empty());
    moved.append("again");
    EXPECT_EQ(moved.view(), "again");
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
