// Usage readers. A failed read drops the event that carried the usage, so every
// reader either returns a complete Usage or an error.
#include "ai/money/usage.h"

#include <algorithm>

#include "ai/dialects/json_walk.h"
#include "platform/check.h"

namespace vx::ai {

using json::JsonCursor;
using json::JsonResult;
using json::JsonStr;

namespace {

uint64_t sat_mul(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

JsonResult<uint64_t> read_count(JsonCursor& c) {
  int64_t v = VX_TRY(json::json_read_i64(c));
  return v < 0 ? 0 : static_cast<uint64_t>(v);
}

// A count where null keeps the field as it was.
JsonResult<std::optional<uint64_t>> read_count_keep_null(JsonCursor& c) {
  if (take_null(c)) return std::nullopt;
  return VX_TRY(read_count(c));
}

// An object (or null) of output details: "reasoning_tokens" is the thinking.
JsonResult<void> read_reasoning_details(JsonCursor& c, Usage& u) {
  if (take_null(c)) return {};
  return walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (!key_is(k, "reasoning_tokens")) return json::json_skip_value(c);
    u.thinking = VX_TRY(read_count_or_null(c));
    if (u.thinking > 0) u.output_unmetered = true;
    return {};
  });
}

}  // namespace

void merge_usage(Usage& into, const Usage& s) {
  if (s.cost) into.cost = into.cost ? std::max(*into.cost, *s.cost) : *s.cost;
  into.input = std::max(into.input, s.input);
  into.output = std::max(into.output, s.output);
  into.thinking = std::max(into.thinking, s.thinking);
  into.cache_read = std::max(into.cache_read, s.cache_read);
  into.cache_write = std::max(into.cache_write, s.cache_write);
  into.web_search_requests = std::max(into.web_search_requests, s.web_search_requests);
  into.output_unmetered = into.output_unmetered || s.output_unmetered;
  into.cost_partial = into.cost_partial || s.cost_partial;
}

void add_usage(Usage& into, const Usage& p) {
  if (p.cost) into.cost = into.cost ? sat_add(*into.cost, *p.cost) : *p.cost;
  into.input = sat_add(into.input, p.input);
  into.output = sat_add(into.output, p.output);
  into.thinking = sat_add(into.thinking, p.thinking);
  into.cache_read = sat_add(into.cache_read, p.cache_read);
  into.cache_write = sat_add(into.cache_write, p.cache_write);
  into.web_search_requests = sat_add(into.web_search_requests, p.web_search_requests);
  into.output_unmetered = into.output_unmetered || p.output_unmetered;
  into.cost_partial = into.cost_partial || p.cost_partial;
}

JsonResult<uint64_t> read_count_or_null(JsonCursor& c) {
  if (take_null(c)) return 0;
  return read_count(c);
}

JsonResult<std::optional<JsonStr>> read_string_or_null(JsonCursor& c) {
  if (take_null(c)) return std::nullopt;
  return VX_TRY(json::json_read_string(c));
}

JsonResult<std::optional<JsonStr>> scan_string_or_null(JsonCursor& c) {
  if (take_null(c)) return std::nullopt;
  return VX_TRY(json::json_scan_string(c));
}

JsonResult<JsonStr> read_string_or_empty(JsonCursor& c) {
  if (take_null(c)) return JsonStr{};
  return json::json_read_string(c);
}

