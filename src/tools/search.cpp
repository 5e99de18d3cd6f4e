// grep and find over the project walk.
#include "tools/search.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/utf8.h"
#include "tools/context.h"
#include "tools/glob.h"
#include "tools/walk.h"

namespace vx::tools {
namespace {

constexpr size_t kLineCap = 512;
constexpr size_t kSerialFiles = 256;
// Files a worker takes at a time from the walk.
constexpr size_t kBatchFiles = 32;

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

std::string line_text(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() > kLineCap) {
    size_t cut = kLineCap;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line = line.substr(0, cut);
  }
  return platform::utf8_lossy(line);
}

}  // namespace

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

bool search_files(const Matcher& matcher, std::string_view text, std::string_view rel,
                  uint64_t limit, std::vector<SearchMatch>& matches) {
  size_t from = 0;
  // Line feeds before `counted_to`, so the text is scanned once.
  size_t counted_to = 0;
  uint64_t newlines = 0;
  size_t first_of_file = matches.size();
  for (;;) {
    auto hit = matcher.next(text, from);
    if (!hit) return false;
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
    if (matches.size() > first_of_file && matches.back().line == number) continue;
    if (matches.size() >= limit) return true;
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    matches.push_back({std::string(rel), line_text(text.substr(start, end - start)), number});
  }
}

struct OrderedSearch::Shared {
  std::string pattern;
  bool ignore_case = false;
  uint64_t want = 0;
  mutable std::mutex lock;
  std::condition_variable listed;
  std::vector<std::unique_ptr<Batch>> batches;  // the list guarded by lock, each batch its worker's
  bool done = false;                             // guarded by lock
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
    for (;;) {
      size_t b = next_batch.fetch_add(1);
      Batch* batch = nullptr;
      {
        std::unique_lock<std::mutex> hold(lock);
        listed.wait(hold, [&] { return b < batches.size() || done; });
        if (b >= batches.size()) return;
        batch = batches[b].get();
      }
      uint64_t before = found_before(b);
      for (const File& f : batch->files) {
        if (before + batch->matches.size() >= want) break;
        if (!read_source_file(f.full, local)) {
          batch->ends.push_back(kUnread);
          continue;
        }
        ++batch->searched;
        bool stop = search_files(*m, local, f.rel, want, batch->matches);
        batch->ends.push_back(batch->matches.size());
        batch->found.store(batch->matches.size(), std::memory_order_relaxed);
        if (stop) break;
      }
    }
  }
};

OrderedSearch::OrderedSearch(std::string_view pattern, bool ignore_case, uint64_t want,
                             unsigned threads)
    : shared_(std::make_unique<Shared>()) {
  shared_->pattern = std::string(pattern);
  shared_->ignore_case = ignore_case;
  shared_->want = want;
  for (unsigned t = 0; t < threads; ++t) shared_->threads.emplace_back([s = shared_.get()] { s->work(); });
}

OrderedSearch::~OrderedSearch() { finish(); }

void OrderedSearch::publish(std::vector<File> files) {
  auto batch = std::make_unique<Batch>();
  batch->files = std::move(files);
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->batches.push_back(std::move(batch));
  }
  shared_->listed.notify_one();
}

uint64_t OrderedSearch::found() const { return shared_->found_before(SIZE_MAX); }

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

std::vector<std::unique_ptr<OrderedSearch::Batch>>& OrderedSearch::batches() {
  return shared_->batches;
}

unsigned OrderedSearch::default_threads(size_t files, size_t batch) {
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  size_t most = online > 0 ? static_cast<size_t>(std::min<long>(online, 4)) : 1;
  size_t batches = batch == 0 ? files : (files + batch - 1) / batch;
  return static_cast<unsigned>(std::max<size_t>(1, std::min(most, batches)));
}

