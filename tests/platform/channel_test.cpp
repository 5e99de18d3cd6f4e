#include "platform/cancel.h"
#include "platform/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vx::platform {

TEST(Channel, ManyProducersDeliverEveryValueAndCloseDrains) {
  Channel<int> ch;
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) ch.send(t * 1000 + i);
    });
  for (auto& p : producers) p.join();
  ch.close();
  EXPECT_FALSE(ch.send(-1));
  long sum = 0;
  int count = 0;
  while (auto v = ch.recv()) {
    sum += *v;
    ++count;
  }
  EXPECT_EQ(count, 4000);
  EXPECT_EQ(sum, 3999L * 4000 / 2);
}

TEST(Channel, RecvForTimesOut) {
  Channel<int> ch;
  EXPECT_FALSE(ch.recv_for(std::chrono::milliseconds(5)).has_value());
}

// A receiver waiting on a channel whose counted senders all went is woken
// and told it is closed; a value sent before is still handed out.
TEST(Channel, ClosesWhenTheLastSenderGoes) {
  auto ch = std::make_shared<Channel<int>>();
  std::optional<Sender<int>> a(Sender<int>{ch});
  Sender<int> b = *a;
  EXPECT_TRUE(b.send(7));
  std::thread waiter([&] {
    EXPECT_EQ(ch->recv(), std::optional<int>(7));
    EXPECT_EQ(ch->recv(), std::nullopt);
  });
  a.reset();
  EXPECT_FALSE(ch->closed());
  Sender<int> c = std::move(b);
  EXPECT_FALSE(b.send(1));
  c.reset();
  waiter.join();
  EXPECT_TRUE(ch->closed());
}

// A value of a test stream: a piece of text, or a mark that never folds.
struct Piece {
  bool text = true;
  std::string bytes;
};

bool fold_text(Piece& last, Piece& next) {
  if (!last.text || !next.text) return false;
  last.bytes += next.bytes;
  return true;
}

// A sender far faster than its receiver: its text pieces fold into the one
// still queued, its marks stay between the text before and after them, and
// nothing is lost; the queue never holds more than its bound.
TEST(Channel, BoundedSendsFoldTextAndKeepEveryMarkInPlace) {
  Channel<Piece> ch(4);
  constexpr int kPieces = 30'000;
  std::string sent;
  std::thread sender([&] {
    for (int i = 0; i < kPieces; ++i) {
      std::string piece = std::to_string(i) + ",";
      sent += piece;
      EXPECT_TRUE(ch.send_bounded(Piece{true, std::move(piece)}, fold_text));
      if (i % 100 == 99) {
        EXPECT_TRUE(ch.send_bounded(Piece{false, std::to_string(i)}, fold_text));
      }
    }
    ch.close();
  });
  std::string text;
  std::vector<std::string> marks;
  size_t taken = 0;
  while (auto p = ch.recv()) {
    EXPECT_LE(ch.size(), 4u);
    ++taken;
    if (p->text) {
      text += p->bytes;
    } else {
      EXPECT_TRUE(text.ends_with("," + p->bytes + ",")) << p->bytes;
      marks.push_back(p->bytes);
    }
    if (taken % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  sender.join();
  EXPECT_EQ(text, sent);
  EXPECT_EQ(marks.size(), static_cast<size_t>(kPieces / 100));
  EXPECT_LT(taken, static_cast<size_t>(kPieces)) << "no piece was folded";
}

// A full channel holds a bounded sender until the receiver takes a value;
// the receiving thread itself is never held, and a close frees a held sender.
TEST(Channel, AFullChannelHoldsItsSenderUntilTheReceiverTakes) {
  auto never = [](int&, int&) { return false; };
  Channel<int> ch(2);
  EXPECT_TRUE(ch.send_bounded(1, never));
  EXPECT_TRUE(ch.send_bounded(2, never));
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch.send_bounded(3, never));
    sent = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(ch.recv(), std::optional<int>(1));
  sender.join();
  EXPECT_TRUE(sent.load());
  // This thread receives: its own send goes past the bound instead of waiting for itself.
  EXPECT_TRUE(ch.send_bounded(4, never));
  EXPECT_EQ(ch.size(), 3u);
  // An unbounded send never waits either.
  EXPECT_TRUE(ch.send(5));
  std::thread held([&] { EXPECT_FALSE(ch.send_bounded(6, never)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ch.close();
  held.join();
  for (int want : {2, 3, 4, 5}) EXPECT_EQ(ch.recv(), std::optional<int>(want));
  EXPECT_EQ(ch.recv(), std::nullopt);
}

// A patient receiver is not woken by lazy values: they fold into one that it
// takes when its wait ends; any other value, or a close, ends the wait at
// once; and a value already queued is taken without waiting.
TEST(Channel, LazyValuesWaitForThePatientReceiversTime) {
  using Ms = std::chrono::milliseconds;
  const auto lazy_send = [](Channel<Piece>& ch, std::string bytes) {
    Piece piece{true, std::move(bytes)};
    return ch.send_bounded_made([&](Piece& last) { return fold_text(last, piece); },
                                [&] { return std::move(piece); }, /*lazy=*/true);
  };
  Channel<Piece> ch(4);
  std::thread sender([&] {
    // Well after the wait below has begun.
    std::this_thread::sleep_for(Ms(150));
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(Ms(10));
      EXPECT_TRUE(lazy_send(ch, std::to_string(i)));
    }
  });
  auto start = std::chrono::steady_clock::now();
  auto got = ch.recv_patient_for(Ms(600));
  EXPECT_GE(std::chrono::steady_clock::now() - start, Ms(590));
  sender.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, "01234");

  std::thread urgent([&] {
    std::this_thread::sleep_for(Ms(20));
    EXPECT_TRUE(lazy_send(ch, "text"));
    EXPECT_TRUE(ch.send(Piece{false, "key"}));
  });
  start = std::chrono::steady_clock::now();
  got = ch.recv_patient_for(std::chrono::seconds(20));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  urgent.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, "text");
  start = std::chrono::steady_clock::now();
  got = ch.recv_patient_for(std::chrono::seconds(20));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, "key");

  // Outside a patient wait a lazy value wakes the receiver as any other.
  std::thread late([&] {
    std::this_thread::sleep_for(Ms(20));
    EXPECT_TRUE(lazy_send(ch, "late"));
  });
  start = std::chrono::steady_clock::now();
  got = ch.recv_for(std::chrono::seconds(20));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  late.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, "late");

  std::thread closer([&] {
    std::this_thread::sleep_for(Ms(20));
    ch.close();
  });
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(ch.recv_patient_for(std::chrono::seconds(20)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  closer.join();
}

TEST(CancelFlag, CopiesShareOneFlag) {
  CancelFlag a;
  CancelFlag b = a;
  b.set();
  EXPECT_TRUE(a.is_set());
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == CancelFlag());
}

}  // namespace vx::platform
