// Every text the client writes comes from a fixed template; values go in as
// they stand. Incoming messages are classified in one pass of the pull reader,
// without a tree: results and schemas stay raw JSON text.
#include "mcp/client.h"

#include <fmt/format.h>
#include <string.h>
#include <sys/wait.h>

#include <thread>

#include "json/json.h"
#include "platform/foreground_run.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::mcp {
namespace {

using Clock = std::chrono::steady_clock;
using platform::trim_unicode_space;

constexpr auto kSlice = std::chrono::milliseconds(50);

McpError error(McpErrorKind kind, std::string text) {
  return {kind, std::move(text)};
}

std::string lossy(std::string_view bytes) {
  if (platform::utf8_is_valid(bytes)) return std::string(bytes);
  return platform::utf8_lossy(bytes);
}

std::string limit_text(std::optional<std::chrono::nanoseconds> limit) {
  if (!limit) return "the time the call was given";
  const auto ns = limit->count();
  if (ns % 1'000'000'000 < 1'000'000) return fmt::format("{} s", ns / 1'000'000'000);
  return fmt::format("{:.1f} s", static_cast<float>(static_cast<double>(ns) / 1e9));
}

std::optional<std::string> failure_note(const StdioLink& s) {
  std::lock_guard lock(s.link->mu);
  return s.link->failure;
}

std::expected<void, McpError> send_stdio(StdioLink& s, std::string_view text) {
  if (auto note = failure_note(s))
    return std::unexpected(
        error(McpErrorKind::LinkBroken, fmt::format("{}; {}", *note, describe_server_end(s))));
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  const uint64_t len = line.size();
  const uint64_t before = s.link->pending.fetch_add(len);
  if (before != 0 && before + len > kPendingLimit) {
    s.link->pending.fetch_sub(len);
    return std::unexpected(
        error(McpErrorKind::LinkBroken,
              fmt::format("the server does not read its input: {} bytes are waiting", before)));
  }
  if (!s.writer->send(std::move(line))) {
    s.link->pending.fetch_sub(len);
    std::string note = failure_note(s).value_or("the writer ended");
    return std::unexpected(
        error(McpErrorKind::LinkBroken, fmt::format("{}; {}", note, describe_server_end(s))));
  }
  return {};
}

// The raw id and whether there is a method, for the worker's fallback.
std::pair<std::optional<std::string>, bool> request_shape(std::string_view text) {
  json::JsonCursor c(text);
  std::optional<std::string> id;
  bool method = false;
  if (!json::json_begin_object(c)) return {id, method};
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key || !*key) break;
    if ((*key)->text == "id") {
      auto raw = json::json_raw_value(c);
      if (!raw) break;
      id = *raw == "null" ? std::nullopt : std::optional<std::string>(*raw);
    } else {
      if ((*key)->text == "method") method = true;
      if (!json::json_skip_value(c)) break;
    }
  }
  return {id, method};
}

std::expected<void, McpError> send_http(HttpLink& h, std::string_view text) {
  auto [id, method] = request_shape(text);
  HttpItem item;
  item.bytes = std::string(text);
  if (method && id) {
    item.id = std::move(id);
    h.in_flight = item.cancel;
  }
  if (!h.queue || !h.queue->send(std::move(item)))
    return std::unexpected(error(McpErrorKind::LinkBroken, "the HTTP worker ended"));
  return {};
}

std::string http_end_reason(const HttpLink& h) {
  if (h.link) {
    std::lock_guard lock(h.link->mu);
    if (h.link->failure) return *h.link->failure;
  }
  return "the HTTP worker ended";
}

// The error text of an `error` member: its non-empty `message`, else the whole value.
std::string error_text(std::string_view raw) {
  json::JsonCursor c(raw);
  std::string message;
  if (json::json_begin_object(c)) {
    for (;;) {
      auto key = json::json_next_key(c);
      if (!key || !*key) break;
      if ((*key)->text == "message") {
        auto s = json::json_read_string(c);
        if (!s) break;
        std::string decoded;
        if (json::json_decode_string(s->text, decoded)) message = lossy(decoded);
      } else if (!json::json_skip_value(c)) {
        break;
      }
    }
  }
  return message.empty() ? lossy(raw) : message;
}

void cancel_request(McpClient& client, std::string_view method, uint64_t id) {
  if (auto* h = std::get_if<HttpLink>(&client.transport))
    if (h->in_flight) h->in_flight->set();
  // MCP forbids cancelling the opening exchange; the server is simply left.
  if (method == "initialize") return;
  (void)mcp_send(client, fmt::format(R"({{"jsonrpc":"2.0","method":"notifications/cancelled",)"
                                     R"("params":{{"requestId":{},"reason":"the person stopped )"
                                     R"(the turn"}}}})",
                                     id));
}

}  // namespace

std::string McpError::display() const {
  switch (kind) {
    case McpErrorKind::NotStarted:
      return "the server did not start: " + text;
    case McpErrorKind::LinkBroken:
      return "the link to the server broke: " + text;
    case McpErrorKind::Unintelligible:
      return "an unintelligible answer from the server: " + text;
    case McpErrorKind::Refused:
      return "the server refused: " + text;
    case McpErrorKind::NoAnswer:
      return "the server did not answer: " + text;
    case McpErrorKind::Interrupted:
      return "the call was interrupted";
  }
  return text;
}

