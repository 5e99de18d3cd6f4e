#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace vx::json {
namespace VX_UNITY_ID {

using K = JsonErrorKind;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(JsonReader, ErrorTextNamesKindAndOffset) {
  EXPECT_EQ(json_error_text({12, K::UnexpectedByte}), "UnexpectedByte at byte 12");
  EXPECT_EQ(json_error_kind_name(K::UnexpectedEnd), "UnexpectedEnd");
  EXPECT_EQ(json_error_kind_name(K::InvalidNumber), "InvalidNumber");
  EXPECT_EQ(json_error_kind_name(K::InvalidEscape), "InvalidEscape");
  EXPECT_EQ(json_error_kind_name(K::DepthLimit), "DepthLimit");
}

// Walks an object of string keys and skips the values; returns keys joined by '|', or the
// error text.
std::string walk_object(std::string_view text) {
  JsonCursor c(text);
  if (auto r = json_begin_object(c); !r) return json_error_text(r.error());
  std::string keys;
  for (;;) {
    auto k = json_next_key(c);
    if (!k) return json_error_text(k.error());
    if (!*k) break;
    keys += std::string((*k)->text) + "|";
    if (auto r = json_skip_value(c); !r) return json_error_text(r.error());
  }
  return keys + "@" + std::to_string(c.pos);
}

TEST(JsonReader, ObjectWalkRules) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"{}", "@2"},
      {" { \"a\" : 1 , \"b\":[1,2] } ", "a|b|@24"},
      // Members separated only by blanks are read one by one.
      {"{\"a\":1 \"b\":2}", "a|b|@13"},
      // A comma before the first key is refused.
      {"{,\"a\":1}", "UnexpectedByte at byte 1"},
      {"{ \"a\":{ ,\"b\":1}}", "UnexpectedByte at byte 8"},
      // No trailing comma in objects.
      {"{\"a\":1,}", "UnexpectedByte at byte 7"},
      {"{\"a\" 1}", "UnexpectedByte at byte 5"},
      {"{\"a\":1", "UnexpectedEnd at byte 6"},
      {"{\"a", "UnexpectedEnd at byte 3"},
      {"{\"a\\", "UnexpectedEnd at byte 4"},
      {"[]", "UnexpectedByte at byte 0"},
      {"", "UnexpectedEnd at byte 0"},
      {"{1:2}", "UnexpectedByte at byte 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(walk_object(c.text), c.want) << c.text;
}

std::string walk_i64_array(std::string_view text) {
  JsonCursor c(text);
  if (auto r = json_begin_array(c); !r) return json_error_text(r.error());
  std::string out;
  for (;;) {
    auto more = json_next_element(c);
    if (!more) return out + json_error_text(more.error());
    if (!*more) break;
    auto v = json_read_i64(c);
    if (!v) return out + json_error_text(v.error());
    out += std::to_string(*v) + ",";
  }
  return out + "@" + std::to_string(c.pos);
}

TEST(JsonReader, ArrayWalkRules) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"[]", "@2"},
      {"[1, 2,]", "1,2,@7"},  // a trailing comma in arrays is accepted
      {"[1 2]", "1,2,@5"},    // a missing comma is not noticed
      {"[1,2", "1,2,UnexpectedEnd at byte 4"},
      {"[1,", "1,UnexpectedEnd at byte 3"},
      {"[1,,2]", "1,UnexpectedByte at byte 3"},
      {"[,1]", "UnexpectedByte at byte 1"},
      {"[ ,]", "UnexpectedByte at byte 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(walk_i64_array(c.text), c.want) << c.text;
}

std::string i64_or_error(std::string_view text) {
  JsonCursor c(text);
  auto v = json_read_i64(c);
  return v ? std::to_string(*v) : json_error_text(v.error());
}

TEST(JsonReader, ReadI64Bounds) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "InvalidNumber at byte 0"},
      {"-9223372036854775809", "InvalidNumber at byte 0"},
      {"99999999999999999999999", "InvalidNumber at byte 0"},
      {" 00", "InvalidNumber at byte 1"},
      {"1.0", "InvalidNumber at byte 0"},
      {"1e3", "InvalidNumber at byte 0"},
      {"-", "InvalidNumber at byte 0"},
      {"-0", "0"},
      {"0", "0"},
      {"+1", "UnexpectedByte at byte 0"},
      {"12,", "12"},
      {"  ", "UnexpectedEnd at byte 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(i64_or_error(c.text), c.want) << c.text;
}

