// The index build and its word thread: one read per file, trigrams on the
// build thread, words and symbols on "vexmoor-index-w", then the writer.
#include "tools/index/build.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>

#include "platform/files.h"
#include "platform/thread.h"
#include "tools/index/advice.h"
#include "tools/index/state.h"
#include "tools/index/symbols.h"
#include "tools/walk.h"

namespace vx::tools::index {
namespace {

constexpr uint32_t kSeenInFile = 0x80000000u;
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
        return std::unexpected(io_index_error(e, "Setting the mode of the code index's temporary file failed"));
      }
      return tmp;
    }
    last_errno = errno;
    if (last_errno != EEXIST) break;
  }
  return std::unexpected(io_index_error(last_errno, "Creating the code index's temporary file failed"));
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
    : slots_(static_cast<uint32_t*>(std::calloc(size_t{1} << 24, sizeof(uint32_t)))) {
  if (!slots_) std::abort();
  // Every window looks up a slot anywhere in 64 MiB: with huge pages those
  // lookups stop missing the TLB. Only the aligned interior can be advised.
  auto begin = reinterpret_cast<uintptr_t>(slots_);
  uintptr_t huge = uintptr_t{1} << 21;
  uintptr_t first = (begin + huge - 1) & ~(huge - 1);
  uintptr_t last = (begin + (size_t{1} << 24) * sizeof(uint32_t)) & ~(huge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

GramTable::~GramTable() { release_slots(); }

void GramTable::release_slots() {
  std::free(slots_);
  slots_ = nullptr;
}

namespace {

constexpr auto kFold = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return t;
}();

// How far ahead the slot and record of a later window are fetched: far
// enough to hide a miss, near enough to stay in the cache.
constexpr size_t kAhead = 16;

inline void append_gap(std::string& postings, uint32_t gap) {
  if (gap < 0x80) postings.push_back(static_cast<char>(gap));
  else put_varint(postings, gap);
}

}  // namespace

void GramTable::add_file(uint32_t file, std::string_view content) {
  if (content.size() < 3) return;
  uint32_t f = file + 1;
  auto* p = reinterpret_cast<const unsigned char*>(content.data());
  size_t n = content.size();
  // Pass one marks the trigrams new to this file; pass two appends their
  // postings. Splitting the two lets each pass fetch ahead of itself.
  uint32_t key = (uint32_t{kFold[p[0]]} << 8) | kFold[p[1]];
  uint32_t ahead = key;
  size_t a = 2;
  for (; a < n && a < 2 + kAhead; ++a) {
    ahead = ((ahead << 8) | kFold[p[a]]) & 0xFFFFFFu;
    __builtin_prefetch(&slots_[ahead], 1);
  }
  for (size_t i = 2; i < n; ++i) {
    if (a < n) {
      ahead = ((ahead << 8) | kFold[p[a++]]) & 0xFFFFFFu;
      __builtin_prefetch(&slots_[ahead], 1);
    }
    key = ((key << 8) | kFold[p[i]]) & 0xFFFFFFu;
    uint32_t& slot = slots_[key];
    if (slot & kSeenInFile) continue;
    if (slot == 0) {
      records_.push_back(GramRecord{{}, key, 0});
      slot = static_cast<uint32_t>(records_.size());
    }
    slot |= kSeenInFile;
    touched_.push_back(slot & ~kSeenInFile);
    keys_.push_back(key);
  }
  size_t count = touched_.size();
  for (size_t j = 0; j < count; ++j) {
    if (j + kAhead < count) __builtin_prefetch(&records_[touched_[j + kAhead] - 1]);
    if (j + kAhead / 2 < count) {
      const std::string& later = records_[touched_[j + kAhead / 2] - 1].postings;
      __builtin_prefetch(later.data() + later.size(), 1);
    }
    GramRecord& r = records_[touched_[j] - 1];
    append_gap(r.postings, f - r.last_file);
    r.last_file = f;
  }
  for (uint32_t k : keys_) slots_[k] &= ~kSeenInFile;
  touched_.clear();
  keys_.clear();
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

WordTables index_words_worker(const std::vector<ListedFile>& files, platform::Channel<FileJob>& jobs,
                              platform::Channel<std::string>& buffers) {
  WordTables tables;
  uint64_t total = 0;
  for (const ListedFile& f : files)
    if (f.size <= kTextLimit) total += f.size;
  tables.symbols.reserve(static_cast<size_t>(total / 128));
  tables.names.reserve(static_cast<size_t>(total / 8));
  while (auto job = jobs.recv()) {
    const std::string& path = files[job->file].path;
    std::string_view content = job->content;
    LanguageCode language = language_of_path(path);
    for_each_symbol(language, content, [&](uint64_t line, SymbolHit hit) {
      tables.counter.add_text_words(hit.name, kSymbolNameWeight);
      if (hit.name.size() > 255) return;
      tables.symbols.push_back(SymbolRecord{static_cast<uint32_t>(tables.names.size()), job->file,
                                            static_cast<uint8_t>(hit.name.size()),
                                            static_cast<uint8_t>(hit.kind), static_cast<uint32_t>(line)});
      tables.names.append(hit.name);
    });
    tables.counter.add_text_words(content, kContentWeight);
    tables.counter.add_text_words(content.substr(0, leading_comment_block(content)),
                                  kLeadingCommentWeight);
    tables.counter.add_text_words(path, kPathWeight);
    write_file_postings(tables.counter, job->file);
    buffers.send(std::move(job->content));
  }
  return tables;
}

std::expected<bool, IndexError> build_code_index(const std::filesystem::path& index_file,
                                                 CodeIndexState& state) {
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
  platform::Channel<FileJob> jobs;
  platform::Channel<std::string> buffers;
  WordTables words;
  auto worker = platform::Thread::start("vexmoor-index-w", 0, [&] {
    words = index_words_worker(listed, jobs, buffers);
  });
  if (!worker) return fail(io_index_error(worker.error(), "Starting the index's word thread failed"));

  BuildData data;
  data.file_count = count;
  data.file_table.reserve(size_t{count} * kFileEntrySize);
  GramTable grams;
  size_t in_flight = 0;
  bool stopped = false;
  std::string root = state.root.empty() ? std::string(".") : state.root;
  for (uint32_t i = 0; i < count; ++i) {
    if (state.cancel_requested.is_set()) {
      stopped = true;
      break;
    }
    const ListedFile& f = listed[i];
    std::string buffer;
    if (auto back = buffers.try_recv()) {
      buffer = std::move(*back);
      --in_flight;
    }
    uint8_t status = read_source_file(root + "/" + f.path, buffer) ? 1 : 0;
    uint64_t hash = 0;
    if (status == 1) {
      hash = XXH64(buffer.data(), buffer.size(), 0);
      grams.add_file(i, buffer);
      data.total_text_bytes += buffer.size();
      // At most 16 files wait for the word thread.
      while (in_flight >= kJobsInFlight) {
        if (!buffers.recv()) break;
        --in_flight;
      }
      jobs.send(FileJob{i, std::move(buffer)});
      ++in_flight;
    }
    size_t stored = std::min<size_t>(f.path.size(), 65535);
    put_u32(data.file_table, static_cast<uint32_t>(data.path_bytes.size()));
    put_u16(data.file_table, static_cast<uint16_t>(stored));
    data.file_table.push_back(static_cast<char>(status));
    data.file_table.push_back(static_cast<char>(language_of_path(f.path)));
    put_u64(data.file_table, f.size);
    put_u64(data.file_table, f.mtime_ns);
    put_u64(data.file_table, hash);
    data.path_bytes.append(f.path, 0, stored);
    state.progress_done.store(i + 1);
  }
  jobs.close();
  worker->join();
  if (stopped) return fail(interrupted("stopped"));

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
  platform::fsync_dir(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path());
  return true;
}

}  // namespace vx::tools::index
