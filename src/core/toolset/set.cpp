// Routing of provider calls; a batch runs provider by provider in call order.
#include "core/toolset/set.h"

#include <fmt/format.h>

namespace vx::core {
namespace {
ToolCallResult no_tool(std::string_view name) {
  return {true, fmt::format("no tool `{}`", name)};
}
}  // namespace

void ToolSet::add_provider(std::shared_ptr<ToolProvider> provider) {
  size_t pos = providers_.size();
  for (auto& spec : provider->tool_specs()) {
    index_.emplace_back(spec.name, pos);
    specs_.push_back(std::move(spec));
  }
  providers_.push_back(std::move(provider));
}

long ToolSet::owner_of(std::string_view name) const {
  for (const auto& [n, pos] : index_)
    if (n == name) return static_cast<long>(pos);
  return -1;
}

ToolCallResult ToolSet::call(std::string_view name, std::string_view arguments) {
  long owner = owner_of(name);
  if (owner < 0) return no_tool(name);
  return providers_[static_cast<size_t>(owner)]->call(name, arguments);
}

std::vector<ToolCallResult> ToolSet::call_batch(const std::vector<ToolCall>& calls,
                                                const StopCheck& stop,
                                                const ProgressSink& progress) {
  return call_batch_with_ids({}, calls, stop, progress);
}

std::vector<ToolCallResult> ToolSet::call_batch_with_ids(const std::vector<std::string>& ids,
                                                         const std::vector<ToolCall>& calls,
                                                         const StopCheck& stop,
                                                         const ProgressSink& progress) {
  std::vector<ToolCallResult> results;
  results.reserve(calls.size());
  size_t i = 0;
  while (i < calls.size()) {
    long owner = index_.empty() ? -1 : owner_of(calls[i].name);
    if (owner < 0) {
      results.push_back(no_tool(calls[i].name));
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < calls.size() && owner_of(calls[end].name) == owner) ++end;
    size_t first = i;
    StopCheck group_stop = [&stop, first](size_t k) { return stop ? stop(k + first) : false; };
    ProgressSink group_progress = [&progress, first](size_t k, const TurnEvent& e) {
      if (progress) progress(k + first, e);
    };
    std::vector<ToolCall> group(calls.begin() + static_cast<long>(i),
                                calls.begin() + static_cast<long>(end));
    auto& provider = providers_[static_cast<size_t>(owner)];
    std::vector<ToolCallResult> got;
    if (ids.size() == calls.size()) {
      std::vector<std::string> group_ids(ids.begin() + static_cast<long>(i),
                                         ids.begin() + static_cast<long>(end));
      got = provider->call_batch_with_ids(group_ids, group, group_stop, group_progress);
    } else {
      got = provider->call_batch(group, group_stop, group_progress);
    }
    for (auto& r : got) results.push_back(std::move(r));
    i = end;
  }
  return results;
}

void ToolSet::broadcast(std::string_view account, std::string_view model) {
  for (auto& p : providers_) p->broadcast(account, model);
}

void ToolSet::set_output_cap(uint64_t bytes) {
  for (auto& p : providers_) p->set_output_cap(bytes);
}

}  // namespace vx::core