TEST(JsonReader, ReadF64) {
  struct Case {
    std::string_view text;
    double want;
  } ok[] = {{"1e+5", 100000},    {"007", 7},
            {"1.", 1},           {"-.5", -0.5},
            {"0.1", 0.1},        {"-2.5E-3", -2.5e-3},
            {"1e400", INFINITY}, {"-1e400", -INFINITY},
            {"1e-400", 0.0},     {"123456789012345678901234567890", 1.2345678901234568e29}};
  for (const auto& c : ok) {
    JsonCursor cur(c.text);
    auto v = json_read_f64(cur);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(*v, c.want) << c.text;
    EXPECT_EQ(cur.pos, c.text.size());
  }
  struct Bad {
    std::string_view text;
    JsonError want;
  } bad[] = {{"1e", {0, K::InvalidNumber}},   {"--1", {0, K::InvalidNumber}},
             {" .5", {1, K::UnexpectedByte}}, {"1.5.2", {0, K::InvalidNumber}},
             {"-", {0, K::InvalidNumber}},    {"x", {0, K::UnexpectedByte}}};
  for (const auto& c : bad) {
    JsonCursor cur(c.text);
    auto v = json_read_f64(cur);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error(), c.want) << c.text;
  }
}

TEST(JsonReader, BoolAndNull) {
  JsonCursor c("  null x");
  ASSERT_TRUE(json_read_null(c));
  EXPECT_EQ(c.pos, 6u);
  JsonCursor d("  7");
  auto r = json_read_null(d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (JsonError{2, K::UnexpectedByte}));
  EXPECT_EQ(d.pos, 2u);
  JsonCursor e("  ");
  EXPECT_EQ(json_read_null(e).error(), (JsonError{2, K::UnexpectedEnd}));

  JsonCursor t("truex");
  EXPECT_EQ(json_read_bool(t), true);
  EXPECT_EQ(t.pos, 4u);
  JsonCursor f(" false");
  EXPECT_EQ(json_read_bool(f), false);
  JsonCursor g(" fals");
  EXPECT_EQ(json_read_bool(g).error(), (JsonError{1, K::UnexpectedByte}));
}

std::string skip_or_error(std::string_view text) {
  JsonCursor c(text);
  auto r = json_skip_value(c);
  return r ? "@" + std::to_string(c.pos) : json_error_text(r.error());
}

TEST(JsonReader, SkipValueRules) {
  const std::string deep128 = repeat("[", 128) + repeat("]", 128);
  const std::string deep129 = repeat("[", 129) + repeat("]", 129);
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {deep128, "@256"},
      {deep129, "DepthLimit at byte 129"},
      {"]", "UnexpectedByte at byte 1"},
      {"nul", "UnexpectedByte at byte 0"},
      {"null", "@4"},
      {"[1,{\"a\":\"b\\\"]\"},true,false,null,-1.5e3] tail", "@39"},
      // Brackets are counted, not matched.
      {"[1}", "@3"},
      // A comma that follows no value is refused.
      {",", "UnexpectedByte at byte 0"},
      {"[,1]", "UnexpectedByte at byte 1"},
      {"{,\"a\":1}", "UnexpectedByte at byte 1"},
      {"[1,,2]", "UnexpectedByte at byte 3"},
      {"{\"a\":,1}", "UnexpectedByte at byte 5"},
      {"[\"[\",1]", "@7"},
      {"01", "@2"},
      {"1.", "@2"},
      {"-.5", "@3"},
      {"-", "InvalidNumber at byte 0"},
      {"1e", "InvalidNumber at byte 0"},
      {"[1.5.2]", "InvalidNumber at byte 1"},
      {"1-2", "InvalidNumber at byte 0"},
      {"[", "UnexpectedEnd at byte 1"},
      {"\"abc", "UnexpectedEnd at byte 4"},
      {"[x]", "UnexpectedByte at byte 1"},
      {"", "UnexpectedEnd at byte 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(skip_or_error(c.text), c.want) << c.text;
}

TEST(JsonReader, RawValueIsTheSliceOfTheValue) {
  JsonCursor c("{\"a\": {\"b\": [1, 2]} , \"c\":3}");
  ASSERT_TRUE(json_begin_object(c));
  auto k = json_next_key(c);
  ASSERT_TRUE(k && *k);
  auto raw = json_raw_value(c);
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, "{\"b\": [1, 2]}");
}

