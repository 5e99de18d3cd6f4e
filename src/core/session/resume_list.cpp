// The `/resume` menu's list of a project's sessions.
#include "core/session/resume_list.h"

#include <ctime>
#include <limits>

#include "core/session/catalog.h"
#include "core/session/marks.h"
#include "core/session/store.h"

namespace vx::core::session {
namespace {

std::string local_minute(std::uint64_t ms) {
  if (ms == 0) return {};
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return {};
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return std::string(buf, n);
}

}  // namespace

std::string age_ago_text(std::uint64_t seconds) {
  if (seconds < 60) return "just now";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min ago";
  if (seconds < 86400) return std::to_string(seconds / 3600) + " h ago";
  return std::to_string(seconds / 86400) + " d ago";
}

std::vector<ResumeListEntry> resume_list(const std::string& dir, std::string_view current,
                                         std::size_t limit, std::uint64_t now_ms) {
  const std::vector<SessionMark> marks = read_marks(dir);
  auto mark_of = [&](std::string_view id) -> const SessionMark* {
    for (const SessionMark& m : marks)
      if (m.id == id) return &m;
    return nullptr;
  };
  std::vector<ResumeListEntry> pinned;
  std::vector<ResumeListEntry> rest;
  // The whole catalogue: a pinned session stays listed however old it is.
  for (const CatalogEntry& c :
       refresh_catalog(dir, std::numeric_limits<std::size_t>::max(), false)) {
    std::string id = session_id_of_path(c.path);
    if (id.empty() || id == current) continue;
    const SessionMark* mark = mark_of(id);
    const bool flagged = mark && mark->flag;
    if (!flagged && rest.size() >= limit) continue;
    ResumeListEntry e{std::move(id), c.title, c.asked, c.model, local_minute(c.used),
                      mark ? mark->note : std::string(),
                      flagged ? std::uint8_t{1} : std::uint8_t{0},
                      // A log written "in the future" (another clock) was used just now.
                      (flagged ? "\xE2\x97\x86 " : "") +
                          age_ago_text(now_ms > c.used ? (now_ms - c.used) / 1000 : 0),
                      c.answered, c.requests, c.summarized};
    (flagged ? pinned : rest).push_back(std::move(e));
  }
  // With pinned sessions the others form a second group under a heading.
  const std::uint8_t others = pinned.empty() ? 0 : 2;
  for (ResumeListEntry& e : rest) {
    e.group = others;
    pinned.push_back(std::move(e));
  }
  return pinned;
}

}  // namespace vx::core::session
