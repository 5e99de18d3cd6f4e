// grep and find over the project walk.
#include "tools/search.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <queue>
#include <thread>

#include "json/jsonw.h"
#include "platform/check.h"
#include "platform/pages.h"
#include "platform/text/strings.h"
#include "platform/text/utf8.h"
#include "platform/thread.h"
#include "platform/unique_fd.h"
#include "tools/context.h"
#include "tools/glob.h"
#include "tools/output_cap.h"
#include "tools/walk.h"

namespace vx::tools {
namespace {

constexpr size_t kLineCap = 512;
// Of a line past the cap, the bytes shown before the match.
constexpr size_t kLineLead = 128;
// The most the marks of a cut line add to it.
constexpr size_t kLineMarks = 64;
// The walk's first files are searched on the calling thread: a query that
// stops at its limit within them never starts a thread. Past either bound
// the workers take over, so that a large tree is not read on one thread.
constexpr size_t kSerialFiles = 32;
constexpr size_t kSerialBytes = 256 * 1024;

// RE2 reads named groups only as (?P<name>...).
std::string rewrite_named_groups(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 4);
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\' && i + 1 < p.size()) {
      out += p[i];
      out += p[++i];
      continue;
    }
    if (p.substr(i).starts_with("(?<") && i + 3 < p.size() && p[i + 3] != '=' && p[i + 3] != '!') {
      out += "(?P<";
      i += 2;
      continue;
    }
    out += p[i];
  }
  return out;
}

// Bytes from the most common in source text to the less common; a byte not
// listed is rarer than all of them.
constexpr std::string_view kCommonBytes =
    " etnroaiscl\npdumhf()_.;,=g\tbvy*/x{}-\"kw>0<1:&[]'#+2!j|q%z$@\\`~^?";

// Where the literal's rarest byte is: the first of the least common.
size_t rarest_byte(std::string_view literal) {
  size_t best = 0, best_rank = 0;
  for (size_t i = 0; i < literal.size(); ++i) {
    size_t rank = kCommonBytes.find(literal[i]);
    if (rank == std::string_view::npos) return i;
    if (i == 0 || rank > best_rank) {
      best = i;
      best_rank = rank;
    }
  }
  return best;
}

std::atomic<SearchStepHook> g_search_step{nullptr};

// A line as a match shows it: without its carriage return, lossy UTF-8. A
// line past the cap (a minified file's) shows the part around the match,
// cut on characters' starts, each cut marked, and says how long it is.
template <class String>
void append_shown_line(String& out, std::string_view line, size_t at) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() <= kLineCap) {
    platform::append_utf8_lossy(out, line);
    return;
  }
  const auto char_start = [&](size_t i) {
    while (i > 0 && i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) --i;
    return i;
  };
  at = std::min(at, line.size());
  size_t begin = char_start(at > kLineLead ? at - kLineLead : 0);
  size_t end = begin + kLineCap >= line.size() ? line.size() : char_start(begin + kLineCap);
  if (end == line.size()) begin = char_start(line.size() - kLineCap);
  if (begin > 0) out.append("…");
  platform::append_utf8_lossy(out, line.substr(begin, end - begin));
  if (end < line.size()) out.append("…");
  char digits[24];
  char* digits_end = std::to_chars(digits, digits + sizeof digits, line.size()).ptr;
  out.append(" [a line of ").append(digits, digits_end).append(" bytes, cut around the match]");
}

}  // namespace

void set_search_step_for_tests(SearchStepHook hook) {
  g_search_step.store(hook);
}

Matcher::~Matcher() = default;
Matcher::Matcher(Matcher&&) noexcept = default;
Matcher& Matcher::operator=(Matcher&&) noexcept = default;

std::expected<Matcher, std::string> Matcher::build(std::string_view pattern, bool ignore_case) {
  Matcher m;
  if (!ignore_case && is_plain_literal(pattern)) {
    m.is_literal_ = true;
    m.literal_ = std::string(pattern);
    m.rare_at_ = rarest_byte(m.literal_);
    return m;
  }
  RE2::Options opt;
  opt.set_case_sensitive(!ignore_case);
  opt.set_log_errors(false);
  std::string rewritten = rewrite_named_groups(pattern);
  m.re_ = std::make_unique<RE2>(rewritten, opt);
  if (!m.re_->ok()) return std::unexpected(m.re_->error());
  if (!ignore_case) m.prefilter_ = prefilter_literals(compile_search_pattern(pattern));
  return m;
}