TEST(JsonReader, StringScanAcrossWordsAndEscapes) {
  // Long strings exercise the word-wide scan; quotes and backslashes at every offset.
  for (int at = 0; at < 24; ++at) {
    std::string body = repeat("x", at) + "\\\"" + repeat("y", 20);
    std::string text = "\"" + body + "\" ";
    JsonCursor c(text);
    auto s = json_read_string(c);
    ASSERT_TRUE(s) << at;
    EXPECT_EQ(s->text, body);
    EXPECT_TRUE(s->has_escapes);
    EXPECT_EQ(c.pos, text.size() - 1);
  }
  JsonCursor c("\"plain\"");
  auto s = json_read_string(c);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->has_escapes);
  EXPECT_TRUE(s->ascii);
  // Control bytes and any byte value are part of a string as read.
  JsonCursor d("\"a\x01\xff\"");
  EXPECT_EQ(json_read_string(d)->text, "a\x01\xff");
}

// The block-wide scan: a stop (quote or backslash) and a byte above 0x7F at every offset
// of long bodies, before the stop, after it, or nowhere.
TEST(JsonReader, LongStringScanFindsStopsAndWideBytes) {
  for (int at = 0; at < 200; ++at)
    for (const std::string_view stop : {"", "\\n"})
      for (int wide = 0; wide < 3; ++wide) {
        std::string body = repeat("a", at) + std::string(stop) + repeat("b", 300);
        if (wide == 1) body.insert(at / 2, "\xC3\xA9");
        if (wide == 2) body.insert(body.size() - 3, "\xC3\xA9");
        const std::string text = "\"" + body + "\"]";
        JsonCursor c(text);
        auto s = json_read_string(c);
        ASSERT_TRUE(s) << at;
        EXPECT_EQ(s->text, body) << at;
        EXPECT_EQ(s->has_escapes, !stop.empty()) << at;
        EXPECT_EQ(s->ascii, wide == 0) << at << " " << wide;
        EXPECT_EQ(c.pos, text.size() - 1) << at;
      }
  // A byte after a backslash counts too; an unclosed long string ends at the text's end.
  const std::string after_backslash = "\"" + repeat("x", 40) + "\\\xC3" + repeat("y", 40) + "\"";
  JsonCursor w(after_backslash);
  EXPECT_FALSE(json_read_string(w)->ascii);
  const std::string unclosed = "\"" + repeat("x", 200);
  JsonCursor open(unclosed);
  EXPECT_EQ(json_read_string(open).error(), (JsonError{201, K::UnexpectedEnd}));
  // Skipping finds the same end: a quote after an odd run of backslashes is part of the
  // string.
  for (int slashes = 0; slashes < 6; ++slashes) {
    const std::string value = "[\"" + repeat("\\", slashes) + "\"" + (slashes % 2 ? "x\"" : "") + "]";
    JsonCursor k(value);
    ASSERT_TRUE(json_skip_value(k)) << value;
    EXPECT_EQ(k.pos, value.size()) << value;
    JsonCursor r(value);
    ASSERT_TRUE(json_begin_array(r));
    ASSERT_TRUE(json_read_string(r)) << value;
    JsonCursor u(std::string_view(value).substr(0, value.size() - 2));
    EXPECT_EQ(json_skip_value(u).error().kind, K::UnexpectedEnd) << value;
  }
}

struct DecodeCase {
  std::string_view raw;
  std::string_view lenient;  // empty with lenient_err set means an error
  std::optional<JsonError> lenient_err;
  std::optional<JsonError> strict_err;
};

