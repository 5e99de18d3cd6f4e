// The peer threads of the interactive session.
#include "tui/services/peer_host.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>

#include "core/env.h"
#include "core/peer/record.h"
#include "core/permit/state.h"
#include "core/session/store.h"
#include "core/toolset/table.h"
#include "core/zarbo.h"
#include "platform/files.h"
#include "platform/thread.h"
#include "platform/unique_fd.h"

namespace vx::tui {

namespace fs = std::filesystem;

namespace {

// How often the peer list is looked at again while a bridge is in use.
constexpr int kRefreshMs = 2000;

// The session's sid, or one of its own for a session without a log.
std::string peer_sid(core::session::SessionRecorder* recorder) {
  if (recorder) {
    const std::string path = recorder->log ? recorder->log->path : recorder->planned_path;
    std::string sid = core::peer_sid_of_log(path, core::session::session_id_of(*recorder));
    if (!sid.empty()) return sid;
  }
  return fmt::format("nosession-{}", core::peer_now_ms());
}

// Whether the sidebar would show the two lists alike.
bool same_rows(const std::vector<core::PeerRecord>& a, const std::vector<core::PeerRecord>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const core::PeerRecord& x, const core::PeerRecord& y) {
                      return x.sid == y.sid && x.name == y.name && x.state == y.state &&
                             x.doing == y.doing && x.host == y.host && x.unread == y.unread;
                    });
}

void ensure_tool(core::AgentSession& s, std::string_view name) {
  for (const auto& t : s.tooling.builtin_tools)
    if (t.name == name) return;
  if (auto t = core::builtin_tool_spec(name))
    s.tooling.builtin_tools.push_back({t->name, t->description, t->input_schema});
}

// What a lone mailbox thread waits on besides its own box and `live/`: the
// processes of the listed peers on this side, since a session that ends
// without withdrawing leaves its record until someone sees it gone, and the
// peers' own boxes, whose letters are the sidebar's unread counts.
struct PeerWakes {
  std::vector<platform::UniqueFd> processes;
  std::map<std::string, int> boxes;  // box directory → watch descriptor

  // Follows the peers listed now; the watches and processes of peers no
  // longer listed are let go. Called under the state's lock.
  void follow(int notify, const core::PeersState& state,
              const std::vector<core::PeerRecord>& peers) {
    processes.clear();
    std::map<std::string, int> now;
    for (const core::PeerRecord& p : peers) {
      if (!p.host.empty()) continue;  // across the bridge: looked at on a timer
      const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
      if (pidfd >= 0) processes.emplace_back(pidfd);
      const std::string box = (state.letter_box_dir(p.sid, false) / "new").string();
      auto it = boxes.find(box);
      const int wd = it != boxes.end()
                         ? it->second
                         : ::inotify_add_watch(
                               notify, box.c_str(),
                               IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ONLYDIR);
      if (wd >= 0) now.emplace(box, wd);
    }
    for (const auto& [box, wd] : boxes)
      if (!now.contains(box)) (void)::inotify_rm_watch(notify, wd);
    boxes = std::move(now);
  }
};

}  // namespace

// Queues the letters read for the turn loop, keeps the held ones for the
// person, and tells the interface: the new letters for their rows, and how
// many wait. `wake_on_waiting`: letters still waiting after a turn ended
// wake the interface again even when none is new. False when the
// interface is gone.
bool hand_over_letters(PeerLink& link, UiEvents& ui, core::CollectedLetters got,
                       bool wake_on_waiting) {
  PeerLetters event;
  {
    // With peers off no letter reaches the turn: each waits for /peers let or rm.
    std::lock_guard lock(link.mu);
    if (link.off) {
      for (core::IncomingLetter& l : got.letters) {
        event.fresh_off.push_back(l.letter);
        link.held.push_back(std::move(l));
      }
      got.letters.clear();
    }
  }
  for (const core::IncomingLetter& l : got.letters) {
    queue_peer_letter(*link.inbox, l);
    event.fresh.push_back(l.letter);
  }
  for (const core::IncomingLetter& l : got.held) event.fresh_held.push_back(l.letter);
  event.held = got.held.size();
  if (!got.held.empty()) {
    std::lock_guard lock(link.mu);
    for (core::IncomingLetter& l : got.held) link.held.push_back(std::move(l));
  }
  {
    std::lock_guard lock(link.inbox->mu);
    event.arrived = link.inbox->mail.size() + link.inbox->letters.size();
  }
  if (event.fresh.empty() && event.fresh_held.empty() && event.fresh_off.empty() &&
      (!wake_on_waiting || event.arrived == 0))
    return true;
  return ui.send(std::move(event));
}

