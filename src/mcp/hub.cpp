// Failures are counted per session view; the slot's generation tells the view
// that the person restarted a server, which clears the count and the client.
#include "mcp/hub.h"

#include <fmt/format.h>

#include <thread>

#include "mcp/start.h"

namespace vx::mcp {
namespace {

using Clock = std::chrono::steady_clock;

std::string joined_names(const McpHub& hub) {
  std::string out;
  for (const auto& n : hub.names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// A restart seen: the count starts again and a client of an older generation goes.
void check_generation(McpToolProvider& view, size_t i) {
  const uint32_t now = view.hub->slots[i]->generation.load();
  if (now == view.seen_generations[i]) return;
  view.seen_generations[i] = now;
  view.failures[i] = 0;
  if (view.clients[i] && view.clients[i]->generation != now) view.clients[i].reset();
}

}  // namespace

std::shared_ptr<McpHub> make_mcp_hub(std::vector<McpServerConfig> configs, std::string config_path,
                                     std::string project_dir) {
  auto hub = std::make_shared<McpHub>();
  hub->status = std::make_shared<McpStatusList>();
  for (const auto& c : configs) {
    hub->names.push_back(c.name);
    hub->slots.push_back(std::make_unique<McpServerSlot>());
    hub->status->texts.emplace_back("not started — it starts at the model's first call");
  }
  hub->configs = std::move(configs);
  hub->config_path = std::move(config_path);
  hub->project_dir = std::move(project_dir);
  return hub;
}

void set_mcp_status(McpHub& hub, size_t index, std::string text) {
  std::lock_guard lock(hub.status->mu);
  if (index < hub.status->texts.size()) hub.status->texts[index] = std::move(text);
}

std::string mcp_failure_text(std::string_view name, const McpError& error) {
  if (error.stops_server())
    return fmt::format("server `{}`: {} — it is started again at the next call", name,
                       error.display());
  return fmt::format("server `{}`: {}", name, error.display());
}

McpToolProvider::McpToolProvider(std::shared_ptr<McpHub> h) : hub(std::move(h)) {
  const size_t n = hub->names.size();
  clients.resize(n);
  failures.assign(n, 0);
  last_errors.assign(n, "");
  seen_generations.assign(n, 0);
}

McpToolProvider::~McpToolProvider() {
  hub->closing = true;
  // Every stdio child of the hub, stopped together within one 200 ms window.
  std::vector<std::shared_ptr<ChildRecord>> children;
  for (const auto& c : clients)
    if (c)
      if (auto r = c->child_record()) children.push_back(std::move(r));
  for (const auto& slot : hub->slots) {
    {
      std::lock_guard lock(slot->child_mu);
      if (slot->child) children.push_back(std::move(slot->child));
      slot->child.reset();
    }
    std::lock_guard lock(slot->parked_mu);
    if (slot->parked)
      if (auto r = slot->parked->child_record()) children.push_back(std::move(r));
  }
  stop_server_processes(children);
  clients.clear();
}

std::expected<size_t, std::string> connect_mcp_server(McpToolProvider& view, std::string_view name,
                                                      const StopCheck& stop) {
  McpHub& hub = *view.hub;
  size_t i = 0;
  while (i < hub.names.size() && hub.names[i] != name) ++i;
  if (i == hub.names.size())
    return std::unexpected(
        fmt::format("no server `{}`; the known ones are: {}", name, joined_names(hub)));
  check_generation(view, i);
  McpServerSlot& slot = *hub.slots[i];
  const auto deadline = Clock::now() + std::chrono::milliseconds(hub.default_timeout_ms);
  while (slot.restarting.load() != 0) {
    if (stop.should_stop())
      return std::unexpected(fmt::format("server `{}`: the call was interrupted", name));
    if (Clock::now() >= deadline)
      return std::unexpected(fmt::format("server `{}`: its restart did not finish in time", name));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  check_generation(view, i);
  if (view.clients[i]) return i;
  std::unique_ptr<McpClient> parked;
  uint32_t parked_generation = 0;
  {
    std::lock_guard lock(slot.parked_mu);
    parked = std::move(slot.parked);
    parked_generation = slot.parked_generation;
  }
  if (parked && parked_generation == slot.generation.load()) {
    parked->output_cap = std::max<uint64_t>(hub.output_cap.load(), 1);
    parked->generation = parked_generation;
    view.clients[i] = std::move(parked);
    return i;
  }
  parked.reset();
  if (view.failures[i] >= kGivenUpAfter)
    return std::unexpected(fmt::format(
        "server `{}` failed {} times in a row (the last: {}); it is not started again until the "
        "person restarts it with /mcp restart {}",
        name, kGivenUpAfter, view.last_errors[i], name));
  auto started = start_mcp_server(hub, i);
  if (!started) {
    stop_mcp_server(view, i, started.error());
    return std::unexpected(mcp_failure_text(name, started.error()));
  }
  (*started)->generation = slot.generation.load();
  view.clients[i] = std::move(*started);
  set_mcp_status(hub, i, "running");
  return i;
}

std::expected<const std::vector<core::ToolSpec>*, McpError> list_server_tools(
    McpClient& client, const StopCheck& stop) {
  auto deadline = Clock::now() + client.start_limit;
  if (stop.deadline && *stop.deadline < deadline) deadline = *stop.deadline;
  if (stop.should_stop()) return std::unexpected(McpError{McpErrorKind::Interrupted, ""});
  const std::shared_ptr<TextChannel> incoming =
      client.over_http() ? std::get<HttpLink>(client.transport).incoming
                         : std::get<StdioLink>(client.transport).incoming;
  for (;;) {
    if (Clock::now() >= deadline)
      return std::unexpected(
          McpError{McpErrorKind::NoAnswer, "pending messages exceeded the deadline"});
    auto waiting = incoming->try_recv();
    if (!waiting) break;
    auto routed = handle_mcp_message(client, std::move(*waiting), 0);
    if (!routed) return std::unexpected(routed.error());
    if (stop.should_stop()) return std::unexpected(McpError{McpErrorKind::Interrupted, ""});
  }
  if (client.tools) return &*client.tools;
  if (auto r = mcp_initialize(client, stop); !r) return std::unexpected(r.error());
  auto answer = mcp_request(client, "tools/list", "{}", stop, client.start_limit);
  if (!answer) return std::unexpected(answer.error());
  auto list = parse_tools_list(answer->raw());
  if (!list) return std::unexpected(list.error());
  client.tools = std::move(list->tools);
  client.skipped_tools = list->skipped;
  return &*client.tools;
}

void stop_mcp_server(McpToolProvider& view, size_t i, const McpError& error) {
  view.clients[i].reset();
  ++view.failures[i];
  view.last_errors[i] = error.display();
  if (view.failures[i] < kGivenUpAfter)
    set_mcp_status(
        *view.hub, i,
        fmt::format("stopped: {} — started again at the next call", view.last_errors[i]));
  else
    set_mcp_status(
        *view.hub, i,
        fmt::format("given up after {} failures in a row: {} — /mcp restart {} tries again",
                    kGivenUpAfter, view.last_errors[i], view.hub->names[i]));
}

}  // namespace vx::mcp
