// The input reader thread: reads the terminal in chunks and posts them
// undecoded; a gate and a wake pipe let the interface pause it while a child
// program owns the terminal, resume it and stop it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/channel.h"
#include "platform/thread.h"
#include "platform/unique_fd.h"

namespace vx::tui {

inline constexpr std::size_t kReaderChunk = 4096;

enum class ReaderState : std::uint8_t { Running = 0, PauseAsked = 1, Paused = 2, Stopped = 3 };

// Shared by the reader and its controller. The mutex is held only to read or
// change the state; waiting is done on the condition variable.
struct ReaderGate {
  std::mutex mu;
  std::condition_variable cv;
  ReaderState state = ReaderState::Running;  // guarded by mu
};

// Receives each chunk read; an empty chunk means the input has ended (or
// could not be read) and the reader stops. Returns false when the interface
// is gone, which stops the reader too. Called on the reader thread.
using ReaderSink = std::function<bool(std::string bytes)>;

// What the reader thread is started with; it owns the wake pipe's read end.
struct ReaderStart {
  ReaderSink post;
  // Nothing is sent on it: the reader closes it as it ends.
  std::shared_ptr<platform::Channel<bool>> done;
  std::shared_ptr<ReaderGate> gate;
  platform::UniqueFd wake_read;
  int input_fd = 0;  // standard input; a pseudo-terminal in tests
};

// Kept by the interface: the gate and the wake pipe's write end.
struct ReaderControl {
  std::shared_ptr<ReaderGate> gate;
  platform::UniqueFd wake_write;
};

// The thread body; returns once stopped: on a stop request, at the end of the
// input, on a read or wait error that does not pass, when the wake pipe's
// write end is closed, or when the sink refuses a chunk.
void input_reader_thread(ReaderStart start);

// Asks the reader to stop reading and waits until it has: from then on it
// reads nothing until resume_reader. Returns at once when the reader is
// paused or stopped already. When the wake byte cannot be written the reader
// is given up (stopped) instead of waited for.
void pause_reader(ReaderControl& control);
// Lets a paused reader go on.
void resume_reader(ReaderControl& control);
// Sets the state to stopped and wakes every waiter.
void stop_reader(ReaderGate& gate);

// A started reader thread with its control.
struct InputReader {
  ReaderControl control;
  std::shared_ptr<platform::Channel<bool>> done;
  platform::Thread thread;
};

// Makes the wake pipe and starts the reader thread on `input_fd`.
[[nodiscard]] std::expected<InputReader, std::string> start_input_reader(ReaderSink post,
                                                                         int input_fd = 0);
// Stops the reader at the end of a session: asks it to stop, wakes it, and
// waits at most 100 ms for it to end. True when it ended and was joined;
// false when it was detached so that the session's end never hangs on it.
// Closes the wake pipe's write end either way.
bool stop_input_reader(InputReader& reader);

}  // namespace vx::tui
