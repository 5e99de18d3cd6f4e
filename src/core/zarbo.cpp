#include "core/zarbo.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "core/child_env.h"
#include "core/env.h"
#include "core/peer/record.h"
#include "json/jsonw.h"
#include "platform/socket.h"
#include "platform/text/strings.h"
#include "platform/text/unicode_space.h"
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

namespace {

PeerState peer_state_of(uint8_t pane_state) {
  if (pane_state == 3) return PeerState::Busy;
  if (pane_state == 2) return PeerState::Idle;
  return PeerState::Blocked;
}

bool same_status(const PeerStatusUpdate& a, const PeerStatusUpdate& b) {
  return a.sid == b.sid && a.model == b.model && a.account == b.account && a.doing == b.doing &&
         a.tok == b.tok && a.ctx == b.ctx && a.state == b.state;
}

// A pane's state and the session it shows, as copied from the slot.
struct SlotCopy {
  std::string session_id;
  uint8_t source = 0;
  uint8_t state = 2;
  PeerStatusUpdate status;
  bool stopping = false;
};

}  // namespace

void zarbo_report_thread(std::optional<PaneClient> client, StatusLineSlot& slot,
                         const PeerReregister& reregister) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kReregisterGap = std::chrono::seconds(1);
  std::optional<std::pair<std::string, uint8_t>> announced;
  std::optional<uint8_t> reported;
  std::optional<std::pair<PeerStatusUpdate, Clock::time_point>> handed;
  std::optional<Clock::time_point> deadline;  // a postponed re-registration
  uint64_t seen = 0;
  auto send = [&](const std::string& line) { (void)zarbo_send_line(*client, line); };
  for (bool first = true;; first = false) {
    SlotCopy now;
    {
      std::unique_lock lock(slot.mu);
      if (!first && !slot.stop) {
        auto moved = [&] { return slot.stop || slot.version != seen; };
        if (deadline) (void)slot.changed.wait_until(lock, *deadline, moved);
        else slot.changed.wait(lock, moved);
      }
      deadline.reset();
      seen = slot.version;
      now.session_id = slot.session_id;
      now.source = slot.start_source;
      now.state = slot.effective;
      now.status = {slot.peer_sid, slot.model, slot.account, slot.activity,
                    slot.tokens, slot.context, peer_state_of(slot.effective)};
      now.stopping = slot.stop;
    }
    if (client) {
      const std::pair<std::string, uint8_t> session{now.session_id, now.source};
      if (announced != session) {
        if (!now.session_id.empty())
          send(pane_session_line(*client, now.session_id, now.source));
        announced = session;
        reported.reset();
      }
      if (reported != now.state) {
        send(pane_agent_line(*client, now.state, now.session_id));
        reported = now.state;
      }
    }
    // At the session's end the record goes anyway: a postponed hand-over
    // would only keep the last pass from ever coming.
    if (now.stopping) break;
    if (!reregister || (handed && same_status(handed->first, now.status))) continue;
    const Clock::time_point at = Clock::now();
    if (handed && handed->first.sid == now.status.sid && at - handed->second < kReregisterGap) {
      deadline = handed->second + kReregisterGap;
      continue;
    }
    reregister(now.status);
    handed.emplace(std::move(now.status), at);
  }
  if (client) send(pane_release_line(*client));
  {
    std::lock_guard lock(slot.mu);
    slot.exited = true;
  }
  slot.changed.notify_all();
}

uint8_t pane_state_of(const PaneStatus& status) {
  return !status.states.empty() ? status.states.back() : status.working ? 3 : 2;
}

namespace {

// The slot of the process's status thread: one interactive session runs
// per process, and a switch of its log is told here.
std::mutex process_slot_mu;
std::weak_ptr<StatusLineSlot> process_slot;  // guarded by process_slot_mu

std::shared_ptr<StatusLineSlot> current_slot() {
  std::lock_guard lock(process_slot_mu);
  return process_slot.lock();
}

}  // namespace

void post_session_usage(uint64_t tokens, std::optional<uint8_t> context) {
  if (auto slot = current_slot())
    update_pane_status(*slot, [&](StatusLineSlot& s) {
      const bool changed = s.tokens != tokens || s.context != context;
      s.tokens = tokens;
      s.context = context;
      return changed;
    });
}

void post_status_line(std::string_view text) {
  const std::shared_ptr<StatusLineSlot> slot = current_slot();
  if (!slot) return;
  std::string line = clean_line_text(platform::trim_unicode_space(text));
  update_pane_status(*slot, [&](StatusLineSlot& s) {
    if (s.activity == line) return false;
    s.activity = std::move(line);
    return true;
  });
}

void announce_session(std::string_view session_id, std::string_view peer_sid, uint8_t source) {
  if (!process_env().lookup("VEXMOOR_SESSION")) set_announced_session_id(session_id);
  const std::shared_ptr<StatusLineSlot> slot = current_slot();
  if (!slot) return;
  update_pane_status(*slot, [&](StatusLineSlot& s) {
    s.session_id = session_id;
    s.start_source = source;
    if (!peer_sid.empty()) s.peer_sid = peer_sid;
    return true;
  });
}

PaneWait::PaneWait(std::shared_ptr<PaneStatus> slot, uint8_t state) : slot_(std::move(slot)) {
  if (!slot_) return;
  update_pane_status(*slot_, [&](PaneStatus& s) {
    s.states.push_back(state);
    s.effective = pane_state_of(s);
    return true;
  });
}

PaneWait::~PaneWait() {
  if (!slot_) return;
  update_pane_status(*slot_, [](PaneStatus& s) {
    if (!s.states.empty()) s.states.pop_back();
    s.effective = pane_state_of(s);
    return true;
  });
}

PaneReporter::PaneReporter(std::optional<PaneClient> client, std::shared_ptr<StatusLineSlot> status,
                           PeerReregister reregister)
    : status_(std::move(status)) {
  if (!status_ || (!client && !reregister)) return;
  {
    std::lock_guard lock(status_->mu);
    if (status_->started || status_->stop) return;
    status_->started = true;
  }
  // The thread holds what it reads, so that one left behind at the end
  // reads nothing that went.
  auto started = platform::Thread::start(
      "vexmoor-status", 0,
      [client = std::move(client), slot = status_, reregister = std::move(reregister)]() mutable {
        zarbo_report_thread(std::move(client), *slot, reregister);
      });
  if (started) {
    thread_ = std::move(*started);
    std::lock_guard lock(process_slot_mu);
    process_slot = status_;
    return;
  }
  std::lock_guard lock(status_->mu);
  status_->started = false;
}

PaneReporter::~PaneReporter() {
  if (!thread_.joinable()) return;
  update_pane_status(*status_, [](StatusLineSlot& s) {
    s.stop = true;
    return true;
  });
  bool exited = false;
  {
    std::unique_lock lock(status_->mu);
    exited = status_->changed.wait_for(lock, std::chrono::milliseconds(300),
                                       [&] { return status_->exited; });
  }
  if (exited) thread_.join();
  else thread_.detach();
}

}  // namespace vx::core