McpClient::McpClient(McpTransport t) : transport(std::move(t)) {
  request.reserve(8192);
}

McpClient::~McpClient() {
  if (auto* s = std::get_if<StdioLink>(&transport)) {
    // Closing the queue ends the writer, which closes the server's input.
    if (s->writer) s->writer->close();
    if (s->incoming) s->incoming->close();
    if (s->child) stop_server_processes({s->child});
  } else if (auto* h = std::get_if<HttpLink>(&transport)) {
    if (h->queue) h->queue->close();
    h->queue.reset();
    if (h->incoming) h->incoming->close();
  }
}

std::shared_ptr<ChildRecord> McpClient::child_record() const {
  if (auto* s = std::get_if<StdioLink>(&transport)) return s->child;
  return nullptr;
}

std::expected<std::optional<McpResult>, McpError> handle_mcp_message(McpClient& client,
                                                                     std::string text,
                                                                     uint64_t awaited) {
  const std::string_view trimmed = trim_unicode_space(text);
  if (!trimmed.starts_with('{')) return std::nullopt;
  char digits[24];
  const std::string_view awaited_text(
      digits, static_cast<size_t>(fmt::format_to(digits, "{}", awaited) - digits));
  json::JsonCursor c(trimmed);
  bool matched = false;
  std::optional<std::string_view> id;  // raw, not null
  std::optional<std::string_view> method;
  std::optional<std::string_view> result;
  std::optional<std::string_view> error_raw;
  auto malformed = [&]() -> std::expected<std::optional<McpResult>, McpError> {
    if (matched) return std::unexpected(unintelligible_answer(text));
    return std::nullopt;
  };
  if (!json::json_begin_object(c)) return malformed();
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return malformed();
    if (!*key) break;
    const std::string_view name = (*key)->text;
    if (name == "id" || name == "method" || name == "result" || name == "error") {
      auto raw = json::json_raw_value(c);
      if (!raw) return malformed();
      if (name == "id") {
        matched = *raw == awaited_text;
        id = *raw == "null" ? std::nullopt : std::optional<std::string_view>(*raw);
      } else if (name == "method") {
        method = *raw;
      } else if (name == "result") {
        result = *raw;
      } else {
        error_raw = *raw;
      }
    } else if (!json::json_skip_value(c)) {
      return malformed();
    }
  }
  if (!method) {
    if (!matched) return std::nullopt;  // another id, or a late answer
    if (error_raw) return std::unexpected(error(McpErrorKind::Refused, error_text(*error_raw)));
    if (!result) return McpResult{"{}", 0, 2};
    const size_t at = static_cast<size_t>(result->data() - text.data());
    const size_t size = result->size();
    return McpResult{std::move(text), at, size};
  }
  if (!id) {
    if (*method == R"("notifications/tools/list_changed")") {
      client.tools.reset();
      client.tools_changed = true;
    }
    return std::nullopt;
  }
  const std::string id_text = lossy(*id);
  const std::string answer =
      *method == R"("ping")"
          ? fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{{}}}})", id_text)
          : fmt::format(R"({{"jsonrpc":"2.0","id":{},"error":{{"code":-32601,"message":"not )"
                        R"(supported by this client"}}}})",
                        id_text);
  if (auto sent = mcp_send(client, answer); !sent) return std::unexpected(sent.error());
  return std::nullopt;
}

