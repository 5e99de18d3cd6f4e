#include "json/jsonw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/json.h"
#include "platform/text/utf8.h"

namespace vx::json {
namespace VX_UNITY_ID {

TEST(JsonWriter, CommasOnlyBetweenSiblings) {
  JsonWriter w;
  EXPECT_EQ(w.buf.capacity(), 8192u);
  jsonw_end_object(jsonw_begin_object(w));
  EXPECT_EQ(w.text(), "{}");

  jsonw_reset(w);
  jsonw_begin_array(w);
  for (std::uint64_t v : {1, 2, 3}) jsonw_u64(w, v);
  jsonw_end_array(w);
  EXPECT_EQ(w.text(), "[1,2,3]");

  jsonw_reset(w);
  jsonw_begin_object(w);
  jsonw_key(w, "a");
  jsonw_begin_object(w);
  jsonw_key(w, "b");
  jsonw_begin_array(w);
  jsonw_end_array(jsonw_begin_array(w));
  jsonw_begin_object(w);
  jsonw_end_object(w);
  jsonw_null(w);
  jsonw_end_array(w);
  jsonw_key(w, "c");
  jsonw_bool(w, true);
  jsonw_end_object(w);
  jsonw_key(w, "d");
  jsonw_raw(w, "{\"x\": 1}");
  jsonw_key(w, "e");
  jsonw_i64(w, -5);
  jsonw_end_object(w);
  EXPECT_EQ(w.text(), "{\"a\":{\"b\":[[],{},null],\"c\":true},\"d\":{\"x\": 1},\"e\":-5}");
}

TEST(JsonWriter, ResetShrinksAHugeBuffer) {
  JsonWriter w;
  jsonw_string(w, std::string(5'000'000, 'x'));
  jsonw_reset(w);
  EXPECT_TRUE(w.text().empty());
  EXPECT_EQ(w.buf.capacity(), kJsonWriterShrinkTo);
}

TEST(JsonWriter, Escaping) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"\"\\\t\x01\xC3\xA9", "\"\\\"\\\\\\t\\u0001\xC3\xA9\""},
      {"\n\r\b\f\x1b/\x7f", "\"\\n\\r\\b\\f\\u001b/\x7f\""},
      {"", "\"\""},
      // Longer than 32 bytes: the word-wide path, with escapes at word edges.
      {"0123456\"89abcdef0123456789abcdef\x1f", "\"0123456\\\"89abcdef0123456789abcdef\\u001f\""},
      {"plain text that is longer than thirty-two bytes",
       "\"plain text that is longer than thirty-two bytes\""},
  };
  for (const auto& c : cases) {
    JsonWriter w;
    jsonw_string(w, c.in);
    EXPECT_EQ(w.text(), c.want) << c.in;
  }
  JsonWriter k;
  jsonw_key(k, "a\"b");
  EXPECT_EQ(k.text(), "\"a\\\"b\":");
}

TEST(JsonWriter, EscapedStringsReadBackAtEveryLength) {
  // Every byte value at every offset of texts around the word-wide threshold.
  for (std::size_t len = 1; len < 70; ++len) {
    for (int b = 0; b < 0x80; b += 3) {
      std::string s(len, 'q');
      s[len / 2] = static_cast<char>(b);
      JsonWriter w;
      jsonw_string(w, s);
      JsonCursor c(w.text());
      auto back = read_json_string_token(c);
      ASSERT_TRUE(back) << len << " " << b;
      ASSERT_EQ(*back, s) << len << " " << b;
    }
  }
}

