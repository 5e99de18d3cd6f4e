// The index build and its word thread: one read per file, trigrams on the
// build thread, words and symbols on "vexmoor-index-w", then the writer.
#include "tools/index/build.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/files.h"
#include "platform/pages.h"
#include "platform/thread.h"
#include "tools/index/advice.h"
#include "tools/index/state.h"
#include "tools/index/symbols.h"
#include "tools/walk.h"

namespace vx::tools::index {
namespace {

// The build's threads free hundreds of megabytes into the heap they used, and a trim never
// gives back the free top of a thread's heap: each gives its own back as it ends.
template <class F>
auto giving_back(F body) {
  return [body = std::move(body)]() mutable {
    body();
    platform::give_back_thread_heap();
  };
}

constexpr size_t kJobsInFlight = 16;

IndexError interrupted(std::string_view text) {
  return IndexError{IndexErrorKind::Interrupted, 0, std::string(text)};
}

uint64_t mtime_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull +
         static_cast<uint64_t>(st.st_mtim.tv_nsec);
}

std::atomic<uint32_t> temp_counter{0};

struct TempFile {
  std::filesystem::path path;
  platform::UniqueFd fd;
  void remove() {
    fd.reset();
    if (!path.empty()) ::unlink(path.c_str());
    path.clear();
  }
};

std::expected<TempFile, IndexError> create_temp_file(const std::filesystem::path& target) {
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string base = target.filename().empty() ? std::string("file") : target.filename().string();
  int last_errno = EEXIST;
  for (int attempt = 0; attempt < 17; ++attempt) {
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count() %
                 1'000'000'000;
    std::filesystem::path path =
        dir / fmt::format("{}.{}.{}.{:x}.tmp", base, ::getpid(), temp_counter.fetch_add(1), nanos);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      TempFile tmp{path, platform::UniqueFd(fd)};
      if (::fchmod(fd, 0600) != 0) {
        int e = errno;
        tmp.remove();
        return std::unexpected(
            io_index_error(e, "Setting the mode of the code index's temporary file failed"));
      }
      return tmp;
    }
    last_errno = errno;
    if (last_errno != EEXIST) break;
  }
  return std::unexpected(
      io_index_error(last_errno, "Creating the code index's temporary file failed"));
}

// The refusal of a tree over the limit, with what to leave out: the file that
// crossed it and then the files listed so far, for at most 250 ms.
IndexError refuse_with_advice(CodeIndexState& state, std::string_view crossing, uint64_t size,
                              const std::vector<ListedFile>& listed) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  AdviceStats stats;
  if (state.cancel_requested.is_set()) return interrupted("stopped");
  note_advice_file(stats, crossing, size);
  for (const ListedFile& f : listed) {
    if (state.cancel_requested.is_set()) return interrupted("stopped");
    if (std::chrono::steady_clock::now() >= deadline) break;
    note_advice_file(stats, f.path, f.size);
  }
  if (state.cancel_requested.is_set()) return interrupted("stopped");
  auto refusal = std::make_shared<Refusal>(compose_refusal(stats, state.index_max_mib));
  IndexError e{IndexErrorKind::Other, 0, refusal->message};
  e.refusal = std::move(refusal);
  return e;
}

}  // namespace

GramTable::GramTable()
    : slots_(static_cast<uint32_t*>(std::calloc(size_t{1} << 24, sizeof(uint32_t)))),
      seen_(static_cast<uint64_t*>(std::calloc(size_t{1} << 18, sizeof(uint64_t)))) {
  if (!slots_ || !seen_) std::abort();
  // Left on small pages: text touches a few hundred of them, while huge
  // pages would zero most of the 64 MiB in every run read side by side.
}

GramTable::~GramTable() {
  release_slots();
}

void GramTable::release_slots() {
  std::free(slots_);
  std::free(seen_);
  slots_ = nullptr;
  seen_ = nullptr;
}

