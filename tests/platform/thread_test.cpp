// Threads with a chosen stack and a name the system shows.
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

namespace vx::platform {

TEST(Thread, TakesItsStackAndAShortenedName) {
  std::size_t stack = 0;
  char name[32] = {};
  auto t = Thread::start("vexmoor-a-very-long-name", kSessionThreadStack, [&] {
    pthread_attr_t attr;
    ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attr), 0);
    ASSERT_EQ(::pthread_attr_getstacksize(&attr, &stack), 0);
    ::pthread_attr_destroy(&attr);
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
  });
  ASSERT_TRUE(t.has_value());
  t->join();
  EXPECT_EQ(stack, kSessionThreadStack);
  EXPECT_EQ(std::string(name), "vexmoor-a-very-");
  // A cut never falls inside a character.
  EXPECT_EQ(thread_name("vexmoor-status"), "vexmoor-status");
  EXPECT_EQ(thread_name("abcdefghijklmn\u00e9"), "abcdefghijklmn");
}

}  // namespace vx::platform
