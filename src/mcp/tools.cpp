// The servers' own tools never join the model's tool table: the model lists
// them with mcp_tools and calls them through mcp_call.
#include "mcp/tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "json/json.h"
#include "mcp/hub.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::mcp {
namespace {

constexpr std::string_view kListSchema =
    R"({"type":"object","properties":{"server":{"type":"string"}},"required":["server"]})";
constexpr std::string_view kCallSchema =
    R"({"type":"object","properties":{"server":{"type":"string"},"tool":{"type":"string"},)"
    R"("args":{"type":"object"}},"required":["server","tool"]})";

// One content item of a call's answer: a string of the answer (raw, a slice of
// the message) or a word of our own ("[image]").
struct CallPiece {
  json::JsonStr text;
  std::string word;
};

// Whether the items' texts can be written over the message they lie in, front
// to back: each is well-formed UTF-8 (a repair would make it longer), and what
// is written before an item's string never reaches that string (a decoded
// string is never longer than its raw form).
bool fits_in_place(const std::string& message, const std::vector<CallPiece>& pieces) {
  size_t most = 0;  // at most this many bytes written before the item
  for (size_t k = 0; k < pieces.size(); ++k) {
    const CallPiece& p = pieces[k];
    if (k > 0) ++most;
    if (!p.word.empty()) {
      most += p.word.size();
      continue;
    }
    if (p.text.text.empty()) continue;
    if (most > static_cast<size_t>(p.text.text.data() - message.data())) return false;
    if (!p.text.ascii && !platform::utf8_is_valid(p.text.text)) return false;
    most += p.text.text.size();
  }
  return true;
}

core::ToolCallResult failed(std::string text) {
  return {true, std::move(text)};
}

// Stops when the caller does, or when the person restarted the server meanwhile.
StopCheck call_stop_check(McpToolProvider& view, size_t i, const StopCheck& caller) {
  StopCheck check;
  check.deadline = caller.deadline;
  McpServerSlot* slot = view.hub->slots[i].get();
  const uint32_t generation = view.clients[i]->generation;
  check.stop = [caller, slot, generation] {
    return caller.should_stop() || slot->generation.load() != generation;
  };
  return check;
}

core::ToolCallResult fail_call(McpToolProvider& view, size_t i, const McpError& error) {
  const std::string& name = view.hub->names[i];
  if (view.clients[i] && view.hub->slots[i]->generation.load() != view.clients[i]->generation) {
    view.clients[i].reset();
    return failed(fmt::format(
        "server `{}`: the person restarted it in the middle of the call; call it again if it is "
        "still needed",
        name));
  }
  if (error.stops_server()) stop_mcp_server(view, i, error);
  return failed(mcp_failure_text(name, error));
}

std::string listing_text(const std::vector<core::ToolSpec>& tools, uint64_t skipped) {
  std::string out;
  for (const auto& t : tools) {
    out += t.name;
    if (!t.description.empty()) out += " — " + t.description;
    out += '\n';
    out += t.input_schema;
    out += '\n';
  }
  if (tools.empty()) out = "there are no tools\n";
  for (size_t k = 0; k < tools.size(); ++k) {
    const auto& name = tools[k].name;
    bool earlier = false;
    for (size_t j = 0; j < k && !earlier; ++j) earlier = tools[j].name == name;
    if (earlier) continue;
    const auto count = std::count_if(tools.begin(), tools.end(),
                                     [&](const core::ToolSpec& t) { return t.name == name; });
    if (count > 1)
      out += fmt::format(
          "note: `{}` is named {} times by the server; a call reaches whichever it "
          "picks\n",
          name, count);
  }
  if (skipped > 0)
    out += fmt::format(
        "note: {} entries of the server's list were no tool (not an object, or no name) and "
        "were skipped\n",
        skipped);
  return out;
}

core::ToolCallResult run_list(McpToolProvider& view, std::string_view server,
                              const StopCheck& stop) {
  auto i = connect_mcp_server(view, server, stop);
  if (!i) return failed(std::move(i.error()));
  McpClient* client = view.clients[*i].get();
  if (!client) return failed(fmt::format("server `{}`: not running", server));
  auto tools = list_server_tools(*client, call_stop_check(view, *i, stop));
  client->tools_changed = false;
  if (!tools) return fail_call(view, *i, tools.error());
  view.failures[*i] = 0;
  if (!(*tools)->empty())
    set_mcp_status(*view.hub, *i, fmt::format("running · {} tools", (*tools)->size()));
  return {false, listing_text(**tools, client->skipped_tools)};
}

// The raw text of the first top-level `args`, whatever its type; empty when none.
std::string_view args_of(std::string_view input) {
  json::JsonCursor c(input);
  if (!json::json_begin_object(c)) return {};
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key || !*key) return {};
    if ((*key)->text == "args") {
      auto raw = json::json_raw_value(c);
      return raw ? *raw : std::string_view();
    }
    if (!json::json_skip_value(c)) return {};
  }
}

