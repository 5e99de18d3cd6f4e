// The session's peers state: its record, the lists of other sessions, the
// registration at start, and the letters it sends and takes in.
#include "core/peer/state.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>

#include "core/env.h"
#include "core/git/git_dir.h"
#include "core/peer/preamble.h"
#include "core/peer/record.h"
#include "core/permit/mode.h"
#include "core/permit/state.h"
#include "platform/dir_reader.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core {

namespace fs = std::filesystem;

namespace {

// The git directory every worktree of the checkout at `root` shares; none outside one.
std::optional<std::string> shared_git_dir(const std::string& root) {
  std::optional<git::GitDirs> dirs = git::git_common_dir(root);
  if (!dirs) return std::nullopt;
  std::error_code ec;
  fs::path common = fs::weakly_canonical(dirs->common_dir, ec);
  return ec ? dirs->common_dir : common.string();
}

// Records by name, then sid. A record is large: they are gathered where
// they do not move, the order is found among their places, and each record
// is then moved once.
std::vector<PeerRecord> sorted_by_name_then_sid(std::deque<PeerRecord>& records) {
  std::vector<uint32_t> order(records.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
    const PeerRecord& a = records[x];
    const PeerRecord& b = records[y];
    return a.name != b.name ? a.name < b.name : a.sid < b.sid;
  });
  std::vector<PeerRecord> sorted;
  sorted.reserve(records.size());
  for (uint32_t i : order) sorted.push_back(std::move(records[i]));
  return sorted;
}

// The entry names of a directory; empty when it cannot be listed.
std::vector<std::string> dir_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  return names;
}

size_t count_dir_entries(const fs::path& dir) {
  platform::DirReader r(dir);
  size_t n = 0;
  while (r.next()) ++n;
  return n;
}

std::string trimmed(std::string_view text) {
  return std::string(platform::trim_unicode_space(text));
}

int mode_rank(std::string_view mode) {
  if (mode == "yolo") return 2;
  if (mode == "auto") return 1;
  return 0;
}

std::string_view short_sid(std::string_view sid) {
  const size_t dash = sid.find('-');
  return dash == std::string_view::npos ? sid : sid.substr(dash + 1);
}

}  // namespace

bool letter_held(std::string_view sender, std::string_view own) {
  return mode_rank(sender) < mode_rank(own);
}

std::string unclaimed_sid(const fs::path& root, std::string sid) {
  if (!valid_sid(sid)) return sid;
  const std::optional<std::string> bytes = read_private_file(root / "live" / sid);
  if (!bytes) return sid;
  const std::optional<PeerRecord> r = read_peer_record(*bytes);
  const uint32_t own = static_cast<uint32_t>(::getpid());
  if (!r || r->sid != sid || r->pid == own || !is_process_alive(r->pid, r->start)) return sid;
  return fmt::format("{}-{}", sid, own);
}

