// Going back to before a message of the person.
#include "core/worker/rewind.h"

#include <fmt/format.h>

#include "core/session/recorder.h"
#include "core/session/rewind.h"
#include "core/session/transcript_tail.h"
#include "core/turn/conversation_reset.h"
#include "core/turn/harness_texts.h"

namespace vx::core {
namespace {

UiEvent notice(std::string text) {
  return UiEvent::notice(UiEvent::Kind::Notice, std::move(text));
}

size_t first_counted(const AgentSession& s) {
  return s.conversation.history_starts_with_summary ? 1 : 0;
}

std::string shown_path(const std::string& path, std::string_view dir) {
  if (dir.empty() || dir == "/") return path;
  std::string_view p = path;
  if (p.size() > dir.size() + 1 && p.starts_with(dir) && p[dir.size()] == '/')
    return std::string(p.substr(dir.size() + 1));
  return path;
}

std::string joined_paths(const std::vector<std::string>& paths, std::string_view dir) {
  std::string out;
  for (const std::string& p : paths) {
    if (!out.empty()) out += ", ";
    out += shown_path(p, dir);
  }
  return out;
}

}  // namespace

std::vector<RewindChoice> rewind_choices(const AgentSession& s) {
  std::vector<RewindChoice> out;
  const auto& history = s.conversation.history;
  for (size_t i = first_counted(s); i < history.size(); ++i) {
    const std::optional<std::string_view> text = person_text_of(history[i]);
    if (!text) continue;
    RewindChoice c;
    c.text = std::string(*text);
    c.position = i;
    const uint64_t ordinal = s.conversation.person_messages_folded + out.size();
    if (s.services.snapshots) {
      WrittenSince written = s.services.snapshots->written_since(ordinal);
      c.changed = written.back;
      for (const std::string& p : written.not_kept)
        c.not_kept.push_back(shown_path(p, s.tooling.working_dir));
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::string rewind_report(uint64_t number, const RewindFilesReport& files,
                          const std::vector<session::CommitRecord>& commits, std::string_view dir) {
  std::vector<std::string> groups;
  if (!files.restored.empty()) groups.push_back("restored " + joined_paths(files.restored, dir));
  if (!files.removed.empty()) groups.push_back("removed " + joined_paths(files.removed, dir));
  if (!files.changed_since.empty())
    groups.push_back(fmt::format("left {} \xE2\x80\x94 changed since the model wrote them",
                                 joined_paths(files.changed_since, dir)));
  if (!files.not_kept.empty())
    groups.push_back(fmt::format("could not bring back {} \xE2\x80\x94 too large to keep",
                                 joined_paths(files.not_kept, dir)));
  // A write or removal that failed says why, not that the file was too large.
  for (const std::string& failed : files.failed)
    groups.push_back("could not write back " + shown_path(failed, dir));
  std::string paths;
  for (const std::string& g : groups) {
    if (!paths.empty()) paths += "; ";
    paths += g;
  }
  if (paths.empty()) paths = "no file the model wrote since then";
  std::string line =
      fmt::format("back to before your message {}: {} \xC2\xB7 what bash changed stays as it is",
                  number, paths);
  if (commits.empty()) return line;
  std::string hashes;
  for (const session::CommitRecord& c : commits) {
    if (!hashes.empty()) hashes += ", ";
    hashes += c.sha.substr(0, 7);
  }
  const bool one = commits.size() == 1;
  line += fmt::format(" \xC2\xB7 {} {} stay{}; `git reset --soft {}~1` brings {} back", hashes,
                      one ? "commit" : "commits", one ? "s" : "", commits.front().sha.substr(0, 7),
                      one ? "it" : "them");
  return line;
}

UiEvent rewind_session(AgentSession& s, session::SessionRecorder* journal,
                       std::optional<uint64_t> number) {
  std::vector<RewindChoice> choices = rewind_choices(s);
  if (!number) {
    UiEvent e;
    e.kind = UiEvent::Kind::RewindChoices;
    e.choices = std::move(choices);
    return e;
  }
  const uint64_t n = *number;
  if (n == 0 || n > choices.size())
    return notice(
        fmt::format("rewind: there is no message {} of yours; `/rewind` \xE2\x80\x94 the list", n));
  const size_t position = choices[n - 1].position;
  std::vector<ai::Message> kept(
      s.conversation.history.begin(),
      s.conversation.history.begin() + static_cast<std::ptrdiff_t>(position));

  std::vector<session::CommitRecord> commits;
  if (journal) {
    auto back = session::rewind_journal(*journal, position, kept);
    if (!back)
      return notice(
          fmt::format("rewind: the session's journal would not go back: {}", back.error().message));
    commits = std::move(*back);
  }

  // The message is found again by its place among the person's messages.
  const auto& history = s.conversation.history;
  std::optional<std::string> text;
  uint64_t before = 0;
  for (size_t i = first_counted(s); i < history.size() && i <= position; ++i) {
    const std::optional<std::string_view> t = person_text_of(history[i]);
    if (i == position) {
      if (t) text = std::string(*t);
      break;
    }
    if (t) ++before;
  }
  if (!text) return notice(fmt::format("rewind: there is no message {} of yours", n));

  const uint64_t base = s.conversation.person_messages_folded;
  RewindFilesReport files;
  if (s.services.snapshots) files = s.services.snapshots->rewind_files(base + before);
  if (s.services.forget_file_read) {
    for (const std::string& p : files.restored) s.services.forget_file_read(p);
    for (const std::string& p : files.removed) s.services.forget_file_read(p);
  }

  // Installing a history counts it as folded; the ordinals stay as they were.
  const bool apart = s.conversation.history_starts_with_summary;
  std::vector<std::string> notes = s.conversation.pending_notes;
  replace_history(s, std::move(kept));
  s.conversation.history_starts_with_summary = apart;
  s.conversation.person_messages_folded = base;
  s.conversation.pending_notes = std::move(notes);

  UiEvent e;
  e.kind = UiEvent::Kind::Rewound;
  e.text = rewind_report(n, files, commits, s.tooling.working_dir);
  const size_t start = session::transcript_tail_start(s.conversation.history);
  e.shown = session::clone_transcript_tail(s.conversation.history, start);
  if (journal) e.notes = session::transcript_notes(*journal, start);
  e.prompt = std::move(*text);
  return e;
}

}  // namespace vx::core