core::ToolCallResult run_call(McpToolProvider& view, std::string_view server,
                              std::string_view input, const StopCheck& stop) {
  auto tool = json_top_string(input, "tool");
  if (!tool) return failed("the `tool` argument is needed");
  const std::string_view args = args_of(input);
  auto i = connect_mcp_server(view, server, stop);
  if (!i) return failed(std::move(i.error()));
  McpClient* client = view.clients[*i].get();
  if (!client) return failed(fmt::format("server `{}`: not running", server));
  const StopCheck check = call_stop_check(view, *i, stop);
  if (auto r = mcp_initialize(*client, check); !r) return fail_call(view, *i, r.error());
  json::JsonWriter& w = client->params;
  json::jsonw_reset(w);
  w.buf += R"({"name":)";
  json::jsonw_string(w, *tool);
  w.buf += R"(,"arguments":)";
  if (platform::trim_unicode_space(args).empty()) {
    w.buf += "{}";
  } else {
    const size_t at = w.buf.size();
    w.buf += args;
    std::replace_if(
        w.buf.begin() + static_cast<long>(at), w.buf.end(),
        [](char ch) { return ch == '\r' || ch == '\n'; }, ' ');
  }
  w.buf += '}';
  auto answer = mcp_request(*client, "tools/call", w.buf, check, client->call_limit);
  std::expected<std::string, McpError> text =
      answer ? read_call_result(std::move(*answer), client->output_cap)
             : std::expected<std::string, McpError>(std::unexpected(answer.error()));
  const bool changed = std::exchange(client->tools_changed, false);
  if (!text) return fail_call(view, *i, text.error());
  view.failures[*i] = 0;
  if (client->tools && !client->tools->empty())
    set_mcp_status(*view.hub, *i, fmt::format("running · {} tools", client->tools->size()));
  if (changed)
    *text += fmt::format("\n[`{}`'s tools changed: {} gives the new list]", server, "mcp_tools");
  return {false, std::move(*text)};
}

}  // namespace

std::vector<core::ToolSpec> mcp_tool_specs(const McpToolProvider& view) {
  if (view.hub->names.empty()) return {};
  return {{"mcp_tools", "The schemas of an MCP server's tools.", std::string(kListSchema)},
          {"mcp_call", "Call a tool of an MCP server.", std::string(kCallSchema)}};
}

core::ToolCallResult run_mcp_tool(McpToolProvider& view, std::string_view tool,
                                  std::string_view input, const StopCheck& stop) {
  auto server = json_top_string(input, "server");
  if (!server) return failed("the `server` argument is needed");
  if (tool == "mcp_tools") return run_list(view, *server, stop);
  if (tool == "mcp_call") return run_call(view, *server, input, stop);
  return failed(fmt::format("no tool `{}`", tool));
}

std::vector<core::ToolCallResult> run_mcp_tool_calls(McpToolProvider& view,
                                                     const std::vector<core::ToolCall>& calls,
                                                     const core::StopCheck& stop) {
  std::vector<core::ToolCallResult> results;
  results.reserve(calls.size());
  for (size_t k = 0; k < calls.size(); ++k) {
    if (stop && stop(k)) {
      results.push_back(failed("cancelled"));
      continue;
    }
    StopCheck per_call;
    if (stop) per_call.stop = [&stop, k] { return stop(k); };
    results.push_back(run_mcp_tool(view, calls[k].name, calls[k].arguments, per_call));
  }
  return results;
}

void set_mcp_output_cap(McpToolProvider& view, uint64_t bytes) {
  view.hub->output_cap = bytes;
  for (auto& c : view.clients)
    if (c) c->output_cap = std::max<uint64_t>(bytes, 1);
}