namespace {

bool lease_gone(const PeerRecord& r, uint64_t now) {
  return r.lease != 0 && now >= (r.lease > UINT64_MAX - kLeaseMs ? UINT64_MAX : r.lease + kLeaseMs);
}

enum class Found { Keep, Skip, Remove };

// The records of a `live/` directory a reader may take, added to `out`:
// valid, under the file name of their own sid, not this session's own;
// `judge` says whether each stays, is passed over, or its file is to go. A
// listing reads every record each time: one directory handle, one buffer
// for all the files, each record read where it stays.
template <typename Judge>
void read_live_dir(const fs::path& live, std::string_view own_sid, std::deque<PeerRecord>& out,
                   Judge judge) {
  DIR* d = ::opendir(live.c_str());
  if (d == nullptr) return;
  const uid_t uid = ::geteuid();
  std::string buf;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.starts_with('.') || name == own_sid || !platform::utf8_is_valid(name)) continue;
    const std::optional<size_t> size =
        read_private_file_at(::dirfd(d), e->d_name, uid, kPeerFileBytes, buf);
    if (!size) continue;
    PeerRecord& r = out.emplace_back();
    // A record is the file of its own sid; one under another name is not
    // believed, nor removed.
    const Found found =
        !read_peer_record_into(std::string_view(buf.data(), *size), r) || r.sid != name
            ? Found::Skip
            : judge(r);
    if (found == Found::Keep) continue;
    out.pop_back();
    if (found == Found::Remove) (void)::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

void remove_file(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

}  // namespace

std::vector<PeerRecord> list_local_records(const fs::path& root, std::string_view own_sid,
                                           const BridgeInfo& bridge, uint64_t now) {
  std::deque<PeerRecord> out;
  read_live_dir(root / "live", own_sid, out, [&](PeerRecord& r) {
    if (r.host.empty() || r.host == bridge.host) {
      if (!is_process_alive(r.pid, r.start)) return Found::Remove;
      r.host.clear();
      return Found::Keep;
    }
    // Written from across the bridge: it counts only while one is in use.
    if (!bridge.in_use) return Found::Skip;
    if (lease_gone(r, now)) return Found::Remove;
    return r.lease <= now ? Found::Skip : Found::Keep;
  });
  return sorted_by_name_then_sid(out);
}

std::vector<PeerRecord> list_live_peers(const fs::path& root, std::string_view own_sid,
                                        const BridgeInfo& bridge, uint64_t now) {
  std::vector<PeerRecord> local = list_local_records(root, own_sid, bridge, now);
  if (!bridge.bridge_root) return local;
  std::deque<PeerRecord> out(std::make_move_iterator(local.begin()),
                             std::make_move_iterator(local.end()));
  read_live_dir(*bridge.bridge_root / "live", own_sid, out, [&](PeerRecord& r) {
    if (r.host.empty()) r.host = "windows";
    // This side's own copies lie there too, under the own host word.
    if (r.lease <= now || r.host == bridge.host)
      return lease_gone(r, now) ? Found::Remove : Found::Skip;
    r.cwd = to_local_path(bridge, r.cwd);
    r.root = to_local_path(bridge, r.root);
    return Found::Keep;
  });
  return sorted_by_name_then_sid(out);
}

std::vector<StoppedPeer> list_stopped_peers(const fs::path& root, std::string_view own_sid,
                                            const std::vector<PeerRecord>& live, uint64_t now_ms) {
  std::vector<StoppedPeer> out;
  const fs::path boxes = root / "box";
  for (const std::string& name : dir_names(boxes)) {
    if (!platform::utf8_is_valid(name) || name == own_sid || !valid_sid(name)) continue;
    if (std::any_of(live.begin(), live.end(), [&](const PeerRecord& p) { return p.sid == name; }))
      continue;
    const fs::path name_file = boxes / name / "name";
    // The session wrote its name once more as it ended (withdraw_peer): the
    // day it stays reachable counts from then.
    const std::optional<uint64_t> mtime = mtime_ms(name_file);
    if (!mtime) continue;
    const uint64_t age = now_ms > *mtime ? now_ms - *mtime : 0;
    if (age > kLetterKeepMs) continue;
    std::optional<std::string> text = read_private_file(name_file, 256);
    if (!text) continue;
    std::string peer_name = trimmed(*text);
    if (!valid_peer_name(peer_name)) continue;
    out.push_back({std::move(peer_name), name});
  }
  std::stable_sort(out.begin(), out.end(), [](const StoppedPeer& a, const StoppedPeer& b) {
    return a.name != b.name ? a.name < b.name : a.sid < b.sid;
  });
  return out;
}

std::string PeersState::mode_word() const {
  if (!mode_cell) return {};
  return std::string(permission_mode_word(mode_cell->effective()));
}

fs::path PeersState::box_dir(std::string_view box_sid) const {
  return peers_root / "box" / std::string(box_sid);
}

fs::path PeersState::letter_box_dir(std::string_view box_sid, bool other_side) const {
  if (other_side && bridge.bridge_root) return *bridge.bridge_root / "box" / std::string(box_sid);
  return box_dir(box_sid);
}

std::vector<std::string> PeersState::known_roots() const {
  std::vector<std::string> roots;
  for (const PeerRecord& p : peer_list)
    if (!p.root.empty() && std::find(roots.begin(), roots.end(), p.root) == roots.end())
      roots.push_back(p.root);
  return roots;
}

std::vector<PeerRecord> PeersState::list_live_peers() {
  std::vector<PeerRecord> list = core::list_live_peers(peers_root, sid, bridge, peer_now_ms());
  for (PeerRecord& p : list) {
    const size_t n = count_dir_entries(letter_box_dir(p.sid, !p.host.empty()) / "new");
    p.unread = static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
  }
  peer_list = list;
  return list;
}

std::vector<WaitingPeer> PeersState::waiting_sessions() {
  std::vector<WaitingPeer> out;
  for (StoppedPeer& p : list_stopped_peers(peers_root, sid, peer_list, peer_now_ms()))
    out.push_back({std::move(p.name), std::move(p.sid)});
  return out;
}

std::vector<PeerRecord> PeersState::live_peers_in_root(std::string_view root) {
  std::vector<PeerRecord> out;
  for (const PeerRecord& p : peer_list)
    if (same_path(p.root, root)) out.push_back(p);
  return out;
}

std::expected<std::vector<LetterRecipient>, std::string> PeersState::resolve_letter_recipient(
    std::string_view to) {
  const std::vector<PeerRecord> live = list_live_peers();
  std::vector<LetterRecipient> matches;
  std::vector<StoppedPeer> stopped;
  bool stopped_read = false;
  auto read_stopped = [&] {
    if (!stopped_read) stopped = list_stopped_peers(peers_root, sid, live, peer_now_ms());
    stopped_read = true;
  };
  if (to == "*") {
    // Every session of this repository, as list_agents tells the model: a session moved
    // into a worktree of its own still writes to those in the other checkouts.
    const std::optional<std::string> shared =
        record.root.empty() ? std::nullopt : shared_git_dir(record.root);
    for (const PeerRecord& p : live) {
      if (record.root.empty()) break;
      if (same_path(p.root, record.root) ||
          (shared && !p.root.empty() && shared_git_dir(p.root) == shared))
        matches.push_back({p.sid, p.name, p});
    }
  } else if (to.starts_with('#')) {
    const std::string_view id = to.substr(1);
    auto matches_id = [&](std::string_view s) {
      return id.size() >= 4 && (s.starts_with(id) || short_sid(s).starts_with(id));
    };
    for (const PeerRecord& p : live)
      if (matches_id(p.sid)) matches.push_back({p.sid, p.name, p});
    if (matches.empty()) {
      read_stopped();
      for (const StoppedPeer& p : stopped)
        if (matches_id(p.sid)) matches.push_back({p.sid, p.name, std::nullopt});
    }
  } else {
    if (to == record.name)
      return std::unexpected(std::string("not sent: that is this session's own name"));
    for (const PeerRecord& p : live)
      if (p.name == to) matches.push_back({p.sid, p.name, p});
    if (matches.empty()) {
      read_stopped();
      for (const StoppedPeer& p : stopped)
        if (p.name == to) matches.push_back({p.sid, p.name, std::nullopt});
    }
  }
  if (matches.empty()) {
    read_stopped();
    std::vector<std::string> names;
    for (const PeerRecord& p : live)
      if (names.empty() || names.back() != p.name) names.push_back(p.name);
    for (const StoppedPeer& p : stopped)
      if (!p.name.empty() && (names.empty() || names.back() != p.name)) names.push_back(p.name);
    if (names.empty())
      return std::unexpected(fmt::format(
          "not sent: no agent \xC2\xAB{}\xC2\xBB; no other agent session is running", to));
    return std::unexpected(fmt::format("not sent: no agent \xC2\xAB{}\xC2\xBB; reachable: {}", to,
                                       fmt::join(names, ", ")));
  }
  if (matches.size() > 1 && to != "*") {
    std::vector<std::string> ids;
    for (const LetterRecipient& m : matches) ids.push_back("#" + std::string(short_sid(m.sid)));
    return std::unexpected(
        fmt::format("not sent: \xC2\xAB{}\xC2\xBB names {} sessions: {} \xE2\x80\x94 send to one "
                    "of them by its #id",
                    to, matches.size(), fmt::join(ids, ", ")));
  }
  return matches;
}

std::expected<std::string, std::string> PeersState::send_letter(const LetterRecipient& to,
                                                                std::string_view text,
                                                                std::string_view reply_to) {
  return send_letter_by(to, text, reply_to, false);
}

std::expected<std::string, std::string> PeersState::send_letter_by(const LetterRecipient& to,
                                                                   std::string_view text,
                                                                   std::string_view reply_to,
                                                                   bool by_person) {
  const uint64_t now = peer_now_ms();
  std::erase_if(sent_log,
                [&](const auto& e) { return (now > e.second ? now - e.second : 0) >= 600'000; });
  const size_t recent = static_cast<size_t>(std::count_if(
      sent_log.begin(), sent_log.end(), [&](const auto& e) { return e.first == to.sid; }));
  if (recent >= kLettersPerTenMinutes)
    return std::unexpected(fmt::format(
        "not sent: {} messages to {} in 10 min \xE2\x80\x94 do not resend now; fold what still "
        "matters into one later message",
        kLettersPerTenMinutes, to.name));
  if (!valid_sid(to.sid))
    return std::unexpected(fmt::format("not sent to {}: its session id names no mailbox", to.name));
  // A session of the other side reads its box in the bridge root, and its
  // paths in its own form.
  const bool other_side = to.record && !to.record->host.empty() && bridge.bridge_root;
  const fs::path box = letter_box_dir(to.sid, other_side);
  const size_t unread = count_dir_entries(box / "new");
  if (unread >= kFullBox)
    return std::unexpected(fmt::format(
        "not sent: {} has {} unread messages; wait for it to read them", to.name, kFullBox));
  ++letters_sent;
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  Letter l;
  l.id = letter_id(sid, now, letters_sent, static_cast<uint32_t>(ts.tv_nsec),
                   static_cast<uint32_t>(::getpid()));
  l.from = record.name;
  l.sid = sid;
  l.mode = mode_word();
  l.cwd = other_side ? to_windows_path(bridge, record.cwd) : record.cwd;
  l.branch = record.branch;
  l.to = to.sid;
  l.re = trimmed(reply_to);
  l.at = now;
  l.by_person = by_person;
  l.text = std::string(text);
  for (const char* sub : {"tmp", "new", "cur"})
    if (auto made = make_private_dirs(box / sub); !made)
      return std::unexpected(fmt::format("not sent to {}: {}", to.name, made.error()));
  const fs::path tmp = box / "tmp" / l.id;
  {
    auto file = create_private_file(tmp);
    if (!file) return std::unexpected(fmt::format("not sent to {}: {}", to.name, file.error()));
    const std::string json = letter_json(l);
    std::string_view rest = json;
    while (!rest.empty()) {
      const ssize_t n = ::write(file->get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const std::string why = std::strerror(errno);
        ::unlink(tmp.c_str());
        return std::unexpected(fmt::format("not sent to {}: {}", to.name, why));
      }
      rest.remove_prefix(static_cast<size_t>(n));
    }
  }
  const fs::path dest = box / "new" / l.id;
  if (::rename(tmp.c_str(), dest.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("not sent to {}: {}", to.name, why));
  }
  sent_log.emplace_back(to.sid, now);
  if (!to.record)
    return fmt::format("sent {} to {} \xE2\x80\x94 not running, kept 24 h for when it is resumed",
                       l.id, to.name);
  const std::string own_mode = l.mode.empty() ? std::string("ask") : l.mode;
  if (!to.record->mode.empty() && letter_held(own_mode, to.record->mode))
    return fmt::format(
        "held {} for {}'s person to approve: {} runs in {} and you in {}; do not resend", l.id,
        to.name, to.name, to.record->mode, own_mode);
  switch (to.record->state) {
    case PeerState::Idle:
      return fmt::format("sent {} to {} \xE2\x80\x94 idle, it reads it now", l.id, to.name);
    case PeerState::Busy:
      return fmt::format("sent {} to {} \xE2\x80\x94 busy, it reads it between its steps", l.id,
                         to.name);
    case PeerState::Blocked:
      break;
  }
  return fmt::format(
      "sent {} to {} \xE2\x80\x94 waiting for its person, it reads it once they answer", l.id,
      to.name);
}

std::expected<void, std::string> publish_live_record(PeersState& state) {
  PeerRecord copy = state.record;
  copy.mode = state.mode_word();
  copy.host = state.bridge.host;
  copy.lease = 0;
  return write_live_record(state.peers_root, state.sid, copy, "tmp");
}

PeerRecord build_published_record(const PeersState& state, uint64_t now) {
  PeerRecord r = state.record;
  r.cwd = to_windows_path(state.bridge, r.cwd);
  r.root = to_windows_path(state.bridge, r.root);
  r.host = state.bridge.host;
  r.lease = now + kLeaseMs;
  r.mode = state.mode_word();
  return r;
}

std::expected<void, std::string> publish_bridge_record(PeersState& state) {
  if (!state.bridge.bridge_root) return {};
  const uint64_t now = peer_now_ms();
  auto wrote = write_live_record(*state.bridge.bridge_root, state.sid,
                                 build_published_record(state, now), "tmp");
  if (wrote) {
    state.last_publish_ms = now;
    state.republish_pending = false;
  }
  return wrote;
}

void make_session_box(const fs::path& root, std::string_view sid, std::string_view name) {
  if (!valid_sid(sid)) return;
  const fs::path box = root / "box" / std::string(sid);
  for (const char* sub : {"tmp", "new", "cur"}) (void)make_private_dirs(box / sub);
  (void)write_small_file(box / "name", name);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root / "wsl", ec))) (void)write_small_file(root / "wsl", "");
}

