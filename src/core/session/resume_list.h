// The sessions of a project as the `/resume` menu lists them: the flagged
// ones first, then the most recently used, the current session left out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vx::core::session {

struct ResumeListEntry {
  std::string id;
  std::string title;  // the first request, as the catalogue keeps it
  std::string asked;  // the last request
  std::string model;
  std::string when;        // "YYYY-MM-DD HH:MM", local time of the last use
  std::string name;        // the person's note (/rename)
  std::uint8_t group = 0;  // the day class: 1 pinned, 2 used today, 3 yesterday, 4 older
  std::string age;         // how long ago it was used, after "◆ " when pinned
  // The last answer and the number of requests: what a session shows whose
  // turns nobody typed (a peer's letter, say), having neither title nor
  // request of the person's.
  std::string answered;
  std::uint64_t requests = 0;
  bool compacted = false;  // the log's history was folded into a summary
  bool operator==(const ResumeListEntry&) const = default;
};

// Every session of the directory but the current one, the pinned first, then
// the most recently used: a list cut to the newest would hide the older ones
// from the menu's filter, the one way a person finds them there. Their ages
// as of `now_ms`.
[[nodiscard]] std::vector<ResumeListEntry> resume_list(const std::string& dir,
                                                       std::string_view current,
                                                       std::uint64_t now_ms);

// 1 for a pinned session; else 2 when it was last used today, 3 yesterday,
// 4 before, by the local calendar.
[[nodiscard]] std::uint8_t day_class(bool marked, std::uint64_t used_ms, std::uint64_t now_ms);

// "just now" under a minute, else "{} min ago", "{} h ago" or "{} d ago" in
// whole units.
[[nodiscard]] std::string age_ago_text(std::uint64_t seconds);

}  // namespace vx::core::session
