// Small bookkeeping on a session's state: which tool calls of a history were subagent
// tasks, removing the web tools before the ones that fit the current provider are added
// back, and moving a session to another account or catalogue.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/dialects/request.h"
#include "ai/message.h"
#include "core/catalog/catalog.h"

namespace vx::core {

// The ids of the calls of the "task" tool in the messages, in order.
[[nodiscard]] std::vector<std::string_view> task_call_ids(std::span<const ai::Message> messages);

// Removes every "web_search" and "web_fetch" entry, keeping the others' order.
void drop_web_tool_specs(std::vector<ai::ToolSpec>& specs);

struct AgentSession;

// What a session asks of the model catalogue about its account's entry.
class CatalogQuery {
 public:
  virtual ~CatalogQuery() = default;
  // The entry's record of the model, none when the catalogue has none.
  [[nodiscard]] virtual std::optional<ModelCatalogInfo> model_info(
      std::string_view account, std::string_view model) const = 0;
  // The tier word the entry gives the model for the speed setting `tier`
  // ("priority", "ultrafast", ...), empty when it names none.
  [[nodiscard]] virtual std::string service_tier(std::string_view account, std::string_view model,
                                                 std::string_view tier) const = 0;
  // Whether the model takes images, none when the entry does not tell.
  [[nodiscard]] virtual std::optional<bool> takes_images(std::string_view account,
                                                         std::string_view model) const = 0;
};

// Replaces the session's account address; what the session knew of the old
// account's context window is forgotten when the address changes, so the next
// request looks it up afresh.
void set_session_account(AgentSession& s, std::string account);

// Replaces the session's catalogue query; the previous one is dropped first.
void set_catalog_hook(AgentSession& s, std::shared_ptr<CatalogQuery> hook);

}  // namespace vx::core