namespace {

void register_in_bridge(PeersState& state) {
  if (!state.bridge.bridge_root) return;
  make_session_box(*state.bridge.bridge_root, state.sid, state.record.name);
  (void)publish_bridge_record(state);
}

}  // namespace

void open_bridge_registration(PeersState& state) {
  const uint64_t now = peer_now_ms();
  fs::path root;
  std::string sid, name;
  PeerRecord record, snapshot;
  {
    std::lock_guard lock(state.mu);
    if (!state.bridge.bridge_root || state.stopped || !state.registered) return;
    record = build_published_record(state, now);
    snapshot = state.record;
    root = *state.bridge.bridge_root;
    sid = state.sid;
    name = state.record.name;
  }
  make_session_box(root, sid, name);
  const bool failed = !write_live_record(root, sid, record, "open.tmp");
  std::lock_guard lock(state.mu);
  if (state.sid != sid) {
    remove_file(root / "live" / sid);
    return;
  }
  if (!failed) state.last_publish_ms = now;
  if (state.record.name != name)
    (void)write_small_file(root / "box" / sid / "name", state.record.name);
  state.republish_pending = failed || state.record != snapshot;
}

bool bridge_may_appear(const PeersState& state) {
  return state.bridge_setting.kind != BridgeSetting::Kind::Off && state.registered &&
         !state.stopped && !state.bridge.bridge_root && state.bridge.host.size() > 3 &&
         state.bridge.host.starts_with("wsl:");
}

