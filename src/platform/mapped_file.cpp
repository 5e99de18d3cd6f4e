#include "platform/mapped_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace vx::platform {

namespace {

// The mappings a SIGBUS may come from. The handler reads them without a lock,
// so each slot is a pair of atomics: a slot is filled before its start is
// published, and emptied (start first) before its pages are unmapped.
struct GuardSlot {
  std::atomic<uintptr_t> start{0};
  std::atomic<size_t> size{0};
  std::atomic<bool> cut{false};
};
constexpr size_t kGuardSlots = 64;
GuardSlot g_slots[kGuardSlots];
struct sigaction g_previous {};
uintptr_t g_page = 4096;

// A read past the end of a file that another program cut shorter: the pages
// from the faulting one to the end of the mapping are replaced by zeroed
// ones, the read goes on, and the mapping is marked cut for its owner to
// see. A SIGBUS of anything else goes where it went before.
void on_sigbus(int sig, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (GuardSlot& slot : g_slots) {
    const uintptr_t start = slot.start.load(std::memory_order_acquire);
    const size_t size = slot.size.load(std::memory_order_relaxed);
    if (start == 0 || at < start || at >= start + size) continue;
    const uintptr_t page = at & ~(g_page - 1);
    void* fresh = ::mmap(reinterpret_cast<void*>(page), start + size - page, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (fresh != MAP_FAILED) {
      slot.cut.store(true, std::memory_order_release);
      return;
    }
  }
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction) g_previous.sa_sigaction(sig, info, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
    return;
  }
  // The default action: the fault comes again as the handler returns.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void install_guard() {
  static std::once_flag once;
  std::call_once(once, [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) g_page = static_cast<uintptr_t>(page);
    struct sigaction action {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &g_previous);
  });
}

// The slot of a new mapping; -1 when all are taken (the mapping is then
// unguarded, as every mapping was before).
int claim_slot(const void* data, size_t size) {
  install_guard();
  for (size_t i = 0; i < kGuardSlots; ++i) {
    uintptr_t empty = 0;
    // Claimed with a marker no address has, then filled and published.
    if (!g_slots[i].start.compare_exchange_strong(empty, 1, std::memory_order_acq_rel)) continue;
    g_slots[i].size.store(size, std::memory_order_relaxed);
    g_slots[i].cut.store(false, std::memory_order_relaxed);
    g_slots[i].start.store(reinterpret_cast<uintptr_t>(data), std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void release_slot(int slot) {
  if (slot >= 0) g_slots[slot].start.store(0, std::memory_order_release);
}

}  // namespace

std::expected<MappedFile, int> MappedFile::map(int fd, size_t size) {
  MappedFile out;
  if (size == 0) return out;
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return std::unexpected(errno);
  out.data_ = p;
  out.size_ = size;
  out.slot_ = claim_slot(p, size);
  return out;
}

bool MappedFile::cut() const {
  return slot_ >= 0 && g_slots[slot_].cut.load(std::memory_order_acquire);
}

void MappedFile::unmap() {
  if (!data_) return;
  release_slot(std::exchange(slot_, -1));
  ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  if (this != &o) {
    unmap();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    slot_ = std::exchange(o.slot_, -1);
  }
  return *this;
}

MappedFile::~MappedFile() {
  unmap();
}

}  // namespace vx::platform