TEST(JsonWriter, Numbers) {
  struct Case {
    double v;
    std::string_view want;
  } cases[] = {
      {NAN, "null"},
      {INFINITY, "null"},
      {-INFINITY, "null"},
      {2.0, "2"},
      {-0.0, "0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1.5e-7, "0.00000015"},
      {1e20, "100000000000000000000"},
      {9007199254740991.0, "9007199254740991"},
      {-9007199254740991.0, "-9007199254740991"},
      {9007199254740992.0, "9007199254740992"},
      {1e32, "100000000000000000000000000000000"},
      {1e-31, "0.0000000000000000000000000000001"},
  };
  for (const auto& c : cases) {
    JsonWriter w;
    jsonw_f64(w, c.v);
    EXPECT_EQ(w.text(), c.want) << c.v;
  }
  JsonWriter w;
  jsonw_f64(w, 1e32);
  EXPECT_EQ(w.buf.size(), 33u);
  jsonw_reset(w);
  jsonw_f64(w, 1e-31);
  EXPECT_EQ(w.buf.size(), 33u);

  JsonWriter i;
  jsonw_i64(i, std::numeric_limits<std::int64_t>::min());
  jsonw_u64(i, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(i.text(), "-9223372036854775808,18446744073709551615");
}

TEST(JsonWriter, DoublesRoundTripShortest) {
  std::mt19937_64 rng(7);
  JsonWriter w;
  for (int n = 0; n < 20000; ++n) {
    std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    jsonw_reset(w);
    jsonw_f64(w, v);
    ASSERT_EQ(w.text().find_first_of("eE"), std::string_view::npos) << w.text();
    JsonCursor c(w.text());
    auto back = json_read_f64(c);
    ASSERT_TRUE(back) << w.text();
    ASSERT_EQ(*back, v == 0 ? 0.0 : v) << w.text();
  }
  // The shortest digit string: no trailing noise.
  for (double v : {0.3, 2.675, 123.456, 1e-5}) {
    jsonw_reset(w);
    jsonw_f64(w, v);
    EXPECT_LE(w.buf.size(), 8u) << w.text();
  }
}

TEST(JsonWriter, Base64AndDataUrl) {
  struct Case {
    std::string_view in, want;
  } cases[] = {{"", "\"\""},
               {"f", "\"Zg==\""},
               {"fo", "\"Zm8=\""},
               {"foo", "\"Zm9v\""},
               {"foobar", "\"Zm9vYmFy\""},
               {std::string_view("\xff\xfe\xfd\x00", 4), "\"//79AA==\""}};
  for (const auto& c : cases) {
    JsonWriter w;
    jsonw_base64_string(w, std::string_view(c.in.data(), c.in.size()));
    EXPECT_EQ(w.text(), c.want);
  }
  JsonWriter w;
  jsonw_begin_array(w);
  jsonw_data_url(w, "image/png", std::string_view("\x89PNG", 4));
  jsonw_data_url(w, "text/plain", "hi");
  jsonw_end_array(w);
  EXPECT_EQ(w.text(), "[\"data:image/png;base64,iVBORw==\",\"data:text/plain;base64,aGk=\"]");
}

TEST(JsonWriter, LossyStringReplacesOnlyBadBytes) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xC3\xA9\"", "\"\xC3\xA9\\\"\""},
      // A truncated sequence is one replacement; a surrogate's bytes are each replaced.
      {"\xE2\x82", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    JsonWriter w;
    jsonw_string_lossy(w, c.in);
    EXPECT_EQ(w.text(), c.want);
  }
}

// The one-pass escaper against the two steps it replaced (repair the UTF-8,
// then escape): pieces of every kind put side by side at every alignment of
// the eight-byte steps, then random mixtures of them.
TEST(JsonWriter, LossyStringIsTheRepairedTextEscaped) {
  const std::vector<std::string> pieces = {"plain",
                                           "\"",
                                           "\\",
                                           "\n",
                                           "\t",
                                           std::string(1, '\0'),
                                           "\x1f",
                                           "\x7f",
                                           "\xC3\xA9",
                                           "\xE2\x82\xAC",
                                           "\xF0\x9F\x98\x80",
                                           "\xF4\x8F\xBF\xBF",
                                           "\xE2\x82",
                                           "\xF0\x9F\x98",
                                           "\x80",
                                           "\xBF\xBF",
                                           "\xC0\xAF",
                                           "\xED\xA0\x80",
                                           "\xF4\x90\x80\x80",
                                           "\xF5",
                                           "\xFF",
                                           "\xC2",
                                           "abcdefgh",
                                           "0123456789abcdef"};
  auto check = [](const std::string& in) {
    std::string want = "\"";
    json_escape_append(want, platform::utf8_lossy(in));
    want += '"';
    JsonWriter w;
    jsonw_string_lossy(w, in);
    EXPECT_EQ(w.text(), want) << testing::PrintToString(in);
  };
  for (const std::string& a : pieces)
    for (const std::string& b : pieces)
      for (size_t lead = 0; lead < 9; ++lead) {
        check(std::string(lead, 'x') + a + b);
        check(std::string(lead, 'x') + a + std::string(9, 'y') + b);
      }
  std::mt19937 random(76);
  for (int round = 0; round < 300; ++round) {
    std::string in;
    size_t count = random() % 40;
    for (size_t k = 0; k < count; ++k) in += pieces[random() % pieces.size()];
    // Cut anywhere, so that sequences end short at the end of the text too.
    if (!in.empty()) in.resize(random() % (in.size() + 1));
    check(in);
  }
}