std::optional<std::pair<size_t, size_t>> Matcher::next(std::string_view text, size_t from) const {
  if (from >= text.size()) return std::nullopt;
  if (is_literal_) {
    if (literal_.empty()) return std::pair{from, from + 1};
    // memchr for the literal's rarest byte, then the whole literal where it
    // stands: a common word's bytes are skipped many at a time, where memmem
    // looked at each one.
    const size_t m = literal_.size(), n = text.size();
    if (n - from < m) return std::nullopt;
    const char* base = text.data();
    const char rare = literal_[rare_at_];
    const size_t last = n - m + rare_at_;  // the rare byte's place in the last start that fits
    for (size_t at = from + rare_at_; at <= last;) {
      const void* p = std::memchr(base + at, rare, last + 1 - at);
      if (!p) return std::nullopt;
      const size_t hit = static_cast<size_t>(static_cast<const char*>(p) - base);
      const size_t start = hit - rare_at_;
      // Most places of a common byte differ in the literal's first bytes: a
      // word of them is compared here before the whole is.
      if (m >= 4) {
        uint32_t head, want;
        std::memcpy(&head, base + start, 4);
        std::memcpy(&want, literal_.data(), 4);
        if (head != want) {
          at = hit + 1;
          continue;
        }
      }
      if (std::memcmp(base + start, literal_.data(), m) == 0) return std::pair{start, start + m};
      at = hit + 1;
    }
    return std::nullopt;
  }
  size_t pos = from;
  while (pos < text.size()) {
    size_t line_start = pos;
    if (prefilter_) {
      // The earliest next occurrence of any literal names the next line to test.
      size_t best = std::string_view::npos;
      for (const auto& lit : *prefilter_) {
        const void* p = ::memmem(text.data() + pos, text.size() - pos, lit.data(), lit.size());
        if (p)
          best = std::min(best, static_cast<size_t>(static_cast<const char*>(p) - text.data()));
      }
      if (best == std::string_view::npos) return std::nullopt;
      size_t lf = best == 0 ? std::string_view::npos : text.rfind('\n', best - 1);
      line_start = std::max(lf == std::string_view::npos ? size_t{0} : lf + 1, pos);
    }
    size_t end = text.find('\n', line_start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(line_start, end - line_start);
    if (platform::utf8_is_valid(line) && RE2::PartialMatch(line, *re_))
      return std::pair{line_start, end + 1};
    pos = end + 1;
  }
  return std::nullopt;
}

size_t Matcher::locate(std::string_view line, size_t hint) const {
  if (is_literal_ || line.size() <= kLineCap) return hint;
  re2::StringPiece found;
  if (!re_->Match(line, 0, line.size(), RE2::UNANCHORED, &found, 1) || found.data() == nullptr)
    return hint;
  return static_cast<size_t>(found.data() - line.data());
}

namespace {

void add_match(std::vector<SearchMatch>& matches, std::string_view rel, std::string_view line,
               uint64_t number, size_t at) {
  std::string text;
  append_shown_line(text, line, at);
  matches.push_back({std::string(rel), std::move(text), number});
}

template <class Alloc>
void add_match(BasicMatchLines<Alloc>& lines, std::string_view rel, std::string_view line,
               uint64_t number, size_t at) {
  lines.add(rel, line, number, at);
}

// `lines_before`: the lines of the file before `text`, which is whole lines;
// with `more` (a piece of the file follows), the lines of `text` are added to
// it when the search ends without the limit.
template <class Out>
bool search_into(const Matcher& matcher, std::string_view text, std::string_view rel,
                 uint64_t limit, Out& out, uint64_t& lines_before, bool more = false) {
  size_t from = 0;
  // Line feeds before `counted_to`, so the text is scanned once.
  size_t counted_to = 0;
  uint64_t newlines = lines_before;
  uint64_t last_added = 0;  // line numbers start at 1
  for (;;) {
    auto hit = matcher.next(text, from);
    if (!hit) {
      if (more)
        lines_before =
            newlines + static_cast<uint64_t>(std::count(
                           text.begin() + static_cast<long>(counted_to), text.end(), '\n'));
      return false;
    }
    auto [pos, resume] = *hit;
    from = resume;
    size_t lf = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    size_t start = lf == std::string_view::npos ? 0 : lf + 1;
    if (start > counted_to) {
      newlines += static_cast<uint64_t>(std::count(text.begin() + static_cast<long>(counted_to),
                                                   text.begin() + static_cast<long>(start), '\n'));
      counted_to = start;
    }
    uint64_t number = newlines + 1;
    if (number == last_added) continue;
    if (out.size() >= limit) return true;
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    add_match(out, rel, line, number, matcher.locate(line, pos - start));
    last_added = number;
  }
}

}  // namespace

template <class Alloc>
void BasicMatchLines<Alloc>::add(std::string_view path, std::string_view line, uint64_t number,
                                 size_t at) {
  if (move_guard) {
    // The most a line can take: its path, the number, two colons, the line
    // (each byte of it at most a replacement character) and its line feed.
    const size_t most = path.size() + 24 + 2 + 3 * std::min(line.size(), kLineCap) + kLineMarks + 1;
    if (text.size() + most > text.capacity() || ends.size() == ends.capacity() ||
        sums.size() == sums.capacity()) {
      std::lock_guard hold(*move_guard);
      text.reserve(std::max(text.capacity() * 2, text.size() + most));
      ends.reserve(ends.capacity() * 2 + 1024);
      sums.reserve(sums.capacity() * 2 + 1024);
    }
  }
  char digits[24];
  char* digits_end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  text.append(path).append(1, ':').append(digits, digits_end).append(1, ':');
  append_shown_line(text, line, at);
  text.push_back('\n');
  print.add_line(std::string_view(text).substr(ends.empty() ? 0 : ends.back()));
  ends.push_back(text.size());
  sums.push_back(print.sum);
}

template <class Alloc>
template <class OtherAlloc>
void BasicMatchLines<Alloc>::append(const BasicMatchLines<OtherAlloc>& other, size_t from,
                                    size_t to) {
  if (from >= to) return;
  // Through the data pointers only: the owner of `other` may be adding lines
  // past `to` meanwhile, which changes its sizes but not where it holds them.
  const size_t* other_ends = other.ends.data();
  const uint64_t* other_sums = other.sums.data();
  const size_t begin = from == 0 ? 0 : other_ends[from - 1];
  const size_t at = text.size();
  text.append(other.text.data() + begin, other_ends[to - 1] - begin);
  for (size_t k = from; k < to; ++k) ends.push_back(at + (other_ends[k] - begin));
  const core::LinePrint before{from == 0 ? 0 : other_sums[from - 1], from};
  print.add(core::line_print_between(before, {other_sums[to - 1], to}));
}

template <class Alloc>
void BasicMatchLines<Alloc>::clear() {
  text.clear();
  ends.clear();
  sums.clear();
  print = {};
}

template struct BasicMatchLines<std::allocator<char>>;
template struct BasicMatchLines<std::pmr::polymorphic_allocator<char>>;
template void MatchLines::append(const MatchLines&, size_t, size_t);
template void MatchLines::append(const PlacedMatchLines&, size_t, size_t);

namespace {

constexpr size_t kReadPiece = 64 * 1024;
// Pieces read between two looks at the cancel flag: 4 MiB, a few milliseconds of search.
constexpr size_t kCancelPieces = 64;

bool search_cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_acquire);
}
// The unit a filesystem that splits a read stops it on.
constexpr size_t kPageBytes = 4096;