std::expected<void, McpError> mcp_initialize(McpClient& client, const StopCheck& stop) {
  if (client.initialized) return {};
  static const std::string params =
      R"({"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"vexmoor",)"
      R"("version":")" VX_VERSION R"("}})";
  if (auto r = mcp_request(client, "initialize", params, stop, client.start_limit); !r)
    return std::unexpected(r.error());
  if (auto r =
          mcp_send(client, R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
      !r)
    return std::unexpected(r.error());
  client.initialized = true;
  return {};
}

std::expected<void, McpError> mcp_send(McpClient& client, std::string_view text) {
  if (auto* s = std::get_if<StdioLink>(&client.transport)) return send_stdio(*s, text);
  return send_http(std::get<HttpLink>(client.transport), text);
}

std::expected<McpResult, McpError> mcp_request(McpClient& client, std::string_view method,
                                               std::string_view params, const StopCheck& stop,
                                               std::optional<std::chrono::nanoseconds> limit) {
  const uint64_t id = client.next_id++;
  client.request.clear();
  fmt::format_to(std::back_inserter(client.request),
                 R"({{"jsonrpc":"2.0","id":{},"method":"{}","params":{}}})", id, method, params);
  if (auto sent = mcp_send(client, client.request); !sent) return std::unexpected(sent.error());
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + *limit;
  if (stop.deadline && (!deadline || *stop.deadline < *deadline)) deadline = stop.deadline;
  auto cancelled = [&]() -> std::expected<McpResult, McpError> {
    cancel_request(client, method, id);
    return std::unexpected(error(McpErrorKind::Interrupted, ""));
  };
  if (stop.should_stop()) return cancelled();
  auto* stdio = std::get_if<StdioLink>(&client.transport);
  const std::shared_ptr<TextChannel> incoming =
      stdio ? stdio->incoming : std::get<HttpLink>(client.transport).incoming;
  for (;;) {
    if (deadline && Clock::now() >= *deadline)
      return std::unexpected(
          error(McpErrorKind::NoAnswer,
                fmt::format("no answer to `{}` within {}", method, limit_text(limit))));
    auto got = incoming->recv_wait(kSlice);
    if (got) {
      auto routed = handle_mcp_message(client, std::move(*got), id);
      if (!routed) return std::unexpected(routed.error());
      if (*routed) return std::move(**routed);
      if (stop.should_stop()) return cancelled();
      continue;
    }
    if (got.error() == platform::ChannelEnd::Closed)
      return std::unexpected(
          error(McpErrorKind::LinkBroken,
                fmt::format("no answer to `{}` ever came: {}", method,
                            stdio ? describe_server_end(*stdio)
                                  : http_end_reason(std::get<HttpLink>(client.transport)))));
    if (stdio)
      if (auto note = failure_note(*stdio))
        return std::unexpected(error(McpErrorKind::LinkBroken,
                                     fmt::format("{}; {}", *note, describe_server_end(*stdio))));
    if (stop.should_stop()) return cancelled();
  }
}

std::string describe_server_end(const StdioLink& s) {
  const auto until = Clock::now() + std::chrono::milliseconds(200);
  std::string what;
  for (;;) {
    {
      std::lock_guard lock(s.child->mu);
      if (!s.child->child) {
        what = "the server was put down";
        break;
      }
      if (!s.child->exit_status) s.child->exit_status = s.child->child->peek_exit();
      if (s.child->exit_status) {
        what = fmt::format("the server ended ({})", platform::wait_status_text(*s.child->exit_status));
        break;
      }
    }
    if (Clock::now() >= until) {
      what = "the server closed its output";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Its last words may still be on their way through the standard-error reader.
  const auto words_until = Clock::now() + std::chrono::milliseconds(200);
  for (auto now = Clock::now(); now < words_until; now = Clock::now()) {
    auto r = s.stderr_end->recv_wait(words_until - now);
    if (!r && r.error() == platform::ChannelEnd::Closed) break;
  }
  std::string tail;
  {
    std::lock_guard lock(s.tail->mu);
    tail = lossy(s.tail->bytes);
  }
  std::vector<std::string_view> lines;
  std::string_view rest = tail;
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!trim_unicode_space(line).empty()) lines.push_back(line);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  if (lines.empty()) return what;
  std::string said;
  for (size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i) {
    if (!said.empty()) said += " / ";
    said += lines[i];
  }
  return fmt::format("{}; it said: {}", what, said);
}

McpError unintelligible_answer(std::string_view text) {
  const std::string_view t = trim_unicode_space(text);
  if (t.size() <= 200) return error(McpErrorKind::Unintelligible, std::string(t));
  return error(McpErrorKind::Unintelligible,
               fmt::format("{}… ({} bytes)", platform::cut_at_char_boundary(t, 200), t.size()));
}

std::optional<std::string> read_json_text(std::string_view value) {
  json::JsonCursor c(value);
  auto text = json::read_json_string_token(c);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::expected<ToolList, McpError> parse_tools_list(std::string_view result) {
  auto bad = [&] { return std::unexpected(unintelligible_answer(result)); };
  auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; };
  json::JsonCursor c(result);
  if (!json::json_begin_object(c)) return bad();
  ToolList out;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return bad();
    if (!*key) break;
    if ((*key)->text != "tools") {
      if (!json::json_skip_value(c)) return bad();
      continue;
    }
    if (!json::json_begin_array(c)) return bad();
    out.tools.clear();
    out.skipped = 0;
    for (;;) {
      while (c.pos < c.text.size() && (blank(c.text[c.pos]) || c.text[c.pos] == ',')) ++c.pos;
      if (c.pos >= c.text.size()) return bad();
      if (c.text[c.pos] == ']') {
        ++c.pos;
        break;
      }
      if (c.text[c.pos] != '{') {
        if (!json::json_skip_value(c)) return bad();
        ++out.skipped;
        continue;
      }
      (void)json::json_begin_object(c);
      core::ToolSpec spec;
      spec.input_schema = "{}";
      for (;;) {
        auto k = json::json_next_key(c);
        if (!k) return bad();
        if (!*k) break;
        const std::string_view name = (*k)->text;
        if (name == "name" || name == "description" || name == "inputSchema") {
          auto raw = json::json_raw_value(c);
          if (!raw) return bad();
          if (name == "inputSchema")
            spec.input_schema = lossy(*raw);
          else
            (name == "name" ? spec.name : spec.description) = read_json_text(*raw).value_or("");
        } else if (!json::json_skip_value(c)) {
          return bad();
        }
      }
      if (spec.name.empty())
        ++out.skipped;
      else
        out.tools.push_back(std::move(spec));
    }
  }
  return out;
}

}  // namespace vx::mcp