void peer_beat(PeersState& state, const platform::EnvLookup& env) {
  BridgeSetting setting;
  fs::path own_root;
  {
    std::lock_guard lock(state.mu);
    if (state.stopped || !state.registered) return;
    if (state.bridge.bridge_root) {
      const uint64_t now = peer_now_ms();
      if (state.republish_pending || now - std::min(now, state.last_publish_ms) >= 15'000)
        (void)publish_bridge_record(state);
      return;
    }
    if (!bridge_may_appear(state)) return;
    setting = state.bridge_setting;
    own_root = state.peers_root;
  }
  BridgeInfo found = find_bridge_dirs(setting, own_root, env);
  if (!found.bridge_root) return;
  {
    std::lock_guard lock(state.mu);
    if (state.bridge.bridge_root || !state.registered || state.stopped) return;
    state.bridge = std::move(found);
  }
  open_bridge_registration(state);
}

void reregister_peer_session(PeersState& state, const PeerStatusUpdate& u) {
  std::lock_guard lock(state.mu);
  if (state.stopped) return;
  bool changed = false;
  if (!u.sid.empty() && u.sid != state.sid && valid_sid(u.sid)) {
    const std::string old = state.sid;
    state.sid = u.sid;
    state.record.sid = u.sid;
    const fs::path box = state.box_dir(u.sid);
    if (state.registered) {
      for (const char* sub : {"tmp", "new", "cur"}) (void)make_private_dirs(box / sub);
      (void)write_small_file(box / "name", state.record.name);
      if (state.named) (void)write_small_file(box / "named", "");
      remove_file(state.peers_root / "live" / old);
      if (state.bridge.bridge_root) remove_file(*state.bridge.bridge_root / "live" / old);
      register_in_bridge(state);
    }
    if (state.watch_box) state.watch_box(box / "new");
    changed = true;
  }
  if (u.state != state.record.state)
    changed = true;
  else if (!changed && u.model == state.record.model && u.account == state.record.account &&
           u.ctx == state.record.ctx && u.tok == state.record.tok &&
           u.doing == state.record.doing && state.mode_word() == state.record.mode)
    return;
  if (changed) state.record.since = static_cast<int64_t>(peer_now_ms());
  state.record.state = u.state;
  state.record.model = u.model;
  state.record.account = u.account;
  state.record.ctx = u.ctx;
  state.record.tok = u.tok;
  state.record.doing = clean_line_text(u.doing);
  state.record.mode = state.mode_word();
  if (state.registered) {
    (void)publish_live_record(state);
    state.republish_pending = state.bridge.bridge_root.has_value();
  }
}

std::string slug_name(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const char32_t c = platform::decode_utf8_lenient(text, i);
    char32_t l = c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '.' || l == '_' || l == '-')
      out += static_cast<char>(l);
    else
      out += '-';
  }
  const size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  out = out.substr(first, out.find_last_not_of('-') - first + 1);
  if (out.size() > 32) out.resize(32);
  return out;
}