namespace {

// How far ahead the slot and record of a later gram are fetched: far
// enough to hide a miss, near enough to stay in the cache.
constexpr size_t kAhead = 16;

// The key of the first three of four bytes read as one little-endian word:
// the first byte is the key's highest.
inline uint32_t big_endian_top3(uint32_t four) {
  if constexpr (std::endian::native == std::endian::little)
    return __builtin_bswap32(four) >> 8;
  else
    return four >> 8;
}

// Writes the gram fold of `n` bytes to `out`: sixteen at a time with SSE2,
// through the fold table otherwise.
void fold_gram_bytes(const unsigned char* in, size_t n, unsigned char* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80 - 'A'));
  const __m128i limit = _mm_set1_epi8(static_cast<char>(-128 + 26));
  const __m128i gap = _mm_set1_epi8(0x20);
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    __m128i upper = _mm_cmplt_epi8(_mm_add_epi8(v, shift), limit);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_or_si128(v, _mm_and_si128(upper, gap)));
  }
#endif
  for (; i < n; ++i) out[i] = kGramFold[in[i]];
}

inline void append_gap(std::string& postings, uint32_t gap) {
  if (gap < 0x80)
    postings.push_back(static_cast<char>(gap));
  else
    put_varint(postings, gap);
}

}  // namespace

void GramTable::add_file(uint32_t file, std::string_view content) {
  if (content.size() < 3) return;
  uint32_t f = file + 1;
  auto* p = reinterpret_cast<const unsigned char*>(content.data());
  size_t n = content.size();
  // Every byte tests one bit of a 2 MiB set, which stays in the cache where
  // the 64 MiB slot table would miss; only a file's distinct trigrams go on
  // to their slots. The test has no branch: a key met before is written and
  // then written over.
  fresh_.resize(n);
  uint32_t* fresh = fresh_.data();
  // Folded first, so that each key is one load of four bytes of its own
  // rather than a step of a chain through the previous key.
  folded_.resize(n + 1);
  unsigned char* folded = folded_.data();
  fold_gram_bytes(p, n, folded);
  folded[n] = 0;
  size_t count = 0;
  for (size_t i = 2; i < n; ++i) {
    uint32_t four;
    std::memcpy(&four, folded + i - 2, 4);
    uint32_t key = big_endian_top3(four);
    uint64_t& word = seen_[key >> 6];
    uint64_t bit = uint64_t{1} << (key & 63);
    fresh[count] = key;
    count += (word & bit) == 0;
    word |= bit;
  }
  // The keys become gram ids in place; the set is cleared on the way.
  for (size_t j = 0; j < count; ++j) {
    if (j + kAhead < count) __builtin_prefetch(&slots_[fresh[j + kAhead]], 1);
    uint32_t k = fresh[j];
    seen_[k >> 6] = 0;
    uint32_t& slot = slots_[k];
    if (slot == 0) {
      records_.push_back(GramRecord{{}, k, 0});
      slot = static_cast<uint32_t>(records_.size());
    }
    fresh[j] = slot - 1;
  }
  for (size_t j = 0; j < count; ++j) {
    if (j + kAhead < count) __builtin_prefetch(&records_[fresh[j + kAhead]]);
    if (j + kAhead / 2 < count) {
      const std::string& later = records_[fresh[j + kAhead / 2]].postings;
      __builtin_prefetch(later.data() + later.size(), 1);
    }
    GramRecord& r = records_[fresh[j]];
    append_gap(r.postings, f - r.last_file);
    r.last_file = f;
  }
  // A large file's room is not kept for the many small ones after it.
  if (fresh_.size() > (size_t{1} << 20)) {
    std::vector<uint32_t>().swap(fresh_);
    std::vector<unsigned char>().swap(folded_);
  }
}

