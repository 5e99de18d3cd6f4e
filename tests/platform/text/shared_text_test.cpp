#include "platform/text/shared_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace vx::platform {
namespace VX_UNITY_ID {

TEST(SharedText, CopiesShareOneStringUntilOneChanges) {
  SharedText a = std::string(1000, 'x');
  const SharedText b = a;
  EXPECT_TRUE(a.same_as(b));
  EXPECT_EQ(a.data(), b.data());

  // Each change makes the changed copy's string its own; the other keeps the text it had.
  const auto changes = {
      +[](SharedText& t) { t += "y"; },         +[](SharedText& t) { t.append("y"); },
      +[](SharedText& t) { t.push_back('y'); }, +[](SharedText& t) { t.resize(3); },
      +[](SharedText& t) { t.clear(); },        +[](SharedText& t) { t.edit()[0] = 'z'; }};
  for (auto change : changes) {
    SharedText c = b;
    change(c);
    EXPECT_FALSE(c.same_as(b));
    EXPECT_EQ(b, std::string(1000, 'x'));
    EXPECT_NE(c, b);
  }
  EXPECT_TRUE(a.same_as(b));
}

// A size worked out once is kept with the string for every copy, and
// forgotten by any change, so that no copy can be sized by an older text.
TEST(SharedText, AKeptSizeLastsUntilTheTextChanges) {
  EXPECT_EQ(SharedText().escaped_size(), 0u);
  const auto changes = {
      +[](SharedText& t) { t += "y"; },          +[](SharedText& t) { t.append("y"); },
      +[](SharedText& t) { t.push_back('y'); },  +[](SharedText& t) { t.resize(3); },
      +[](SharedText& t) { t.edit()[0] = 'z'; }, +[](SharedText& t) { t = "other"; }};
  for (bool shared : {false, true}) {
    for (auto change : changes) {
      SharedText t = std::string(100, 'x');
      EXPECT_FALSE(t.escaped_size());
      t.keep_escaped_size(100);
      const SharedText copy = t;
      EXPECT_EQ(copy.escaped_size(), 100u);
      SharedText other = copy;
      if (!shared) other = std::string(100, 'x');  // a string of its own
      change(other);
      EXPECT_FALSE(other.escaped_size()) << shared;
      EXPECT_EQ(copy.escaped_size(), 100u) << shared;
    }
  }
}

TEST(SharedText, ReadsAsAString) {
  SharedText t = "hello world";
  const std::string& s = t;
  const std::string_view v = t;
  EXPECT_EQ(s, "hello world");
  EXPECT_EQ(v.size(), 11u);
  EXPECT_EQ(t.find("world"), 6u);
  EXPECT_EQ(t.substr(6), "world");
  EXPECT_TRUE(t.starts_with("hello") && t.ends_with('d'));
  EXPECT_EQ("<" + t + ">", "<hello world>");
  EXPECT_LT(SharedText("a"), std::string("b"));
  EXPECT_EQ(SharedText(), "");
  EXPECT_TRUE(SharedText().empty());
  EXPECT_EQ(SharedText().c_str()[0], '\0');
}

TEST(SharedText, FitsOnlyAStringItAloneHolds) {
  std::string grown;
  grown.reserve(4096);
  grown = "short";
  SharedText t = std::move(grown);
  SharedText held = t;
  t.fit();
  EXPECT_TRUE(t.same_as(held));  // not copied to fit
  held.clear();
  t.fit();
  EXPECT_LT(t.capacity(), 4096u);
  EXPECT_EQ(t, "short");
}

TEST(SharedText, ACopyOnAnotherThreadReadsWhileTheOwnerWrites) {
  SharedText owner = std::string(100'000, 'a');
  SharedText sent = owner;
  std::thread reader([copy = std::move(sent)] {
    std::size_t as = 0;
    for (char c : copy.str()) as += c == 'a';
    EXPECT_EQ(as, 100'000u);
  });
  for (int i = 0; i < 1000; ++i) owner += "b";
  reader.join();
  EXPECT_EQ(owner.size(), 101'000u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::platform
