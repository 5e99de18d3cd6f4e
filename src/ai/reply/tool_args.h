// A tool call's arguments read once, where the call is assembled: the JSON
// object turned into keyed values that the permission engine and the tool both read.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vx::ai {

// A null, array or object value as its raw JSON text, for readers that walk it.
struct JsonText {
  std::string raw;
  friend bool operator==(const JsonText&, const JsonText&) = default;
};

// One argument: a key and a text, integer, boolean or nested value.
struct ToolArg {
  std::string key;
  std::variant<std::string, int64_t, bool, JsonText> value;
  friend bool operator==(const ToolArg&, const ToolArg&) = default;
};
using ToolArgs = std::vector<ToolArg>;

// The members of the object in key order (a key given twice gives two
// entries), or "<kind> at position <n>". Blank text is an empty list. Numbers
// become integers (cut toward zero, held within i64); strings are decoded with
// bad bytes as U+FFFD; what follows the closing brace is not read.
[[nodiscard]] std::expected<ToolArgs, std::string> parse_tool_args(std::string_view text);

// The one rule for a key given more than once: the first entry with the key
// that is a text, integer or boolean decides; when it has another kind the
// key counts as absent. Nested values are passed over.
const std::string* arg_string(const ToolArgs& args, std::string_view key);
std::optional<int64_t> arg_int(const ToolArgs& args, std::string_view key);
std::optional<bool> arg_bool(const ToolArgs& args, std::string_view key);
// The strings of the first entry with `key` when it is an array, in order up
// to the first element that is not a string; empty otherwise.
std::vector<std::string> arg_string_array(const ToolArgs& args, std::string_view key);

// What the reading of a call's argument text found.
struct ToolCallArgs {
  // The members, or why the text cannot be read as arguments.
  std::expected<ToolArgs, std::string> members;
  // The text is neither blank nor one JSON object, or the object names a key
  // twice (which of its values counts would be a guess): nothing of the call runs.
  bool malformed = false;
  // A key the object names more than once; empty when none.
  std::string repeated_key;
  // The reply stopped at its output limit (a malformed call was cut off).
  bool at_output_limit = false;
  // The text as received; kept for a malformed call, whose item then holds "{}".
  std::string received;
};

// Blank, or one JSON object with nothing but blanks around it.
[[nodiscard]] bool is_blank_or_one_object(std::string_view text);

[[nodiscard]] std::shared_ptr<const ToolCallArgs> read_tool_call_args(std::string_view text,
                                                                      bool at_output_limit);

// The reading attached to a tool-use item. Copies of the item share it. It is
// derived from the item's text, so it takes no part in comparing items.
struct ToolArgsRef {
  std::shared_ptr<const ToolCallArgs> read;
  friend bool operator==(const ToolArgsRef&, const ToolArgsRef&) { return true; }
};

}  // namespace vx::ai