struct PeerHost::Threads {
  platform::UniqueFd wake;  // an eventfd: written once to stop
  // An eventfd the state writes when the session reads another box (its sid
  // changed): the mailbox thread follows that box's `new/` at once and reads
  // what already waits there.
  std::shared_ptr<platform::UniqueFd> box_moved;
  std::atomic<bool> stopping{false};
  platform::Thread mailbox;
  platform::Thread beat;
};

PeerHost::PeerHost(std::shared_ptr<PeerLink> link) : link_(std::move(link)) {}

std::unique_ptr<PeerHost> start_peer_host(core::AgentSession& session,
                                          const core::Settings* settings,
                                          core::session::SessionRecorder* recorder,
                                          std::shared_ptr<UiEvents> ui,
                                          std::shared_ptr<core::StatusLineSlot> pane,
                                          std::string version) {
  if ((settings && settings->peers == false) || !session.tooling.families.peers) return nullptr;
  const std::optional<fs::path> data = platform::data_dir(core::process_env());
  if (!data) return nullptr;
  auto state = std::make_shared<core::PeersState>();
  {
    std::lock_guard lock(state->mu);
    state->peers_root = *data / "peers";
    state->sid = core::unclaimed_sid(state->peers_root, peer_sid(recorder));
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    state->workdir = cwd.string();
    state->record.sid = state->sid;
    state->record.cwd = cwd.string();
    state->record.model = session.choice.model;
    state->record.account = session.choice.account;
    state->record.ver = std::move(version);
    if (session.services.permit) state->mode_cell = session.services.permit->mode;
    state->bridge_setting =
        core::bridge_setting_of(settings ? settings->peers_bridge : std::nullopt);
  }
  auto link = std::make_shared<PeerLink>();
  link->state = state;
  if (!session.services.peers) session.services.peers = std::make_shared<core::PeerInbox>();
  link->inbox = session.services.peers;
  link->ui = ui;
  session.services.peer_registry = state;
  ensure_tool(session, "send_message");
  ensure_tool(session, "list_agents");
  // The status thread hands over this sid until the session moves to another.
  if (pane)
    core::update_pane_status(*pane, [&](core::StatusLineSlot& p) {
      p.peer_sid = state->sid;
      return false;
    });
  auto host = std::make_unique<PeerHost>(link);
  host->run(std::move(ui));
  return host;
}

// The "vexmoor-peer-beat" thread, once the session registered, while a
// WSL/Windows bridge is in use or may still turn up: it keeps the leased copy
// in the bridge root fresh (every 3 s it looks whether it is due), and looks
// for the bridge again every 30 s until one is found. Started and joined on
// the mailbox thread's side, before that thread ends.
void PeerHost::start_beat(Threads* t, const std::shared_ptr<PeerLink>& link,
                          std::shared_ptr<UiEvents> ui) {
  {
    std::lock_guard lock(link->state->mu);
    if (!link->state->bridge.bridge_root && !core::bridge_may_appear(*link->state)) return;
  }
  auto beat = platform::Thread::start("vexmoor-peer-beat", 0, [t, link, ui] {
    core::PeersState& state = *link->state;
    // The letters the other side put in this session's box in the bridge
    // root: read once each, as the mailbox thread reads the own box.
    std::vector<std::string> seen;
    while (!t->stopping.load()) {
      core::peer_beat(state, core::process_env());
      if (!hand_over_letters(*link, *ui, core::collect_bridge_letters(state, seen), false)) return;
      int period_ms = 0;
      {
        std::lock_guard lock(state.mu);
        if (state.bridge.bridge_root)
          period_ms = 3000;
        else if (core::bridge_may_appear(state))
          period_ms = 30000;
      }
      if (period_ms == 0) return;
      pollfd fd = {t->wake.get(), POLLIN, 0};
      (void)::poll(&fd, 1, period_ms);
    }
  });
  if (beat) t->beat = std::move(*beat);
}