JsonResult<Usage> decode_anthropic_usage(std::string_view raw) {
  JsonCursor c(raw);
  Usage u;
  uint64_t input = 0;
  auto count_into = [&](uint64_t& field) -> JsonResult<std::optional<uint64_t>> {
    std::optional<uint64_t> v = VX_TRY(read_count_keep_null(c));
    if (v) field = *v;
    return v;
  };
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "input_tokens")) {
      uint64_t v = 0;
      if (VX_TRY(count_into(v))) input = sat_add(input, v);
    } else if (key_is(k, "cache_read_input_tokens")) {
      if (auto v = VX_TRY(count_into(u.cache_read))) input = sat_add(input, *v);
    } else if (key_is(k, "cache_creation_input_tokens")) {
      if (auto v = VX_TRY(count_into(u.cache_write))) input = sat_add(input, *v);
    } else if (key_is(k, "output_tokens")) {
      VX_TRY(count_into(u.output));
    } else if (key_is(k, "thinking_tokens")) {
      if (auto v = VX_TRY(count_into(u.thinking)); v && *v > 0) u.output_unmetered = true;
    } else if (key_is(k, "output_unmetered")) {
      if (VX_TRY(json::json_read_bool(c))) u.output_unmetered = true;
    } else if (key_is(k, "server_tool_use")) {
      if (take_null(c)) return {};
      return walk_object(c, [&](JsonStr k2) -> JsonResult<void> {
        if (!key_is(k2, "web_search_requests")) return json::json_skip_value(c);
        if (auto v = VX_TRY(count_into(u.web_search_requests)))
          u.cost = sat_mul(*v, 10'000'000'000ULL);
        return {};
      });
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  u.input = input;
  return u;
}

JsonResult<Usage> decode_chat_usage(std::string_view raw) {
  JsonCursor c(raw);
  Usage u;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "prompt_tokens")) {
      u.input = VX_TRY(read_count_or_null(c));
    } else if (key_is(k, "completion_tokens")) {
      u.output = VX_TRY(read_count_or_null(c));
    } else if (key_is(k, "prompt_cache_hit_tokens")) {
      u.cache_read = VX_TRY(read_count_or_null(c));
    } else if (key_is(k, "prompt_tokens_details")) {
      // Providers send null here when they have no details: read as absent.
      if (take_null(c)) return {};
      return walk_object(c, [&](JsonStr k2) -> JsonResult<void> {
        if (!key_is(k2, "cached_tokens")) return json::json_skip_value(c);
        u.cache_read = VX_TRY(read_count_or_null(c));
        return {};
      });
    } else if (key_is(k, "completion_tokens_details")) {
      return read_reasoning_details(c, u);
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  return u;
}

JsonResult<Usage> decode_responses_usage(JsonCursor& c) {
  Usage u;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "input_tokens")) {
      u.input = VX_TRY(read_count_or_null(c));
    } else if (key_is(k, "output_tokens")) {
      u.output = VX_TRY(read_count_or_null(c));
    } else if (key_is(k, "input_tokens_details")) {
      // As with Chat Completions, null stands for "no details".
      if (take_null(c)) return {};
      return walk_object(c, [&](JsonStr k2) -> JsonResult<void> {
        if (key_is(k2, "cached_tokens")) {
          u.cache_read = VX_TRY(read_count_or_null(c));
        } else if (key_is(k2, "cache_write_tokens")) {
          u.cache_write = VX_TRY(read_count_or_null(c));
        } else {
          return json::json_skip_value(c);
        }
        return {};
      });
    } else if (key_is(k, "output_tokens_details")) {
      return read_reasoning_details(c, u);
    } else if (key_is(k, "server_side_tool_usage")) {
      if (take_null(c)) return {};
      return walk_object(c, [&](JsonStr k2) -> JsonResult<void> {
        if (!key_is(k2, "web_search_calls")) return json::json_skip_value(c);
        u.web_search_requests = VX_TRY(read_count_or_null(c));
        return {};
      });
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  return u;
}

JsonResult<Usage> decode_gemini_usage(std::string_view raw) {
  JsonCursor c(raw);
  Usage u;
  uint64_t candidates = 0;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "promptTokenCount")) {
      u.input = VX_TRY(read_count(c));
    } else if (key_is(k, "candidatesTokenCount")) {
      candidates = VX_TRY(read_count(c));
    } else if (key_is(k, "thoughtsTokenCount")) {
      u.thinking = VX_TRY(read_count(c));
    } else if (key_is(k, "cachedContentTokenCount")) {
      u.cache_read = VX_TRY(read_count(c));
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  u.output = sat_add(candidates, u.thinking);
  return u;
}

}  // namespace vx::ai
