// The per-session code index service: keeps the project's index opened,
// checked against the tree, built and dropped in the background, and hands
// it to the queries of grep, find, symbol and outline.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/context.h"
#include "tools/index/advice.h"
#include "tools/index/format.h"
#include "tools/index/scan.h"
#include "tools/index/state.h"

namespace vx::tools::index {

class CodeIndexFile;

// What a query holds: the slot lock and a reference to the loaded index.
struct IndexGuard {
  std::unique_lock<std::mutex> lock;
  std::shared_ptr<CodeIndexFile> index;
  const ChangeScan* scan = nullptr;
};

class IndexService;

// A build that first appends the exclusions a person chose from a refusal.
struct ExclusionRequest {
  std::vector<std::string> patterns;
  std::shared_ptr<const Refusal> refusal;
  uint64_t generation = 0;
};

// Where the index stands, as /index and the sidebar show it: plain copies,
// read without the slot lock so the interface never waits for a scan.
struct IndexStatusView {
  IndexMode mode = IndexMode::Auto;
  IndexStatus status = IndexStatus::None;
  uint32_t progress_done = 0;
  uint32_t progress_total = 0;
  uint32_t files = 0;
  uint32_t symbols = 0;
  uint64_t file_bytes = 0;
  uint64_t built_at_ms = 0;
  bool to_be_checked = false;
  uint32_t stale = 0;
  std::filesystem::path index_dir;
  std::string failure;  // why the last build or drop did not complete; empty when none
};

// The session's code index, given the data directory: `enabled` lets builds run
// (the interactive session, never a subagent).
std::shared_ptr<IndexService> make_index_service(
    const std::string& root, const std::filesystem::path& data_dir, IndexMode mode,
    std::optional<uint32_t> index_files, std::optional<uint32_t> index_max_mib, bool enabled);

class IndexService : public CodeIndexService, public std::enable_shared_from_this<IndexService> {
 public:
  explicit IndexService(std::shared_ptr<CodeIndexState> state);

  CodeIndexState& state() { return *state_; }

  // The index a query may use now, checked against the tree when it may have
  // changed; none sends the caller down the walk.
  std::optional<IndexGuard> current_code_index(
      std::chrono::milliseconds wait = std::chrono::milliseconds(250));
  // Whether the symbol and outline tools are offered (decided once).
  bool symbols_offered();
  // Auto mode: the project's git index is large enough to be worth an index.
  bool project_worth_indexing();
  // Opens or builds the index in the background, when builds may run.
  void start_index_build();
  void request_index_rebuild();
  // `/index auto|on|off` and a settings reload.
  void set_index_mode(IndexMode mode);
  // `/index rm`: forget the loaded index and remove its directory in the background.
  void request_index_drop();
  IndexStatusView status_view();
  // Called (under its own lock) whenever the status, progress or scan changes.
  void set_listener(std::function<void()> listener);

  std::string root() const override;
  void start_check() override;
  void mark_stale() override;
  bool note_file_changed(std::string_view relative_path) override;
  std::expected<SymbolAnswer, std::string> symbol(std::string_view name, bool refs, uint64_t limit,
                                                  std::chrono::milliseconds wait) override;
  std::expected<std::string, std::string> outline_path(const std::string& path,
                                                       uint64_t budget) override;

  std::optional<std::expected<SearchResult, std::string>> index_grep(
      const std::string& dir, std::string_view pattern, const SearchOptions& options,
      std::string* why = nullptr) override;
  std::optional<IndexFileList> index_find(const std::string& dir, const std::string& glob,
                                          uint64_t limit, std::string* why = nullptr) override;

  // Why no index answers now, as the walk's note says it.
  std::string why_no_index();
  // The last build's failure text, empty when none.
  std::string failure_text();

  // The refusal the interface may offer now, once per publication: none when
  // no new one was published since the last call.
  std::shared_ptr<const Refusal> take_published_offer();
  // Whether `refusal` is still the offer and nothing runs.
  bool offer_is_current(const std::shared_ptr<const Refusal>& refusal);
  // Rebuilds after appending the chosen exclusions (bit i: exclusion i) to
  // .gitignore; an error text when the selection is invalid or the offer
  // is no longer current.
  std::expected<void, std::string> apply_exclusion_offer(
      const std::shared_ptr<const Refusal>& refusal, uint8_t selection);
  // Asked by the .gitignore append right before it writes: the request is
  // still the one being applied; allowed once.
  bool claim_exclusion_offer(const ExclusionRequest& request);

 private:
  bool ensure_index_loaded();
  void install_code_index(std::shared_ptr<CodeIndexFile> index);
  bool begin_index_build(bool check_generation = false, uint64_t generation = 0);
  void start_index_build(bool check_generation, uint64_t generation);
  void open_or_build_index(bool check_generation, uint64_t generation);
  void run_index_build(std::optional<ExclusionRequest> request = std::nullopt);
  void run_index_check();
  void drop_index_files();
  void record_index_failure(std::shared_ptr<const Refusal> refusal, std::string text);
  void set_failure(std::string text);
  std::expected<std::shared_ptr<CodeIndexFile>, IndexError> build_index_locked(
      const std::optional<ExclusionRequest>& request, std::optional<uint32_t>& applied);
  void publish_offer(std::shared_ptr<const Refusal> refusal);  // REQUIRES: control_mutex_ held
  void store_scan(ChangeScan scan, uint64_t touch);
  // Drops an index whose file another program cut shorter since it was
  // opened, and keeps why; true when it did. REQUIRES: slot_mutex_ held.
  bool drop_cut_index();

  std::shared_ptr<CodeIndexState> state_;

  std::mutex slot_mutex_;
  std::shared_ptr<CodeIndexFile> index_;  // guarded by slot_mutex_
  bool load_attempted_ = false;           // guarded by slot_mutex_
  std::string damage_;                    // guarded by slot_mutex_: why the file is of no use
  bool scanned_ = false;                  // guarded by slot_mutex_
  uint64_t scan_touch_ = 0;               // guarded by slot_mutex_
  std::optional<std::chrono::steady_clock::time_point> scanned_at_;  // guarded by slot_mutex_
  ChangeScan scan_;                                                  // guarded by slot_mutex_

  std::mutex control_mutex_;
  bool busy_ = false;                             // guarded by control_mutex_
  bool rebuild_pending_ = false;                  // guarded by control_mutex_
  bool drop_pending_ = false;                     // guarded by control_mutex_
  uint64_t generation_ = 0;                       // guarded by control_mutex_
  IndexStatus saved_status_ = IndexStatus::None;  // guarded by control_mutex_
  std::shared_ptr<const Refusal> offer_;          // guarded by control_mutex_
  std::shared_ptr<const Refusal> applying_;       // guarded by control_mutex_
  bool claimed_ = false;                          // guarded by control_mutex_
  // Set with each new offer, taken by the interface.
  std::atomic<bool> offer_published_{false};

  std::once_flag offered_once_;
  bool offered_ = false;
  std::atomic<uint8_t> worth_indexing_{0};  // 0 unknown, 1 no, 2 yes

  std::mutex report_mutex_;
  std::string failure_;                             // guarded by report_mutex_
  std::shared_ptr<const Refusal> failure_refusal_;  // guarded by report_mutex_
};

}  // namespace vx::tools::index