TEST(JsonReader, DecodeEscapesAndSurrogates) {
  const DecodeCase cases[] = {
      {"a\\n\\t\\\"\\\\\\/\\b\\f\\r", "a\n\t\"\\/\b\f\r", {}, {}},
      {"\\u00e9\\u20AC", "\xC3\xA9\xE2\x82\xAC", {}, {}},
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80", {}, {}},
      {"\\uD83D", "\xEF\xBF\xBD", {}, JsonError{0, K::InvalidEscape}},
      {"\\uDE00", "\xEF\xBF\xBD", {}, JsonError{0, K::InvalidEscape}},
      {"\\uD83D\\u0041",
       "\xEF\xBF\xBD"
       "A",
       {},
       JsonError{0, K::InvalidEscape}},
      {"x\\uD83D\\uZZZZ", "", JsonError{9, K::InvalidEscape}, JsonError{9, K::InvalidEscape}},
      {"ab\\x", "", JsonError{2, K::InvalidEscape}, JsonError{2, K::InvalidEscape}},
      {"ab\\", "", JsonError{2, K::InvalidEscape}, JsonError{2, K::InvalidEscape}},
      {"\\u12", "", JsonError{2, K::InvalidEscape}, JsonError{2, K::InvalidEscape}},
      {"\\u12g4", "", JsonError{2, K::InvalidEscape}, JsonError{2, K::InvalidEscape}},
  };
  for (const auto& c : cases) {
    std::string out;
    auto r = json_decode_string(c.raw, out);
    if (c.lenient_err) {
      ASSERT_FALSE(r) << c.raw;
      EXPECT_EQ(r.error(), *c.lenient_err) << c.raw;
    } else {
      ASSERT_TRUE(r) << c.raw;
      EXPECT_EQ(out, c.lenient) << c.raw;
    }
    std::string strict;
    auto s = json_decode_string_strict(c.raw, strict);
    if (c.strict_err) {
      ASSERT_FALSE(s) << c.raw;
      EXPECT_EQ(s.error(), *c.strict_err) << c.raw;
    } else {
      EXPECT_TRUE(s) << c.raw;
    }
  }
  // What was decoded before the error stays.
  std::string out;
  EXPECT_FALSE(json_decode_string("ok\\q", out));
  EXPECT_EQ(out, "ok");
}

// Decoding over the raw text itself, or a little before it, gives what decoding into a
// fresh text gives.
TEST(JsonReader, DecodeInPlaceMatchesDecodeAppended) {
  const std::string_view raws[] = {
      "plain",           "a\\n\\t\\\"\\\\\\/\\b\\f\\r", "\\u00e9\\u20AC\\ud83d\\ude00",
      "\\uD83D\\u0041x", "\\uDE00\\\\\\u0000",          "\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"",
  };
  for (const std::string_view raw : raws)
    for (size_t before : {0u, 1u, 7u}) {
      std::string want;
      ASSERT_TRUE(json_decode_string(raw, want)) << raw;
      std::string buf = std::string(before, '.') + std::string(raw);
      auto n = json_decode_string_to(std::string_view(buf).substr(before), buf.data());
      ASSERT_TRUE(n) << raw;
      EXPECT_EQ(buf.substr(0, *n), want) << raw << " " << before;
    }
  std::string bad = "ok\\q";
  EXPECT_EQ(json_decode_string_to(bad, bad.data()).error(), (JsonError{2, K::InvalidEscape}));
}

TEST(JsonReader, LongDecodeKeepsRunsBetweenEscapes) {
  std::string raw, want;
  for (int i = 0; i < 50; ++i) {
    raw += "chunk" + std::to_string(i) + "\\n";
    want += "chunk" + std::to_string(i) + "\n";
  }
  std::string out;
  ASSERT_TRUE(json_decode_string(raw, out));
  EXPECT_EQ(out, want);
}

TEST(JsonReader, StringEquals) {
  EXPECT_TRUE(json_string_equals({"a\\u0062", true}, "ab"));
  EXPECT_FALSE(json_string_equals({"a\\u0062", true}, "abc"));
  EXPECT_FALSE(json_string_equals({"a\\u0062", true}, "a"));
  EXPECT_FALSE(json_string_equals({"a\\q", true}, "a\\q"));
  EXPECT_FALSE(json_string_equals({"a\\q", true}, "aq"));
  EXPECT_TRUE(json_string_equals({"type", false}, "type"));
  EXPECT_FALSE(json_string_equals({"type", false}, "typ"));
  EXPECT_TRUE(json_string_equals({"\\ud83d\\ude00!", true}, "\xF0\x9F\x98\x80!"));
}

