// The per-session code index service: opening, checking, building and the
// answers of the symbol and outline tools.
#include "tools/index/service.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "core/git/git_dir.h"
#include "platform/files.h"
#include "platform/pages.h"
#include "platform/thread.h"
#include "tools/args.h"
#include "tools/index/build.h"
#include "tools/index/ignore.h"
#include "tools/index/query.h"
#include "tools/index/reader.h"
#include "tools/index/symbol_lookup.h"
#include "tools/walk.h"

namespace vx::tools::index {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kScanFresh = std::chrono::seconds(30);

bool too_stale(const ChangeScan& scan, size_t files) {
  return scan.total() > std::max<uint64_t>(32, files / 20);
}

}  // namespace

IndexService::IndexService(std::shared_ptr<CodeIndexState> state) : state_(std::move(state)) {}

std::shared_ptr<IndexService> make_index_service(
    const std::string& root, const std::filesystem::path& data_dir, IndexMode mode,
    std::optional<uint32_t> index_files, std::optional<uint32_t> index_max_mib, bool enabled) {
  auto state = std::make_shared<CodeIndexState>();
  state->root = root;
  state->index_dir = platform::code_index_dir(data_dir, root);
  state->index_files = index_files.value_or(20000);
  state->index_max_mib = index_max_mib.value_or(4096);
  state->enabled = enabled;
  state->mode.store(mode);
  return std::make_shared<IndexService>(std::move(state));
}

