// Effort words and price texts of model answers, read into catalogue numbers.
#include "cli/login/model_prices.h"

#include <limits>
#include <tuple>
#include <optional>
#include <string>

namespace vx::cli {

namespace {

using json::JsonCursor;
using json::JsonResult;

}  // namespace

char json_peek(JsonCursor& c) {
  while (c.pos < c.text.size() && (c.text[c.pos] == ' ' || c.text[c.pos] == '\t' ||
                                   c.text[c.pos] == '\n' || c.text[c.pos] == '\r'))
    ++c.pos;
  return c.pos < c.text.size() ? c.text[c.pos] : '\0';
}

JsonResult<std::optional<std::string>> string_or_skip(JsonCursor& c) {
  if (json_peek(c) != '"') {
    if (auto r = json::json_skip_value(c); !r) return std::unexpected(r.error());
    return std::nullopt;
  }
  auto s = json::read_json_string_token(c);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

namespace {

// A boolean, or none (skipped) for another kind.
JsonResult<std::optional<bool>> bool_or_skip(JsonCursor& c) {
  const char b = json_peek(c);
  if (b == 't' || b == 'f') {
    auto v = json::json_read_bool(c);
    if (!v) return std::unexpected(v.error());
    return std::optional<bool>(*v);
  }
  if (auto r = json::json_skip_value(c); !r) return std::unexpected(r.error());
  return std::nullopt;
}

// Calls `each(key)` for every key of an object; another kind is skipped whole.
template <class Each>
JsonResult<void> for_each_key(JsonCursor& c, Each each) {
  if (json_peek(c) != '{') return json::json_skip_value(c);
  if (auto r = json::json_begin_object(c); !r) return r;
  while (true) {
    auto key = json::json_next_key(c);
    if (!key) return std::unexpected(key.error());
    if (!*key) return {};
    if (auto r = each(**key); !r) return r;
  }
}

template <class Each>
JsonResult<void> for_each_element(JsonCursor& c, Each each) {
  if (json_peek(c) != '[') return json::json_skip_value(c);
  if (auto r = json::json_begin_array(c); !r) return r;
  while (true) {
    auto more = json::json_next_element(c);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    if (auto r = each(); !r) return r;
  }
}

bool key_is(json::JsonStr key, std::string_view name) { return json::json_string_equals(key, name); }

uint64_t stated(uint64_t bits, uint64_t extra) { return bits == 0 ? 0 : bits | extra | kEffortsStated; }

}  // namespace

uint64_t effort_word_bit(std::string_view word) {
  if (word == "none") return 65;
  if (word == "minimal" || word == "low") return 2;
  if (word == "medium") return 4;
  if (word == "high") return 8;
  if (word == "xhigh") return 16;
  if (word == "max") return 32;
  return 0;
}

JsonResult<uint64_t> read_effort_words(JsonCursor& c) {
  uint64_t bits = 0;
  auto r = for_each_element(c, [&]() -> JsonResult<void> {
    auto word = string_or_skip(c);
    if (!word) return std::unexpected(word.error());
    if (*word) bits |= effort_word_bit(**word);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return bits;
}

JsonResult<uint64_t> read_reasoning_object(JsonCursor& c) {
  uint64_t bits = 0;
  std::optional<bool> mandatory;
  auto r = for_each_key(c, [&](json::JsonStr key) -> JsonResult<void> {
    if (key_is(key, "supported_efforts")) {
      auto b = read_effort_words(c);
      if (!b) return std::unexpected(b.error());
      bits = *b;
    } else if (key_is(key, "mandatory")) {
      auto m = bool_or_skip(c);
      if (!m) return std::unexpected(m.error());
      mandatory = *m;
    } else {
      return json::json_skip_value(c);
    }
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return stated(bits, mandatory == false ? 1 : 0);
}

JsonResult<uint64_t> read_effort_level_objects(JsonCursor& c) {
  uint64_t bits = 0;
  auto r = for_each_element(c, [&]() -> JsonResult<void> {
    return for_each_key(c, [&](json::JsonStr key) -> JsonResult<void> {
      if (!key_is(key, "value") && !key_is(key, "effort")) return json::json_skip_value(c);
      auto word = string_or_skip(c);
      if (!word) return std::unexpected(word.error());
      if (*word) bits |= effort_word_bit(**word);
      return {};
    });
  });
  if (!r) return std::unexpected(r.error());
  return stated(bits, 0);
}

JsonResult<uint64_t> read_effort_capabilities(JsonCursor& c) {
  uint64_t bits = 0;
  bool listed = false;
  auto r = for_each_key(c, [&](json::JsonStr key) -> JsonResult<void> {
    if (key_is(key, "reasoning_effort")) {
      auto b = read_effort_words(c);
      if (!b) return std::unexpected(b.error());
      bits = *b;
      listed = true;
      return {};
    }
    if (!key_is(key, "effort")) return json::json_skip_value(c);
    bits = 0;
    return for_each_key(c, [&](json::JsonStr word) -> JsonResult<void> {
      std::string name;
      if (auto d = json::json_decode_string(word.text, name); !d) return d;
      bool supported = false;
      auto inner = for_each_key(c, [&](json::JsonStr k) -> JsonResult<void> {
        if (!key_is(k, "supported")) return json::json_skip_value(c);
        auto v = bool_or_skip(c);
        if (!v) return std::unexpected(v.error());
        supported = *v == true;
        return {};
      });
      if (!inner) return inner;
      if (supported) bits |= effort_word_bit(name);
      return {};
    });
  });
  if (!r) return std::unexpected(r.error());
  return stated(bits, listed ? 0 : 1);
}

JsonResult<uint64_t> read_effort_entry(JsonCursor& c) {
  uint64_t bits = 0;
  auto r = for_each_key(c, [&](json::JsonStr key) -> JsonResult<void> {
    if (!key_is(key, "supported_levels")) return json::json_skip_value(c);
    auto b = read_effort_words(c);
    if (!b) return std::unexpected(b.error());
    bits = *b;
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return stated(bits, 1);
}

uint64_t price_text_value(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  if (text.empty()) return 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t whole = 0;
  uint64_t fraction = 0;
  int fraction_digits = 0;
  bool point = false;
  bool digits = false;
  for (char ch : text) {
    if (ch == '.') {
      if (point) return 0;
      point = true;
      continue;
    }
    if (ch < '0' || ch > '9') return 0;
    digits = true;
    const uint64_t d = static_cast<uint64_t>(ch - '0');
    if (!point) {
      if (whole > (kMax - d) / 10) return 0;
      whole = whole * 10 + d;
    } else if (fraction_digits < 12) {
      fraction = fraction * 10 + d;
      ++fraction_digits;
    }
  }
  if (!digits) return 0;
  for (; fraction_digits < 12; ++fraction_digits) fraction *= 10;
  constexpr uint64_t kScale = 1'000'000'000'000;
  if (whole > (kMax - fraction) / kScale) return 0;
  return whole * kScale + fraction;
}

namespace {

JsonResult<uint64_t> read_price(JsonCursor& c) {
  auto raw = json::json_raw_value(c);
  if (!raw) return std::unexpected(raw.error());
  return price_text_value(*raw);
}

}  // namespace

JsonResult<std::pair<uint64_t, uint64_t>> read_pricing(JsonCursor& c) {
  std::pair<uint64_t, uint64_t> prices{0, 0};
  auto r = for_each_key(c, [&](json::JsonStr key) -> JsonResult<void> {
    const bool per_token_in = key_is(key, "prompt"), per_token_out = key_is(key, "completion");
    const bool per_million_in = key_is(key, "input"), per_million_out = key_is(key, "output");
    if (!per_token_in && !per_token_out && !per_million_in && !per_million_out)
      return json::json_skip_value(c);
    auto v = read_price(c);
    if (!v) return std::unexpected(v.error());
    const uint64_t value = per_million_in || per_million_out ? *v / 1'000'000 : *v;
    (per_token_in || per_million_in ? prices.first : prices.second) = value;
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return prices;
}

JsonResult<std::pair<uint64_t, uint64_t>> read_cloudflare_prices(JsonCursor& c) {
  std::pair<uint64_t, uint64_t> prices{0, 0};
  auto r = for_each_element(c, [&]() -> JsonResult<void> {
    std::string unit;
    uint64_t price = 0;
    auto inner = for_each_key(c, [&](json::JsonStr key) -> JsonResult<void> {
      if (key_is(key, "unit")) {
        auto s = string_or_skip(c);
        if (!s) return std::unexpected(s.error());
        unit = s->value_or("");
        return {};
      }
      if (!key_is(key, "price")) return json::json_skip_value(c);
      auto v = read_price(c);
      if (!v) return std::unexpected(v.error());
      price = *v;
      return {};
    });
    if (!inner) return inner;
    if (unit == "per M input tokens") prices.first = price / 1'000'000;
    if (unit == "per M output tokens") prices.second = price / 1'000'000;
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return prices;
}

JsonResult<CloudflareProperty> read_cloudflare_property(JsonCursor& c) {
  std::string id;
  std::string_view value;
  auto r = for_each_key(c, [&](json::JsonStr key) -> JsonResult<void> {
    if (key_is(key, "property_id")) {
      auto s = string_or_skip(c);
      if (!s) return std::unexpected(s.error());
      id = s->value_or("");
      return {};
    }
    if (!key_is(key, "value")) return json::json_skip_value(c);
    auto raw = json::json_raw_value(c);
    if (!raw) return std::unexpected(raw.error());
    value = *raw;
    return {};
  });
  if (!r) return std::unexpected(r.error());
  CloudflareProperty p;
  auto unquoted = [&] {
    std::string_view v = value;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  if (id == "price") {
    JsonCursor inner(value);
    auto prices = read_cloudflare_prices(inner);
    p.set_prices = true;
    if (prices) std::tie(p.input, p.output) = *prices;
  } else if (id == "vision") {
    p.set_images = true;
    p.images = unquoted() == "true";
  } else if (id == "context_window") {
    p.set_windows = true;
    uint64_t n = 0;
    std::string_view v = unquoted();
    bool ok = !v.empty();
    for (char ch : v) {
      if (ch < '0' || ch > '9' || n > (std::numeric_limits<uint64_t>::max() - 9) / 10) {
        ok = false;
        break;
      }
      n = n * 10 + static_cast<uint64_t>(ch - '0');
    }
    p.windows = ok ? n : 0;
  } else if (id == "reasoning_effort") {
    JsonCursor inner(value);
    auto e = read_reasoning_object(inner);
    p.set_efforts = true;
    p.efforts = e ? *e : 0;
  } else if (id == "function_calling") {
    p.function_calling = unquoted() == "true";
  }
  return p;
}

}  // namespace vx::cli