void GramTable::sort_records() {
  std::vector<uint64_t> packed(records_.size());
  for (size_t i = 0; i < records_.size(); ++i) packed[i] = (uint64_t{records_[i].key} << 32) | i;
  sort_packed(packed);
  std::vector<GramRecord> sorted;
  sorted.reserve(records_.size());
  for (uint64_t v : packed) sorted.push_back(std::move(records_[static_cast<uint32_t>(v)]));
  records_ = std::move(sorted);
}

void sort_terms(WordCounter& counter) {
  finish_term_postings(counter);
  const std::vector<uint32_t>& keys = counter.term_keys();
  std::vector<uint64_t> packed(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) packed[i] = (uint64_t{keys[i]} << 32) | i;
  sort_packed(packed);
  std::vector<uint32_t> sorted_keys;
  std::vector<TermRecord> sorted;
  sorted_keys.reserve(keys.size());
  sorted.reserve(keys.size());
  for (uint64_t v : packed) {
    sorted_keys.push_back(static_cast<uint32_t>(v >> 32));
    sorted.push_back(std::move(counter.terms()[static_cast<uint32_t>(v)]));
  }
  counter.adopt_terms(std::move(sorted_keys), std::move(sorted));
}

void write_file_postings(WordCounter& counter, uint32_t file) {
  uint32_t d = file + 1;
  auto& terms = counter.terms();
  for (const FileTermSlot* slot : counter.file_slots()) {
    if (slot->term == kNoTerm) continue;
    TermRecord& t = terms[slot->term];
    if (t.current_document != d) {
      if (t.current_document > t.last_written) {
        put_varint(t.postings, (uint64_t{t.current_document - t.last_written} << 3) |
                                   tf_code(t.count_in_document));
        t.last_written = t.current_document;
      }
      t.current_document = d;
      t.count_in_document = 0;
    }
    t.count_in_document += slot->count;
  }
  counter.clear_file();
}

void finish_term_postings(WordCounter& counter) {
  for (TermRecord& t : counter.terms()) {
    if (t.current_document > t.last_written) {
      put_varint(t.postings, (uint64_t{t.current_document - t.last_written} << 3) |
                                 tf_code(t.count_in_document));
      t.last_written = t.current_document;
    }
  }
}

void sort_packed(std::vector<uint64_t>& values) {
  if (values.size() < 256) {
    std::sort(values.begin(), values.end());
    return;
  }
  std::vector<uint64_t> other(values.size());
  for (int shift = 0; shift < 64; shift += 8) {
    std::array<size_t, 256> at{};
    for (uint64_t v : values) ++at[(v >> shift) & 0xFF];
    // A byte every value shares orders nothing.
    if (at[(values[0] >> shift) & 0xFF] == values.size()) continue;
    size_t sum = 0;
    for (size_t& a : at) sum += std::exchange(a, sum);
    for (uint64_t v : values) other[at[(v >> shift) & 0xFF]++] = v;
    values.swap(other);
  }
}

void take_symbols(WordTables& tables, uint32_t file, std::string_view path,
                  std::string_view content, std::string& names) {
  names.clear();
  for_each_symbol(language_of_path(path), content, [&](uint64_t line, SymbolHit hit) {
    names.append(hit.name);
    names.push_back('\n');
    if (hit.name.size() > 255) return;
    tables.symbols.push_back(SymbolRecord{
        static_cast<uint32_t>(tables.names.size()), file, static_cast<uint8_t>(hit.name.size()),
        static_cast<uint8_t>(hit.kind), static_cast<uint32_t>(line)});
    tables.names.append(hit.name);
  });
}