std::string peer_name_base(const fs::path& dir) {
  const std::string last = dir.filename().string();
  if (last.empty() || !platform::utf8_is_valid(last)) return "agent";
  std::string slug = slug_name(last);
  return slug.empty() ? std::string("agent") : slug;
}

namespace {

constexpr std::string_view kMarkers[] = {"AGENTS.md",      "CLAUDE.md",    "README.md",
                                         "Cargo.toml",     "package.json", "go.mod",
                                         "pyproject.toml", "Makefile",     "index.html"};

// The repository's working tree root and branch, upwards from `dir`.
std::pair<std::string, std::string> project_of(const fs::path& dir, const std::string& cwd) {
  std::error_code ec;
  for (fs::path d = dir; !d.empty(); d = d.parent_path()) {
    const fs::path git = d / ".git";
    if (fs::exists(git, ec)) {
      fs::path git_dir = git;
      if (fs::is_regular_file(git, ec)) {
        // A linked worktree's `.git` file names its git directory.
        std::optional<std::string> text = read_private_file(git, 4096);
        if (text && text->starts_with("gitdir:")) {
          fs::path named = trimmed(std::string_view(*text).substr(7));
          git_dir = named.is_absolute() ? named : d / named;
        }
      }
      std::string branch;
      if (std::optional<std::string> head = read_private_file(git_dir / "HEAD", 4096)) {
        const std::string h = trimmed(*head);
        if (h.size() >= 16 && h.starts_with("ref: refs/heads/")) branch = h.substr(16);
      }
      return {d.string(), branch};
    }
    if (d == d.root_path()) break;
  }
  return {cwd, {}};
}

bool name_taken(const std::vector<PeerRecord>& peers, std::string_view name) {
  return std::any_of(peers.begin(), peers.end(),
                     [&](const PeerRecord& p) { return p.name == name; });
}

std::string cut(std::string text, size_t most) {
  if (text.size() > most) text.resize(most);
  return text;
}

// The first name no live peer has. A long base is cut so that the suffix
// still tells the candidates apart.
std::string fresh_name(const std::string& base, const std::string& branch,
                       const std::vector<PeerRecord>& peers) {
  if (!name_taken(peers, base)) return base;
  const std::string slug = slug_name(branch);
  if (!slug.empty()) {
    const std::string suffix = "~" + slug;
    std::string candidate =
        suffix.size() >= 32 ? cut(base + suffix, 32) : cut(base, 32 - suffix.size()) + suffix;
    if (!name_taken(peers, candidate)) return candidate;
  }
  for (int n = 2; n <= 999; ++n) {
    const std::string suffix = "-" + std::to_string(n);
    std::string candidate = cut(base, 32 - suffix.size()) + suffix;
    if (!name_taken(peers, candidate)) return candidate;
  }
  return base;
}

bool fits_base(std::string_view name, std::string_view base) {
  if (name == base) return true;
  if (!name.starts_with(base)) return false;
  std::string_view rest = name.substr(base.size());
  if (rest.starts_with('~')) return true;
  if (!rest.starts_with('-')) return false;
  return std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void clear_stale(const fs::path& dir, uint64_t now, uint64_t age) {
  for (const std::string& name : dir_names(dir)) {
    const std::optional<uint64_t> t = mtime_ms(dir / name);
    if (t && now > *t && now - *t > age) {
      std::error_code ec;
      fs::remove(dir / name, ec);
    }
  }
}

std::optional<uint64_t> newest_mtime(const fs::path& dir, std::string_view entry) {
  const fs::path p = dir / std::string(entry);
  std::optional<uint64_t> newest = mtime_ms(p);
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(p, ec)))
    for (const std::string& name : dir_names(p))
      if (auto t = mtime_ms(p / name); t && (!newest || *t > *newest)) newest = t;
  return newest;
}

}  // namespace

