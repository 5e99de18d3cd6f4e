// Standard input is read through the interruptible reader, so a signal during
// a blocked read ends the process at once; each line is written whole.
#include "cli/rpc_mode.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/dispatch.h"
#include "cli/interrupt.h"
#include "cli/run_prepare.h"
#include "core/env.h"
#include "platform/stdin_reader.h"
#include "rpc/serve.h"

namespace vx::cli {
namespace {

std::expected<void, std::string> write_whole(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("standard output: ") + std::strerror(errno));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

int run_rpc_command(const CliOptions& options) {
  AuthStoreCache cache(core::process_env());
  auto prepared = prepare_run(options, cache);
  if (!prepared) {
    print_error(prepared.error());
    return kExitUsage;
  }
  arm_interrupts(*prepared);
  platform::InterruptibleReader reader(STDIN_FILENO, cancel_flag(), stdin_read_guard());
  rpc::RpcStreams streams;
  streams.read_line = [&]() -> std::expected<std::optional<std::string>, std::string> {
    std::string line;
    auto got = reader.read_line(line);
    if (!got) return std::unexpected(got.error().message);
    if (!*got) return std::optional<std::string>();
    return std::optional<std::string>(std::move(line));
  };
  streams.write_line = [](std::string_view text) -> std::expected<void, std::string> {
    std::string line(text);
    line += '\n';
    return write_whole(STDOUT_FILENO, line);
  };
  auto served = rpc::run_rpc_server(*prepared->setup.session, prepared->backend.get(), {}, streams);
  if (cancel_flag().is_set()) return kExitInterrupted;
  if (!served) {
    // A closed output ends quietly.
    if (served.error().find(std::strerror(EPIPE)) == std::string::npos) print_error(served.error());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace vx::cli
