// send_message, list_agents and the repository note over the session's peer
// registry.
#include "core/peer/tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "core/agent_session.h"
#include "core/peer/note_text.h"
#include "core/peer/peers.h"
#include "core/permit/paths.h"
#include "core/permit/secret.h"
#include "core/permit/shell.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"

namespace vx::core {

namespace {

std::string arg_or_empty(std::string_view arguments, std::string_view key) {
  return permit::tool_arg_string(arguments, key).value_or("");
}

// The part of a sid after its first '-', the whole sid when it has none.
std::string_view sid_tail(std::string_view sid) {
  const size_t dash = sid.find('-');
  return dash == std::string_view::npos ? sid : sid.substr(dash + 1);
}

// One line of a live session.
void push_live_line(std::string& out, const PeerRecord& own, const PeerRecord& p, int64_t now_ms) {
  out += fmt::format("\n{}  {} {}", p.name, peer_state_word(p.state),
                     platform::age_text(now_ms, p.since));
  out += fmt::format("  {}{}{} \xC2\xB7 {} \xC2\xB7 #{}", p.cwd,
                     p.branch.empty() ? std::string() : ", " + p.branch,
                     p.host.empty() ? std::string() : " \xC2\xB7 on " + p.host, p.model,
                     sid_tail(p.sid));
  if (!p.mode.empty()) out += " \xC2\xB7 " + p.mode;
  if (!p.doing.empty()) out += " \xC2\xB7 doing: " + p.doing;
  if (!p.ver.empty() && p.ver != own.ver) out += " \xC2\xB7 " + p.ver;
  if (!own.root.empty() && same_path(p.root, own.root)) out += " \xC2\xB7 same repo";
}

}  // namespace

std::optional<std::string> check_letter_text(std::string_view message) {
  if (message.empty()) return std::string("not sent: the message is empty");
  if (message.size() > kLetterBytes)
    return fmt::format(
        "not sent: {} KiB is over the {} KiB a message may hold; say it shorter, or name the file "
        "it is in",
        message.size() / 1024, kLetterBytes / 1024);
  if (permit::contains_secret(message))
    return std::string(
        "not sent: it contains what looks like a credential; peers never need your person's "
        "keys");
  return std::nullopt;
}

ToolOutput answer_send_message(PeerRegistry& registry, std::string_view arguments) {
  const std::string to_arg = arg_or_empty(arguments, "to");
  const std::string message_arg = arg_or_empty(arguments, "message");
  const std::string reply_to = arg_or_empty(arguments, "reply_to");
  const std::string_view to = platform::trim_unicode_space(to_arg);
  const std::string_view message = platform::trim_unicode_space(message_arg);
  if (to.empty())
    return ToolOutput::error(
        "not sent: name the agent in `to` \xE2\x80\x94 list_agents shows who is there");
  if (auto refused = check_letter_text(message)) return ToolOutput::error(std::move(*refused));

  // One critical section from the ready check to the last delivery, so that
  // resolving and sending see the same registry.
  std::lock_guard lock(registry.mu);
  if (!registry.ready())
    return ToolOutput::error("not sent: peers are not ready yet in this session");
  auto recipients = registry.resolve_letter_recipient(to);
  if (!recipients) return ToolOutput::error(std::move(recipients.error()));
  std::string sent;
  for (const LetterRecipient& r : *recipients) {
    auto delivered = registry.send_letter(r, message, reply_to);
    if (!delivered) return ToolOutput::error(std::move(delivered.error()));
    if (!sent.empty()) sent += '\n';
    sent += *delivered;
  }
  return ToolOutput::ok(std::move(sent));
}

ToolOutput answer_list_agents(PeerRegistry& registry, int64_t now_ms) {
  std::lock_guard lock(registry.mu);
  const PeerRecord& own = registry.own();
  const std::string host = registry.host_label();
  std::string out = fmt::format(
      "you are {} (this session, {}{}{}); a session is named after its project's directory, `*` "
      "writes to every one of this repository",
      own.name, own.cwd, own.branch.empty() ? std::string() : ", " + own.branch,
      host.empty() ? std::string() : ", on " + host);

  const std::vector<PeerRecord> live = registry.list_live_peers();
  std::vector<WaitingPeer> waiting = registry.waiting_sessions();
  std::erase_if(waiting, [&](const WaitingPeer& w) {
    return w.sid == own.sid || std::any_of(live.begin(), live.end(),
                                           [&](const PeerRecord& p) { return p.name == w.name; });
  });

  size_t shown = 0;
  for (const PeerRecord& p : live) {
    if (shown == kListedSessions) break;
    push_live_line(out, own, p, now_ms);
    ++shown;
  }
  for (const WaitingPeer& w : waiting) {
    if (shown == kListedSessions) break;
    out += fmt::format(
        "\n{}  not running \xC2\xB7 #{} \xC2\xB7 a message waits up to 24 h for its resume", w.name,
        sid_tail(w.sid));
    ++shown;
  }
  const size_t total = live.size() + waiting.size();
  if (total > shown) out += fmt::format("\n\xE2\x80\xA6 {} more", total - shown);
  if (total == 0) out += "\nno other agent session is running on this machine";
  return ToolOutput::ok(std::move(out));
}

std::string repository_note(AgentSession& s, std::string_view tool, std::string_view arguments,
                            const std::optional<std::string>& touched) {
  if (!s.services.peer_registry) return {};
  std::string place;
  if (tool == "write" || tool == "edit") {
    if (!touched) return {};
    place = *touched;
  } else if (tool == "bash" || tool == "job_start") {
    if (!runs_repo_changing_git(arg_or_empty(arguments, "command"))) return {};
    place = s.tooling.project_root ? s.tooling.project_root->string() : s.tooling.working_dir;
  } else {
    return {};
  }

  PeerRegistry& registry = *s.services.peer_registry;
  std::lock_guard lock(registry.mu);
  // The deepest known repository that holds the place.
  std::optional<std::string> repo;
  size_t depth = 0;
  auto consider = [&](const std::string& root) {
    const std::optional<size_t> d = depth_containing(root, place);
    if (d && (!repo || *d > depth)) {
      repo = root;
      depth = *d;
    }
  };
  consider(registry.own().root);
  for (const std::string& root : registry.known_roots()) consider(root);
  if (!repo) return {};

  std::vector<PeerRecord> peers = registry.live_peers_in_root(*repo);
  std::erase_if(peers,
                [&](const PeerRecord& p) { return s.conversation.warned_peers.contains(p.sid); });
  if (peers.empty()) return {};
  std::string note = "<note from=\"vexmoor\">";
  for (size_t i = 0; i < peers.size(); ++i) {
    const PeerRecord& p = peers[i];
    if (i > 0) note += '\n';
    note += "peer ";
    push_note_safe(p.name, note);
    note += " (";
    push_note_safe(p.model, note);
    if (!p.branch.empty()) {
      // The branch comes from another process too: it must not fake the
      // note's framing either.
      note += ", branch ";
      push_note_safe(p.branch, note);
    }
    note += fmt::format(
        ", {}) also works in this repository; coordinate with it via send_message before changing "
        "files it may be working on.",
        peer_state_word(p.state));
    s.conversation.warned_peers.insert(p.sid);
  }
  note += " Move your work to a git worktree of your own if you can.</note>";
  return note;
}

}  // namespace vx::core
