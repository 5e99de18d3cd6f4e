#include "ai/transport/http_error.h"

#include <gtest/gtest.h>

namespace vx::ai {
namespace VX_UNITY_ID {

const std::string kHint =
    "key not accepted \u2014 `vexmoor login` or an environment variable with the key";

TEST(FormatHttpError, WordsEachKind) {
  struct Case {
    HttpError error;
    std::string want;
  } cases[] = {
      {HttpError::network("HTTP request cancelled"), "network: HTTP request cancelled"},
      {HttpError::bad_address("ftp://x"), "unreadable address: ftp://x"},
      {HttpError::unexpected("missing chunk CRLF"), "unexpected answer: missing chunk CRLF"},
      {HttpError::message("sign in again"), "sign in again"},
      {HttpError::status_error(403, R"({"error":"forbidden"})"),
       "the provider answered 403: {\"error\":\"forbidden\"}\n" + kHint},
      {HttpError::status_error(401, "no"), "the provider answered 401: no\n" + kHint},
      {HttpError::status_error(402, "pay\nnow"), "the provider answered 402: pay\nnow"},
      {HttpError::status_error(429, "slow down"),
       "the provider answered 429: slow down\ntoo many requests: the provider's rate limit \u2014 "
       "wait and try again"},
      // Peer bytes are made terminal-safe; line breaks stay.
      {HttpError::status_error(500, "\x1b[2Jgone\r\nnext\x07"),
       "the provider answered 500: ^[[2Jgone\nnext^G"},
      {HttpError::unexpected("status line: \x1b]0;title\x07"),
       "unexpected answer: status line: ^[]0;title^G"},
      {HttpError::status_with_hint(500, "x", "vexmoor login openai"),
       "the provider answered 500: x\nkey not accepted \u2014 `vexmoor login openai`"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.display(), c.want);
}

TEST(ClassifyRateLimitBody, PicksTheFirstMatchingRule) {
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {"Allocated quota exceeded; insufficient_quota",
       "too many tokens a minute: the provider's rate limit \u2014 it passes within a minute"},
      {"insufficient_quota", "the balance is spent \u2014 top it up with the provider"},
      {R"({"type":"usage_limit_reached","resets_in_seconds": 3720})",
       "the plan's usage limit is reached \u2014 it resets in 1 h 2 min; a limit reset, if the "
       "plan holds one: /usage reset"},
      {R"({"resets_in_seconds":"60"})",
       "too many requests: the provider's rate limit \u2014 wait and try again"},
      {R"({"resets_in_seconds":null})",
       "too many requests: the provider's rate limit \u2014 wait and try again"},
      {R"({"resets_in_seconds":99999999999999999999})",
       "too many requests: the provider's rate limit \u2014 wait and try again"},
      {"nothing known", "too many requests: the provider's rate limit \u2014 wait and try again"},
  };
  for (const Case& c : cases) {
    std::string out;
    classify_rate_limit_body(c.body, out);
    EXPECT_EQ(out, c.want) << c.body;
  }
}

TEST(DurationWords, ChoosesTheLargestUnits) {
  struct Case {
    uint64_t seconds;
    const char* want;
  } cases[] = {
      {0, "0 s"},          {59, "59 s"},           {60, "1 min"},      {3599, "59 min"},
      {3600, "1 h 0 min"}, {86399, "23 h 59 min"}, {90000, "1 d 1 h"}, {86400 + 300, "1 d 0 h"}};
  for (const Case& c : cases) {
    std::string out;
    duration_words(c.seconds, out);
    EXPECT_EQ(out, c.want) << c.seconds;
  }
}

}  // namespace
}  // namespace vx::ai
