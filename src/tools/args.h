// Tool arguments as the tools read them, and the lexical path normalisation
// every file tool keys by.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/reply/tool_args.h"

namespace vx::tools {

// The arguments are read once where a call is assembled; the tools read them
// through the same functions as the permission engine.
using ai::arg_bool;
using ai::arg_int;
using ai::arg_string;
using ai::arg_string_array;
using ai::parse_tool_args;
using ai::ToolArg;
using ai::ToolArgs;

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