std::expected<std::string, std::string> register_at_start(PeersState& state) {
  for (;;) {
    fs::path root;
    std::string sid, cwd, workdir;
    BridgeSetting setting;
    {
      std::lock_guard lock(state.mu);
      root = state.peers_root;
      sid = state.sid;
      cwd = state.record.cwd;
      workdir = state.workdir;
      setting = state.bridge_setting;
    }
    if (!valid_sid(sid))
      return std::unexpected(std::string("the session id cannot name a mailbox"));
    const fs::path box = root / "box" / sid;
    for (const fs::path& dir : {box / "tmp", box / "new", box / "cur", root / "live"})
      if (auto made = make_private_dirs(dir); !made) return std::unexpected(made.error());
    // Another user's peers root would let that user read and plant letters.
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      return std::unexpected(fmt::format("{} is not a directory of this user", root.string()));
    BridgeInfo bridge = find_bridge_dirs(setting, root, process_env());
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    const uint64_t start = process_start_us(pid);
    auto [project_root, branch] = project_of(workdir, cwd);
    const uint64_t now = peer_now_ms();
    const std::vector<PeerRecord> local = list_local_records(root, sid, bridge, now);

    const fs::path boxes = root / "box";
    for (const std::string& entry : dir_names(boxes)) {
      clear_stale(boxes / entry / "cur", now, kBoxKeepMs);
      if (entry == sid || std::any_of(local.begin(), local.end(),
                                      [&](const PeerRecord& p) { return p.sid == entry; }))
        continue;
      std::optional<uint64_t> newest;
      for (auto t : {mtime_ms(boxes / entry / "name"), newest_mtime(boxes / entry, "new"),
                     newest_mtime(boxes / entry, "cur")})
        if (t && (!newest || *t > *newest)) newest = t;
      const uint64_t age = newest ? (now > *newest ? now - *newest : 0) : now;
      if (age > kBoxKeepMs) {
        std::error_code ec;
        fs::remove_all(boxes / entry, ec);
      }
    }

    const std::vector<PeerRecord> live = list_live_peers(root, sid, bridge, now);

    // The name comes from the nearest directory with a marker below the root.
    fs::path name_dir = project_root;
    for (fs::path d = workdir; !d.empty(); d = d.parent_path()) {
      if (same_path(d.string(), project_root) || !depth_containing(project_root, d.string())) break;
      std::error_code ec;
      if (std::any_of(std::begin(kMarkers), std::end(kMarkers), [&](std::string_view m) {
            return fs::exists(fs::symlink_status(d / m, ec));
          })) {
        name_dir = d;
        break;
      }
      if (d == d.root_path()) break;
    }
    const std::string base = peer_name_base(name_dir);
    std::string existing;
    if (auto text = read_private_file(box / "name", 256)) existing = trimmed(*text);
    const bool usable = valid_peer_name(existing) && !name_taken(live, existing);
    std::string chosen;
    bool named = false;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(box / "named", ec))) {
      if (usable) {
        chosen = existing;
        named = true;
      } else {
        fs::remove(box / "named", ec);
      }
    } else if (usable && fits_base(existing, base)) {
      chosen = existing;
    }
    if (chosen.empty()) chosen = fresh_name(base, branch, live);

    std::unique_lock lock(state.mu);
    if (state.sid != sid) continue;  // the session switched meanwhile: again for the new one
    state.bridge = std::move(bridge);
    state.record.pid = pid;
    state.record.start = start;
    state.record.root = project_root;
    state.record.branch = branch;
    if (state.named) {
      (void)write_small_file(box / "named", "");
    } else {
      state.record.name = chosen;
      state.named = named;
    }
    (void)write_small_file(box / "name", state.record.name);
    state.peer_list = live;
    state.record.since = std::max<int64_t>(state.record.since, static_cast<int64_t>(now));
    if (state.stopped) return state.record.name;
    state.registered = true;
    if (auto wrote = publish_live_record(state); !wrote) return std::unexpected(wrote.error());
    std::string name = state.record.name;
    lock.unlock();
    open_bridge_registration(state);
    return name;
  }
}

