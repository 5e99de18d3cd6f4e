// Routing of the service tools.
#include "tools/service_tools.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/clock.h"
#include "platform/text/unicode_space.h"
#include "tools/book_tools.h"
#include "tools/memory_tools.h"
#include "tools/output_cap.h"
#include "tools/schedule_tools.h"
#include "tools/symbol_tools.h"
#include "tools/web/web_tools.h"

namespace vx::tools {
namespace {

core::ToolOutput missing(std::string_view name) {
  return core::ToolOutput::error(fmt::format("a required argument is missing: {}", name));
}

int64_t wall_seconds() {
  int64_t ns = platform::system_clock().wall_ns();
  return ns < 0 ? 0 : ns / 1'000'000'000;
}

std::optional<core::ToolOutput> schedule_tool(const ToolContext& ctx, std::string_view name,
                                              const ToolArgs& args) {
  auto& s = *ctx.schedules;
  if (name == "cron_delete") {
    const std::string* id = arg_string(args, "id");
    if (!id) return missing("id");
    return cancel_schedule(s, *id);
  }
  if (name == "cron_list") return list_schedules(s, wall_seconds());
  const std::string* when = arg_string(args, "when");
  if (!when) return missing("when");
  if (when->size() >= 7 && when->starts_with("cancel "))
    return cancel_schedule(s, std::string_view(*when).substr(7));
  const std::string* prompt = arg_string(args, "prompt");
  if (!prompt) return missing("prompt");
  return add_schedule(s, *when, *prompt, wall_seconds());
}

}  // namespace

std::optional<core::ToolOutput> route_service_tool(const ToolContext& ctx, std::string_view name,
                                                   const ToolArgs& args) {
  if (name == "remind" || name == "cron_create" || name == "cron_list" || name == "cron_delete") {
    if (!ctx.schedules) return std::nullopt;
    return schedule_tool(ctx, name, args);
  }
  if (name == "symbol" || name == "outline") {
    if (!ctx.code_index) return std::nullopt;
    if (name == "outline") {
      const std::string* path = arg_string(args, "path");
      if (!path) return missing("path");
      auto o =
          ctx.code_index->outline_path(resolve_path_arg(ctx.root, *path), ctx.tool_output_bytes);
      if (!o) return core::ToolOutput::error(fmt::format("{}: {}", *path, o.error()));
      if (o->empty()) return core::ToolOutput::ok(fmt::format("{}: no definitions found", *path));
      // The outline of one large file is not held to the budget of a directory's.
      core::ToolOutput out = core::ToolOutput::ok(std::move(*o));
      cap_tool_output(out, ctx.tool_output_bytes, "outline");
      return out;
    }
    const std::string* raw_name = arg_string(args, "name");
    std::string_view name =
        raw_name ? platform::trim_unicode_space_unchecked(*raw_name) : std::string_view();
    if (name.empty()) return missing("name");
    auto limit = arg_int(args, "limit");
    auto answer = ctx.code_index->symbol(name, arg_bool(args, "refs").value_or(false),
                                         limit && *limit >= 1 ? static_cast<uint64_t>(*limit) : 20,
                                         std::chrono::seconds(5));
    if (!answer) return core::ToolOutput::error(answer.error());
    core::ToolOutput out = symbol_answer_text(*answer, name);
    cap_tool_output(out, ctx.tool_output_bytes, "symbol");
    return out;
  }
  if (name == "memory_search" || name == "memory_write") {
    if (!ctx.memory) return std::nullopt;
    auto& m = *ctx.memory;
    if (name == "memory_search") {
      const std::string* query = arg_string(args, "query");
      return tool_memory_search(m, query ? *query : std::string_view(), arg_string(args, "key"));
    }
    if (!m.model_may_write)
      return core::ToolOutput::error(
          "a subagent does not write the memory: say the fact in your answer");
    const std::string* key = arg_string(args, "key");
    if (!key) return missing("key");
    auto text_or_empty = [&](std::string_view k) {
      const std::string* v = arg_string(args, k);
      return v ? std::string_view(*v) : std::string_view();
    };
    return tool_memory_write(m, *key, text_or_empty("text"), text_or_empty("source"),
                             text_or_empty("scope"), arg_bool(args, "deleted").value_or(false));
  }
  if (name == "book_search" || name == "book_read") {
    if (!ctx.books) return std::nullopt;
    if (name == "book_read") {
      const std::string* id = arg_string(args, "id");
      if (!id) return missing("id");
      const std::string* scope = arg_string(args, "scope");
      int64_t offset = std::max<int64_t>(0, arg_int(args, "offset").value_or(0));
      return tool_book_read(*ctx.books, *id, scope ? *scope : std::string_view("chunk"), offset);
    }
    std::vector<std::string> queries;
    auto given = arg_string_array(args, "queries");
    if (given.empty()) {
      if (const std::string* one = arg_string(args, "queries")) given.push_back(*one);
    }
    for (auto& q : given)
      if (!platform::trim_unicode_space_unchecked(q).empty() && queries.size() < 5)
        queries.push_back(q);
    if (queries.empty()) return missing("queries");
    auto top_k = arg_int(args, "top_k");
    return tool_book_search(*ctx.books, queries, arg_string_array(args, "books"),
                            top_k ? *top_k : 8);
  }
  if (name == "web_fetch" || name == "web_search") {
    if (!ctx.web) return std::nullopt;
    return web_tool(ctx, name, args);
  }
  return std::nullopt;
}

}  // namespace vx::tools