WordTables index_words_worker(const std::vector<ListedFile>& files,
                              platform::Channel<FileJob>& jobs, platform::Channel<FileJob>& done) {
  WordTables tables;
  while (auto job = jobs.recv()) {
    std::string_view content = job->content;
    if (!job->symbols_taken)
      take_symbols(tables, job->file, files[job->file].path, content, job->symbol_names);
    // A '\n' ends every name, so no word runs from one name into the next.
    tables.counter.add_text_words(job->symbol_names, kSymbolNameWeight);
    // A leading comment block that ends a line is read once with both
    // weights: the cut is a separator, so the words are the same.
    size_t block = leading_comment_block(content);
    if (block > 0 && content[block - 1] == '\n') {
      tables.counter.add_text_words(content.substr(0, block),
                                    kContentWeight + kLeadingCommentWeight);
      tables.counter.add_text_words(content.substr(block), kContentWeight);
    } else {
      tables.counter.add_text_words(content, kContentWeight);
      tables.counter.add_text_words(content.substr(0, block), kLeadingCommentWeight);
    }
    tables.counter.add_text_words(files[job->file].path, kPathWeight);
    write_file_postings(tables.counter, job->file);
    done.send(std::move(*job));
  }
  return tables;
}

namespace {

// One contiguous run of the walk's files, read on its own thread beside its
// own word thread; the runs' tables are joined in file order afterwards, so
// the file is the same whatever the number of runs.
struct BuildPart {
  uint32_t begin = 0, end = 0;
  GramTable grams;
  WordTables words;
  uint64_t text_bytes = 0;
  bool stopped = false;
  std::optional<int> start_error;
};

// The largest number of runs: each holds a 64 MiB slot table while it reads.
constexpr uint32_t kMaxParts = 4;
// Below this much text per run, more runs cost more than they save.
constexpr uint64_t kPartBytes = 4u << 20;

// Cuts the list into runs of about equal text; `wanted` 0 lets the size of
// the tree and the processors online decide.
std::vector<std::unique_ptr<BuildPart>> split_into_parts(const std::vector<ListedFile>& listed,
                                                         uint32_t wanted) {
  uint64_t total = 0;
  for (const ListedFile& f : listed)
    if (f.size <= kTextLimit) total += f.size;
  uint32_t n = wanted;
  if (n == 0) {
    const unsigned online = platform::usable_processors();
    // Each run keeps two threads busy: its reader and its word thread.
    uint64_t cores = online > 1 ? online / 2 : 1;
    n = static_cast<uint32_t>(
        std::clamp<uint64_t>(total / kPartBytes, 1, std::min<uint64_t>(cores, kMaxParts)));
  }
  n = std::clamp<uint32_t>(
      n, 1,
      std::min<uint32_t>(kMaxParts, std::max<uint32_t>(1, static_cast<uint32_t>(listed.size()))));
  std::vector<std::unique_ptr<BuildPart>> parts;
  uint64_t done = 0;
  uint32_t begin = 0;
  for (uint32_t p = 0; p < n; ++p) {
    auto part = std::make_unique<BuildPart>();
    part->begin = begin;
    uint32_t end = begin;
    uint64_t goal = total / n * (p + 1);
    if (p + 1 == n)
      end = static_cast<uint32_t>(listed.size());
    else
      while (end < listed.size() && (end == begin || done < goal)) {
        if (listed[end].size <= kTextLimit) done += listed[end].size;
        ++end;
      }
    part->end = end;
    begin = end;
    parts.push_back(std::move(part));
  }
  return parts;
}

// Reads the part's files: hash, trigrams and file-table entry here, words and
// symbols on the part's word thread.
void read_part(BuildPart& part, const std::vector<ListedFile>& listed, const std::string& root,
               const std::vector<uint32_t>& path_offsets, char* file_table, CodeIndexState& state) {
  platform::Channel<FileJob> jobs;
  platform::Channel<FileJob> done;
  auto worker = platform::Thread::start("vexmoor-index-w", 0, giving_back([&] {
                                          part.words = index_words_worker(listed, jobs, done);
                                          if (part.stopped) return;
                                          sort_terms(part.words.counter);
                                          sort_symbols(part.words);
                                        }));
  if (!worker) {
    part.start_error = worker.error();
    return;
  }
  // The symbols of a file are taken here while the word thread lags behind,
  // and there otherwise: the two threads' shares of the work stay even.
  WordTables symbols;
  uint64_t text = 0;
  for (uint32_t i = part.begin; i < part.end; ++i)
    if (listed[i].size <= kTextLimit) text += listed[i].size;
  symbols.symbols.reserve(static_cast<size_t>(text / 128));
  symbols.names.reserve(static_cast<size_t>(text / 8));
  size_t in_flight = 0;
  std::vector<FileJob> spare;
  std::string full = root + "/", entry;
  size_t prefix = full.size();
  for (uint32_t i = part.begin; i < part.end; ++i) {
    if (state.cancel_requested.is_set()) {
      part.stopped = true;
      break;
    }
    const ListedFile& f = listed[i];
    // Every job back from the word thread counts, so that `in_flight` is
    // its true backlog; their buffers wait in `spare` to be read into again.
    while (auto back = done.try_recv()) {
      spare.push_back(std::move(*back));
      --in_flight;
    }
    FileJob job;
    if (!spare.empty()) {
      job = std::move(spare.back());
      spare.pop_back();
    }
    job.file = i;
    full.resize(prefix);
    full.append(f.path);
    uint8_t status = read_source_file(full, job.content) ? 1 : 0;
    uint64_t hash = 0;
    if (status == 1) {
      hash = XXH64(job.content.data(), job.content.size(), 0);
      part.grams.add_file(i, job.content);
      job.symbols_taken = in_flight > kJobsInFlight / 2;
      if (job.symbols_taken) take_symbols(symbols, i, f.path, job.content, job.symbol_names);
      part.text_bytes += job.content.size();
      // At most 16 files wait for the word thread.
      while (in_flight >= kJobsInFlight) {
        auto back = done.recv();
        if (!back) break;
        spare.push_back(std::move(*back));
        --in_flight;
      }
      jobs.send(std::move(job));
      ++in_flight;
    }
    entry.clear();
    put_u32(entry, path_offsets[i]);
    put_u16(entry, static_cast<uint16_t>(std::min<size_t>(f.path.size(), 65535)));
    entry.push_back(static_cast<char>(status));
    entry.push_back(static_cast<char>(language_of_path(f.path)));
    put_u64(entry, f.size);
    put_u64(entry, f.mtime_ns);
    put_u64(entry, hash);
    std::memcpy(file_table + size_t{i} * kFileEntrySize, entry.data(), kFileEntrySize);
    state.progress_done.fetch_add(1);
  }
  jobs.close();
  part.grams.release_slots();
  // Each run orders its own symbols, grams and terms while the others still
  // read, so that joining them is a merge; the terms are ordered on the word
  // thread while this one orders the rest.
  if (!part.stopped) {
    sort_symbols(symbols);
    part.grams.sort_records();
  }
  worker->join();
  if (part.stopped) return;
  // Both threads' symbols are in order: merge them, the word thread's names
  // moved behind this one's.
  WordTables& words = part.words;
  auto shift = static_cast<uint32_t>(symbols.names.size());
  symbols.names.append(words.names);
  for (SymbolRecord& r : words.symbols) r.name_offset += shift;
  std::vector<SymbolRecord> merged(symbols.symbols.size() + words.symbols.size());
  std::merge(
      symbols.symbols.begin(), symbols.symbols.end(), words.symbols.begin(), words.symbols.end(),
      merged.begin(),
      [&](const SymbolRecord& a, const SymbolRecord& b) { return symbol_before(symbols, a, b); });
  words.symbols = std::move(merged);
  words.names = std::move(symbols.names);
}

// The value of the varint that starts `bytes`, and its length.
size_t first_varint(std::string_view bytes, uint64_t& value) {
  value = 0;
  size_t i = 0;
  for (int shift = 0; i < bytes.size() && shift < 64; shift += 7) {
    auto b = static_cast<unsigned char>(bytes[i++]);
    value |= uint64_t{b & 0x7Fu} << shift;
    if (!(b & 0x80)) break;
  }
  return i;
}

// Appends a later run's posting list to `into`, whose last document is
// `last`: the later list's first gap, counted from 0, is counted from `last`.
// `low_bits` lie under the gap (the tf code of terms; none for grams).
void append_continued(std::string& into, std::string_view later, uint32_t last, int low_bits) {
  uint64_t v = 0;
  size_t n = first_varint(later, v);
  uint64_t low = v & ((uint64_t{1} << low_bits) - 1);
  put_varint(into, (((v >> low_bits) - last) << low_bits) | low);
  into.append(later.substr(n));
}

// Joins the posting lists the runs hold for one key (`group`, in run order);
// `last` is a record's last document.
template <class Record, class At>
Record join_group(std::span<const uint64_t> group, At at, uint32_t Record::*last, int low_bits) {
  Record joined = std::move(at(group[0]));
  // A re-counted first gap is never longer than the one it replaces.
  size_t size = joined.postings.size();
  for (uint64_t o : group.subspan(1)) size += at(o).postings.size();
  joined.postings.reserve(size);
  for (uint64_t o : group.subspan(1)) {
    Record& later = at(o);
    append_continued(joined.postings, later.postings, joined.*last, low_bits);
    joined.*last = later.*last;
    std::string().swap(later.postings);
  }
  return joined;
}

// Merges the runs' lists, each in key order, into one order of packed
// entries: the key, then the run (at `run_shift`) and the entry's index
// below it. Equal keys come in run order, so each key's lists come together
// in file order. `size(p)` and `key(p, i)` read run p's list.
template <class Size, class Key>
std::vector<uint64_t> merge_runs(size_t runs, int run_shift, Size size, Key key) {
  std::vector<size_t> at(runs, 0);
  size_t total = 0;
  for (size_t p = 0; p < runs; ++p) total += size(p);
  std::vector<uint64_t> order;
  order.reserve(total);
  for (size_t n = 0; n < total; ++n) {
    size_t best = runs;
    uint32_t best_key = 0;
    for (size_t p = 0; p < runs; ++p) {
      if (at[p] == size(p)) continue;
      uint32_t k = key(p, at[p]);
      if (best == runs || k < best_key) best = p, best_key = k;
    }
    order.push_back((uint64_t{best_key} << 32) | (uint64_t{best} << run_shift) | at[best]++);
  }
  return order;
}

// Joins every run's grams, or terms and symbols, into the first run's tables.
void join_grams(std::vector<std::unique_ptr<BuildPart>>& parts) {
  std::vector<uint64_t> order = merge_runs(
      parts.size(), 24, [&](size_t p) { return parts[p]->grams.records().size(); },
      [&](size_t p, size_t i) { return parts[p]->grams.records()[i].key; });
  auto gram_at = [&](uint64_t o) -> GramRecord& {
    return parts[(o >> 24) & 0xFF]->grams.records()[o & 0xFFFFFF];
  };
  std::vector<GramRecord> grams;
  for (size_t k = 0, e = 0; k < order.size(); k = e) {
    for (e = k + 1; e < order.size() && (order[e] >> 32) == (order[k] >> 32);) ++e;
    grams.push_back(join_group({order.data() + k, e - k}, gram_at, &GramRecord::last_file, 0));
  }
  for (auto& part : parts) std::vector<GramRecord>().swap(part->grams.records());
  parts[0]->grams.records() = std::move(grams);
}

void join_words(std::vector<std::unique_ptr<BuildPart>>& parts) {
  std::vector<uint64_t> order = merge_runs(
      parts.size(), 28, [&](size_t p) { return parts[p]->words.counter.term_keys().size(); },
      [&](size_t p, size_t i) { return parts[p]->words.counter.term_keys()[i]; });
  auto term_at = [&](uint64_t o) -> TermRecord& {
    return parts[(o >> 28) & 0xF]->words.counter.terms()[o & 0xFFFFFFF];
  };
  std::vector<uint32_t> keys;
  std::vector<TermRecord> terms;
  for (size_t k = 0, e = 0; k < order.size(); k = e) {
    for (e = k + 1; e < order.size() && (order[e] >> 32) == (order[k] >> 32);) ++e;
    TermRecord joined =
        join_group({order.data() + k, e - k}, term_at, &TermRecord::last_written, 3);
    joined.current_document = joined.last_written;
    keys.push_back(static_cast<uint32_t>(order[k] >> 32));
    terms.push_back(std::move(joined));
  }
  std::vector<uint64_t>().swap(order);

  parts[0]->words.counter.adopt_terms(std::move(keys), std::move(terms));
  for (size_t p = 1; p < parts.size(); ++p) parts[p]->words.counter.adopt_terms({}, {});
}

void join_symbols(std::vector<std::unique_ptr<BuildPart>>& parts) {
  WordTables& words = parts[0]->words;
  // Every run's symbols are in order: merge them in one pass. A later run's
  // names move behind the first run's; its file numbers are already global.
  size_t total = words.symbols.size();
  for (size_t p = 1; p < parts.size(); ++p) {
    WordTables& later = parts[p]->words;
    auto shift = static_cast<uint32_t>(words.names.size());
    words.names.append(later.names);
    std::string().swap(later.names);
    for (SymbolRecord& r : later.symbols) r.name_offset += shift;
    total += later.symbols.size();
  }
  std::vector<SymbolRecord> merged;
  merged.reserve(total);
  std::vector<size_t> at(parts.size(), 0);
  std::vector<uint64_t> heads(parts.size());
  auto head_of = [&](size_t p) {
    const std::vector<SymbolRecord>& list = parts[p]->words.symbols;
    if (at[p] < list.size()) heads[p] = symbol_name_head(words, list[at[p]]);
  };
  for (size_t p = 0; p < parts.size(); ++p) head_of(p);
  for (size_t n = 0; n < total; ++n) {
    const SymbolRecord* best = nullptr;
    size_t best_part = 0;
    for (size_t p = 0; p < parts.size(); ++p) {
      const std::vector<SymbolRecord>& list = parts[p]->words.symbols;
      if (at[p] == list.size()) continue;
      // Ties cannot happen: runs hold different files.
      if (!best || heads[p] < heads[best_part] ||
          (heads[p] == heads[best_part] && symbol_before(words, list[at[p]], *best)))
        best = &list[at[p]], best_part = p;
    }
    merged.push_back(*best);
    ++at[best_part];
    head_of(best_part);
  }
  words.symbols = std::move(merged);
  for (size_t p = 1; p < parts.size(); ++p) {
    std::vector<SymbolRecord>().swap(parts[p]->words.symbols);
    std::string().swap(parts[p]->words.names);
  }
}

// The grams are joined on a thread of their own while this one joins the
// words; they share nothing.
void join_parts(std::vector<std::unique_ptr<BuildPart>>& parts) {
  if (parts.size() == 1) return;
  // Grams, terms and symbols share nothing: each is joined on its own thread.
  auto grams =
      platform::Thread::start("vexmoor-index-j", 0, giving_back([&] { join_grams(parts); }));
  if (!grams) join_grams(parts);
  auto symbols =
      platform::Thread::start("vexmoor-index-j", 0, giving_back([&] { join_symbols(parts); }));
  if (!symbols) join_symbols(parts);
  join_words(parts);
  if (grams) grams->join();
  if (symbols) symbols->join();
}

}  // namespace

