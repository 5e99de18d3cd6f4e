#include "platform/cancel.h"
#include "platform/channel.h"

#include <gtest/gtest.h>

#include <optional>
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

TEST(CancelFlag, CopiesShareOneFlag) {
  CancelFlag a;
  CancelFlag b = a;
  b.set();
  EXPECT_TRUE(a.is_set());
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == CancelFlag());
}

}  // namespace vx::platform