// The directory of the file last opened, held open: the files read one after
// the other mostly share their directory, and a name opened in an open
// directory is one lookup, where a whole path is looked up from the root
// again for each file. One per thread.
class OpenDir {
 public:
  // The descriptor and the name to open `path` by.
  std::pair<int, const char*> place(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return {AT_FDCWD, path.c_str()};
    const std::string_view dir(path.data(), slash);
    if (dir != dir_) {
      dir_.assign(dir);
      fd_.reset(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!fd_) return {AT_FDCWD, path.c_str()};
    return {fd_.get(), path.c_str() + slash + 1};
  }

 private:
  std::string dir_;
  platform::UniqueFd fd_;
};

// A text file of any size read whole, for a match that can hold a line break.
bool read_whole_text(const std::string& path, std::string& whole) {
  whole.clear();
  size_t size = 0;
  const int fd = open_source_file_at(AT_FDCWD, path.c_str(), size, false);
  if (fd < 0) return false;
  whole.resize_and_overwrite(size, [&](char* data, size_t) { return read_fully(fd, data, size); });
  ::close(fd);
  return starts_as_text(whole);
}

struct FileSearch {
  bool text = false;     // a text file: no NUL byte in its first 8 KiB
  bool stopped = false;  // the limit stopped the search
  size_t bytes = 0;      // read
};

// What a search does once `cancel` is set: each file left is passed over at once, and the
// one being read ends at its next look at the flag, so the callers' loops run out quickly
// through their usual ends; the caller that set the search going says it was stopped.

// Reads the file a piece at a time, each piece's whole lines searched as they
// come: a piece stays in the processor's cache from the read to the search,
// where a file read whole went through memory twice. A file of any size is
// searched (as rg searches it: the limit bounds the work and the output); it
// is judged text as read_source_file judges it, and a match that can hold a
// line break is looked for in the whole file, read into `whole` (which may be
// `buffer`).
template <class Out, class Buffer>
FileSearch search_path(const Matcher& matcher, const std::string& path, bool regular,
                       std::string_view rel, uint64_t limit, Out& out, Buffer& buffer,
                       std::string& whole, OpenDir& dirs, const std::atomic<bool>* cancel) {
  FileSearch r;
  if (search_cancelled(cancel)) return r;
  if (matcher.crosses_lines()) {
    if (!read_whole_text(path, whole)) return r;
    uint64_t lines = 0;
    return {true, search_into(matcher, whole, rel, limit, out, lines), whole.size()};
  }
  // A file the walk listed as regular is opened without asking the system
  // what it is (a call for each file of the tree): a read short of what was
  // asked is its end, and only a read that fills the piece, gives nothing, or
  // stops on a page boundary asks the file's size (and so whether it is a
  // regular file). A filesystem that hands a read over in parts stops it on a
  // page boundary; a local file's end seldom falls on one. Until then its
  // size is unknown.
  size_t size = SIZE_MAX;
  const auto [dir_fd, name] = dirs.place(path);
  const int fd =
      regular ? open_listed_file_at(dir_fd, name) : open_source_file_at(dir_fd, name, size, false);
  if (fd < 0) return r;
  if (buffer.size() < kReadPiece) platform::resize_for_overwrite(buffer, kReadPiece);
  size_t held = 0;  // the start of a line the piece before did not end
  uint64_t lines = 0;
  size_t pieces = 0;
  for (bool first = true;; first = false) {
    if (++pieces % kCancelPieces == 0 && search_cancelled(cancel)) break;
    // A line longer than the buffer makes it longer.
    if (held == buffer.size()) platform::resize_for_overwrite(buffer, buffer.size() * 2);
    const size_t want = std::min(buffer.size() - held, size - r.bytes);
    size_t got = 0;
    bool sized_after_short = false;
    if (size != SIZE_MAX) {
      got = read_fully(fd, buffer.data() + held, want);
    } else {
      got = read_once(fd, buffer.data() + held, want);
      if (got == 0 || got == want || got % kPageBytes == 0) {
        if (!source_file_size(fd, size, false)) {
          ::close(fd);
          return r;
        }
        // A file that grew since: what was read is searched, no more.
        size = std::max<size_t>(size, r.bytes + got);
        sized_after_short = got < want;
      }
    }
    r.bytes += got;
    const bool end =
        got == 0 || (sized_after_short ? r.bytes >= size : got < want || r.bytes == size);
    const std::string_view piece(buffer.data(), held + got);
    if (first && !starts_as_text(piece)) {
      ::close(fd);
      return r;
    }
    r.text = true;
    const size_t cut = end ? piece.size() : piece.rfind('\n') + 1;  // 0 when no line ends in it
    if (cut > 0 && search_into(matcher, piece.substr(0, cut), rel, limit, out, lines, !end)) {
      r.stopped = true;
      break;
    }
    if (end) break;
    held = piece.size() - cut;
    std::memmove(buffer.data(), buffer.data() + cut, held);
  }
  ::close(fd);
  return r;
}

}  // namespace

bool OrderedSearch::Batch::take(SearchResult& result, size_t from, size_t to, uint64_t limit) {
  const uint64_t room = limit - std::min<uint64_t>(limit, result.found());
  const size_t upto = to - from > room ? from + static_cast<size_t>(room) : to;
  if (lines.size() > 0)
    result.lines.append(lines, from, upto);
  else
    for (size_t m = from; m < upto; ++m) result.matches.push_back(std::move(matches[m]));
  if (upto == to) return true;
  result.limit_hit = true;
  return false;
}

struct OrderedSearch::Shared {
  std::string pattern;
  bool ignore_case = false;
  bool as_lines = false;
  uint64_t want = 0;
  const std::atomic<bool>* cancel = nullptr;
  mutable std::mutex lock;
  std::condition_variable listed;
  std::vector<std::unique_ptr<Batch>> batches;  // the list guarded by lock, each batch its worker's
  bool done = false;                            // guarded by lock
  std::atomic<size_t> next_batch{0};
  std::vector<std::jthread> threads;

  // Matches found in the batches before `b`: while they reach `want`, batch
  // `b` and those after it cannot add to the result.
  uint64_t found_before(size_t b) const {
    uint64_t sum = 0;
    std::lock_guard<std::mutex> hold(lock);
    for (size_t k = 0; k < b && k < batches.size(); ++k)
      sum += batches[k]->found.load(std::memory_order_relaxed);
    return sum;
  }

  void work() {
    auto m = Matcher::build(pattern, ignore_case);
    if (!m) return;
    std::string local;
    OpenDir dirs;
    // The size of this worker's last batch of lines: the next is made that
    // large at once, where growing from nothing copied it several times.
    size_t last_bytes = 0, last_lines = 0;
    for (;;) {
      size_t b = next_batch.fetch_add(1);
      Batch* batch = nullptr;
      {
        std::unique_lock<std::mutex> hold(lock);
        listed.wait(hold, [&] { return b < batches.size() || done; });
        if (b >= batches.size()) return;
        batch = batches[b].get();
      }
      const SearchStepHook step = g_search_step.load(std::memory_order_relaxed);
      const std::string_view first =
          batch->files.empty() ? std::string_view() : std::string_view(batch->files.front().rel);
      if (step) step(false, first);
      uint64_t before = found_before(b);
      MatchLines& lines = batch->lines;
      if (as_lines) {
        lines.text.reserve(last_bytes + last_bytes / 4);
        lines.ends.reserve(last_lines + last_lines / 4);
        lines.sums.reserve(last_lines + last_lines / 4);
      }
      for (const File& f : batch->files) {
        if (before + batch->size() >= want) break;
        const auto search = [&](auto& out) {
          return search_path(*m, f.full, f.regular, f.rel, want, out, local, local, dirs, cancel);
        };
        const FileSearch searched = as_lines ? search(batch->lines) : search(batch->matches);
        if (!searched.text) {
          batch->ends.push_back(kUnread);
          continue;
        }
        ++batch->searched;
        batch->ends.push_back(batch->size());
        batch->found.store(batch->size(), std::memory_order_relaxed);
        if (searched.stopped) break;
      }
      last_bytes = lines.text.size();
      last_lines = lines.size();
      if (step) step(true, first);
    }
  }
};