std::expected<bool, IndexError> build_code_index(const std::filesystem::path& index_file,
                                                 CodeIndexState& state, uint32_t parts_wanted) {
  std::filesystem::path target = platform::resolve_symlink_target(index_file).value_or(index_file);
  auto temp = create_temp_file(target);
  if (!temp) return std::unexpected(temp.error());
  auto fail = [&](IndexError e) -> std::expected<bool, IndexError> {
    temp->remove();
    return std::unexpected(std::move(e));
  };

  std::vector<ListedFile> listed;
  uint64_t limit = uint64_t{state.index_max_mib} << 20, running = 0;
  ProjectWalk walk = load_git_excludes(state.root, true);
  while (auto f = next_walked_file(walk)) {
    if (state.cancel_requested.is_set()) return fail(interrupted("stopped"));
    struct stat st {};
    uint64_t size = 0, mtime = 0;
    if (::stat(f->full_path.c_str(), &st) == 0) {
      size = static_cast<uint64_t>(st.st_size);
      mtime = mtime_of(st);
    }
    if (size <= kTextLimit) running += size;
    if (running > limit) return fail(refuse_with_advice(state, f->relative_path, size, listed));
    listed.push_back(ListedFile{std::move(f->relative_path), size, mtime});
  }

  auto count = static_cast<uint32_t>(listed.size());
  state.progress_total.store(count);
  BuildData data;
  data.file_count = count;
  data.file_table.resize(size_t{count} * kFileEntrySize);
  std::vector<uint32_t> path_offsets(count);
  for (uint32_t i = 0; i < count; ++i) {
    path_offsets[i] = static_cast<uint32_t>(data.path_bytes.size());
    data.path_bytes.append(listed[i].path, 0, std::min<size_t>(listed[i].path.size(), 65535));
  }

  std::vector<std::unique_ptr<BuildPart>> parts = split_into_parts(listed, parts_wanted);
  std::string root = state.root.empty() ? std::string(".") : state.root;
  auto read = [&](BuildPart& part) {
    read_part(part, listed, root, path_offsets, data.file_table.data(), state);
  };
  // A part whose thread cannot start is read here after the first.
  std::vector<platform::Thread> readers;
  std::vector<BuildPart*> here{parts[0].get()};
  for (size_t p = 1; p < parts.size(); ++p) {
    auto reader =
        platform::Thread::start("vexmoor-index-r", 0, giving_back([&, p] { read(*parts[p]); }));
    if (reader)
      readers.push_back(std::move(*reader));
    else
      here.push_back(parts[p].get());
  }
  for (BuildPart* part : here) read(*part);
  for (platform::Thread& reader : readers) reader.join();
  for (const auto& part : parts) {
    if (part->start_error)
      return fail(io_index_error(*part->start_error, "Starting the index's word thread failed"));
    data.total_text_bytes += part->text_bytes;
  }
  for (const auto& part : parts)
    if (part->stopped) return fail(interrupted("stopped"));
  join_parts(parts);

  GramTable& grams = parts[0]->grams;
  WordTables words = std::move(parts[0]->words);
  if (auto w = write_code_index(temp->fd.get(), std::move(data), grams, std::move(words)); !w)
    return fail(w.error());
  if (state.cancel_requested.is_set()) return fail(interrupted("index build cancelled"));
  if (::fsync(temp->fd.get()) != 0)
    return fail(io_index_error(errno, "Flushing the code index to disk failed"));
  if (::close(temp->fd.get()) != 0) {
    int e = errno;
    (void)temp->fd.release();
    return fail(io_index_error(e, "Closing the code index failed"));
  }
  (void)temp->fd.release();
  if (state.cancel_requested.is_set()) {
    temp->remove();
    return false;
  }
  if (::rename(temp->path.c_str(), target.c_str()) != 0)
    return fail(io_index_error(errno, "Putting the new code index in place failed"));
  platform::fsync_dir(target.parent_path().empty() ? std::filesystem::path(".")
                                                   : target.parent_path());
  return true;
}

}  // namespace vx::tools::index
