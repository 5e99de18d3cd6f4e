// The record every part of the code index shares: the project and its index
// directory, the settings, the status bytes, the counters and the cancel flag.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cancel.h"

namespace vx::tools::index {

class CodeIndexFile;

enum class IndexMode : uint8_t { Auto = 0, On = 1, Off = 2 };
enum class IndexStatus : uint8_t { None = 0, Building = 1, Ready = 2, Failed = 3 };

struct CodeIndexState {
  std::string root;
  std::filesystem::path index_dir;
  uint32_t index_files = 20000;
  uint32_t index_max_mib = 4096;
  bool enabled = false;

  std::atomic<IndexMode> mode{IndexMode::Auto};
  std::atomic<IndexStatus> status{IndexStatus::None};
  std::atomic<bool> to_be_checked{true};
  std::atomic<bool> check_running{false};
  platform::CancelFlag cancel_requested;

  std::atomic<uint64_t> touch_count{0};
  std::atomic<uint32_t> progress_total{0};
  std::atomic<uint32_t> progress_done{0};

  // Copied from the loaded index; zero without one.
  std::atomic<uint32_t> file_count{0};
  std::atomic<uint32_t> symbol_count{0};
  std::atomic<uint64_t> file_bytes{0};
  std::atomic<uint64_t> built_at_ms{0};
  // Changed, removed and added files of the last scan.
  std::atomic<uint32_t> stale_count{0};
  // How long a drop waits for the lock another session holds; tests shorten it.
  std::chrono::seconds lock_wait{600};

  std::mutex listener_mutex;
  std::function<void()> listener;  // guarded by listener_mutex
};

void wake_index_listener(CodeIndexState& state);

}  // namespace vx::tools::index