TEST(JsonReader, StringTokenIsDecodedAndMadeValid) {
  JsonCursor c("\"a\\u00e9\xff\\ud800z\"");
  auto s = read_json_string_token(c);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "a\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBDz");
  JsonCursor d("\"bad\\x\"");
  auto e = read_json_string_token(d);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), (JsonError{3, K::InvalidEscape}));
}

// Walks any value with the typed reads, the way decoders do; false on the first error.
bool walk_any(JsonCursor& c, int depth) {
  if (depth > 200) return false;
  while (c.pos < c.text.size() && (c.text[c.pos] == ' ' || c.text[c.pos] == '\n')) ++c.pos;
  if (c.pos >= c.text.size()) return false;
  switch (c.text[c.pos]) {
    case '{': {
      if (!json_begin_object(c)) return false;
      for (;;) {
        auto k = json_next_key(c);
        if (!k) return false;
        if (!*k) return true;
        std::string decoded;
        (void)json_decode_string((*k)->text, decoded);
        if (!walk_any(c, depth + 1)) return false;
      }
    }
    case '[': {
      if (!json_begin_array(c)) return false;
      for (;;) {
        auto more = json_next_element(c);
        if (!more) return false;
        if (!*more) return true;
        if (!walk_any(c, depth + 1)) return false;
      }
    }
    case '"':
      return read_json_string_token(c).has_value();
    case 't':
    case 'f':
      return json_read_bool(c).has_value();
    case 'n':
      return json_read_null(c).has_value();
    default:
      return json_read_f64(c).has_value();
  }
}

// Damaged documents never crash a reader or move a cursor past the end.
std::string check_or_error(std::string_view text) {
  auto r = json_check_text(text);
  return r ? "ok" : json_error_text(r.error());
}

TEST(JsonReader, CheckTakesOnlySoundJson) {
  const std::string deep128 = repeat("[", 128) + repeat("]", 128);
  const std::string deep129 = repeat("{\"a\":", 128) + "[1]" + repeat("}", 128);
  // Far deeper than any stack would bear if the check recursed.
  const std::string unclosed = repeat("[", 1000000);
  const std::string big(1 << 20, 'x');
  const std::string big_string = "\"" + big + "\"";
  const std::string big_unterminated = "[\"" + big;
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {R"( {"a":[1,-2.5e+3,0,0.0,1E-2,true,false,null,"x\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"],"b":{}} )",
       "ok"},
      {"\"caf\xc3\xa9 \xf0\x9f\x98\x80\"", "ok"},
      {"\"\\u0000\"", "ok"},
      {deep128, "ok"},
      {big_string, "ok"},
      // Commas only between values.
      {"[,1]", "UnexpectedByte at byte 1"},
      {"{,\"a\":1}", "UnexpectedByte at byte 1"},
      {"[1,]", "UnexpectedByte at byte 3"},
      {"{\"a\":1,}", "UnexpectedByte at byte 7"},
      {"[1 2]", "UnexpectedByte at byte 3"},
      {"{\"a\":1 \"b\":2}", "UnexpectedByte at byte 7"},
      {"[1,,2]", "UnexpectedByte at byte 3"},
      {"{\"a\" 1}", "UnexpectedByte at byte 5"},
      {"{\"a\"::1}", "UnexpectedByte at byte 5"},
      {"{1:2}", "UnexpectedByte at byte 1"},
      {"{'a':1}", "UnexpectedByte at byte 1"},
      // Brackets matched, one value and nothing after it.
      {"[1}", "UnexpectedByte at byte 2"},
      {"{\"a\":1]", "UnexpectedByte at byte 6"},
      {"[1]]", "UnexpectedByte at byte 3"},
      {"{} x", "UnexpectedByte at byte 3"},
      {"1 2", "UnexpectedByte at byte 2"},
      {"[1", "UnexpectedEnd at byte 2"},
      {"", "UnexpectedEnd at byte 0"},
      {"  ", "UnexpectedEnd at byte 2"},
      {"\xef\xbb\xbf{}", "UnexpectedByte at byte 0"},
      {",", "UnexpectedByte at byte 0"},
      // Numbers and words in JSON form.
      {"01", "UnexpectedByte at byte 1"},
      {"[1.]", "InvalidNumber at byte 1"},
      {"[-]", "InvalidNumber at byte 1"},
      {"[.5]", "UnexpectedByte at byte 1"},
      {"[+1]", "UnexpectedByte at byte 1"},
      {"[1e]", "InvalidNumber at byte 1"},
      {"[1e+]", "InvalidNumber at byte 1"},
      {"[-01]", "UnexpectedByte at byte 3"},
      {"NaN", "UnexpectedByte at byte 0"},
      {"[tru]", "UnexpectedByte at byte 1"},
      {"[nulll]", "UnexpectedByte at byte 5"},
      {"True", "UnexpectedByte at byte 0"},
      // Escapes that decode, surrogates in pairs.
      {R"("\q")", "InvalidEscape at byte 1"},
      {R"("\x41")", "InvalidEscape at byte 1"},
      {R"("\u12")", "InvalidEscape at byte 1"},
      {R"("\u12g4")", "InvalidEscape at byte 1"},
      {R"("a\ud800")", "InvalidEscape at byte 2"},
      {R"("\udc00")", "InvalidEscape at byte 1"},
      {R"("\ud800\u0041")", "InvalidEscape at byte 1"},
      {R"("\ude00\ud83d")", "InvalidEscape at byte 1"},
      {"\"\\", "InvalidEscape at byte 1"},
      // Strings free of raw control bytes and of ill-formed UTF-8.
      {"\"a\tb\"", "UnexpectedByte at byte 2"},
      {"\"a\nb\"", "UnexpectedByte at byte 2"},
      {std::string_view("\"a\0b\"", 5), "UnexpectedByte at byte 2"},
      {"\"\x7f\"", "ok"},
      {"\"ab\xff\"", "UnexpectedByte at byte 3"},
      {"\"\xc3\x28\"", "UnexpectedByte at byte 1"},
      {"\"\xc0\xaf\"", "UnexpectedByte at byte 1"},
      {"\"\xed\xa0\x80\"", "UnexpectedByte at byte 1"},
      {"\"\xf4\x90\x80\x80\"", "UnexpectedByte at byte 1"},
      {"\"\xe2\x82\"", "UnexpectedByte at byte 1"},
      {"{\"k\xff\":1}", "UnexpectedByte at byte 3"},
      {"[1,\x01 2]", "UnexpectedByte at byte 3"},
      // Depth and size.
      {deep129, "DepthLimit at byte 641"},
      {unclosed, "DepthLimit at byte 129"},
      {big_unterminated, "UnexpectedEnd at byte 1048578"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_or_error(c.text), c.want) << c.text.substr(0, 80);
}