namespace {

// The unread letters of one `new/` directory; `bridge` for the session's box
// in the bridge root, whose letters come from the other side of the machine.
CollectedLetters collect_letters_in(PeersState& state, const fs::path& dir, bool bridge,
                                    std::vector<std::string>& seen) {
  std::string own_name, own_mode;
  std::vector<PeerRecord> live;
  BridgeInfo info;
  {
    std::lock_guard lock(state.mu);
    own_name = state.record.name;
    own_mode = state.mode_word();
    live = state.peer_list;
    if (bridge) info = state.bridge;
  }
  CollectedLetters out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  std::vector<std::string> names;
  for (std::string& n : dir_names(dir))
    if (n.starts_with("m-") && platform::utf8_is_valid(n)) names.push_back(std::move(n));
  std::sort(names.begin(), names.end());
  std::erase_if(seen, [&](const std::string& s) {
    return !std::binary_search(names.begin(), names.end(), s);
  });
  const uint64_t now = peer_now_ms();
  // Any process of the other side can write the bridge box: its letters are
  // framed as the careful kind whatever this session's mode.
  const bool yolo = own_mode == "yolo" && !bridge;
  bool listed = false;
  for (const std::string& name : names) {
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    std::optional<std::string> text = read_private_file(dir / name);
    if (!text) continue;
    std::optional<Letter> letter = parse_letter(*text);
    if (!letter || !valid_letter_id(letter->id)) continue;
    // The sender's mode is what its live record says, never the letter's
    // own claim; a sender without one counts as asking.
    if (!listed) {
      std::lock_guard lock(state.mu);
      live = state.list_live_peers();
      listed = true;
    }
    auto sender = std::find_if(live.begin(), live.end(),
                               [&](const PeerRecord& p) { return p.sid == letter->sid; });
    letter->mode = sender != live.end() && !sender->mode.empty() ? sender->mode : "ask";
    if (bridge) letter->cwd = to_local_path(info, letter->cwd);
    IncomingLetter in;
    const bool known = sender != live.end() && !bridge;
    in.framed =
        frame_peer_letter(*letter, own_name, yolo ? kPeerYoloPreamble : kPeerPreamble, known);
    in.path = dir / name;
    in.letter = std::move(*letter);
    const uint64_t age = now > in.letter.at ? now - in.letter.at : 0;
    if (age > kLetterKeepMs) {
      mark_letter_read(in);
      continue;
    }
    if (letter_held(in.letter.mode, own_mode))
      out.held.push_back(std::move(in));
    else
      out.letters.push_back(std::move(in));
  }
  auto by_time = [](const IncomingLetter& a, const IncomingLetter& b) {
    return a.letter.at < b.letter.at;
  };
  std::stable_sort(out.letters.begin(), out.letters.end(), by_time);
  std::stable_sort(out.held.begin(), out.held.end(), by_time);
  return out;
}

}  // namespace