// A string of megabytes is escaped by a few threads, a piece each, into its
// place; wherever the pieces are cut (in a sequence, a bad run or an escape),
// the text is the repaired text escaped.
TEST(JsonWriter, LossyStringOfMegabytesIsTheRepairedTextEscaped) {
  const std::string pattern =
      "\xF0\x9F\x98\x80"
      "\xF0\x9F\x98"
      "\xE2\x82\xAC\x80\x80\xC3\xA9\"\n\xC3\xED\xA0\x80\\\x01";
  std::string base;
  while (base.size() < (9u << 20) / 8) base += pattern;
  std::string escaped;
  json_escape_append(escaped, platform::utf8_lossy(base));
  // Plain bytes in front move every cut across the pattern, and leave the
  // rest's escaping as it was.
  for (size_t shift = 0; shift < pattern.size(); ++shift) {
    const std::string in = std::string(shift, 'a') + base;
    JsonWriter w;
    jsonw_string_lossy(jsonw_begin_array(w), in);
    jsonw_end_array(w);
    EXPECT_TRUE(w.buf == "[\"" + std::string(shift, 'a') + escaped + "\"]") << "shift " << shift;
  }
}

// Written after text that fills the buffer, the string grows it: the writer's
// text ends where the escaping ends, not at the grown room's end.
TEST(JsonWriter, LossyStringOfMegabytesGrowsTheBufferToItsOwnSize) {
  std::string in;
  while (in.size() < (5u << 20) / 4) in += "\"plain\n\xC3\xA9\xFF";
  std::string escaped;
  json_escape_append(escaped, platform::utf8_lossy(in));
  JsonWriter w;
  w.buf.assign(1 << 20, 'a');
  w.buf.shrink_to_fit();
  jsonw_string_lossy(w, in);
  EXPECT_EQ(w.buf.size(), (1u << 20) + escaped.size() + 2);
  EXPECT_TRUE(w.buf == std::string(1 << 20, 'a') + "\"" + escaped + "\"");
}

// A drained writer escapes a long string in pieces; wherever a piece ends (in
// a sequence, a bad run or an escape), the bytes are those of one go.
TEST(JsonWriter, DrainedLossyStringIsTheSameText) {
  // Placed so that the first cut falls at each byte of the pattern in turn.
  const std::string pattern =
      "\xF0\x9F\x98\x80"
      "\xF0\x9F\x98"
      "\xE2\x82\xAC\x80\x80\xC3\xA9\"\n\xC3\xED\xA0\x80";
  for (size_t shift = 1; shift <= pattern.size(); ++shift) {
    std::string in(256 * 1024 - shift, 'a');
    while (in.size() < 600 * 1024) in += pattern;
    JsonWriter whole;
    jsonw_string_lossy(jsonw_begin_array(whole), in);
    jsonw_end_array(whole);

    struct Drained {
      std::string out;
      int calls = 0;
    } drained;
    JsonWriter w;
    w.drain_context = &drained;
    w.drain = [](JsonWriter& jw, void* context) {
      auto* d = static_cast<Drained*>(context);
      d->out += jw.buf;
      jw.buf.clear();
      ++d->calls;
    };
    jsonw_string_lossy(jsonw_begin_array(w), in);
    jsonw_end_array(w);
    drained.out += w.buf;
    EXPECT_EQ(drained.out, whole.buf) << "shift " << shift;
    EXPECT_GE(drained.calls, 2);
  }
}

TEST(JsonWriter, ResetShrinksOnlyLargeBuffers) {
  JsonWriter w;
  w.mark = 5;
  jsonw_begin_array(w);
  jsonw_string(w, std::string(2 * 1024 * 1024, 'x'));
  jsonw_reset(w);
  EXPECT_TRUE(w.buf.empty());
  EXPECT_EQ(w.mark, 0u);
  EXPECT_FALSE(w.needs_comma);
  EXPECT_EQ(w.buf.capacity(), 64u * 1024);

  w.buf.reserve(512 * 1024);
  jsonw_string(w, std::string(512 * 1024 - 2, 'x'));
  const std::size_t cap = w.buf.capacity();
  jsonw_reset(w);
  EXPECT_EQ(w.buf.capacity(), cap);
  jsonw_null(w);
  EXPECT_EQ(w.text(), "null");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::json
