// The watch reads with plain blocking reads: it is the only reader of
// standard input in a subagent run, and the process may end while it waits.
#include "cli/task/watch.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "cli/task/relay.h"
#include "core/accounts/account.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tools/shell/jobs.h"

namespace vx::cli {
namespace {

void take_line(std::string_view raw, core::TurnQueue& queue, AnswerChannel* answers) {
  std::string text;
  platform::append_utf8_lossy(text, raw);
  if (auto answer = read_answer_line(text)) {
    if (answers != nullptr) (void)answers->send(std::move(*answer));
    return;
  }
  std::string letter = unescape_line(text);
  if (platform::trim_unicode_space_lenient(letter).empty()) return;
  std::lock_guard lock(queue.mu);
  queue.texts.push_back(std::move(letter));
}

}  // namespace

void watch_task_channel(int fd, platform::CancelFlag cancel,
                        std::shared_ptr<core::TurnQueue> queue,
                        std::shared_ptr<AnswerChannel> answers) {
  std::string pending;
  tools::read_pipe_chunks(fd, [&](std::string_view chunk) {
    pending.append(chunk);
    size_t start = 0;
    for (size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1)
      take_line(std::string_view(pending).substr(start, lf - start), *queue, answers.get());
    pending.erase(0, start);
  });
  // A last line without its line feed still counts.
  if (!pending.empty()) take_line(pending, *queue, answers.get());
  cancel.set();
  if (answers) answers->close();
}

TaskWatchStart stdin_task_watch() {
  return [](platform::CancelFlag cancel, std::shared_ptr<core::TurnQueue> queue,
            std::shared_ptr<AnswerChannel> answers) {
    std::thread([cancel = std::move(cancel), queue = std::move(queue),
                 answers = std::move(answers)]() mutable {
      pthread_setname_np(pthread_self(), "task-watch");
      watch_task_channel(STDIN_FILENO, std::move(cancel), std::move(queue), std::move(answers));
    }).detach();
  };
}

void watch_parent_exit(platform::CancelFlag cancel, pid_t parent) {
  std::thread([cancel = std::move(cancel), parent] {
    pthread_setname_np(pthread_self(), "task-parent");
    while (::getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cancel.set();
  }).detach();
}

}  // namespace vx::cli