void PeerHost::run(std::shared_ptr<UiEvents> ui) {
  threads_ = std::make_unique<Threads>();
  threads_->wake = platform::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  threads_->box_moved =
      std::make_shared<platform::UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  Threads* t = threads_.get();
  std::shared_ptr<PeerLink> link = link_;
  if (threads_->box_moved->valid()) {
    std::lock_guard lock(link->state->mu);
    link->state->watch_box = [moved = threads_->box_moved](const fs::path&) {
      const uint64_t one = 1;
      (void)!::write(moved->get(), &one, sizeof one);
    };
  }

  // Registers, then reads the mailbox whenever its `new/` changes and at
  // each refresh, handing letters to the interface.
  auto mailbox = platform::Thread::start("vexmoor-peers", 0, [t, link, ui] {
    core::PeersState& state = *link->state;
    auto named = core::register_at_start(state);
    if (!named) {
      (void)ui->send(
          Notice{"peers: this session could not register, and other sessions cannot reach it: " +
                 named.error()});
      return;
    }
    start_beat(t, link, ui);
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
    // Records come, change and go in `live/`: the sidebar follows at once.
    fs::path live;
    {
      std::lock_guard lock(state.mu);
      live = state.peers_root / "live";
    }
    if (notify.valid())
      (void)::inotify_add_watch(notify.get(), live.c_str(),
                                IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_ONLYDIR);
    PeerWakes wakes;
    std::vector<std::string> seen;
    std::optional<std::vector<core::PeerRecord>> shown;
    while (!t->stopping.load()) {
      std::vector<core::PeerRecord> peers;
      bool bridged = false;
      {
        std::lock_guard lock(state.mu);
        peers = state.list_live_peers();
        bridged = state.bridge.bridge_root.has_value();
        if (notify.valid()) wakes.follow(notify.get(), state, peers);
      }
      if (!shown || !same_rows(*shown, peers)) {
        (void)ui->send(PeerList{peers});
        shown = std::move(peers);
      }
      watch();
      core::CollectedLetters got = core::collect_new_letters(state, seen);
      (void)hand_over_letters(*link, *ui, std::move(got), true);
      // Idle, nothing wakes this thread but an event: a record or letter
      // written, a listed peer's process ending. The records across a bridge
      // live on another system's files, which send no events: those are
      // looked at again on a timer.
      std::vector<pollfd> fds = {
          {t->wake.get(), POLLIN, 0}, {t->box_moved->get(), POLLIN, 0}, {notify.get(), POLLIN, 0}};
      for (const platform::UniqueFd& p : wakes.processes) fds.push_back({p.get(), POLLIN, 0});
      const int timeout = notify.valid() && !bridged ? -1 : kRefreshMs;
      (void)::poll(fds.data(), notify.valid() ? fds.size() : 2, timeout);
      if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        (void)!::read(t->box_moved->get(), &count, sizeof count);
      }
      if (fds[2].revents & POLLIN) {
        char buf[4096];
        while (::read(notify.get(), buf, sizeof buf) > 0) {
        }
      }
    }
  });
  if (mailbox) threads_->mailbox = std::move(*mailbox);
}

PeerHost::~PeerHost() {
  if (threads_) {
    threads_->stopping.store(true);
    if (threads_->wake.valid()) {
      const uint64_t one = 1;
      (void)!::write(threads_->wake.get(), &one, sizeof one);
    }
    if (threads_->mailbox.joinable()) threads_->mailbox.join();
    if (threads_->beat.joinable()) threads_->beat.join();
  }
  core::withdraw_peer(*link_->state);
}

core::PeerReregister PeerHost::reregister_handle() const {
  return [state = link_->state](const core::PeerStatusUpdate& update) {
    core::reregister_peer_session(*state, update);
  };
}

}  // namespace vx::tui
