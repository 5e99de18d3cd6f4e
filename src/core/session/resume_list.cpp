// The `/resume` menu's list of a project's sessions.
#include "core/session/resume_list.h"

#include <ctime>
#include <limits>

#include "core/session/catalog.h"
#include "core/session/marks.h"
#include "core/session/store.h"
#include "core/session/tree.h"
#include "core/zone.h"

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

std::uint8_t day_class(bool marked, std::uint64_t used_ms, std::uint64_t now_ms) {
  if (marked) return 1;
  // Both days are counted on the local clock of now, so that a session used
  // just before midnight is yesterday's however the offset moves later.
  const std::int64_t now = static_cast<std::int64_t>(now_ms / 1000);
  const std::int64_t offset = local_utc_offset(now);
  auto day = [&](std::int64_t t) {
    const std::int64_t shifted = t + offset;
    return shifted >= 0 ? shifted / 86400 : (shifted - 86399) / 86400;
  };
  const std::int64_t today = day(now);
  const std::int64_t used = day(static_cast<std::int64_t>(used_ms / 1000));
  if (used == today) return 2;
  if (used + 1 == today) return 3;
  return 4;
}

std::string age_ago_text(std::uint64_t seconds) {
  if (seconds < 60) return "just now";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min ago";
  if (seconds < 86400) return std::to_string(seconds / 3600) + " h ago";
  return std::to_string(seconds / 86400) + " d ago";
}

std::vector<ResumeListEntry> resume_list(const std::string& dir, std::string_view current,
                                         std::uint64_t now_ms) {
  const std::vector<SessionMark> marks = read_marks(dir);
  auto mark_of = [&](std::string_view id) -> const SessionMark* {
    for (const SessionMark& m : marks)
      if (m.id == id) return &m;
    return nullptr;
  };
  std::vector<ResumeListEntry> pinned;
  std::vector<ResumeListEntry> rest;
  for (const CatalogEntry& c :
       refresh_catalog(dir, std::numeric_limits<std::size_t>::max(), false)) {
    std::string id = session_id_of_path(c.path);
    if (id.empty() || id == current) continue;
    const SessionMark* mark = mark_of(id);
    const bool flagged = mark && mark->flag;
    ResumeListEntry e{std::move(id), c.title, c.asked, c.model, local_minute(c.used),
                      mark ? mark->note : std::string(), day_class(flagged, c.used, now_ms),
                      // A log written "in the future" (another clock) was used just now.
                      (flagged ? "\xE2\x97\x86 " : "") +
                          age_ago_text(now_ms > c.used ? (now_ms - c.used) / 1000 : 0),
                      // A catalogue line written before its answer was read this way.
                      std::string(past_marker_lines(c.answered)), c.requests, c.summarized};
    (flagged ? pinned : rest).push_back(std::move(e));
  }
  for (ResumeListEntry& e : rest) pinned.push_back(std::move(e));
  return pinned;
}

}  // namespace vx::core::session
