// The engine's side of the peer layer: letters taken into a turn and the
// comparison of the paths sessions publish.
#include "core/peer/peers.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "core/agent_session.h"

namespace vx::core {

namespace {

// The non-empty components of a path, and whether it starts at the root.
struct Components {
  bool absolute = false;
  std::vector<std::string_view> parts;
};

Components components(std::string_view path) {
  Components c;
  c.absolute = path.starts_with('/');
  size_t at = 0;
  while (at < path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > at) c.parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return c;
}

std::string fmt_letter_error(std::string_view path, std::string_view why) {
  return fmt::format("The letter {} was not marked read: {}.", path, why);
}

}  // namespace

std::string_view peer_state_word(PeerState state) {
  switch (state) {
    case PeerState::Idle:
      return "idle";
    case PeerState::Busy:
      return "busy";
    case PeerState::Blocked:
      return "blocked";
  }
  return "idle";
}

bool same_path(std::string_view a, std::string_view b) {
  const Components x = components(a);
  const Components y = components(b);
  return x.absolute == y.absolute && x.parts == y.parts;
}

std::optional<size_t> depth_containing(std::string_view root, std::string_view place) {
  const Components r = components(root);
  const Components p = components(place);
  if (root.empty() || r.absolute != p.absolute || r.parts.size() > p.parts.size())
    return std::nullopt;
  for (size_t i = 0; i < r.parts.size(); ++i)
    if (r.parts[i] != p.parts[i]) return std::nullopt;
  return r.parts.size();
}

bool valid_letter_id(std::string_view id) {
  if (id.size() != 18 || !id.starts_with("m-")) return false;
  for (char c : id.substr(2))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::expected<void, std::string> move_letter_to_cur(const PeerLetter& letter) {
  namespace fs = std::filesystem;
  const fs::path file(letter.path);
  // The id names the file in `cur`: only a letter id can, so nothing leaves
  // the box, and an earlier letter of the same id is never replaced.
  if (!valid_letter_id(letter.id))
    return std::unexpected(fmt_letter_error(letter.path, "its id is no letter id"));
  if (!file.has_parent_path() || !file.parent_path().has_parent_path())
    return std::unexpected(fmt_letter_error(letter.path, "it lies in no mailbox"));
  const fs::path target = file.parent_path().parent_path() / "cur" / letter.id;
  if (::syscall(SYS_renameat2, AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(),
                RENAME_NOREPLACE) != 0)
    return std::unexpected(fmt_letter_error(letter.path, std::strerror(errno)));
  return {};
}

std::vector<ai::ContentItem> drain_peer_letters(PeerInbox* inbox, const TurnEventSink& sink) {
  std::vector<ai::ContentItem> items;
  if (!inbox) return items;
  std::vector<std::string> letters;
  std::vector<PeerLetter> mail;
  {
    std::lock_guard lock(inbox->mu);
    letters.swap(inbox->letters);
    mail.swap(inbox->mail);
  }
  for (std::string& text : letters) {
    sink(TurnEvent::notice(TurnEventKind::Peer, text));
    items.push_back(ai::ContentItem::make_text(std::move(text)));
  }
  for (PeerLetter& letter : mail) {
    (void)move_letter_to_cur(letter);  // the letter is shown all the same
    TurnEvent ev = TurnEvent::notice(TurnEventKind::Peer, letter.text);
    ev.id = letter.id;
    sink(ev);
    items.push_back(ai::ContentItem::make_text(std::move(letter.text)));
  }
  return items;
}

}  // namespace vx::core