OrderedSearch::OrderedSearch(std::string_view pattern, bool ignore_case, uint64_t want,
                             unsigned threads, bool as_lines, const std::atomic<bool>* cancel)
    : shared_(std::make_unique<Shared>()) {
  shared_->pattern = std::string(pattern);
  shared_->cancel = cancel;
  shared_->ignore_case = ignore_case;
  shared_->as_lines = as_lines;
  shared_->want = want;
  for (unsigned t = 0; t < threads; ++t)
    shared_->threads.emplace_back([s = shared_.get()] { s->work(); });
}

OrderedSearch::~OrderedSearch() {
  finish();
}

void OrderedSearch::publish(std::vector<File> files) {
  auto batch = std::make_unique<Batch>();
  batch->files = std::move(files);
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->batches.push_back(std::move(batch));
  }
  shared_->listed.notify_one();
}

uint64_t OrderedSearch::found() const {
  return shared_->found_before(SIZE_MAX);
}

void OrderedSearch::finish() {
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    if (shared_->done) return;
    shared_->done = true;
  }
  shared_->listed.notify_all();
  shared_->work();
  shared_->threads.clear();
}

void OrderedSearch::reserve_join(SearchResult& result, uint64_t limit) const {
  size_t found = result.found(), bytes = result.lines.text.size();
  for (const auto& b : shared_->batches) {
    found += b->size();
    bytes += b->lines.text.size();
  }
  const auto most = static_cast<size_t>(std::min<uint64_t>(found, limit));
  if (shared_->as_lines) {
    std::string& text = result.lines.text;
    // Room too for the lines grep adds after the matches.
    text.reserve(bytes + 1024);
    platform::map_for_writing(text.data() + text.size(), text.capacity() - text.size());
    result.lines.ends.reserve(most);
  } else {
    result.matches.reserve(most);
  }
}

std::vector<std::unique_ptr<OrderedSearch::Batch>>& OrderedSearch::batches() {
  return shared_->batches;
}

unsigned OrderedSearch::default_threads(size_t files, size_t batch) {
  size_t most = std::min<size_t>(platform::usable_processors(), 4);
  size_t batches = batch == 0 ? files : (files + batch - 1) / batch;
  return static_cast<unsigned>(std::max<size_t>(1, std::min(most, batches)));
}

namespace {

// The ignore rules in force in a directory: its own .gitignore's after those
// of the directories above it, shared by the directories below.
struct RuleChain {
  std::vector<IgnoreRule> own;
  std::shared_ptr<const RuleChain> outer;
};

bool chain_ignores(const RuleChain* chain, std::string_view rel, bool directory) {
  for (; chain; chain = chain->outer.get())
    for (size_t i = chain->own.size(); i-- > 0;)
      if (ignore_rule_matches(chain->own[i], rel, directory)) return !chain->own[i].negated;
  return false;
}

// The rest of a walk searched by a few threads, the calling one among them,
// that take its directories and its runs of files from one queue, the
// earliest in walk order first: a thread that lists a directory queues its
// subdirectories and its runs of files, so no thread walks the tree ahead of
// the others. Each directory keeps its parts (runs of files and the
// directories below) in walk order, and the result is joined from them in
// that order, the one a single thread walking the tree would give: as soon
// as the runs before a run are joined and its own is searched, it is joined
// too, so a thread's lines are copied out while it works and the room they
// took serves its next runs (fresh memory is the dearest thing a large
// search touches).
class TreeSearch {
 public:
  TreeSearch(const std::string& pattern, bool ignore_case, const SearchOptions& options,
             uint64_t want, unsigned threads)
      : pattern_(pattern),
        ignore_case_(ignore_case),
        options_(options),
        want_(want),
        threads_(std::max(1u, threads)) {}

  // Adds the rest of a directory of the walk, after those added before, with
  // the rules in force for its entries.
  void add_listed(std::vector<WalkEntry> entries, std::vector<IgnoreRule> rules) {
    auto node = std::make_unique<Node>();
    node->given = std::move(entries);
    node->listed = true;
    auto chain = std::make_shared<RuleChain>();
    chain->own = std::move(rules);
    node->rules = std::move(chain);
    root_.parts.push_back({nullptr, std::move(node)});
  }

  // Searches the rest and joins its matches after those `result` holds, in
  // walk order, up to `limit` in all.
  void run(SearchResult& result, uint64_t limit) {
    result_ = &result;
    limit_ = limit;
    if (options_.as_lines) {
      // In huge pages, mapped ahead of the lines (map_join_room). The lines
      // the walk's first files gave are copied in after the room is asked
      // for in huge pages: a small page written before would hold its whole
      // huge page to small pages.
      std::string& text = result.lines.text;
      std::string room;
      room.reserve(kLinesRoom);
      platform::prefer_huge_pages(room.data(), room.capacity());
      room.append(text);
      text.swap(room);
      const auto at = reinterpret_cast<uintptr_t>(text.data());
      small_pages_end_ = std::min(text.capacity(), platform::whole_huge_pages(at) - at);
      mapped_ = text.size();
      std::vector<size_t>& ends = result.lines.ends;
      std::vector<size_t> rows;
      rows.reserve(kJoinedRows);
      platform::prefer_huge_pages(rows.data(), rows.capacity() * sizeof(size_t));
      rows.insert(rows.end(), ends.begin(), ends.end());
      ends.swap(rows);
      result.escaped = json::json_lossy_escaped_size(result.lines.text);
    }
    root_.ready = true;
    cursor_.push_back({&root_, 0});
    for (uint32_t k = 0; k < root_.parts.size(); ++k)
      queue_.push(Task{{k}, root_.parts[k].node.get(), nullptr});
    pending_ = queue_.size();
    // One mapping for every thread's room, made before the threads start:
    // each thread mapping room of its own held the address space's lock
    // while the others faulted in their first pages.
    scratch_ = std::make_unique<platform::HugeRegion>(threads_ * kWorkerRoom);
    for (unsigned t = 0; t < threads_; ++t)
      workers_.push_back(
          std::make_unique<Worker>(scratch_->data() ? scratch_->data() + t * kWorkerRoom : nullptr,
                                   scratch_->data() ? kWorkerRoom : 0));
    {
      std::vector<std::jthread> helpers;
      for (unsigned t = 1; t < threads_; ++t)
        helpers.emplace_back([this, t] { work(*workers_[t]); });
      work(*workers_[0]);
    }
    // The join runs after each task; with none (the walk ended on the
    // calling thread, as it does after one file named alone) it has not run.
    {
      std::lock_guard hold(join_lock_);
      join_ready();
    }
    VX_ASSERT(stopped_ || cursor_.empty());
  }