TEST(JsonReader, CheckLeavesTheCursorAfterTheValue) {
  JsonCursor c(R"( {"a":[1,2]} , 3)");
  ASSERT_TRUE(json_check_value(c));
  EXPECT_EQ(c.pos, 12u);
}

TEST(JsonReader, DamagedInputIsRefusedSafely) {
  const std::string base =
      R"({"id":"x","choices":[{"delta":{"content":"caf\u00e9 \ud83d\ude00 \"q\""},)"
      R"("n":-12.5e-3,"ok":true,"none":null,"list":[1,2,[3,{"a":[]}]]}],"usage":{"t":42}})";
  {
    JsonCursor c(base);
    ASSERT_TRUE(walk_any(c, 0));
    JsonCursor d(base);
    ASSERT_TRUE(json_skip_value(d));
    EXPECT_EQ(d.pos, base.size());
  }
  std::mt19937 rng(1234);
  const std::string alphabet = "{}[]\",:\\u0123456789abcdefntrue-+.eE \x01\xff";
  for (int round = 0; round < 20000; ++round) {
    std::string doc = base;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % doc.size();
      switch (rng() % 3) {
        case 0:
          doc[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          doc.erase(at, 1 + rng() % 3);
          break;
        default:
          doc.resize(at);
      }
      if (doc.empty()) doc = "{";
    }
    JsonCursor a(doc);
    (void)json_skip_value(a);
    ASSERT_LE(a.pos, doc.size());
    JsonCursor b(doc);
    (void)walk_any(b, 0);
    ASSERT_LE(b.pos, doc.size());
    JsonCursor d(doc);
    if (json_check_value(d)) {
      // What the strict check takes, the lenient skipper takes the same way.
      JsonCursor e(doc);
      ASSERT_TRUE(json_skip_value(e)) << doc;
      ASSERT_EQ(e.pos, d.pos) << doc;
    }
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::json
