// Routing of built-in tool calls.
#include "tools/dispatch.h"

#include <fmt/format.h>

#include "core/toolset/table.h"
#include "tools/args.h"
#include "tools/file_tools.h"
#include "tools/search.h"
#include "tools/service_tools.h"
#include "tools/shell/bash_tool.h"
#include "tools/shell/job_tools.h"

namespace vx::tools {
namespace {

core::ToolOutput missing(std::string_view name) {
  return core::ToolOutput::error(fmt::format("a required argument is missing: {}", name));
}

core::ToolOutput unknown_tool(std::string_view name) {
  return core::ToolOutput::error(core::no_tool_answer(name));
}

core::ToolOutput job_output(const ToolContext& ctx, const ToolArgs& args) {
  auto id = arg_int(args, "id");
  if (!id) return missing("id");
  bool until_end = false;
  if (const std::string* until = arg_string(args, "until")) {
    if (*until == "end") {
      until_end = true;
    } else if (*until != "output") {
      return core::ToolOutput::error(
          fmt::format("until is \"output\" or \"end\", not \"{}\"", *until));
    }
  }
  auto wait = arg_int(args, "wait_ms");
  // A negative id names no job; it is kept out of the unsigned range.
  uint64_t uid = *id < 0 ? UINT64_MAX : static_cast<uint64_t>(*id);
  if (!wait || *wait == 0) return job_output_report(*ctx.jobs, uid, ctx.tool_output_bytes);
  if (*wait < 0 || *wait > 600000) {
    return core::ToolOutput::error(
        fmt::format("wait_ms is 0 to {} (ten minutes): a letter, your person's words or Ctrl+C end "
                    "the wait sooner",
                    600000));
  }
  return wait_job_output(*ctx.jobs, uid, ctx.tool_output_bytes, static_cast<uint64_t>(*wait),
                         until_end, ctx);
}

core::ToolOutput job_stop(const ToolContext& ctx, const ToolArgs& args) {
  auto id = arg_int(args, "id");
  if (!id) return missing("id");
  return tool_job_stop(*ctx.jobs, *id < 0 ? UINT64_MAX : static_cast<uint64_t>(*id));
}

void tell_index(const ToolContext& ctx, std::string_view name, const core::ToolOutput& out) {
  if (!ctx.code_index) return;
  if (name == "bash") {
    ctx.code_index->start_check();
  } else if (name == "job_start") {
    ctx.code_index->mark_stale();
  } else if ((name == "write" || name == "edit") && out.path) {
    auto rel = index_relative_dir(ctx.code_index->root(), *out.path);
    // index_relative_dir ends every component with '/': drop the last one.
    if (!rel || rel->empty()) {
      ctx.code_index->mark_stale();
      return;
    }
    rel->pop_back();
    if (!ctx.code_index->note_file_changed(*rel)) ctx.code_index->mark_stale();
  }
}

core::ToolOutput route(const ToolContext& ctx, std::string_view name, std::string_view raw,
                       const ToolArgs& args, bool read_only, const platform::Confinement* confine) {
  if (name == "read") return tool_read_file(ctx, args);
  if (name == "write") return tool_write_file(ctx, args);
  if (name == "edit") return tool_edit_file(ctx, args);
  if (name == "bash") return tool_bash(ctx, args, read_only, confine);
  if (name == "grep") return tool_grep(ctx, args);
  if (name == "find") return tool_grep_find(ctx, args);
  if (name == "todo") {
    if (!ctx.todo) return unknown_tool(name);
    auto a = ctx.todo->update(raw, platform::system_clock().mono_now());
    return a.is_error ? core::ToolOutput::error(std::move(a.text))
                      : core::ToolOutput::ok(std::move(a.text));
  }
  if (name == "job_start" || name == "job_output" || name == "job_stop") {
    if (!ctx.jobs) return unknown_tool(name);
    if (name == "job_output") return job_output(ctx, args);
    if (name == "job_stop") return job_stop(ctx, args);
    const std::string* command = arg_string(args, "command");
    if (!command) return missing("command");
    return tool_job_start(ctx.jobs, *command, ctx.root, confine, ctx.child_env.get());
  }
  if (auto out = route_service_tool(ctx, name, args)) return std::move(*out);
  return unknown_tool(name);
}

}  // namespace

core::ToolOutput dispatch_tool_call(const ToolContext& ctx, std::string_view name,
                                    std::string_view arguments, const ai::ToolCallArgs& read,
                                    bool read_only, const platform::Confinement* confine) {
  if (!read.members)
    return core::ToolOutput::error(
        fmt::format("the JSON of the arguments is not valid: {}", read.members.error()));
  core::ToolOutput out = route(ctx, name, arguments, *read.members, read_only, confine);
  tell_index(ctx, name, out);
  return out;
}

core::ToolOutput dispatch_tool_call(const ToolContext& ctx, std::string_view name,
                                    std::string_view arguments, bool read_only) {
  return dispatch_tool_call(ctx, name, arguments, *ai::read_tool_call_args(arguments, false),
                            read_only);
}

}  // namespace vx::tools
