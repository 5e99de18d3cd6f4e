// The start works on a copy of the server's configuration, so a restart that
// reads mcp.toml again meanwhile does not disturb it.
#include "mcp/start.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "ai/transport/stream.h"
#include "ai/transport/url.h"
#include "core/child_env.h"
#include "json/json.h"
#include "mcp/group.h"
#include "mcp/http.h"
#include "mcp/hub_state.h"
#include "platform/files.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tools/shell/bash.h"

namespace vx::mcp {
namespace {

McpError not_started(std::string text) {
  return {McpErrorKind::NotStarted, std::move(text)};
}

std::unique_ptr<McpClient> new_client(McpHub& hub, const McpServerConfig& config,
                                      McpTransport transport) {
  auto client = std::make_unique<McpClient>(std::move(transport));
  client->start_limit = std::chrono::milliseconds(hub.default_timeout_ms);
  client->call_limit = config.timeout;
  client->output_cap = std::max<uint64_t>(hub.output_cap.load(), 1);
  return client;
}

void replace_child(McpServerSlot& slot, std::shared_ptr<ChildRecord> child) {
  std::lock_guard lock(slot.child_mu);
  slot.child = std::move(child);
}

// Detached at once: nobody joins the transport threads; they end with their
// pipes and channels.
template <typename F>
std::expected<void, std::string> detached(F&& body, std::string_view name = {}) {
  try {
    std::thread t(std::forward<F>(body));
    if (!name.empty()) {
      std::string cut(name.substr(0, 15));
      pthread_setname_np(t.native_handle(), cut.c_str());
    }
    t.detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<std::unique_ptr<McpClient>, McpError> start_stdio(McpHub& hub, size_t index,
                                                                const McpServerConfig& config) {
  platform::SpawnSpec spec;
  spec.program = config.command;
  if (config.command.find('/') == std::string::npos) {
    auto path = platform::Environment::of_process().get("PATH");
    auto found = tools::find_in_path(config.command,
                                     path ? std::optional<std::string_view>(*path) : std::nullopt);
    if (!found)
      return std::unexpected(
          not_started(fmt::format("{}: {}", config.command, std::strerror(ENOENT))));
    spec.program = *found;
  }
  spec.args = config.args;
  spec.env = platform::Environment::of_process();
  core::scrub_provider_env(spec.env);
  spec.in = platform::Stdio::Pipe;
  spec.out = platform::Stdio::Pipe;
  spec.err = platform::Stdio::Pipe;
  spec.new_session = true;
  auto child = platform::spawn(spec);
  if (!child) {
    const int e = child.error().sys_errno;
    return std::unexpected(not_started(fmt::format(
        "{}: {}", config.command, e != 0 ? std::string(std::strerror(e)) : child.error().message)));
  }
  platform::UniqueFd in = std::move(child->stdin_pipe());
  platform::UniqueFd out = std::move(child->stdout_pipe());
  platform::UniqueFd err = std::move(child->stderr_pipe());
  auto record = std::make_shared<ChildRecord>();
  const pid_t pid = child->pid();
  record->child = std::move(*child);
  if (!in || !out || !err) {
    stop_server_processes({record});
    return std::unexpected(not_started("no pipes"));
  }
  install_child_group_cleanup();
  if (pid >= 0) (void)register_child_group(pid);
  StdioLink link;
  link.incoming = std::make_shared<TextChannel>();
  link.writer = std::make_shared<TextChannel>();
  link.stderr_end = std::make_shared<EndChannel>();
  link.child = record;
  link.link = std::make_shared<LinkState>();
  link.tail = std::make_shared<StderrTail>();
  auto writer_ended = std::make_shared<EndChannel>();
  record->writer = link.writer;
  record->writer_ended = writer_ended;
  auto fail = [&](std::string text) {
    link.incoming->close();
    link.writer->close();
    writer_ended->close();  // the writer is the last thread started: none runs
    stop_server_processes({record});
    return std::unexpected(not_started(std::move(text)));
  };
  if (auto t = detached([fd = std::move(out), ch = link.incoming, tail = link.tail]() mutable {
        mcp_stdout_reader(std::move(fd), ch, tail);
      });
      !t)
    return fail(t.error());
  if (auto t = detached([fd = std::move(err), ch = link.stderr_end, tail = link.tail]() mutable {
        mcp_stderr_reader(std::move(fd), ch, tail);
      });
      !t)
    return fail(t.error());
  if (auto t = detached(
          [fd = std::move(in), ch = link.writer, state = link.link,
           ended = writer_ended]() mutable { mcp_writer_thread(std::move(fd), ch, state, ended); });
      !t)
    return fail(t.error());
  replace_child(*hub.slots[index], record);
  return new_client(hub, config, std::move(link));
}

std::expected<std::string, McpError> token_of(const McpServerConfig& config) {
  if (!config.token_file.empty()) {
    auto home = platform::Environment::of_process().get("HOME");
    return read_token_file(config.token_file, home);
  }
  if (!config.token_env.empty()) {
    const std::string what = fmt::format("`{}`", config.token_env);
    const char* value = std::getenv(config.token_env.c_str());
    return check_token_text(
        value ? value : "", what,
        fmt::format("{} holds no token: set it in the environment vexmoor starts in", what));
  }
  return std::string();
}

std::expected<std::unique_ptr<McpClient>, McpError> start_http(
    McpHub& hub, size_t index, const McpServerConfig& config,
    const std::optional<std::string>& origin) {
  std::vector<ai::HttpHeader> headers{{"accept", "application/json, text/event-stream"}};
  auto token = token_of(config);
  if (!token) return std::unexpected(token.error());
  if (!token->empty()) headers.push_back({"authorization", fmt::format("Bearer {}", *token)});
  for (const std::string& entry : config.header) {
    const size_t colon = entry.find(':');
    if (colon == std::string::npos) continue;
    std::string name(platform::trim_unicode_space(std::string_view(entry).substr(0, colon)));
    std::string value(platform::trim_unicode_space(std::string_view(entry).substr(colon + 1)));
    if (value.find("{git_origin}") != std::string::npos) {
      if (!origin) continue;
      for (size_t at; (at = value.find("{git_origin}")) != std::string::npos;)
        value.replace(at, 12, *origin);
    }
    if (value.find_first_of("\r\n") != std::string::npos) continue;
    headers.push_back({std::move(name), std::move(value)});
  }
  auto url = ai::parse_url(config.url);
  if (!url)
    return std::unexpected(not_started(fmt::format("{}: {}", config.url, url.error().display())));
  HttpWorkerState st{ai::HttpClient(std::move(*url)), std::move(headers),
                     std::make_shared<HttpQueue>(), std::make_shared<TextChannel>(),
                     std::make_shared<LinkState>()};
  st.client.watched_header_name = "mcp-session-id";
  HttpLink link;
  link.incoming = st.incoming;
  link.queue = st.queue;
  link.link = st.link;
  auto worker = detached([st = std::move(st)]() mutable { mcp_http_worker(std::move(st)); },
                         "mcp-http-" + config.name);
  if (!worker) return std::unexpected(not_started(worker.error()));
  replace_child(*hub.slots[index], nullptr);
  return new_client(hub, config, std::move(link));
}

std::optional<std::string> resolve_git_origin(const McpHub& hub) {
  std::string dir = hub.project_dir;
  if (dir.empty()) {
    char buf[4096];
    if (!::getcwd(buf, sizeof buf)) return std::nullopt;
    dir = buf;
  }
  return git_origin_url(dir);
}

}  // namespace

std::expected<std::string, McpError> check_token_text(std::string_view token, std::string_view what,
                                                      std::string_view missing) {
  const std::string_view t = platform::trim_unicode_space(token);
  if (t.empty()) return std::unexpected(not_started(std::string(missing)));
  if (t.find_first_of("\r\n") != std::string_view::npos)
    return std::unexpected(not_started(fmt::format("{} holds a line break, not a token", what)));
  return std::string(t);
}

std::expected<std::string, McpError> read_token_file(std::string_view written,
                                                     std::optional<std::string> home) {
  std::string path(written);
  if (written.size() > 1 && written[0] == '~' && (written[1] == '/' || written[1] == '\\') &&
      home && !home->empty())
    path = (std::filesystem::path(*home) / std::string(written.substr(2))).string();
  // A token is a line, a JSON object at most: a larger file is not a token
  // file, and no part of it is sent.
  constexpr size_t kTokenFileBytes = 65536;
  auto read = platform::read_file_text(path, kTokenFileBytes);
  if (!read)
    return std::unexpected(not_started(
        fmt::format("`token_file` `{}` did not read: {}", path,
                    platform::file_read_reason(read.error().sys_errno, kTokenFileBytes))));
  std::string bytes = std::move(*read);
  if (!platform::utf8_is_valid(bytes))
    return std::unexpected(not_started("`token_file` is not text"));
  const std::string_view text = platform::trim_unicode_space(bytes);
  if (!text.starts_with('{'))
    return check_token_text(text, "`token_file`", "`token_file` holds no token");
  const McpError no_field = not_started("`token_file` is JSON with no string field `token`");
  json::JsonCursor c(text);
  if (!json::json_begin_object(c)) return std::unexpected(no_field);
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key || !*key) return std::unexpected(no_field);
    if (!json::json_string_equals(**key, "token")) {
      if (!json::json_skip_value(c)) return std::unexpected(no_field);
      continue;
    }
    auto s = json::json_read_string(c);
    std::string decoded;
    if (!s || !json::json_decode_string(s->text, decoded) || !platform::utf8_is_valid(decoded))
      return std::unexpected(no_field);
    return check_token_text(decoded, "`token_file`'s `token`",
                            "`token_file`'s `token` holds no token");
  }
}

std::expected<std::unique_ptr<McpClient>, McpError> start_mcp_server(McpHub& hub, size_t index) {
  McpServerConfig config;
  {
    std::lock_guard lock(hub.configs_mu);
    config = hub.configs[index];
  }
  hub.slots[index]->started = true;
  std::optional<std::string> origin;
  bool wants_origin = false;
  for (const auto& h : config.header) wants_origin |= h.find("{git_origin}") != std::string::npos;
  if (wants_origin) {
    std::call_once(hub.origin_once, [&] { hub.git_origin = resolve_git_origin(hub); });
    origin = hub.git_origin;
  }
  if (!config.url.empty()) return start_http(hub, index, config, origin);
  return start_stdio(hub, index, config);
}

}  // namespace vx::mcp
