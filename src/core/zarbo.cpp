#include "core/zarbo.h"

#include <fmt/format.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "json/jsonw.h"
#include "platform/socket.h"
#include "platform/strings.h"
#include "platform/unicode_space.h"
#include "platform/unique_fd.h"

namespace vx::core {
namespace {

std::string trimmed(const platform::EnvLookup& env, const char* name) {
  auto v = env.lookup(name);
  return v ? std::string(platform::trim_unicode_space(*v)) : std::string();
}

std::string_view start_word(uint8_t source) {
  return source == 1 ? "new" : source == 2 ? "resume" : "startup";
}

// The counter moves, then the four members every line has.
json::JsonWriter& begin_line(json::JsonWriter& w, PaneClient& c, std::string_view method) {
  ++c.counter;
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "id");
  json::jsonw_string_lossy(w, fmt::format("{}:{}", c.source, c.counter));
  json::jsonw_key(w, "method");
  json::jsonw_string(w, method);
  json::jsonw_key(w, "params");
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "pane_id");
  json::jsonw_string_lossy(w, c.pane_id);
  json::jsonw_key(w, "source");
  json::jsonw_string_lossy(w, c.source);
  json::jsonw_key(w, "agent");
  json::jsonw_string(w, "vexmoor");
  json::jsonw_key(w, "seq");
  json::jsonw_u64(w, c.counter);
  return w;
}

std::string end_line(json::JsonWriter& w) {
  json::jsonw_end_object(w);
  json::jsonw_end_object(w);
  return std::string(w.text()) + "\n";
}

}  // namespace

std::optional<PaneClient> pane_client_from_env(const platform::EnvLookup& env) {
  if (trimmed(env, "ZARBO_ENV") != "1") return std::nullopt;
  PaneClient c;
  c.socket_path = trimmed(env, "ZARBO_SOCKET_PATH");
  c.pane_id = trimmed(env, "ZARBO_PANE_ID");
  if (c.socket_path.empty() || c.pane_id.empty()) return std::nullopt;
  c.source = env.lookup("ZENDRO_MUX") == std::optional<std::string>("1") ? "zendro:vexmoor"
                                                                         : "zarbo:vexmoor";
  return c;
}

std::string pane_session_line(PaneClient& client, std::string_view session_id,
                              uint8_t start_source) {
  json::JsonWriter w;
  begin_line(w, client, "pane.report_agent_session");
  json::jsonw_key(w, "agent_session_id");
  json::jsonw_string_lossy(w, session_id);
  json::jsonw_key(w, "session_start_source");
  json::jsonw_string(w, start_word(start_source));
  return end_line(w);
}

std::string pane_agent_line(PaneClient& client, uint8_t state, std::string_view session_id) {
  json::JsonWriter w;
  begin_line(w, client, "pane.report_agent");
  json::jsonw_key(w, "state");
  json::jsonw_string(w, state == 2 ? "idle" : state == 3 ? "working" : "blocked");
  if (state < 2) {
    json::jsonw_key(w, "message");
    json::jsonw_string(w, state == 0 ? "awaiting your decision" : "awaiting your answer");
  }
  if (!session_id.empty()) {
    json::jsonw_key(w, "agent_session_id");
    json::jsonw_string_lossy(w, session_id);
  }
  return end_line(w);
}

std::string pane_release_line(PaneClient& client) {
  json::JsonWriter w;
  begin_line(w, client, "pane.release_agent");
  return end_line(w);
}

bool zarbo_send_line(const PaneClient& client, std::string_view line) {
  sockaddr_un addr{};
  if (client.socket_path.size() >= 104 || client.socket_path.find('\0') != std::string::npos)
    return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, client.socket_path.data(), client.socket_path.size());
  platform::UniqueFd fd(platform::open_stream_socket(AF_UNIX));
  if (!fd) return false;
  platform::set_socket_timeouts(fd.get(), std::chrono::milliseconds(500));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
  for (size_t sent = 0; sent < line.size();) {
    ssize_t n = platform::send_no_signal(fd.get(), line.data() + sent, line.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  char buf[512];
  while (answer.find('\n') == std::string::npos && answer.size() <= 4095) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  answer = answer.substr(0, answer.find('\n'));
  return answer.starts_with('{') && answer.find("\"error\"") == std::string::npos;
}

PaneReporter::PaneReporter(PaneClient client, std::shared_ptr<PaneStatus> status,
                           std::string session_id, uint8_t start_source)
    : status_(std::move(status)) {
  thread_ = std::thread([this, client = std::move(client), id = std::move(session_id),
                         start_source]() mutable { run(std::move(client), std::move(id), start_source); });
  ::pthread_setname_np(thread_.native_handle(), "vexmoor-status");
}

PaneReporter::~PaneReporter() {
  {
    std::lock_guard lock(status_->mu);
    stop_ = true;
  }
  status_->changed.notify_all();
  thread_.join();
}

void PaneReporter::run(PaneClient client, std::string session_id, uint8_t start_source) {
  if (!session_id.empty()) (void)zarbo_send_line(client, pane_session_line(client, session_id, start_source));
  std::optional<uint8_t> reported;
  uint64_t seen = 0;
  for (bool first = true;; first = false) {
    uint8_t state = 2;
    bool stopping = false;
    {
      std::unique_lock lock(status_->mu);
      if (!first) status_->changed.wait(lock, [&] { return stop_ || status_->version != seen; });
      seen = status_->version;
      state = status_->effective;
      stopping = stop_;
    }
    if (!reported || *reported != state) {
      (void)zarbo_send_line(client, pane_agent_line(client, state, session_id));
      reported = state;
    }
    if (stopping) break;
  }
  (void)zarbo_send_line(client, pane_release_line(client));
}

}  // namespace vx::core