CollectedLetters collect_new_letters(PeersState& state, std::vector<std::string>& seen) {
  fs::path dir;
  {
    std::lock_guard lock(state.mu);
    dir = state.box_dir(state.sid) / "new";
  }
  return collect_letters_in(state, dir, false, seen);
}

CollectedLetters collect_bridge_letters(PeersState& state, std::vector<std::string>& seen) {
  fs::path dir;
  {
    std::lock_guard lock(state.mu);
    if (!state.bridge.bridge_root || !valid_sid(state.sid)) return {};
    dir = *state.bridge.bridge_root / "box" / state.sid / "new";
  }
  return collect_letters_in(state, dir, true, seen);
}

std::expected<std::string, std::string> name_session(PeersState& state, std::string_view name) {
  if (!valid_peer_name(name))
    return std::unexpected(
        fmt::format("\xC2\xAB{}\xC2\xBB is not a name: 1 to {} of a-z, 0-9, dot, dash, underscore",
                    clean_line_text(name, 64), 32));
  std::lock_guard lock(state.mu);
  if (name_taken(state.list_live_peers(), name))
    return std::unexpected(
        fmt::format("another running session is called \xC2\xAB{}\xC2\xBB", name));
  state.record.name = std::string(name);
  state.named = true;
  const fs::path box = state.box_dir(state.sid);
  (void)write_small_file(box / "name", state.record.name);
  (void)write_small_file(box / "named", "");
  if (state.ready()) {
    if (auto wrote = publish_live_record(state); !wrote)
      return std::unexpected("the name was not written: " + wrote.error());
    register_in_bridge(state);
  }
  return fmt::format("this session is \xC2\xAB{}\xC2\xBB to its peers", name);
}

void withdraw_peer(PeersState& state) {
  std::lock_guard lock(state.mu);
  state.stopped = true;
  if (!state.registered || !valid_sid(state.sid)) return;
  remove_file(state.peers_root / "live" / state.sid);
  if (state.bridge.bridge_root) remove_file(*state.bridge.bridge_root / "live" / state.sid);
  // An ended session stays reachable by its name for a day from now: its
  // name file is written again so that its age counts from the end. A live
  // session of the same name comes first; several ended ones are told apart
  // by their #id.
  if (state.record.name.empty()) return;
  (void)write_small_file(state.box_dir(state.sid) / "name", state.record.name);
  if (state.bridge.bridge_root)
    (void)write_small_file(*state.bridge.bridge_root / "box" / state.sid / "name",
                           state.record.name);
}

}  // namespace vx::core