bool IndexService::project_worth_indexing() {
  if (uint8_t known = worth_indexing_.load(); known != 0) return known == 2;
  bool yes = state_->index_files == 0;
  if (!yes) {
    std::filesystem::path dotgit = std::filesystem::path(state_->root) / ".git", gitdir;
    struct stat st {};
    if (::stat(dotgit.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      gitdir = dotgit;
    } else if (auto text = platform::read_file_text(dotgit, core::git::kGitPointerFileBytes);
               text && text->starts_with("gitdir:")) {
      std::string rest = text->substr(7);
      size_t b = rest.find_first_not_of(" \t\r\n"), e = rest.find_last_not_of(" \t\r\n");
      if (b != std::string::npos) {
        std::filesystem::path p = rest.substr(b, e - b + 1);
        gitdir = p.is_absolute() ? p : std::filesystem::path(state_->root) / p;
      }
    }
    yes = !gitdir.empty() && ::stat((gitdir / "index").c_str(), &st) == 0 &&
          static_cast<uint64_t>(st.st_size) >= uint64_t{state_->index_files} * 100;
  }
  worth_indexing_.store(yes ? 2 : 1);
  return yes;
}

bool IndexService::symbols_offered() {
  std::call_once(offered_once_, [&] {
    IndexMode mode = state_->mode.load();
    offered_ = mode != IndexMode::Off &&
               (has_index_file(state_->index_dir) ||
                (state_->enabled && (mode == IndexMode::On || project_worth_indexing())));
  });
  return offered_;
}

std::string IndexService::root() const {
  return state_->root;
}

std::string IndexService::failure_text() {
  std::lock_guard lock(report_mutex_);
  return failure_;
}

void IndexService::set_failure(std::string text) {
  std::lock_guard lock(report_mutex_);
  failure_ = std::move(text);
  failure_refusal_.reset();
}

void IndexService::publish_offer(std::shared_ptr<const Refusal> refusal) {
  offer_ = std::move(refusal);
  if (offer_) offer_published_.store(true);
}

std::shared_ptr<const Refusal> IndexService::take_published_offer() {
  if (!offer_published_.exchange(false)) return nullptr;
  std::lock_guard control(control_mutex_);
  if (state_->mode.load() == IndexMode::Off) return nullptr;
  return offer_;
}

bool IndexService::offer_is_current(const std::shared_ptr<const Refusal>& refusal) {
  std::lock_guard control(control_mutex_);
  return refusal && state_->enabled && state_->mode.load() != IndexMode::Off && !busy_ &&
         !drop_pending_ && offer_ == refusal;
}

std::expected<void, std::string> IndexService::apply_exclusion_offer(
    const std::shared_ptr<const Refusal>& refusal, uint8_t selection) {
  if (!refusal) return std::unexpected("the index exclusion offer is no longer current");
  size_t n = refusal->exclusions.size();
  if (n < 1 || n > kMaxExclusions || selection == 0 || (selection >> n) != 0)
    return std::unexpected("invalid exclusion selection");
  ExclusionRequest request;
  {
    std::lock_guard control(control_mutex_);
    if (!(state_->enabled && state_->mode.load() != IndexMode::Off && !busy_ && !drop_pending_ &&
          offer_ == refusal))
      return std::unexpected("the index exclusion offer is no longer current");
    for (size_t i = 0; i < n; ++i)
      if (selection & (1u << i)) request.patterns.push_back(refusal->exclusions[i].pattern);
    saved_status_ = state_->status.load();
    busy_ = true;
    rebuild_pending_ = false;
    request.generation = ++generation_;
    request.refusal = refusal;
    offer_.reset();
    claimed_ = false;
    applying_ = refusal;
    state_->cancel_requested.clear();
    state_->progress_total.store(0);
    state_->progress_done.store(0);
    state_->status.store(IndexStatus::Building);
  }
  auto self = shared_from_this();
  auto thread = platform::Thread::start("vexmoor-index", 0,
                                        [self, request] { self->run_index_build(request); });
  if (thread) {
    thread->detach();
  } else {
    record_index_failure(
        refusal,
        io_index_error(thread.error(), "Starting the code index's build thread failed").message);
  }
  wake_index_listener(*state_);
  return {};
}

bool IndexService::claim_exclusion_offer(const ExclusionRequest& request) {
  std::lock_guard control(control_mutex_);
  if (!busy_ || generation_ != request.generation || drop_pending_ || !state_->enabled ||
      state_->mode.load() == IndexMode::Off || state_->cancel_requested.is_set() || !applying_ ||
      applying_ != request.refusal)
    return false;
  claimed_ = true;
  applying_.reset();
  return true;
}

IndexStatusView IndexService::status_view() {
  IndexStatusView v;
  v.mode = state_->mode.load();
  v.status = state_->status.load();
  v.progress_done = state_->progress_done.load();
  v.progress_total = state_->progress_total.load();
  v.files = state_->file_count.load();
  v.symbols = state_->symbol_count.load();
  v.file_bytes = state_->file_bytes.load();
  v.built_at_ms = state_->built_at_ms.load();
  v.to_be_checked = state_->to_be_checked.load();
  v.stale = state_->stale_count.load();
  v.index_dir = state_->index_dir;
  v.failure = failure_text();
  return v;
}

void IndexService::set_listener(std::function<void()> listener) {
  std::lock_guard lock(state_->listener_mutex);
  state_->listener = std::move(listener);
}

void IndexService::install_code_index(std::shared_ptr<CodeIndexFile> index) {
  damage_.clear();
  index_ = std::move(index);
  scan_ = {};
  scanned_ = false;
  scanned_at_.reset();
  load_attempted_ = true;
  state_->stale_count.store(0);
  state_->file_count.store(static_cast<uint32_t>(index_->files.size()));
  state_->symbol_count.store(index_->symbol_count);
  state_->file_bytes.store(index_->file_length);
  state_->built_at_ms.store(index_->built_at_ms);
  state_->to_be_checked.store(true);
  state_->status.store(IndexStatus::Ready);
}

bool IndexService::ensure_index_loaded() {
  std::lock_guard slot(slot_mutex_);
  if (state_->mode.load() == IndexMode::Off) return false;
  if (load_attempted_ || state_->status.load() == IndexStatus::Building)
    return state_->status.load() != IndexStatus::None && index_ != nullptr;
  {
    std::lock_guard control(control_mutex_);
    if (busy_) return false;
  }
  auto opened = open_code_index(state_->index_dir);
  std::lock_guard control(control_mutex_);
  if (busy_ || state_->mode.load() == IndexMode::Off) return false;
  load_attempted_ = true;
  if (opened)
    install_code_index(std::move(*opened));
  else if (opened.error().kind == IndexErrorKind::InvalidData)
    damage_ = opened.error().message;
  else if (opened.error().kind == IndexErrorKind::UnexpectedEof)
    damage_ = "the file is cut short";
  return index_ != nullptr;
}

void IndexService::store_scan(ChangeScan scan, uint64_t touch) {
  scan_ = std::move(scan);
  scanned_ = true;
  scan_touch_ = touch;
  scanned_at_ = Clock::now();
  state_->stale_count.store(static_cast<uint32_t>(std::min<uint64_t>(scan_.total(), UINT32_MAX)));
}

bool IndexService::drop_cut_index() {
  if (!index_ || !index_file_cut(*index_)) return false;
  index_.reset();
  scan_ = {};
  scanned_ = false;
  scanned_at_.reset();
  damage_ = "the file is cut short";
  state_->status.store(IndexStatus::None);
  wake_index_listener(*state_);
  return true;
}

std::optional<IndexGuard> IndexService::current_code_index(std::chrono::milliseconds wait) {
  if (state_->mode.load() == IndexMode::Off || !ensure_index_loaded()) return std::nullopt;
  auto deadline = Clock::now() + wait;
  while (state_->to_be_checked.load() && state_->check_running.load() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::unique_lock slot(slot_mutex_);
  if (drop_cut_index()) return std::nullopt;
  if (state_->mode.load() == IndexMode::Off || state_->status.load() == IndexStatus::None ||
      !index_)
    return std::nullopt;
  bool time_stale = !scanned_at_ || Clock::now() - *scanned_at_ > kScanFresh;
  bool was = state_->to_be_checked.exchange(false);
  uint64_t touch = state_->touch_count.load();
  bool needed = time_stale || (scanned_ && was && scan_touch_ != touch) || (!scanned_ && was);
  if (needed) {
    store_scan(scan_index_changes(*index_, state_->root), touch);
    wake_index_listener(*state_);
    if (too_stale(scan_, index_->files.size())) {
      slot.unlock();
      request_index_rebuild();
      slot.lock();
      if (state_->mode.load() == IndexMode::Off || !index_) return std::nullopt;
    }
  }
  std::shared_ptr<CodeIndexFile> held = index_;
  return IndexGuard{std::move(slot), std::move(held), &scan_};
}

bool IndexService::begin_index_build(bool check_generation, uint64_t generation) {
  std::lock_guard control(control_mutex_);
  if (!state_->enabled || state_->mode.load() == IndexMode::Off || busy_ || drop_pending_ ||
      (check_generation && generation != generation_))
    return false;
  saved_status_ = state_->status.load();
  busy_ = true;
  rebuild_pending_ = false;
  ++generation_;
  offer_.reset();
  applying_.reset();
  claimed_ = false;
  state_->cancel_requested.clear();
  state_->progress_total.store(0);
  state_->progress_done.store(0);
  state_->status.store(IndexStatus::Building);
  return true;
}

void IndexService::start_index_build() {
  start_index_build(false, 0);
}

void IndexService::start_index_build(bool check_generation, uint64_t generation) {
  if (!state_->enabled || state_->mode.load() == IndexMode::Off) return;
  auto self = shared_from_this();
  auto thread = platform::Thread::start("vexmoor-index", 0, [self, check_generation, generation] {
    self->open_or_build_index(check_generation, generation);
  });
  if (thread) thread->detach();
}

void IndexService::open_or_build_index(bool check_generation, uint64_t generation) {
  if (check_generation) {
    std::lock_guard control(control_mutex_);
    if (generation != generation_) return;
  }
  if (ensure_index_loaded()) {
    (void)current_code_index();
    return;
  }
  if (state_->mode.load() == IndexMode::Off) return;
  bool wanted = state_->mode.load() == IndexMode::On || has_index_file(state_->index_dir) ||
                project_worth_indexing();
  if (wanted && begin_index_build(check_generation, generation)) run_index_build();
}

void IndexService::request_index_rebuild() {
  if (!state_->enabled || !begin_index_build()) return;
  auto self = shared_from_this();
  auto thread = platform::Thread::start("vexmoor-index", 0, [self] { self->run_index_build(); });
  if (thread) {
    thread->detach();
    return;
  }
  record_index_failure(
      nullptr,
      io_index_error(thread.error(), "Starting the code index's build thread failed").message);
}

void IndexService::record_index_failure(std::shared_ptr<const Refusal> refusal, std::string text) {
  std::unique_lock control(control_mutex_);
  applying_.reset();
  if (drop_pending_) {
    control.unlock();
    auto self = shared_from_this();
    auto thread = platform::Thread::start("vexmoor-index-d", 0, [self] {
      self->drop_index_files();
      wake_index_listener(*self->state_);
    });
    if (thread) {
      thread->detach();
    } else {
      control.lock();
      busy_ = false;
    }
    return;
  }
  busy_ = false;
  bool was_ready = saved_status_ == IndexStatus::Ready;
  if (state_->mode.load() == IndexMode::Off || state_->cancel_requested.is_set()) {
    state_->status.store(was_ready ? IndexStatus::Ready : IndexStatus::None);
  } else {
    publish_offer(std::move(refusal));
    set_failure(std::move(text));
    state_->status.store(was_ready ? IndexStatus::Ready : IndexStatus::Failed);
  }
  bool rebuild = std::exchange(rebuild_pending_, false);
  uint64_t generation = generation_;
  control.unlock();
  if (rebuild) start_index_build(true, generation);
  wake_index_listener(*state_);
}

std::expected<std::shared_ptr<CodeIndexFile>, IndexError> IndexService::build_index_locked(
    const std::optional<ExclusionRequest>& request, std::optional<uint32_t>& applied) {
  auto cancelled = [] {
    return IndexError{IndexErrorKind::Interrupted, 0, "index build cancelled"};
  };
  if (state_->cancel_requested.is_set()) return std::unexpected(cancelled());
  std::error_code ec;
  std::filesystem::create_directories(state_->index_dir, ec);
  if (ec)
    return std::unexpected(
        io_index_error(ec.value(), "Creating the code index's directory failed"));
  auto t0 = std::chrono::system_clock::now();
  auto lock = platform::open_lock_file(state_->index_dir, "the code index", state_->lock_wait);
  if (!lock)
    return std::unexpected(IndexError{lock.error().kind == platform::FileErrorKind::Busy
                                          ? IndexErrorKind::WouldBlock
                                          : IndexErrorKind::Io,
                                      lock.error().sys_errno, lock.error().message});
  if (state_->cancel_requested.is_set()) return std::unexpected(cancelled());
  std::filesystem::path file = index_file_path(state_->index_dir);
  if (request) {
    // The rules go in before the walk, so that the build already leaves them out.
    auto added = append_gitignore(state_->root, request->patterns, state_->cancel_requested,
                                  [&] { return claim_exclusion_offer(*request); });
    if (!added) return std::unexpected(added.error());
    applied = *added;
    if (*added != 0) {
      state_->touch_count.fetch_add(1);
      bool was = state_->to_be_checked.exchange(true);
      if (!was && state_->status.load() == IndexStatus::Ready) wake_index_listener(*state_);
    }
    if (state_->cancel_requested.is_set()) return std::unexpected(cancelled());
  }
  struct stat st {};
  bool newer =
      !request && ::stat(file.c_str(), &st) == 0 &&
      std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                            std::chrono::nanoseconds(st.st_mtim.tv_nsec)) > t0;
  if (!newer) {
    auto built = build_code_index(file, *state_);
    if (!built) return std::unexpected(built.error());
    if (!*built) return std::unexpected(cancelled());
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    sweep_index_files(state_->index_dir, now);
  }
  return open_code_index(state_->index_dir);
}

void IndexService::run_index_build(std::optional<ExclusionRequest> request) {
  wake_index_listener(*state_);
  std::optional<std::expected<std::shared_ptr<CodeIndexFile>, IndexError>> result;
  std::optional<uint32_t> applied;
  std::atomic<bool> finished{false};
  {
    std::jthread inner([&] {
      result = build_index_locked(request, applied);
      platform::give_back_thread_heap();
      finished.store(true);
    });
    while (!finished.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      wake_index_listener(*state_);
    }
  }
  bool rebuild = false, drop = false;
  uint64_t generation = 0;
  {
    std::lock_guard slot(slot_mutex_);
    std::lock_guard control(control_mutex_);
    drop = drop_pending_;
    if (!drop) busy_ = false;
    if (drop) {
      // The drop asked for meanwhile runs on this thread once the locks are let go.
    } else if (*result && !state_->cancel_requested.is_set()) {
      std::lock_guard report(report_mutex_);
      failure_.clear();
      failure_refusal_.reset();
      install_code_index(std::move(**result));
    } else if (!*result &&
               !(state_->cancel_requested.is_set() && applied.value_or(0) == 0 && !claimed_)) {
      const IndexError& e = result->error();
      bool appended = applied.value_or(0) != 0;
      if (!state_->cancel_requested.is_set()) publish_offer(e.refusal);
      // Nothing reached .gitignore: the person may choose again.
      if (!appended && !claimed_ && request && e.kind != IndexErrorKind::Interrupted)
        publish_offer(request->refusal);
      std::lock_guard report(report_mutex_);
      failure_ = appended ? fmt::format("Added {} .gitignore rules; index rebuild failed: {}",
                                        *applied, e.message)
                          : e.message;
      failure_refusal_ = e.refusal;
      state_->status.store(index_ ? IndexStatus::Ready : IndexStatus::Failed);
    } else {
      state_->status.store(index_ ? IndexStatus::Ready : IndexStatus::None);
    }
    applying_.reset();
    if (!drop) rebuild = std::exchange(rebuild_pending_, false);
    generation = generation_;
  }
  // The build's threads freed hundreds of megabytes into heaps of their own,
  // which stay resident while the session idles unless given back.
  result.reset();
  platform::give_back_free_memory();
  if (drop) drop_index_files();
  if (rebuild) start_index_build(true, generation);
  wake_index_listener(*state_);
}

void IndexService::set_index_mode(IndexMode mode) {
  bool start = false;
  {
    std::lock_guard control(control_mutex_);
    state_->mode.store(mode);
    if (mode == IndexMode::Off) {
      rebuild_pending_ = false;
      ++generation_;
      offer_.reset();
      applying_.reset();
      state_->cancel_requested.set();
      set_failure({});
    } else {
      rebuild_pending_ = busy_;
      start = !busy_;
    }
  }
  if (start) start_index_build(false, 0);
  wake_index_listener(*state_);
}

void IndexService::request_index_drop() {
  bool was_busy = false;
  {
    std::lock_guard control(control_mutex_);
    state_->cancel_requested.set();
    offer_.reset();
    applying_.reset();
    drop_pending_ = true;
    rebuild_pending_ = false;
    ++generation_;
    state_->status.store(IndexStatus::None);
    set_failure({});
    state_->file_count.store(0);
    state_->symbol_count.store(0);
    state_->file_bytes.store(0);
    state_->stale_count.store(0);
    was_busy = std::exchange(busy_, true);
  }
  if (!was_busy) {
    auto self = shared_from_this();
    auto thread = platform::Thread::start("vexmoor-index-d", 0, [self] {
      self->drop_index_files();
      wake_index_listener(*self->state_);
    });
    if (thread)
      thread->detach();
    else
      record_index_failure(
          nullptr,
          io_index_error(thread.error(), "Starting the code index's drop thread failed").message);
  }
  wake_index_listener(*state_);
}

void IndexService::drop_index_files() {
  for (;;) {
    {
      std::unique_lock control(control_mutex_);
      if (!drop_pending_) {
        busy_ = false;
        bool rebuild = std::exchange(rebuild_pending_, false);
        uint64_t generation = generation_;
        control.unlock();
        if (rebuild) start_index_build(true, generation);
        return;
      }
      drop_pending_ = false;
    }
    {
      std::lock_guard slot(slot_mutex_);
      index_.reset();
      scan_ = {};
      scanned_ = false;
      scanned_at_.reset();
      load_attempted_ = true;
    }
    std::error_code ec;
    if (!std::filesystem::exists(state_->index_dir, ec)) continue;
    auto lock = platform::open_lock_file(state_->index_dir, "the code index", state_->lock_wait);
    if (!lock) {
      // Another session holds the index: say so and try again, so that a drop
      // the person was told about is never quietly forgotten.
      set_failure("the code index could not be dropped yet: " + lock.error().message);
      wake_index_listener(*state_);
      std::lock_guard control(control_mutex_);
      drop_pending_ = true;
      continue;
    }
    std::filesystem::remove_all(state_->index_dir, ec);
    lock->release();
    set_failure({});
  }
}

void IndexService::run_index_check() {
  for (int pass = 0; pass < 3; ++pass) {
    std::unique_lock slot(slot_mutex_);
    if (!index_) break;
    uint64_t touch = state_->touch_count.load();
    if (scanned_ && scan_touch_ == touch && scanned_at_ &&
        Clock::now() - *scanned_at_ <= kScanFresh)
      break;
    std::shared_ptr<CodeIndexFile> held = index_;
    auto t0 = Clock::now();
    slot.unlock();
    ChangeScan scan = scan_index_changes(*held, state_->root);
    slot.lock();
    if (index_ != held) break;
    if (state_->touch_count.load() != touch) continue;
    if (scanned_ && scan_touch_ == touch && scanned_at_ && *scanned_at_ >= t0) break;
    store_scan(std::move(scan), touch);
    state_->to_be_checked.store(false);
    bool rebuild = too_stale(scan_, index_->files.size());
    slot.unlock();
    wake_index_listener(*state_);
    if (rebuild) request_index_rebuild();
    break;
  }
  state_->check_running.store(false);
}

void IndexService::start_check() {
  mark_stale();
  if (state_->status.load() != IndexStatus::Ready) return;
  if (state_->check_running.exchange(true)) return;
  auto self = shared_from_this();
  auto thread = platform::Thread::start("vexmoor-index-c", 0, [self] { self->run_index_check(); });
  if (thread)
    thread->detach();
  else
    state_->check_running.store(false);
}

void IndexService::mark_stale() {
  state_->touch_count.fetch_add(1);
  bool was = state_->to_be_checked.exchange(true);
  if (!was && state_->status.load() == IndexStatus::Ready) wake_index_listener(*state_);
}

bool IndexService::note_file_changed(std::string_view relative_path) {
  std::lock_guard slot(slot_mutex_);
  if (!index_) return false;
  uint32_t at = find_index_path(*index_, relative_path);
  if (at >= index_->files.size() || index_->path(at) != relative_path) return false;
  auto pos = std::lower_bound(scan_.changed.begin(), scan_.changed.end(), at);
  if (pos == scan_.changed.end() || *pos != at) scan_.changed.insert(pos, at);
  state_->touch_count.fetch_add(1);
  return true;
}

std::expected<SymbolAnswer, std::string> IndexService::symbol(std::string_view name, bool refs,
                                                              uint64_t limit,
                                                              std::chrono::milliseconds wait) {
  if (state_->mode.load() == IndexMode::Off)
    return std::unexpected("the code index is off here (/index on): use grep");
  // A build about to finish is worth a short wait; the wait sleeps with no lock held.
  auto deadline = Clock::now() + wait;
  while (state_->status.load() == IndexStatus::Building && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (state_->status.load() == IndexStatus::Building) {
    uint64_t done = state_->progress_done.load(), total = state_->progress_total.load();
    uint64_t percent = total == 0 ? 0 : std::min<uint64_t>(99, done * 100 / total);
    return std::unexpected(
        fmt::format("the code index is being built ({}%): use grep for now", percent));
  }
  std::string damage;
  if (auto guard = current_code_index()) {
    auto answer = lookup_symbol(*guard->index, *guard->scan, state_->root, name, refs, limit);
    // Cut while it was read: what it answered came partly from zeros.
    if (!drop_cut_index()) return answer;
    damage = damage_;
  } else {
    std::lock_guard slot(slot_mutex_);
    damage = damage_;
  }
  if (damage.empty()) return std::unexpected("there is no code index here yet: use grep");
  // Only an interactive session builds; this one may be it, or may have to leave it to one.
  std::string_view why = damage;
  if (why.starts_with("the code index: ")) why.remove_prefix(16);
  return std::unexpected(fmt::format(
      "the code index here is damaged ({}): {}; use grep for now", why,
      state_->enabled ? "/index build rebuilds it"
                      : "the next interactive session here rebuilds it (or /index build there)"));
}

std::expected<std::string, std::string> IndexService::outline_path(const std::string& path,
                                                                   uint64_t budget) {
  return outline_files(path, budget);
}

namespace {

// The scope of a search below `dir`, or none when the walk must answer:
// outside the index's tree, or nothing of the index below it.
std::optional<SearchScope> scope_of(const IndexGuard& guard, const std::string& root,
                                    const std::string& dir) {
  auto place = index_relative_dir(root, normalize_path(dir));
  if (!place) return std::nullopt;
  auto range = index_dir_range(*guard.index, guard.scan->added, *place);
  if (!range) return std::nullopt;
  if (range->start == range->end) {
    bool added = false;
    for (const std::string& a : guard.scan->added) added = added || a.starts_with(*place);
    if (!added) return std::nullopt;
  }
  return SearchScope{root, *place, range->start, range->end};
}

// Whether the pattern's candidates are more than half the indexed files below
// `place`: then the index saves no reads, and the walk, which reads the files
// while it lists the tree, answers sooner than a scan of every file's stat
// followed by the reads. Its answer is the same: the index holds the walk's
// files, and either route searches what is on disk now.
bool most_files_are_candidates(const CodeIndexFile& index, std::string_view place,
                               std::string_view pattern, bool ignore_case) {
  constexpr uint32_t kFewFiles = 64;
  auto range = index_dir_range(index, {}, place);
  if (!range || range->end - range->start < kFewFiles) return false;
  auto postings = read_gram_postings(index, compile_search_pattern(pattern), ignore_case);
  if (!postings || !*postings) return false;
  const std::vector<uint32_t>& files = **postings;
  auto from = std::lower_bound(files.begin(), files.end(), range->start);
  auto to = std::lower_bound(from, files.end(), range->end);
  return static_cast<uint64_t>(to - from) * 2 > range->end - range->start;
}

}  // namespace

std::string IndexService::why_no_index() {
  if (state_->mode.load() == IndexMode::Off) return "the code index is off here";
  switch (state_->status.load()) {
    case IndexStatus::Building:
      return "the code index is being built";
    case IndexStatus::Failed:
      return "the code index could not be built or opened";
    default:
      return "there is no code index here yet";
  }
}

namespace {

void say(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

constexpr std::string_view kNoFileUnder = "the index holds no file under this path";

}  // namespace

std::optional<std::expected<SearchResult, std::string>> IndexService::index_grep(
    const std::string& dir, std::string_view pattern, const SearchOptions& options,
    std::string* why) {
  // A pattern the postings cannot narrow goes to the walk before the index
  // is loaded or its changes scanned, which would only delay the walk.
  if (!plan_narrows(compile_search_pattern(pattern), options.ignore_case)) {
    // Said of the index only when there is one to ask.
    if (why)
      *why = ensure_index_loaded() ? "the pattern has no three bytes in a row to look by"
                                   : why_no_index();
    return std::nullopt;
  }
  // Nor is the tree scanned for a path outside it, which the index cannot answer.
  auto place = index_relative_dir(state_->root, normalize_path(dir));
  if (!place) return std::nullopt;
  if (ensure_index_loaded()) {
    bool walk = false;
    {
      std::lock_guard slot(slot_mutex_);
      walk = index_ && most_files_are_candidates(*index_, *place, pattern, options.ignore_case);
    }
    if (walk) return search_parallel(dir, pattern, options);
  }
  auto guard = current_code_index();
  if (!guard) {
    say(why, why_no_index());
    return std::nullopt;
  }
  auto scope = scope_of(*guard, state_->root, dir);
  if (!scope) {
    say(why, std::string(kNoFileUnder));
    return std::nullopt;
  }
  QueryOutcome outcome = query_code_index(*guard->index, *guard->scan, *scope, pattern, options);
  if (auto* error = std::get_if<PatternError>(&outcome)) return std::unexpected(error->text);
  if (auto* result = std::get_if<SearchResult>(&outcome)) return std::move(*result);
  say(why, "its lists of the pattern's files could not be read");
  return std::nullopt;
}

std::optional<IndexFileList> IndexService::index_find(const std::string& dir,
                                                      const std::string& glob, uint64_t limit,
                                                      std::string* why) {
  auto guard = current_code_index();
  if (!guard) {
    say(why, why_no_index());
    return std::nullopt;
  }
  auto scope = scope_of(*guard, state_->root, dir);
  if (!scope) {
    say(why, std::string(kNoFileUnder));
    return std::nullopt;
  }
  return list_index_files(*guard->index, *guard->scan, *scope, glob, limit);
}

}  // namespace vx::tools::index
