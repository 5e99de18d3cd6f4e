// A body with spliced texts, given piece by piece.
#include "ai/transport/body.h"

#include <gtest/gtest.h>

#include "ai/request_fixture.h"

namespace vx::ai {
namespace VX_UNITY_ID {

TEST(BodyPieces, ATakerThatStopsEndsTheSendWhereverItStops) {
  // A taker that refuses a piece (a write that failed) ends the send at once,
  // and what it was given is the body's start, for a text of one piece or of
  // many.
  for (size_t n : {size_t(200 * 1024), size_t(3 << 20)}) {
    fixture::SplicedCase c = fixture::one_spliced_text(fixture::awkward_text(n));
    for (int stop_after : {1, 2, 5, 1000}) {
      std::string got;
      int pieces = 0;
      const bool whole = for_each_body_piece(c.body, [&](std::string_view piece) {
        got.append(piece);
        return ++pieces < stop_after;
      });
      EXPECT_EQ(whole, pieces < stop_after) << n << " " << stop_after;
      EXPECT_TRUE(std::string_view(c.flat).starts_with(got)) << n << " " << stop_after;
      if (whole) EXPECT_TRUE(got == c.flat);
    }
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::ai