 private:
  struct Worker;
  struct Node;
  struct Chunk {
    // Named alone, in this directory, when it is set; else by their paths.
    const Node* dir = nullptr;
    std::vector<OrderedSearch::File> files;
    // With as_lines, its lines are [first, end) of the lines of the thread
    // that searched it; without, its matches are its own.
    Worker* owner = nullptr;
    size_t first = 0, end = 0;
    std::vector<SearchMatch> matches;
    uint64_t searched = 0;
    size_t escaped = 0;  // with as_lines, its lines' size escaped into a JSON string
    bool done = false;   // searched or passed over; guarded by join_lock_
    size_t size() const { return end - first + matches.size(); }
  };
  struct Part {
    std::unique_ptr<Chunk> chunk;
    std::unique_ptr<Node> node;
  };
  // Written by the thread that lists it, before it is marked ready.
  struct Node {
    std::string dir, rel;  // rel ends with '/'
    std::vector<WalkEntry> given;
    bool listed = false;
    std::shared_ptr<const RuleChain> rules;
    std::vector<Part> parts;
    bool ready = false;  // its parts are known; guarded by join_lock_
  };
  // Walk order is the order of the places: a part's place is its directory's
  // place and its own index there.
  struct Task {
    std::vector<uint32_t> place;
    Node* node;
    Chunk* chunk;
  };
  struct Later {
    bool operator()(const Task& a, const Task& b) const { return a.place > b.place; }
  };
  struct Found {
    std::vector<uint32_t> place;
    size_t count;
  };
  // Where the join stands: a directory and the index of its next part.
  struct Step {
    Node* node;
    size_t next;
  };
  // What one thread keeps from task to task. Its lines are those of the runs
  // of files it searched that are not joined yet, one after the other; when
  // all are joined they are forgotten and their room serves again, so a
  // thread's lines stay within their first huge page however large the
  // result (a huge page cleared costs less than the few hundred small pages
  // it holds, each faulted in on its own).
  //
  // Its read buffer and its lines are in room of its own (`place`, a part of
  // one mapping asked for in huge pages), laid out so that a search whose
  // lines are joined as they come writes only the first huge page of it: the
  // buffer, the rows, then the text. Past the room they go to the heap.
  struct Worker {
    Worker(char* place, size_t bytes)
        : room(place, bytes, std::pmr::new_delete_resource()),
          buffer(&room),
          lines(std::pmr::polymorphic_allocator<char>(&room)) {}
    std::pmr::monotonic_buffer_resource room;
    std::pmr::string buffer;
    // A file read whole for a match that can hold a line break: from the
    // heap, its room kept from file to file.
    std::string whole;
    OpenDir dirs;
    PlacedMatchLines lines;
    std::string full, rel;            // the paths of the file in hand
    std::atomic<size_t> unjoined{0};  // its runs searched and not joined
  };

  // Files a thread takes at a time from a directory.
  static constexpr size_t kRunFiles = 32;
  // The room asked for the joined lines and, in each thread's room, for the
  // thread's: address space only until written, so that neither is copied to
  // more room as it grows (each copy writing fresh pages, the dearest thing
  // here).
  static constexpr size_t kLinesRoom = 64 * 1024 * 1024;
  // Each thread's room, the rows asked for its lines' ends and prints, and
  // the room its lines are given in it.
  static constexpr size_t kWorkerRoom = 32 * 1024 * 1024;
  static constexpr size_t kWorkerRows = 16 * 1024;
  static constexpr size_t kWorkerLines = 30 * 1024 * 1024;
  // The joined lines' ends: a block the heap maps on its own (at least 32
  // MiB, platform::keep_large_blocks), so that its huge pages start within a
  // page of it, where a block inside the heap starts anywhere in its first.
  static constexpr size_t kJoinedRows = 4 * 1024 * 1024;
  static constexpr size_t kFirstMapStep = 64 * 1024;

  void work(Worker& w) {
    auto m = Matcher::build(pattern_, ignore_case_);
    if (!m) return;
    platform::resize_for_overwrite(w.buffer, kReadPiece);
    if (options_.as_lines) {
      w.lines.ends.reserve(kWorkerRows);
      w.lines.sums.reserve(kWorkerRows);
      w.lines.text.reserve(kWorkerLines);
      w.lines.move_guard = &join_lock_;
    }
    for (;;) {
      Task task;
      {
        std::unique_lock hold(lock_);
        ready_.wait(hold, [&] { return !queue_.empty() || pending_ == 0; });
        if (queue_.empty()) return;
        task = queue_.top();
        queue_.pop();
      }
      const SearchStepHook step = g_search_step.load(std::memory_order_relaxed);
      if (step) step(false, step_name(w, task));
      const uint64_t before = found_before(task.place);
      std::vector<Task> next;
      if (before < want_) {
        if (task.chunk)
          search_chunk(*m, w, *task.chunk, task.place, before);
        else
          list_node(w, *task.node, task.place, next);
      }
      {
        std::lock_guard hold(join_lock_);
        if (task.chunk)
          task.chunk->done = true;
        else
          task.node->ready = true;
        join_ready();
      }
      if (step) step(true, step_name(w, task));
      std::lock_guard hold(lock_);
      for (Task& t : next) queue_.push(std::move(t));
      pending_ += next.size();
      --pending_;
      if (!next.empty()) ready_.notify_all();
      if (pending_ == 0) ready_.notify_all();
    }
  }

  // What a task is called to the test hook: its directory, or its run's first file.
  static std::string_view step_name(Worker& w, const Task& task) {
    if (!task.chunk) return task.node->rel;
    const Chunk& c = *task.chunk;
    if (c.files.empty()) return {};
    if (!c.dir) return c.files.front().rel;
    w.rel.assign(c.dir->rel).append(c.files.front().rel);
    return w.rel;
  }

  // Matches found in the runs of files before `place` (a count that only
  // grows): while it reaches `want`, nothing at or after `place` can be in
  // the result.
  uint64_t found_before(const std::vector<uint32_t>& place) {
    if (total_.load(std::memory_order_relaxed) < want_) return 0;
    uint64_t sum = 0;
    std::lock_guard hold(found_lock_);
    for (const Found& f : found_)
      if (f.place < place) sum += f.count;
    return sum;
  }

