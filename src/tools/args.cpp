// Tool argument parsing over the pull reader: no tree is built.
#include "tools/args.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "json/json.h"
#include "platform/path_parts.h"
#include "platform/unicode_space.h"
#include "platform/utf8.h"

namespace vx::tools {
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

const ToolArg* first_arg(const ToolArgs& args, std::string_view key) {
  for (const auto& a : args)
    if (a.key == key) return &a;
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
      auto v = json::json_skip_value(c);
      if (!v) return std::unexpected(error_text(v.error()));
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

std::optional<std::string> tool_arg_string(std::string_view text, std::string_view key) {
  auto args = parse_tool_args(text);
  if (!args) return std::nullopt;
  const std::string* s = arg_string(*args, key);
  if (!s) return std::nullopt;
  return *s;
}

std::vector<std::string> read_string_array_arg(std::string_view text, std::string_view key) {
  std::vector<std::string> out;
  JsonCursor c(text);
  skip_blanks(c);
  if (c.pos >= text.size() || text[c.pos] != '{') return out;
  ++c.pos;
  for (;;) {
    auto k = json::json_next_key(c);
    if (!k || !*k) return out;
    if (!json::json_string_equals(**k, key)) {
      if (!json::json_skip_value(c)) return out;
      continue;
    }
    skip_blanks(c);
    if (c.pos >= text.size() || text[c.pos] != '[') return out;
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
}

std::string normalize_path(std::string_view path) {
  std::vector<std::string_view> parts;
  bool absolute = !path.empty() && path[0] == '/';
  for (std::string_view comp : path_components(path)) {
    if (comp == "/" || comp == ".") continue;
    if (comp == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else {
      parts.push_back(comp);
    }
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  return out;
}

std::optional<std::string> index_relative_dir(std::string_view root, std::string_view path) {
  auto r = path_components(root), p = path_components(path);
  if (p.size() < r.size()) return std::nullopt;
  for (size_t k = 0; k < r.size(); ++k)
    if (r[k] != p[k]) return std::nullopt;
  std::string out;
  for (size_t k = r.size(); k < p.size(); ++k) {
    auto comp = p[k];
    if (comp == "." || comp == ".." || comp == "/" || !platform::utf8_is_valid(comp))
      return std::nullopt;
    out.append(comp).append("/");
  }
  return out;
}

std::vector<std::string_view> path_components(std::string_view p) {
  return platform::path_components(p);
}

std::string resolve_path_arg(std::string_view root, std::string_view path) {
  if (!path.empty() && path[0] == '/') return std::string(path);
  std::string out(root);
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(path);
  return out;
}

}  // namespace vx::tools