std::string describe_mcp_servers(McpToolProvider& view) {
  std::lock_guard lock(view.hub->configs_mu);
  if (view.hub->configs.empty()) return {};
  std::string out =
      "MCP servers (tool schemas — through `mcp_tools`, calls — through `mcp_call`):\n";
  for (const auto& c : view.hub->configs) {
    out += "- " + c.name;
    if (!c.summary.empty()) out += ": " + c.summary;
    out += '\n';
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> mcp_server_summaries(McpToolProvider& view) {
  std::lock_guard lock(view.hub->configs_mu);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& c : view.hub->configs) out.emplace_back(c.name, c.summary);
  return out;
}

std::optional<std::string> json_top_string(std::string_view text, std::string_view key) {
  json::JsonCursor c(text);
  if (!json::json_begin_object(c)) return std::nullopt;
  for (;;) {
    auto k = json::json_next_key(c);
    if (!k || !*k) return std::nullopt;
    if ((*k)->text == key) {
      auto s = json::json_read_string(c);
      if (!s) return std::nullopt;
      std::string out;
      if (!json::json_decode_string(s->text, out)) return std::nullopt;
      return out;
    }
    if (!json::json_skip_value(c)) return std::nullopt;
  }
}

std::expected<std::string, McpError> read_call_result(McpResult result, uint64_t cap) {
  const std::string_view raw = result.raw();
  auto bad = [&] { return std::unexpected(unintelligible_answer(raw)); };
  json::JsonCursor c(raw);
  if (!json::json_begin_object(c)) return bad();
  std::vector<CallPiece> pieces;
  bool is_error = false;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return bad();
    if (!*key) break;
    if ((*key)->text == "isError") {
      auto b = json::json_read_bool(c);
      if (!b) return bad();
      is_error = *b;
      continue;
    }
    if ((*key)->text != "content") {
      if (!json::json_skip_value(c)) return bad();
      continue;
    }
    if (!json::json_begin_array(c)) return bad();
    for (;;) {
      auto more = json::json_next_element(c);
      if (!more) return bad();
      if (!*more) break;
      if (!json::json_begin_object(c)) return bad();
      std::optional<std::string> type;
      std::optional<json::JsonStr> text;
      for (;;) {
        auto k = json::json_next_key(c);
        if (!k) return bad();
        if (!*k) break;
        if ((*k)->text == "type") {
          auto t = json::read_json_string_token(c);
          if (!t) return bad();
          type = std::move(*t);
        } else if ((*k)->text == "text") {
          auto t = json::json_read_string(c);
          if (!t) return bad();
          text = *t;
        } else if (!json::json_skip_value(c)) {
          return bad();
        }
      }
      if (text || (type && *type == "text"))
        pieces.push_back({text.value_or(json::JsonStr{}), {}});
      else
        pieces.push_back({{}, "[" + type.value_or("") + "]"});
    }
  }
  std::string out;
  if (fits_in_place(result.message, pieces)) {
    // A bad escape is found only while writing, over the text the error would quote.
    std::optional<McpError> spoiled;
    for (const CallPiece& p : pieces)
      if (p.text.has_escapes) spoiled = unintelligible_answer(raw);
    char* base = result.message.data();
    size_t w = 0;
    for (size_t k = 0; k < pieces.size(); ++k) {
      if (k > 0) base[w++] = '\n';
      const CallPiece& p = pieces[k];
      if (!p.word.empty()) {
        std::memcpy(base + w, p.word.data(), p.word.size());
        w += p.word.size();
      } else if (!p.text.has_escapes) {
        // An empty text may have no storage at all: memmove needs a real pointer.
        if (!p.text.text.empty()) std::memmove(base + w, p.text.text.data(), p.text.text.size());
        w += p.text.text.size();
      } else {
        auto n = json::json_decode_string_to(p.text.text, base + w);
        if (!n) return std::unexpected(std::move(*spoiled));
        w += *n;
      }
    }
    result.message.resize(w);
    out = std::move(result.message);
  } else {
    for (size_t k = 0; k < pieces.size(); ++k) {
      if (k > 0) out += '\n';
      if (!pieces[k].word.empty())
        out += pieces[k].word;
      else if (!json::json_decode_string(pieces[k].text.text, out))
        return bad();
    }
    if (!platform::utf8_is_valid(out)) out = platform::utf8_lossy(out);
  }
  if (out.size() > cap) {
    const size_t kept = platform::cut_at_char_boundary(out, cap).size();
    const size_t cut = out.size() - kept;
    out.resize(kept);
    out += fmt::format("\n[… {} more bytes of the server's answer were cut: ask it for less]", cut);
  }
  // The text came in a message that may have been far longer; the model keeps it for long.
  if (out.capacity() > 2 * out.size() + 4096) out.shrink_to_fit();
  if (is_error) return std::unexpected(McpError{McpErrorKind::Refused, std::move(out)});
  return out;
}

// The view's ToolProvider calls: the two tools of this module.
std::vector<core::ToolSpec> McpToolProvider::tool_specs() const {
  return mcp_tool_specs(*this);
}

core::ToolCallResult McpToolProvider::call(std::string_view name, std::string_view arguments) {
  return run_mcp_tool(*this, name, arguments, StopCheck{});
}

std::vector<core::ToolCallResult> McpToolProvider::call_batch(
    const std::vector<core::ToolCall>& calls, const core::StopCheck& stop,
    const core::ProgressSink&) {
  return run_mcp_tool_calls(*this, calls, stop);
}

std::vector<core::ToolCallResult> McpToolProvider::call_batch_with_ids(
    const std::vector<std::string>&, const std::vector<core::ToolCall>& calls,
    const core::StopCheck& stop, const core::ProgressSink&) {
  return run_mcp_tool_calls(*this, calls, stop);
}

void McpToolProvider::set_output_cap(uint64_t bytes) {
  set_mcp_output_cap(*this, bytes);
}

}  // namespace vx::mcp
