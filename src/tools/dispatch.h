// The one routine every built-in tool call goes through: arguments parsed,
// the handler found by name and run, the code index told what changed. It
// never fails: every problem becomes an error answer for the model.
#pragma once

#include <string_view>

#include "core/toolset/types.h"
#include "tools/context.h"

namespace vx::tools {

// Thread-safe as far as the context's services are (each guards itself).
// `read_only`: the permission engine let the call run because it only reads
// (see core::BuiltinTools::dispatch_read_only); `confine`, when given, is the
// kernel's wall its command runs under.
// `read` is the reading of `arguments` the call carries; the tools take their
// values from it. The text-only form reads the text first.
core::ToolOutput dispatch_tool_call(const ToolContext& ctx, std::string_view name,
                                    std::string_view arguments, const ai::ToolCallArgs& read,
                                    bool read_only = false,
                                    const platform::Confinement* confine = nullptr);
core::ToolOutput dispatch_tool_call(const ToolContext& ctx, std::string_view name,
                                    std::string_view arguments, bool read_only = false);

// The engine's way to the built-in tools of one session.
class Dispatcher final : public core::BuiltinTools {
 public:
  explicit Dispatcher(std::shared_ptr<ToolContext> ctx) : ctx_(std::move(ctx)) {}
  core::ToolOutput dispatch(std::string_view name, std::string_view arguments,
                            const ai::ToolCallArgs& read) override {
    return dispatch_tool_call(*ctx_, name, arguments, read);
  }
  core::ToolOutput dispatch_read_only(
      std::string_view name, std::string_view arguments, const ai::ToolCallArgs& read,
      const std::optional<platform::Confinement>& confine) override {
    return dispatch_tool_call(*ctx_, name, arguments, read, true, confine ? &*confine : nullptr);
  }
  void mark_index_stale() override {
    if (ctx_->code_index) ctx_->code_index->mark_stale();
  }
  void set_run_limits(std::optional<std::chrono::nanoseconds> shell_time_limit,
                      uint64_t output_bytes) override {
    ctx_->shell_time_limit = shell_time_limit;
    ctx_->tool_output_bytes = output_bytes;
  }

 private:
  std::shared_ptr<ToolContext> ctx_;
};

}  // namespace vx::tools
