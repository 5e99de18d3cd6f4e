// The peer threads of the interactive session.
#include "tui/peer_host.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fmt/format.h>

#include "core/env.h"
#include "core/peer/record.h"
#include "core/permit/state.h"
#include "core/session/store.h"
#include "core/tool_table.h"
#include "platform/files.h"
#include "platform/thread.h"
#include "platform/unique_fd.h"

namespace vx::tui {

namespace fs = std::filesystem;

namespace {

// How often the peer list and a mailbox without events are looked at again.
constexpr int kRefreshMs = 2000;

core::PeerState pane_peer_state(uint8_t effective) {
  if (effective == 3) return core::PeerState::Busy;
  if (effective == 2) return core::PeerState::Idle;
  return core::PeerState::Blocked;
}

// The session's sid: its log directory's name and its id, so that sessions
// of two projects with the same second stamp keep apart.
std::string peer_sid(core::session::SessionRecorder* recorder) {
  if (recorder) {
    const std::string path = recorder->log ? recorder->log->path : recorder->planned_path;
    const std::string id = core::session::session_id_of(*recorder);
    const std::string dir = fs::path(path).parent_path().filename().string();
    if (!id.empty() && core::valid_sid(dir + "-" + id)) return dir + "-" + id;
  }
  return fmt::format("nosession-{}", core::peer_now_ms());
}

void ensure_tool(core::AgentSession& s, std::string_view name) {
  for (const auto& t : s.tooling.builtin_tools)
    if (t.name == name) return;
  if (auto t = core::builtin_tool_spec(name))
    s.tooling.builtin_tools.push_back({t->name, t->description, t->input_schema});
}

}  // namespace

struct PeerHost::Threads {
  platform::UniqueFd wake;  // an eventfd: written once to stop
  std::atomic<bool> stopping{false};
  std::shared_ptr<core::PaneStatus> pane;
  platform::Thread mailbox;
  platform::Thread status;
};

PeerHost::PeerHost(std::shared_ptr<PeerLink> link) : link_(std::move(link)) {}

std::unique_ptr<PeerHost> start_peer_host(core::AgentSession& session,
                                          const core::Settings* settings,
                                          core::session::SessionRecorder* recorder,
                                          std::shared_ptr<UiEvents> ui,
                                          std::shared_ptr<core::PaneStatus> pane,
                                          std::string version) {
  if ((settings && settings->peers == false) || !session.tooling.families.peers) return nullptr;
  const std::optional<fs::path> data = platform::data_dir(core::process_env());
  if (!data) return nullptr;
  auto state = std::make_shared<core::PeersState>();
  {
    std::lock_guard lock(state->mu);
    state->peers_root = *data / "peers";
    state->sid = peer_sid(recorder);
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    state->workdir = cwd.string();
    state->record.sid = state->sid;
    state->record.cwd = cwd.string();
    state->record.model = session.choice.model;
    state->record.account = session.choice.account;
    state->record.ver = std::move(version);
    if (session.services.permit) state->mode_cell = session.services.permit->mode;
  }
  auto link = std::make_shared<PeerLink>();
  link->state = state;
  if (!session.services.peers) session.services.peers = std::make_shared<core::PeerInbox>();
  link->inbox = session.services.peers;
  session.services.peer_registry = state;
  ensure_tool(session, "send_message");
  ensure_tool(session, "list_agents");
  auto host = std::make_unique<PeerHost>(link);
  host->run(std::move(ui), std::move(pane));
  return host;
}

void PeerHost::run(std::shared_ptr<UiEvents> ui, std::shared_ptr<core::PaneStatus> pane) {
  threads_ = std::make_unique<Threads>();
  threads_->wake = platform::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  threads_->pane = pane;
  Threads* t = threads_.get();
  std::shared_ptr<PeerLink> link = link_;

  // Registers, then reads the mailbox whenever its `new/` changes and at
  // each refresh, handing letters to the interface.
  auto mailbox = platform::Thread::start("vexmoor-peers", 0, [t, link, ui] {
    core::PeersState& state = *link->state;
    auto named = core::register_at_start(state);
    if (!named) {
      (void)ui->send(Notice{
          "peers: this session could not register, and other sessions cannot reach it: " +
          named.error()});
      return;
    }
    platform::UniqueFd notify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    fs::path watched;
    auto watch = [&] {
      fs::path box;
      {
        std::lock_guard lock(state.mu);
        box = state.box_dir(state.sid) / "new";
      }
      if (box == watched || !notify.valid()) return;
      (void)::inotify_add_watch(notify.get(), box.c_str(), IN_MOVED_TO | IN_CREATE | IN_ONLYDIR);
      watched = box;
    };
    std::vector<std::string> seen;
    while (!t->stopping.load()) {
      watch();
      core::CollectedLetters got = core::collect_new_letters(state, seen);
      for (const core::IncomingLetter& l : got.letters) queue_peer_letter(*link->inbox, l);
      if (!got.held.empty()) {
        std::lock_guard lock(link->mu);
        for (core::IncomingLetter& l : got.held) link->held.push_back(std::move(l));
      }
      size_t waiting = 0;
      {
        std::lock_guard lock(link->inbox->mu);
        waiting = link->inbox->mail.size() + link->inbox->letters.size();
      }
      // Letters still waiting after a turn ended wake the interface again.
      if (waiting > 0 || !got.held.empty())
        (void)ui->send(PeerLetters{waiting, got.held.size()});
      pollfd fds[2] = {{t->wake.get(), POLLIN, 0}, {notify.get(), POLLIN, 0}};
      (void)::poll(fds, notify.valid() ? 2 : 1, kRefreshMs);
      if (fds[1].revents & POLLIN) {
        char buf[4096];
        while (::read(notify.get(), buf, sizeof buf) > 0) {
        }
      }
      std::lock_guard lock(state.mu);
      (void)state.list_live_peers();
    }
  });
  if (mailbox) threads_->mailbox = std::move(*mailbox);

  // Publishes the session's state whenever the pane status moves.
  if (pane) {
    auto status = platform::Thread::start("vexmoor-peer-st", 0, [t, link, pane] {
      uint64_t seen = ~uint64_t{0};
      for (;;) {
        core::PeerStatusUpdate update;
        {
          std::unique_lock lock(pane->mu);
          pane->changed.wait(lock, [&] { return t->stopping.load() || pane->version != seen; });
          if (t->stopping.load()) return;
          seen = pane->version;
          update.state = pane_peer_state(pane->effective);
          update.model = pane->model;
          update.account = pane->account;
        }
        core::reregister_peer_session(*link->state, update);
      }
    });
    if (status) threads_->status = std::move(*status);
  }
}

PeerHost::~PeerHost() {
  if (threads_) {
    threads_->stopping.store(true);
    if (threads_->wake.valid()) {
      const uint64_t one = 1;
      (void)!::write(threads_->wake.get(), &one, sizeof one);
    }
    if (threads_->pane) {
      std::lock_guard lock(threads_->pane->mu);
      threads_->pane->changed.notify_all();
    }
    if (threads_->mailbox.joinable()) threads_->mailbox.join();
    if (threads_->status.joinable()) threads_->status.join();
  }
  core::withdraw_peer(*link_->state);
}

}  // namespace vx::tui