  void list_node(Worker& w, Node& node, const std::vector<uint32_t>& place,
                 std::vector<Task>& next) {
    if (node.listed) {
      // Given whole by the walk that went before.
      for (WalkEntry& e : node.given) {
        if (chain_ignores(node.rules.get(), e.relative_path, e.directory)) continue;
        if (e.directory)
          add_dir(node, std::move(e.full_path), std::move(e.relative_path));
        else if (glob_matches_path(options_.glob, e.relative_path))
          add_file(node, {std::move(e.full_path), std::move(e.relative_path), e.regular}, false);
      }
      node.given.clear();
    } else {
      std::vector<WalkName> names;
      std::vector<IgnoreRule> own;
      if (!list_walk_names(node.dir, node.rel, true, names, own)) return;
      if (!own.empty()) {
        auto chain = std::make_shared<RuleChain>();
        chain->own = std::move(own);
        chain->outer = node.rules;
        node.rules = std::move(chain);
      }
      for (WalkName& e : names) {
        w.rel.assign(node.rel).append(e.name);
        if (chain_ignores(node.rules.get(), w.rel, e.directory)) continue;
        if (e.directory) {
          std::string dir;
          dir.reserve(node.dir.size() + 1 + e.name.size());
          dir.append(node.dir).append(1, '/').append(e.name);
          add_dir(node, std::move(dir), w.rel);
        } else if (glob_matches_path(options_.glob, w.rel)) {
          add_file(node, {std::string(), std::move(e.name), e.regular}, true);
        }
      }
    }
    for (uint32_t k = 0; k < node.parts.size(); ++k) {
      std::vector<uint32_t> at = place;
      at.push_back(k);
      next.push_back({std::move(at), node.parts[k].node.get(), node.parts[k].chunk.get()});
    }
  }

  static void add_dir(Node& node, std::string dir, std::string rel) {
    auto child = std::make_unique<Node>();
    child->dir = std::move(dir);
    child->rel = std::move(rel);
    child->rel.push_back('/');
    child->rules = node.rules;
    node.parts.push_back({nullptr, std::move(child)});
  }

  // `named`: the file is named alone, in the node's directory.
  static void add_file(Node& node, OrderedSearch::File file, bool named) {
    if (node.parts.empty() || !node.parts.back().chunk ||
        node.parts.back().chunk->files.size() >= kRunFiles) {
      node.parts.push_back({std::make_unique<Chunk>(), nullptr});
      if (named) node.parts.back().chunk->dir = &node;
    }
    node.parts.back().chunk->files.push_back(std::move(file));
  }

  // The text of a run's lines in its thread's lines.
  static std::string_view lines_of(const PlacedMatchLines& lines, const Chunk& chunk) {
    const size_t begin = chunk.first == 0 ? 0 : lines.ends[chunk.first - 1];
    return std::string_view(lines.text).substr(begin, lines.ends[chunk.end - 1] - begin);
  }

  void search_chunk(const Matcher& matcher, Worker& w, Chunk& chunk,
                    const std::vector<uint32_t>& place, uint64_t before) {
    if (options_.as_lines) {
      // No run of this thread waits to be joined: the join reads none of its
      // lines, and their room serves again.
      if (w.unjoined.load(std::memory_order_acquire) == 0) w.lines.clear();
      w.unjoined.fetch_add(1, std::memory_order_relaxed);
      chunk.owner = &w;
    }
    chunk.first = chunk.end = w.lines.size();
    // The search of a file stops where the lines reach this.
    const uint64_t most = chunk.first + (want_ - before);
    for (const OrderedSearch::File& f : chunk.files) {
      if (before + chunk.size() >= want_) break;
      const std::string* full = &f.full;
      std::string_view rel = f.rel;
      if (chunk.dir) {
        w.full.assign(chunk.dir->dir).append(1, '/').append(f.rel);
        w.rel.assign(chunk.dir->rel).append(f.rel);
        full = &w.full;
        rel = w.rel;
      }
      const auto search = [&](auto& out, uint64_t limit) {
        return search_path(matcher, *full, f.regular, rel, limit, out, w.buffer, w.whole, w.dirs,
                           options_.cancel);
      };
      const FileSearch searched =
          options_.as_lines ? search(w.lines, most) : search(chunk.matches, want_ - before);
      chunk.end = w.lines.size();
      if (!searched.text) continue;
      ++chunk.searched;
      if (searched.stopped) break;
    }
    if (chunk.size() == 0) return;
    // Sized here, while the lines are fresh in this thread's cache, rather
    // than by the request that sends them, which would read them again.
    if (chunk.owner) chunk.escaped = json::json_lossy_escaped_size(lines_of(w.lines, chunk));
    std::lock_guard hold(found_lock_);
    found_.push_back({place, chunk.size()});
    total_.fetch_add(chunk.size(), std::memory_order_relaxed);
  }

  // Joins the runs of files whose turn has come, in walk order, while the
  // next is searched and every directory before it listed. Under join_lock_.
  void join_ready() {
    while (!stopped_ && !cursor_.empty()) {
      Step& step = cursor_.back();
      if (!step.node->ready) return;
      if (step.next == step.node->parts.size()) {
        cursor_.pop_back();
        continue;
      }
      Part& part = step.node->parts[step.next];
      if (part.node) {
        ++step.next;
        cursor_.push_back({part.node.get(), 0});
        continue;
      }
      if (!part.chunk->done) return;
      ++step.next;
      join_chunk(*part.chunk);
    }
  }

  void join_chunk(Chunk& chunk) {
    SearchResult& result = *result_;
    result.files += chunk.searched;
    const uint64_t room = limit_ - std::min<uint64_t>(limit_, result.found());
    const size_t count = static_cast<size_t>(std::min<uint64_t>(chunk.size(), room));
    if (chunk.owner) {
      Worker& owner = *chunk.owner;
      if (count > 0) {
        map_join_room(owner.lines, chunk.first, chunk.first + count);
        const size_t at = result.lines.text.size();
        result.lines.append(owner.lines, chunk.first, chunk.first + count);
        // A run the limit cuts is sized anew, its part being another text.
        *result.escaped +=
            count == chunk.size()
                ? chunk.escaped
                : json::json_lossy_escaped_size(std::string_view(result.lines.text).substr(at));
      }
      owner.unjoined.fetch_sub(1, std::memory_order_release);
    } else {
      for (size_t m = 0; m < count; ++m) result.matches.push_back(std::move(chunk.matches[m]));
    }
    if (count < chunk.size()) {
      result.limit_hit = true;
      stopped_ = true;
    }
  }

