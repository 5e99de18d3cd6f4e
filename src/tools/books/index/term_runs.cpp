// Spilling a book's term maps as sorted runs and merging them into their sections.
#include "tools/books/index/term_runs.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <queue>
#include <string>

#include "platform/fd_write.h"

namespace vx::tools::books {
namespace {

// Runs are written and copied in pieces of this size, and read in smaller ones: a long book
// has many runs, each read at once in the merge.
constexpr size_t kRunPiece = size_t{1} << 18;
constexpr size_t kRunRead = size_t{1} << 16;

// One run read term by term.
class RunCursor {
 public:
  RunCursor(int fd, uint64_t start, uint64_t size) : fd_(fd), pos_(start), end_(start + size) {}

  // Moves to the next term; false at the run's end or on a fault (see `error`).
  bool advance() {
    if (at_ == buf_.size() && !fill(1)) return false;
    std::optional<uint64_t> len, count, last, plen;
    if (!(len = leb()) || !bytes(*len, name) || !(count = leb()) || !(last = leb()) ||
        !(plen = leb()) || !bytes(*plen, postings)) {
      if (!error) error = EIO;
      return false;
    }
    this->count = *count;
    this->last = *last;
    return true;
  }

  std::string name, postings;
  uint64_t count = 0, last = 0;
  int error = 0;

 private:
  // At least `n` bytes unread in the buffer, unless the run ends first.
  bool fill(size_t n) {
    if (buf_.size() - at_ >= n) return true;
    buf_.erase(0, at_);
    at_ = 0;
    while (buf_.size() < n && pos_ < end_) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(
          std::max(n - buf_.size(), kRunRead), end_ - pos_));
      const size_t had = buf_.size();
      buf_.resize(had + want);
      const ssize_t got = ::pread(fd_, buf_.data() + had, want, static_cast<off_t>(pos_));
      if (got < 0 && errno == EINTR) {
        buf_.resize(had);
        continue;
      }
      if (got <= 0) {
        buf_.resize(had);
        error = got < 0 ? errno : EIO;
        return false;
      }
      buf_.resize(had + static_cast<size_t>(got));
      pos_ += static_cast<uint64_t>(got);
    }
    return buf_.size() - at_ >= n;
  }
  std::optional<uint64_t> leb() {
    (void)fill(10);
    return get_leb(buf_, at_);
  }
  bool bytes(uint64_t n, std::string& out) {
    if (n > end_ - pos_ + (buf_.size() - at_) || !fill(static_cast<size_t>(n))) return false;
    out.assign(buf_, at_, static_cast<size_t>(n));
    at_ += static_cast<size_t>(n);
    return true;
  }

  int fd_;
  uint64_t pos_, end_;
  std::string buf_;
  size_t at_ = 0;
};

}  // namespace

int TermRuns::append(std::string_view bytes) {
  if (const int err = platform::write_all_raw(fd_, bytes, -1)) return err;
  end_ += bytes.size();
  return 0;
}

int TermRuns::spill(size_t slot, TermMap&& map) {
  if (map.size() == 0) return 0;
  std::string run;
  spill_term_run(std::move(map), run);
  runs_[slot].push_back({end_, run.size()});
  return append(run);
}

std::expected<TermRuns::Merged, int> TermRuns::merge(size_t slot, TermMap&& rest) {
  const bool heading_counts = rest.heading_counts();
  if (const int err = spill(slot, std::move(rest))) return std::unexpected(err);
  std::vector<RunCursor> runs;
  runs.reserve(runs_[slot].size());
  for (const Range& r : runs_[slot]) runs.emplace_back(fd_, r.start, r.size);
  // The least term first and, among equal terms, the earliest run: its chunks come first.
  const auto later = [&](size_t a, size_t b) {
    const int c = runs[a].name.compare(runs[b].name);
    return c != 0 ? c > 0 : a > b;
  };
  std::priority_queue<size_t, std::vector<size_t>, decltype(later)> next(later);
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].advance()) next.push(i);
    if (runs[i].error) return std::unexpected(runs[i].error);
  }
  const uint64_t section_start = end_;
  uint64_t terms = 0;
  std::string out, name, postings;
  while (!next.empty()) {
    size_t r = next.top();
    next.pop();
    name.swap(runs[r].name);
    postings.swap(runs[r].postings);
    uint64_t count = runs[r].count, last = runs[r].last;
    for (;;) {
      if (runs[r].advance()) next.push(r);
      if (runs[r].error) return std::unexpected(runs[r].error);
      if (next.empty() || runs[next.top()].name != name) break;
      r = next.top();
      next.pop();
      // A run's first gap counts from chunk 0; after the earlier runs it counts from their
      // last chunk.
      const std::string& more = runs[r].postings;
      size_t pos = 0;
      const auto first = get_leb(more, pos);
      if (!first || *first < last) return std::unexpected(EIO);
      put_leb(postings, *first - last);
      postings.append(more, pos);
      count += runs[r].count;
      last = runs[r].last;
    }
    put_leb(out, name.size());
    out += name;
    put_leb(out, count);
    put_leb(out, postings.size());
    out += postings;
    ++terms;
    if (out.size() >= kRunPiece) {
      if (const int err = append(out)) return std::unexpected(err);
      out.clear();
    }
  }
  if (const int err = append(out)) return std::unexpected(err);
  Merged merged;
  merged.head.assign(1, heading_counts ? 1 : 0);
  put_leb(merged.head, terms);
  merged.start = section_start;
  merged.size = end_ - section_start;
  runs_[slot].clear();
  return merged;
}

}  // namespace vx::tools::books
