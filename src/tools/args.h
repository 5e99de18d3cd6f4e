// Tool arguments: the JSON object a model sends turned into a flat list of
// keyed values, shortcuts that pick one string or one list of strings out of
// the text, and the lexical path normalisation every file tool keys by.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vx::tools {

// One argument: a key and a text, integer or boolean value. Other JSON kinds
// (null, arrays, objects) leave no entry.
struct ToolArg {
  std::string key;
  std::variant<std::string, int64_t, bool> value;
};
using ToolArgs = std::vector<ToolArg>;

// The argument list in key order (a key given twice gives two entries), or
// "<kind> at position <n>".
[[nodiscard]] std::expected<ToolArgs, std::string> parse_tool_args(std::string_view text);

// The first entry with `key`, when its value has the wanted kind; a first
// entry of another kind counts as absent.
const std::string* arg_string(const ToolArgs& args, std::string_view key);
std::optional<int64_t> arg_int(const ToolArgs& args, std::string_view key);
std::optional<bool> arg_bool(const ToolArgs& args, std::string_view key);

// The text value of one argument straight from the argument text.
std::optional<std::string> tool_arg_string(std::string_view text, std::string_view key);
// The strings of one array argument in order (empty when there are none);
// reading stops at the first element that is not a string.
std::vector<std::string> read_string_array_arg(std::string_view text, std::string_view key);

// `.` and `..` resolved lexically; the disk is never consulted.
std::string normalize_path(std::string_view path);
// The place of `path` below `root` as "a/b/" (empty for the root itself), or
// none when it is not below it or holds a non-UTF-8 or special component.
std::optional<std::string> index_relative_dir(std::string_view root, std::string_view path);
// The components of a path: "/" first for an absolute one; empty components
// and "." after the first are dropped.
std::vector<std::string_view> path_components(std::string_view path);
// A path argument: absolute as given, else joined onto the project root.
std::string resolve_path_arg(std::string_view root, std::string_view path);

}  // namespace vx::tools
