// Each job owns copies of what it needs; nobody waits for it and nothing is
// shared with the interface thread but the channel.
#include "tui/host/pointer_jobs.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "core/child_env.h"
#include "core/env.h"
#include "platform/clipboard.h"
#include "tui/text/file_view.h"
#include "tui/term/fold.h"

namespace vx::tui {
namespace {

template <typename Fn>
void detached(const char* name, Fn&& fn) {
  try {
    std::thread([name, fn = std::forward<Fn>(fn)]() mutable {
      pthread_setname_np(pthread_self(), name);
      fn();
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the job is not done, as when it fails.
  }
}

}  // namespace

void copy_in_background(std::string text) {
  detached("copy", [text = std::move(text)] {
    auto program = platform::find_clipboard_program(core::process_env());
    if (program) (void)platform::copy_with_program(*program, text, core::scrubbed_child_env());
  });
}

void load_file_in_background(std::shared_ptr<UiEvents> ui, std::string path, std::uint64_t line) {
  detached("file-view", [ui = std::move(ui), path = std::move(path), line] {
    FileExcerpt result;
    // A name clicked without a line number is the title alone.
    result.title = path;
    if (line != 0) {
      result.title += ':';
      push_decimal(line, result.title);
    }
    auto view = load_file_view(path, line);
    if (view) {
      result.body = std::move(*view);
    } else {
      result.error = std::move(view.error().message);
    }
    (void)ui->send(std::move(result));
  });
}

}  // namespace vx::tui
