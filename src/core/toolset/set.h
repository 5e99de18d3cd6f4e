// The session's providers behind one ToolProvider: the union of their tools,
// each call routed by name to the provider that owns it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/toolset/types.h"

namespace vx::core {

// Holds no mutable state after it is built; concurrency inside a call is the
// provider's.
class ToolSet final : public ToolProvider {
 public:
  ToolSet() = default;
  // Adds a provider and indexes its tools, in the order run setup adds them.
  void add_provider(std::shared_ptr<ToolProvider> provider);

  std::vector<ToolSpec> tool_specs() const override { return specs_; }
  ToolCallResult call(std::string_view name, std::string_view arguments) override;
  std::vector<ToolCallResult> call_batch(const std::vector<ToolCall>& calls, const StopCheck& stop,
                                         const ProgressSink& progress) override;
  std::vector<ToolCallResult> call_batch_with_ids(const std::vector<std::string>& ids,
                                                  const std::vector<ToolCall>& calls,
                                                  const StopCheck& stop,
                                                  const ProgressSink& progress) override;
  void broadcast(std::string_view account, std::string_view model) override;
  void set_output_cap(uint64_t bytes) override;

 private:
  // The position of the provider that owns `name`, or -1.
  long owner_of(std::string_view name) const;
  std::vector<std::shared_ptr<ToolProvider>> providers_;
  std::vector<ToolSpec> specs_;
  std::vector<std::pair<std::string, size_t>> index_;
};

}  // namespace vx::core
