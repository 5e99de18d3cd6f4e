// The follow reads the job's ring from its own mark, so the model's reading
// position (`job_output`) is left where it was.
#include "tui/text/job_follow.h"

#include <algorithm>
#include <chrono>

#include "core/lang/lang.h"
#include "platform/text/utf8.h"
#include "tools/shell/jobs.h"
#include "tools/shell/spill.h"
#include "tui/app/state.h"
#include "tui/term/fold.h"

namespace vx::tui {

namespace {

// How often a followed job is looked at; a chatty job costs one copy of
// its new bytes per look.
constexpr std::chrono::milliseconds kLookEvery{100};
// Past this many lines, or bytes in them, the Pager starts over from the
// kept output.
constexpr std::size_t kMostLines = 20'000;
constexpr std::uint64_t kMostShownBytes = 8u << 20;
// A look takes at most this many new bytes: the ring's size.
constexpr std::uint64_t kMostBytes = tools::kJobRingBytes;

void drop_lines_after(Pager& p, std::size_t count) {
  if (p.lines.size() > count) p.lines.resize(count);
  if (p.row_counts.size() > count) p.row_counts.resize(count);
}

// A line the job has not ended must not grow with everything it writes (a
// progress bar redrawn by carriage returns, a dump without line feeds): of a
// redrawn line only the last state is kept, and a line longer than one
// look's bytes is shown as it stands and the rest starts a new one.
// Returns the bytes it showed as a whole line.
std::uint64_t keep_line_bounded(Pager& pager, std::string& partial) {
  if (const std::size_t last = partial.find_last_not_of('\r'); last != std::string::npos) {
    if (const std::size_t cr = partial.rfind('\r', last); cr != std::string::npos)
      partial.erase(0, cr + 1);
  }
  if (partial.size() <= kMostBytes) return 0;
  partial.push_back('\n');
  push_job_output(pager, partial);
  const std::uint64_t shown = partial.size();
  partial.clear();
  return shown;
}

}  // namespace

void push_job_output(Pager& pager, std::string_view text) {
  if (text.empty()) return;
  std::string decoded = platform::utf8_lossy(text);
  if (decoded.find('\x1b') != std::string::npos) decoded = tools::strip_escapes(decoded);
  std::string_view rest = decoded;
  std::string lines;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // A progress bar redraws its line with carriage returns: its last state.
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (const std::size_t cr = line.rfind('\r'); cr != std::string_view::npos)
      line.remove_prefix(cr + 1);
    lines.append(line);
    lines.push_back('\n');
  }
  pager_push_lines(pager, lines, StyleSlot::text, {}, {});
}

bool follow_job_output(TextPart& text, tools::JobTable* table, platform::MonoTime now) {
  if (!text.job) return false;
  Pager& pager = text.pager;
  if (!pager.open || pager.kind != kPagerJob || !table) {
    text.job.reset();
    return false;
  }
  PagerJob& job = *text.job;
  job.next_look = now + kLookEvery;
  std::optional<tools::NewJobOutput> fresh =
      tools::peek_job_output(*table, job.id, job.read, kMostBytes);
  if (!fresh) {
    // The job left the table: what is shown stays, nothing more comes.
    job.next_look.reset();
    return false;
  }
  if (fresh->bytes.empty() && fresh->skipped == 0) {
    if (fresh->snapshot.ended) job.next_look.reset();
    return false;
  }
  if (job.complete_lines > kMostLines || job.complete_bytes > kMostShownBytes) {
    // Start over from the kept output rather than grow without bound.
    PagerJob again;
    again.id = job.id;
    again.from_window = job.from_window;
    pager.lines.clear();
    pager.row_counts.clear();
    pager.scroll = 0;
    text.job = std::move(again);
    (void)follow_job_output(text, table, now);
    return true;
  }
  // What the ring no longer keeps (a restart begins it afresh) the job's log
  // may still hold: the newest of it, as much as one look takes.
  if (fresh->skipped > 0 && fresh->snapshot.log_path) {
    const std::uint64_t take = std::min(fresh->skipped, kMostBytes);
    const std::uint64_t from = job.read + fresh->skipped - take;
    if (std::optional<std::string> kept =
            tools::read_job_log(*fresh->snapshot.log_path, from, take)) {
      fresh->bytes.insert(0, *kept);
      fresh->skipped -= take;
    }
  }
  const bool at_end = pager_at_end(pager);
  drop_lines_after(pager, job.complete_lines);
  pager.scroll = std::min(pager.scroll, pager.total_rows);
  if (fresh->skipped > 0) {
    job.partial.clear();
    std::string note = "… ";
    push_decimal(fresh->skipped, note);
    note += core::translate(" bytes before this are no longer kept here; the job's log has them");
    pager_push_lines(pager, note, StyleSlot::dim, {}, {});
  }
  job.partial += fresh->bytes;
  job.read = fresh->snapshot.total;
  const std::size_t nl = job.partial.rfind('\n');
  if (nl != std::string::npos) {
    push_job_output(pager, std::string_view(job.partial).substr(0, nl + 1));
    job.partial.erase(0, nl + 1);
    job.complete_bytes += nl + 1;
  }
  job.complete_bytes += keep_line_bounded(pager, job.partial);
  job.complete_lines = pager.lines.size();
  push_job_output(pager, job.partial);
  if (at_end) pager.scroll_to_end = true;
  return true;
}

std::optional<platform::MonoTime> job_follow_wakeup(const TextPart& text) {
  if (!text.job || !text.pager.open) return std::nullopt;
  return text.job->next_look;
}

}  // namespace vx::tui
