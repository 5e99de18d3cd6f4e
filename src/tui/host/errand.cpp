// An errand owns everything it uses: its job, its label and a sender of its own, so the
// interface can go on (or close) without waiting for it.
#include "tui/host/errand.h"

#include <fmt/format.h>

#include <cstring>

#include "platform/thread.h"

namespace vx::tui {

void run_errand(const std::shared_ptr<UiEvents>& ui, std::uint8_t kind, const std::string& label,
                ErrandJob& job) {
  ServiceJobDone done = job();
  done.kind = kind;
  done.name = label;
  if (ui) (void)ui->send(std::move(done));
}

std::expected<void, std::string> spawn_errand_body(std::move_only_function<void()> body) {
  auto thread = platform::Thread::start("vexmoor-errand", 0, std::move(body));
  if (!thread)
    return std::unexpected(
        fmt::format("the request did not start: {}", std::strerror(thread.error())));
  thread->detach();
  return {};
}

std::expected<void, std::string> spawn_errand_thread(std::shared_ptr<UiEvents> ui,
                                                     std::uint8_t kind, std::string label,
                                                     ErrandJob job) {
  return spawn_errand_body(
      [ui = std::move(ui), kind, label = std::move(label), job = std::move(job)]() mutable {
        run_errand(ui, kind, label, job);
      });
}

}  // namespace vx::tui
