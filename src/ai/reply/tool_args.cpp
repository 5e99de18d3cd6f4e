// Tool argument reading over the pull reader: top-level members only, nested
// values kept as their text.
#include "ai/reply/tool_args.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "json/json.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::ai {
namespace {

using json::JsonCursor;
using json::JsonError;

std::string error_text(const JsonError& e) {
  return fmt::format("{} at position {}", json::json_error_kind_name(e.kind), e.pos);
}

void skip_blanks(JsonCursor& c) {
  while (c.pos < c.text.size()) {
    char b = c.text[c.pos];
    if (b != ' ' && b != '\t' && b != '\n' && b != '\r') break;
    ++c.pos;
  }
}

// Decodes a raw string leniently: bad surrogates and bad bytes become U+FFFD.
std::expected<std::string, JsonError> decode(json::JsonStr s, size_t raw_start) {
  std::string out;
  if (!s.has_escapes) return platform::utf8_lossy(s.text);
  auto r = json::json_decode_string(s.text, out);
  if (!r) {
    JsonError e = r.error();
    e.pos += raw_start;
    return std::unexpected(e);
  }
  return platform::utf8_lossy(out);
}

int64_t to_int(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// The first scalar entry with `key`; nested values are no candidates.
const ToolArg* first_arg(const ToolArgs& args, std::string_view key) {
  for (const auto& a : args)
    if (a.key == key && !std::holds_alternative<JsonText>(a.value)) return &a;
  return nullptr;
}

}  // namespace

std::expected<ToolArgs, std::string> parse_tool_args(std::string_view text) {
  text = platform::trim_unicode_space_unchecked(text);
  ToolArgs args;
  if (text.empty()) return args;
  JsonCursor c(text);
  skip_blanks(c);
  if (c.pos >= text.size())
    return std::unexpected(error_text({text.size(), json::JsonErrorKind::UnexpectedEnd}));
  if (text[c.pos] != '{')
    return std::unexpected(error_text({c.pos, json::JsonErrorKind::UnexpectedByte}));
  ++c.pos;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return std::unexpected(error_text(key.error()));
    if (!*key) return args;
    size_t key_start = static_cast<size_t>((*key)->text.data() - text.data());
    auto key_text = decode(**key, key_start);
    if (!key_text) return std::unexpected(error_text(key_text.error()));
    skip_blanks(c);
    if (c.pos >= text.size())
      return std::unexpected(error_text({text.size(), json::JsonErrorKind::UnexpectedEnd}));
    char b = text[c.pos];
    if (b == '"') {
      auto s = json::json_read_string(c);
      if (!s) return std::unexpected(error_text(s.error()));
      auto v = decode(*s, static_cast<size_t>(s->text.data() - text.data()));
      if (!v) return std::unexpected(error_text(v.error()));
      args.push_back({std::move(*key_text), std::move(*v)});
    } else if (b == '-' || (b >= '0' && b <= '9')) {
      auto v = json::json_read_f64(c);
      if (!v) return std::unexpected(error_text(v.error()));
      args.push_back({std::move(*key_text), to_int(*v)});
    } else if (b == 't' || b == 'f') {
      auto v = json::json_read_bool(c);
      if (!v) return std::unexpected(error_text(v.error()));
      args.push_back({std::move(*key_text), *v});
    } else {
      auto v = json::json_raw_value(c);
      if (!v) return std::unexpected(error_text(v.error()));
      args.push_back({std::move(*key_text), JsonText{std::string(*v)}});
    }
  }
}

const std::string* arg_string(const ToolArgs& args, std::string_view key) {
  const ToolArg* a = first_arg(args, key);
  return a ? std::get_if<std::string>(&a->value) : nullptr;
}

std::optional<int64_t> arg_int(const ToolArgs& args, std::string_view key) {
  const ToolArg* a = first_arg(args, key);
  if (!a) return std::nullopt;
  if (auto* v = std::get_if<int64_t>(&a->value)) return *v;
  return std::nullopt;
}

std::optional<bool> arg_bool(const ToolArgs& args, std::string_view key) {
  const ToolArg* a = first_arg(args, key);
  if (!a) return std::nullopt;
  if (auto* v = std::get_if<bool>(&a->value)) return *v;
  return std::nullopt;
}

std::vector<std::string> arg_string_array(const ToolArgs& args, std::string_view key) {
  std::vector<std::string> out;
  auto entry =
      std::find_if(args.begin(), args.end(), [&](const ToolArg& a) { return a.key == key; });
  if (entry == args.end()) return out;
  const auto* nested = std::get_if<JsonText>(&entry->value);
  if (!nested) return out;
  std::string_view text = nested->raw;
  JsonCursor c(text);
  if (text.empty() || text[0] != '[') return out;
  ++c.pos;
  for (;;) {
    skip_blanks(c);
    if (c.pos < text.size() && text[c.pos] == ',') {
      ++c.pos;
      skip_blanks(c);
    }
    if (c.pos >= text.size() || text[c.pos] == ']') return out;
    if (text[c.pos] != '"') return out;
    auto s = json::json_read_string(c);
    if (!s) return out;
    auto v = decode(*s, 0);
    if (!v) return out;
    out.push_back(std::move(*v));
  }
}

bool is_blank_or_one_object(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t i = 0;
  while (i < text.size() && blank(text[i])) ++i;
  if (i == text.size()) return true;
  if (text[i] != '{') return false;
  JsonCursor c(text);
  c.pos = i;
  if (!json::json_skip_value(c)) return false;
  for (size_t j = c.pos; j < text.size(); ++j)
    if (!blank(text[j])) return false;
  return true;
}

std::shared_ptr<const ToolCallArgs> read_tool_call_args(std::string_view text,
                                                        bool at_output_limit) {
  auto read = std::make_shared<ToolCallArgs>();
  read->members = parse_tool_args(text);
  if (read->members && read->members->size() > 1) {
    std::vector<std::string_view> keys;
    keys.reserve(read->members->size());
    for (const ToolArg& a : *read->members) keys.push_back(a.key);
    std::sort(keys.begin(), keys.end());
    auto twice = std::adjacent_find(keys.begin(), keys.end());
    if (twice != keys.end()) read->repeated_key.assign(*twice);
  }
  if (!read->repeated_key.empty() || !is_blank_or_one_object(text)) {
    read->malformed = true;
    read->at_output_limit = at_output_limit;
    read->received.assign(text);
  }
  return read;
}

}  // namespace vx::ai
