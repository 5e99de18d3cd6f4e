#include "ai/money/limits.h"

#include <gtest/gtest.h>

#include "ai/transport/http_client.h"
#include "ai/transport/http_message.h"
#include "ai/transport/stream.h"

namespace vx::ai {
namespace VX_UNITY_ID {

TEST(ParseResetDuration, ReadsUnitSequences) {
  struct Case {
    const char* text;
    std::optional<uint32_t> want;
  } cases[] = {
      {"1s", 1},
      {"6m0s", 360},
      {"1m30.5s", 90},
      {"250ms", 0},
      {"2h", 7200},
      {" 1d ", 86400},
      {"1500ms", 1},
      {"3us", 0},
      {"0.9s", 0},
      {"12", std::nullopt},
      {"", std::nullopt},
      {"s", std::nullopt},
      {"1x", std::nullopt},
      {"1.2.3s", std::nullopt},
      {"1s2", std::nullopt},
      {"49711d", std::nullopt},
      {"4294967295s", 4294967295u},
      {"4294967296s", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_reset_duration(c.text), c.want) << c.text;
}

TEST(ReadRateLimits, PrefersAnthropicHeaders) {
  std::vector<HttpHeader> h = {
      {"anthropic-ratelimit-requests-remaining", "40"},
      {"anthropic-ratelimit-requests-limit", "50"},
      {"anthropic-ratelimit-tokens-remaining", "+900"},
      {"anthropic-ratelimit-tokens-limit", "1000"},
      {"anthropic-ratelimit-tokens-reset", "2024-05-01T10:20:30Z"},
      {"x-ratelimit-remaining-tokens", "5"},
  };
  RateLimitHeaders r = read_rate_limits(h);
  EXPECT_EQ(r.requests_remaining, 40u);
  EXPECT_EQ(r.requests_limit, 50u);
  EXPECT_EQ(r.tokens_remaining, 900u);
  EXPECT_EQ(r.tokens_limit, 1000u);
  EXPECT_FALSE(r.window_based);
  EXPECT_EQ(r.reset_kind, ResetKind::At);
  EXPECT_EQ(r.reset_at, 1714558830u);
}

TEST(ReadRateLimits, PicksTheTighterOfInputAndOutputTokens) {
  std::vector<HttpHeader> h = {
      {"anthropic-ratelimit-input-tokens-remaining", "100"},
      {"anthropic-ratelimit-input-tokens-limit", "1000"},
      {"anthropic-ratelimit-output-tokens-remaining", "50"},
      {"anthropic-ratelimit-output-tokens-limit", "100"},
  };
  RateLimitHeaders r = read_rate_limits(h);
  EXPECT_EQ(r.tokens_remaining, 100u);
  EXPECT_EQ(r.tokens_limit, 1000u);
  EXPECT_EQ(r.reset_kind, ResetKind::Unset);
}

TEST(ReadRateLimits, ReadsCodexWindows) {
  struct Case {
    const char* primary;
    const char* secondary;
    std::optional<uint64_t> remaining;
  } cases[] = {{"30", "85", 150},
               {"120", "", 0},
               {"abc", "40", 600},
               {"12.34", "", 877},
               {"", "", std::nullopt}};
  for (const Case& c : cases) {
    std::vector<HttpHeader> h;
    if (*c.primary) h.push_back({"x-codex-primary-used-percent", c.primary});
    if (*c.secondary) h.push_back({"x-codex-secondary-used-percent", c.secondary});
    h.push_back({"x-codex-primary-window-minutes", "300"});
    h.push_back({"x-codex-secondary-window-minutes", "10080"});
    h.push_back({"x-codex-secondary-reset-after-seconds", "99"});
    RateLimitHeaders r = read_rate_limits(h);
    EXPECT_EQ(r.tokens_remaining, c.remaining) << c.primary << "/" << c.secondary;
    if (c.remaining) {
      EXPECT_EQ(r.tokens_limit, 1000u);
      EXPECT_TRUE(r.window_based);
    }
  }
  std::vector<HttpHeader> h = {{"x-codex-secondary-used-percent", "85"},
                               {"x-codex-secondary-window-minutes", "10080"},
                               {"x-codex-secondary-reset-after-seconds", "99"}};
  RateLimitHeaders r = read_rate_limits(h);
  EXPECT_EQ(r.window_seconds, 604800u);
  EXPECT_EQ(r.reset_kind, ResetKind::After);
  EXPECT_EQ(r.reset_after_seconds, 99u);
}

TEST(ReadRateLimits, ReadsOpenAiHeaders) {
  std::vector<HttpHeader> h = {{"x-ratelimit-remaining-requests", "9"},
                               {"x-ratelimit-limit-tokens", "1000"},
                               {"x-ratelimit-reset-requests", "6m0s"}};
  RateLimitHeaders r = read_rate_limits(h);
  EXPECT_EQ(r.requests_remaining, 9u);
  EXPECT_EQ(r.tokens_limit, 1000u);
  EXPECT_EQ(r.reset_kind, ResetKind::After);
  EXPECT_EQ(r.reset_after_seconds, 360u);
  EXPECT_EQ(read_rate_limits({}), RateLimitHeaders{});
}

TEST(RecordAnswerHeaders, TakesTheWaitFromTheHeaderOrTheErrorBody) {
  struct Case {
    const char* header;  // retry-after value, or null
    const char* body;    // error body, or null
    std::optional<uint32_t> want;
  } cases[] = {
      {"7", nullptr, 7},
      {"Wed, 21 Oct 2015 07:28:00 GMT", R"({"retryDelay": "1.5s"})", 2},
      {nullptr, R"({"retryDelay":"3s"})", 3},
      {nullptr, R"({"retryDelay" :  "4.000s"})", 4},
      {"4294967296", nullptr, std::nullopt},
      {nullptr, R"({"retryDelay":"3"})", std::nullopt},
      {nullptr, R"({"retryDelay":3})", std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    HttpClient client(Url{"h", "/", 443, true});
    client.retry_after_present = true;
    client.retry_after_seconds = 99;
    std::vector<HttpHeader> h;
    if (c.header) h.push_back({"Retry-After", c.header});
    std::optional<std::string_view> body;
    if (c.body) body = c.body;
    record_answer_headers(client, h, body);
    EXPECT_EQ(client.retry_after_present, c.want.has_value()) << (c.header ? c.header
                                                                  : c.body ? c.body
                                                                           : "none");
    if (c.want) {
      EXPECT_EQ(client.retry_after_seconds, *c.want);
    }
  }
}

TEST(RecordAnswerHeaders, RecordsTheWatchedHeaderAndClearsLimits) {
  HttpClient client(Url{"h", "/", 443, true});
  client.watched_header_name = "x-request-id";
  client.rate_limits.tokens_limit = 5;
  std::vector<HttpHeader> h = {{"X-Request-Id", "abc"}};
  record_answer_headers(client, h, std::nullopt);
  EXPECT_EQ(client.watched_header_value, "abc");
  EXPECT_EQ(client.rate_limits, RateLimitHeaders{});
  record_answer_headers(client, {}, std::nullopt);
  EXPECT_EQ(client.watched_header_value, "abc");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::ai