std::expected<SearchResult, std::string> search_parallel(const std::string& root,
                                                         std::string_view pattern,
                                                         const SearchOptions& options,
                                                         unsigned workers) {
  auto matcher = Matcher::build(pattern, options.ignore_case);
  if (!matcher) return std::unexpected(matcher.error());
  if (workers == 0) workers = OrderedSearch::default_threads(SIZE_MAX, 1);
  SearchResult result;
  ProjectWalk walk = load_git_excludes(root, options.git_files);
  std::string buf;
  size_t taken = 0;
  while (taken < kSerialFiles || workers == 1) {
    auto f = next_walked_file(walk);
    if (!f) return result;
    if (!glob_matches_path(options.glob, f->relative_path)) continue;
    ++taken;
    if (!read_source_file(f->full_path, buf)) continue;
    ++result.files;
    if (search_files(*matcher, buf, f->relative_path, options.limit, result.matches)) {
      result.limit_hit = true;
      return result;
    }
  }
  // The walk goes on here while the workers search what it has listed so
  // far, batch by batch in walk order; the matches are joined in that order.
  uint64_t room = options.limit - std::min<uint64_t>(options.limit, result.matches.size());
  // Collecting one more than the room shows for certain whether more
  // matches exist than fit, whatever the timing of the workers.
  OrderedSearch search(pattern, options.ignore_case, room + 1, workers);
  std::vector<OrderedSearch::File> pending;
  while (auto f = next_walked_file(walk)) {
    if (!glob_matches_path(options.glob, f->relative_path)) continue;
    pending.push_back({std::move(f->full_path), std::move(f->relative_path)});
    if (pending.size() < kBatchFiles) continue;
    search.publish(std::move(pending));
    pending.clear();
    // Batches listed later come after every match found so far.
    if (search.found() > room) break;
  }
  if (!pending.empty()) search.publish(std::move(pending));
  search.finish();
  size_t found = result.matches.size();
  for (const auto& b : search.batches()) found += b->matches.size();
  result.matches.reserve(static_cast<size_t>(std::min<uint64_t>(found, options.limit)));
  for (auto& b : search.batches()) {
    result.files += b->searched;
    for (auto& m : b->matches) {
      if (result.matches.size() >= options.limit) {
        result.limit_hit = true;
        return result;
      }
      result.matches.push_back(std::move(m));
    }
  }
  return result;
}

namespace {

std::string walk_note(const ToolContext& ctx, const std::string& joined) {
  if (!ctx.code_index) return {};
  struct stat st;
  if (::stat(joined.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    return "(the walk answered: the path is a single file, and the walk of one file is cheaper "
           "than the index)";
  if (!index_relative_dir(ctx.code_index->root(), normalize_path(joined)))
    return "(the walk answered: the path stands outside the index's tree, whose files are not in "
           "it)";
  return "(the walk answered: the index could not answer this one — a pattern with no three bytes "
         "in a row to look "
         "by, an empty directory, or a build under way — and the walk did)";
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
  SearchOptions opt;
  if (const std::string* g = arg_string(args, "glob")) opt.glob = *g;
  opt.ignore_case = arg_bool(args, "ignore_case").value_or(false);
  opt.limit = limit_arg(args);
  std::optional<std::expected<SearchResult, std::string>> through_index;
  if (ctx.code_index) through_index = ctx.code_index->index_grep(joined, *pattern, opt);
  auto r = through_index ? std::move(*through_index) : search_parallel(joined, *pattern, opt);
  if (!r)
    return core::ToolOutput::error(
        fmt::format("the pattern `{}` did not parse: {}", *pattern, r.error()));
  std::string note = through_index ? std::string() : walk_note(ctx, joined);
  if (r->matches.empty())
    return core::ToolOutput::ok(
        fmt::format("no matches; files looked through: {}{}", r->files, note));
  // One buffer of the right size, each line appended in pieces: the output of
  // a common word is tens of thousands of lines.
  std::string text;
  size_t bytes = note.size() + 64;
  for (const auto& m : r->matches) bytes += m.path.size() + m.text.size() + 24;
  text.reserve(bytes);
  for (const auto& m : r->matches) {
    char number[24];
    char* end = std::to_chars(number, number + sizeof number, m.line).ptr;
    text.append(m.path).append(1, ':').append(number, end).append(1, ':').append(m.text).append(1, '\n');
  }
  if (r->limit_hit) text += fmt::format("… the first {} are shown\n", r->matches.size());
  text += note;
  return core::ToolOutput::ok(std::move(text));
}

core::ToolOutput tool_grep_find(const ToolContext& ctx, const ToolArgs& args) {
  const std::string* pattern = arg_string(args, "pattern");
  if (!pattern) return core::ToolOutput::error("a required argument is missing: pattern");
  const std::string* path = arg_string(args, "path");
  std::string joined = resolve_path_arg(ctx.root, path ? *path : ".");
  uint64_t limit = limit_arg(args);
  std::string text;
  uint64_t looked = 0, listed = 0;
  bool hit = false;
  std::optional<IndexFileList> through_index;
  if (ctx.code_index) through_index = ctx.code_index->index_find(joined, *pattern, limit);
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
  std::string note = through_index ? std::string() : walk_note(ctx, joined);
  if (listed == 0)
    return core::ToolOutput::ok(fmt::format("no files; looked through: {}{}", looked, note));
  if (hit) text += fmt::format("… the first {} are shown\n", listed);
  text += note;
  return core::ToolOutput::ok(std::move(text));
}

}  // namespace vx::tools
