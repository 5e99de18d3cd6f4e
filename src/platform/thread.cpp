#include "platform/thread.h"

#include <sched.h>
#include <unistd.h>

#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vx::platform {
namespace {

struct Start {
  std::string name;
  std::move_only_function<void()> body;
};

void* run_thread(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  ::pthread_setname_np(::pthread_self(), start->name.c_str());
  start->body();
  return nullptr;
}

}  // namespace

std::string thread_name(std::string_view name) {
  size_t n = std::min<size_t>(name.size(), 15);
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return std::string(name.substr(0, n));
}

std::expected<Thread, int> Thread::start(std::string_view name, std::size_t stack_bytes,
                                         std::move_only_function<void()> body) {
  pthread_attr_t attr;
  if (int err = ::pthread_attr_init(&attr); err != 0) return std::unexpected(err);
  if (stack_bytes != 0) {
    if (int err = ::pthread_attr_setstacksize(&attr, stack_bytes); err != 0) {
      ::pthread_attr_destroy(&attr);
      return std::unexpected(err);
    }
  }
  auto start = std::make_unique<Start>(Start{thread_name(name), std::move(body)});
  Thread t;
  const int err = ::pthread_create(&t.handle_, &attr, run_thread, start.get());
  ::pthread_attr_destroy(&attr);
  if (err != 0) return std::unexpected(err);
  (void)start.release();  // the thread owns it now
  t.joinable_ = true;
  return t;
}

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable_) join();
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable_) join();
}

void Thread::join() {
  if (!joinable_) return;
  ::pthread_join(handle_, nullptr);
  joinable_ = false;
}

void Thread::detach() {
  if (!joinable_) return;
  ::pthread_detach(handle_);
  joinable_ = false;
}

void run_side_by_side(unsigned n, const std::function<void(unsigned)>& work) {
  if (n == 0) return;
  std::vector<std::jthread> threads;
  std::vector<unsigned> here{0};
  for (unsigned k = 1; k < n; ++k) {
    try {
      threads.emplace_back([&work, k] { work(k); });
    } catch (const std::system_error&) {
      here.push_back(k);
    }
  }
  for (unsigned k : here) work(k);
}

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace vx::platform
