// The person's restart raises the slot's generation before anything else, so
// a call waiting on the old client stops at its next look at its stop check.
#include "mcp/restart.h"

#include <fmt/format.h>

#include <thread>

#include "mcp/config.h"
#include "mcp/hub.h"
#include "mcp/start.h"
#include "platform/files.h"
#include "platform/text/unicode_space.h"

namespace vx::mcp {
namespace {

struct Kept {
  std::vector<size_t> indices;
  std::vector<std::shared_ptr<ChildRecord>> children;
  std::vector<std::unique_ptr<McpClient>> parked;
};

std::string ticked(const McpHub& hub, const std::vector<size_t>& indices) {
  std::string out;
  for (size_t i : indices) {
    if (!out.empty()) out += ", ";
    out += fmt::format("`{}`", hub.names[i]);
  }
  return out;
}

// Notes of reading mcp.toml again; the configurations of the restarted
// servers change where the file now says otherwise.
std::vector<std::string> reread_config(McpHub& hub, const std::vector<size_t>& indices) {
  std::vector<std::string> notes;
  auto text = platform::read_file_text(hub.config_path, kMcpConfigBytes);
  if (!text) {
    notes.push_back(
        fmt::format("mcp.toml did not read ({}): restarted as it was", text.error().message));
    return notes;
  }
  auto fresh = read_mcp_config(*text);
  if (!fresh) {
    notes.push_back(fmt::format("mcp.toml did not read ({}): restarted as it was", fresh.error()));
    return notes;
  }
  std::lock_guard lock(hub.configs_mu);
  for (size_t i : indices) {
    auto it = std::find_if(fresh->begin(), fresh->end(),
                           [&](const McpServerConfig& c) { return c.name == hub.names[i]; });
    if (it == fresh->end()) {
      notes.push_back(fmt::format(
          "`{}` is no longer in mcp.toml: restarted as it was; the next session goes without it",
          hub.names[i]));
    } else if (!same_launch(*it, hub.configs[i])) {
      hub.configs[i] = *it;
      notes.push_back(fmt::format("`{}` runs as mcp.toml now says", hub.names[i]));
    }
  }
  std::string added;
  for (const auto& c : *fresh)
    if (std::find(hub.names.begin(), hub.names.end(), c.name) == hub.names.end()) {
      if (!added.empty()) added += ", ";
      added += fmt::format("`{}`", c.name);
    }
  if (!added.empty())
    notes.push_back(fmt::format(
        "mcp.toml adds {}: a new server joins at the next session, with the model's catalog",
        added));
  return notes;
}

void run_mcp_restart(std::shared_ptr<McpHub> hub, Kept kept,
                     std::function<void(std::string)> done) {
  std::vector<std::string> notes = reread_config(*hub, kept.indices);
  stop_server_processes(kept.children);
  kept.parked.clear();
  std::vector<McpRestartItem> items(kept.indices.size());
  {
    std::vector<std::jthread> workers;
    for (size_t k = 0; k < kept.indices.size(); ++k)
      workers.emplace_back([&, k] { items[k] = restart_one_mcp_server(*hub, kept.indices[k]); });
  }
  // A server that did not come back is not reported as restarted.
  std::string running;
  std::string failed;
  for (const McpRestartItem& item : items) {
    std::string& list = item.running ? running : failed;
    list += (list.empty() ? "" : "; ") + item.text;
  }
  std::string report;
  if (!running.empty()) report = "MCP restarted: " + running;
  if (!failed.empty())
    report += (report.empty() ? "the MCP restart failed: " : "; failed: ") + failed;
  for (const auto& n : notes) report += "\n  " + n;
  done(std::move(report));
}

}  // namespace

McpRestartItem restart_one_mcp_server(McpHub& hub, size_t i) {
  McpServerSlot& slot = *hub.slots[i];
  const uint32_t generation = slot.generation.load();
  McpRestartItem item;
  auto client = start_mcp_server(hub, i);
  std::expected<const std::vector<core::ToolSpec>*, McpError> tools =
      client ? list_server_tools(**client, StopCheck{}) : std::unexpected(client.error());
  if (tools) {
    const std::string status = fmt::format("running · {} tools", (*tools)->size());
    set_mcp_status(hub, i, status);
    if (!hub.closing.load() && slot.generation.load() == generation) {
      (*client)->generation = generation;
      std::unique_ptr<McpClient> old;
      std::lock_guard lock(slot.parked_mu);
      old = std::move(slot.parked);
      slot.parked = std::move(*client);
      slot.parked_generation = generation;
    }
    item = {fmt::format("`{}` {}", hub.names[i], status), true};
  } else {
    set_mcp_status(
        hub, i,
        fmt::format("stopped: {} — started again at the next call", tools.error().display()));
    item = {fmt::format("`{}` {}", hub.names[i], tools.error().display()), false};
  }
  if (client) client->reset();
  slot.restarting.fetch_sub(1);
  return item;
}

std::expected<std::string, std::string> restart_mcp_servers(const std::shared_ptr<McpHub>& hub,
                                                            std::string_view argument,
                                                            std::function<void(std::string)> done) {
  const std::string_view arg = platform::trim_unicode_space(argument);
  Kept kept;
  if (arg.empty() || arg == "all") {
    for (size_t i = 0; i < hub->names.size(); ++i)
      if (hub->slots[i]->started.load()) kept.indices.push_back(i);
    if (kept.indices.empty())
      return "no MCP server has been started this session: there is nothing to restart";
  } else {
    auto it = std::find(hub->names.begin(), hub->names.end(), arg);
    if (it == hub->names.end()) {
      std::string known;
      for (const auto& n : hub->names) known += (known.empty() ? "" : ", ") + n;
      return std::unexpected(fmt::format("no MCP server `{}`; the known ones are: {}", arg, known));
    }
    kept.indices.push_back(static_cast<size_t>(it - hub->names.begin()));
  }
  for (size_t i : kept.indices) {
    McpServerSlot& slot = *hub->slots[i];
    slot.restarting.fetch_add(1);
    slot.generation.fetch_add(1);
    {
      std::lock_guard lock(slot.child_mu);
      kept.children.push_back(std::move(slot.child));
      slot.child.reset();
    }
    {
      std::lock_guard lock(slot.parked_mu);
      kept.parked.push_back(std::move(slot.parked));
    }
    set_mcp_status(*hub, i, "restarting…");
  }
  std::string answer = fmt::format("restarting {}…", ticked(*hub, kept.indices));
  try {
    std::thread t(run_mcp_restart, hub, std::move(kept), std::move(done));
    pthread_setname_np(t.native_handle(), "mcp-restart");
    t.detach();
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("the restart did not begin: {}", e.what()));
  }
  return answer;
}

}  // namespace vx::mcp