  // The joined lines' pages are mapped ahead of them in a few calls, where
  // each page's first write faulted on its own (each fault an exit on a
  // virtual machine, and the kernel gives small pages where it has no huge
  // one free): the small pages before the room's first huge page's boundary
  // in steps each twice the last, then whole huge pages.
  void map_join_room(const PlacedMatchLines& from, size_t first, size_t last) {
    std::string& text = result_->lines.text;
    const size_t* ends = from.ends.data();
    const size_t need = std::min(text.capacity(),
                                 text.size() + ends[last - 1] - (first == 0 ? 0 : ends[first - 1]));
    while (need > mapped_) {
      size_t to = 0;
      if (mapped_ < small_pages_end_)
        to = std::min(small_pages_end_, std::max(need, mapped_ + std::max(mapped_, kFirstMapStep)));
      else
        to = std::min(text.capacity(),
                      small_pages_end_ + platform::whole_huge_pages(need - small_pages_end_));
      platform::map_for_writing(text.data() + mapped_, to - mapped_);
      mapped_ = to;
    }
  }

  const std::string& pattern_;
  bool ignore_case_;
  const SearchOptions& options_;
  uint64_t want_;
  unsigned threads_;
  Node root_;
  std::unique_ptr<platform::HugeRegion> scratch_;  // the threads' room, outliving them
  std::vector<std::unique_ptr<Worker>> workers_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::priority_queue<Task, std::vector<Task>, Later> queue_;  // guarded by lock_
  size_t pending_ = 0;  // tasks queued or running, guarded by lock_
  std::mutex found_lock_;
  std::vector<Found> found_;  // runs of files with matches, guarded by found_lock_
  std::atomic<uint64_t> total_{0};
  // The join: the result, the walk's place in it, whether the limit stopped
  // it. Guarded by join_lock_, which a thread also holds while it moves its
  // lines to more room.
  std::mutex join_lock_;
  SearchResult* result_ = nullptr;
  uint64_t limit_ = 0;
  std::vector<Step> cursor_;
  bool stopped_ = false;
  // The joined lines' bytes mapped ahead, and where their huge pages begin.
  size_t mapped_ = 0, small_pages_end_ = 0;
};

}  // namespace

std::expected<SearchResult, std::string> search_parallel(const std::string& root,
                                                         std::string_view pattern,
                                                         const SearchOptions& options,
                                                         unsigned workers) {
  auto matcher = Matcher::build(pattern, options.ignore_case);
  if (!matcher) return std::unexpected(matcher.error());
  if (workers == 0) workers = OrderedSearch::default_threads(SIZE_MAX, 1);
  SearchResult result;
  ProjectWalk walk = load_git_excludes(root, true);
  std::string buf;
  OpenDir dirs;
  size_t taken = 0, read = 0;
  // Lines found by this thread alone are sized at the end, in one piece.
  const auto sized = [&options](SearchResult& r) {
    if (options.as_lines && !r.escaped) r.escaped = json::json_lossy_escaped_size(r.lines.text);
    return std::move(r);
  };
  while ((taken < kSerialFiles && read < kSerialBytes) || workers == 1) {
    if (search_cancelled(options.cancel)) return sized(result);
    auto f = next_walked_file(walk);
    if (!f) return sized(result);
    if (!glob_matches_path(options.glob, f->relative_path)) continue;
    ++taken;
    const FileSearch searched =
        options.as_lines
            ? search_path(*matcher, f->full_path, f->regular, f->relative_path, options.limit,
                          result.lines, buf, buf, dirs, options.cancel)
            : search_path(*matcher, f->full_path, f->regular, f->relative_path, options.limit,
                          result.matches, buf, buf, dirs, options.cancel);
    if (!searched.text) continue;
    read += searched.bytes;
    ++result.files;
    if (searched.stopped) {
      result.limit_hit = true;
      return sized(result);
    }
  }
  // The rest of the walk, searched by the workers from where the calling
  // thread stopped: the unvisited entries of each directory it is in, the
  // deepest first, each with the rules in force there.
  uint64_t room = options.limit - std::min<uint64_t>(options.limit, result.found());
  // Collecting one more than the room shows for certain whether more
  // matches exist than fit, whatever the timing of the workers.
  std::string pat(pattern);
  TreeSearch tree(pat, options.ignore_case, options, room + 1, workers);
  for (size_t k = walk.frames.size(); k-- > 0;) {
    ProjectWalk::Frame& frame = walk.frames[k];
    std::vector<WalkEntry> rest(
        std::make_move_iterator(frame.entries.begin() + static_cast<long>(frame.cursor)),
        std::make_move_iterator(frame.entries.end()));
    const size_t rules_to =
        k + 1 < walk.frames.size() ? walk.frames[k + 1].rules_before : walk.rules.size();
    std::vector<IgnoreRule> rules(walk.rules.begin(),
                                  walk.rules.begin() + static_cast<long>(rules_to));
    tree.add_listed(std::move(rest), std::move(rules));
  }
  tree.run(result, options.limit);
  return sized(result);
}

namespace {

std::string walk_note(const ToolContext& ctx, const std::string& joined, const std::string& why) {
  if (!ctx.code_index) return {};
  struct stat st;
  if (::stat(joined.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    return "(the walk answered: the path is a single file, and the walk of one file is cheaper "
           "than the index)";
  if (!index_relative_dir(ctx.code_index->root(), normalize_path(joined)))
    return "(the walk answered: the path stands outside the index's tree, whose files are not in "
           "it)";
  // Only the reason that holds: a note that lists every possible one reads
  // as if each of them were so.
  if (why.empty())
    return "(the walk answered: the index could not answer this one, and the walk did)";
  return fmt::format(
      "(the walk answered: the index could not answer this one — {} — and the walk did)", why);
}

// A path that is not there is said to be missing: searched, it would read as
// a search that found nothing.
std::optional<core::ToolOutput> missing_path(const std::string& joined, const std::string* path) {
  struct stat st;
  if (::stat(joined.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
    return std::nullopt;
  return core::ToolOutput::error(
      fmt::format("{}: the path does not exist", path ? std::string_view(*path) : "."));
}

// A glob whose braces stand for more globs than are tried is refused rather
// than read as it is, which would find nothing.
std::optional<core::ToolOutput> glob_refused(const std::string& glob) {
  if (glob.find('{') == std::string::npos) return std::nullopt;
  // A brace left open is almost always a typing slip: read as a brace itself it would
  // quietly find nothing.
  if (glob_has_unclosed_brace(glob))
    return core::ToolOutput::error(fmt::format(
        "the glob `{}` has a '{{' without its '}}': close it, or write \\{{ for a brace itself",
        glob));
  if (expand_glob_braces(glob)) return std::nullopt;
  return core::ToolOutput::error(
      fmt::format("the glob `{}` stands for more than {} globs: split it into a few searches", glob,
                  kMostGlobAlternatives));
}

// A file named alone that is not text was not searched: an answer of no
// matches would say it holds none.
std::optional<std::string> unsearched_file(const std::string& joined, const std::string* path) {
  struct stat st;
  if (::stat(joined.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  platform::UniqueFd fd(::open(joined.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    return fmt::format("{} could not be opened ({}), so it was not searched",
                       path ? std::string_view(*path) : ".", std::strerror(errno));
  std::string start(8192, '\0');
  start.resize(read_fully(fd.get(), start.data(), start.size()));
  if (starts_as_text(start)) return std::nullopt;
  return fmt::format(
      "{} is a binary file (a NUL byte in its first 8 KiB) and was not searched: search it with "
      "bash (grep -a, or strings piped to grep)",
      path ? std::string_view(*path) : ".");
}

// The walk's note goes after a count with a space between them.
std::string spaced(const std::string& note) {
  return note.empty() ? note : " " + note;
}

uint64_t limit_arg(const ToolArgs& args) {
  auto l = arg_int(args, "limit");
  return l && *l >= 1 ? static_cast<uint64_t>(*l) : 100;
}

}  // namespace

core::ToolOutput tool_grep(const ToolContext& ctx, const ToolArgs& args) {
  const std::string* pattern = arg_string(args, "pattern");
  if (!pattern) return core::ToolOutput::error("a required argument is missing: pattern");
  const std::string* path = arg_string(args, "path");
  std::string joined = resolve_path_arg(ctx.root, path ? *path : ".");
  if (auto missing = missing_path(joined, path)) return std::move(*missing);
  SearchOptions opt;
  if (const std::string* g = arg_string(args, "glob")) {
    if (auto refused = glob_refused(*g)) return std::move(*refused);
    opt.glob = *g;
  }
  opt.ignore_case = arg_bool(args, "ignore_case").value_or(false);
  opt.limit = limit_arg(args);
  opt.as_lines = true;
  if (ctx.cancel) opt.cancel = ctx.cancel->raw();
  std::optional<std::expected<SearchResult, std::string>> through_index;
  std::string why;
  if (ctx.code_index) through_index = ctx.code_index->index_grep(joined, *pattern, opt, &why);
  auto r = through_index ? std::move(*through_index) : search_parallel(joined, *pattern, opt);
  if (!r)
    return core::ToolOutput::error(
        fmt::format("the pattern `{}` did not parse: {}", *pattern, r.error()));
  // A search cut short would read as one that found nothing past where it stopped.
  if (cancel_probe(ctx))
    return core::ToolOutput::error(
        "the search was stopped: the turn was cancelled before it had read every file");
  std::string note = through_index ? std::string() : walk_note(ctx, joined, why);
  if (r->lines.size() == 0) {
    if (r->files == 0)
      if (auto unsearched = unsearched_file(joined, path))
        return core::ToolOutput::ok(fmt::format("no matches; {}{}", *unsearched, spaced(note)));
    return core::ToolOutput::ok(
        fmt::format("no matches; files looked through: {}{}", r->files, spaced(note)));
  }
  const size_t found = r->lines.size();
  core::ToolOutput out = core::ToolOutput::ok(std::move(r->lines.text));
  out.print = r->lines.print;
  out.printed = out.text.size();
  if (r->escaped) out.escaped = *r->escaped;
  if (r->limit_hit) out.text += fmt::format("… the first {} are shown\n", found);
  // Past the cap the lines shown are counted, so the model knows how much
  // the file named in the mark holds.
  const bool fits = out.text.size() + note.size() <= ctx.tool_output_bytes;
  const auto tail = [&](size_t kept) {
    if (fits) return note;
    if (r->limit_hit)
      return fmt::format(
                 "… {} of the first {} matching lines are shown, and the search stopped at its "
                 "limit, so there may be more: narrow the search (path, glob) or read the rest "
                 "from the file named above\n",
                 std::min(kept, found), found) +
             note;
    return fmt::format(
               "… {} of the {} matching lines are shown: narrow the search (path, glob) or read "
               "the rest from the file named above\n",
               std::min(kept, found), found) +
           note;
  };
  const size_t tail_most = note.size() + 230 + 2 * 20;
  cap_tool_output(out, ctx.tool_output_bytes, "grep", tail, fits ? note.size() : tail_most);
  return out;
}

core::ToolOutput tool_grep_find(const ToolContext& ctx, const ToolArgs& args) {
  const std::string* pattern = arg_string(args, "pattern");
  if (!pattern) return core::ToolOutput::error("a required argument is missing: pattern");
  if (auto refused = glob_refused(*pattern)) return std::move(*refused);
  const std::string* path = arg_string(args, "path");
  std::string joined = resolve_path_arg(ctx.root, path ? *path : ".");
  if (auto missing = missing_path(joined, path)) return std::move(*missing);
  uint64_t limit = limit_arg(args);
  std::string text;
  uint64_t looked = 0, listed = 0;
  bool hit = false;
  std::optional<IndexFileList> through_index;
  std::string why;
  if (ctx.code_index) through_index = ctx.code_index->index_find(joined, *pattern, limit, &why);
  if (through_index) {
    for (const std::string& p : through_index->paths) text += p + "\n";
    looked = through_index->looked;
    listed = through_index->paths.size();
    hit = through_index->limit_hit;
  } else {
    ProjectWalk walk = load_git_excludes(joined, true);
    std::optional<std::string> glob(*pattern);
    while (auto f = next_walked_file(walk)) {
      ++looked;
      if (!glob_matches_path(glob, f->relative_path)) continue;
      if (listed >= limit) {
        hit = true;
        break;
      }
      text += f->relative_path + "\n";
      ++listed;
    }
  }
  std::string note = through_index ? std::string() : walk_note(ctx, joined, why);
  if (listed == 0)
    return core::ToolOutput::ok(
        fmt::format("no files; looked through: {}{}", looked, spaced(note)));
  if (hit) text += fmt::format("… the first {} are shown\n", listed);
  core::ToolOutput out = core::ToolOutput::ok(std::move(text));
  cap_tool_output(out, ctx.tool_output_bytes, "find", note);
  return out;
}

}  // namespace vx::tools
