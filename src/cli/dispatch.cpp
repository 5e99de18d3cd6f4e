// One branch per command. Branches whose machinery is not in this build yet
// say so in a sentence and return the usage status.
#include "cli/dispatch.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "cli/print_mode.h"
#include "cli/rpc_mode.h"
#include "cli/usage.h"
#include "core/lang.h"
#include "version.h"

namespace vx::cli {
namespace {

std::mutex g_stdout_mu;  // guards whole writes to standard output

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

int not_built(std::string_view what) {
  print_error(fmt::format("{} is not available in this build yet", what));
  return kExitUsage;
}

}  // namespace

void write_stdout(std::string_view text) {
  std::lock_guard lock(g_stdout_mu);
  std::fflush(stdout);
  write_all(STDOUT_FILENO, text);
}

void print_error(std::string_view sentence) {
  std::string line = fmt::format("vexmoor: {}\n", sentence);
  write_all(STDERR_FILENO, line);
}

int dispatch_command(CliOptions options) {
  switch (options.command) {
    case CliCommand::Version:
      write_stdout(version_line());
      return kExitOk;
    case CliCommand::Help: {
      const char* lang = std::getenv("VEXMOOR_LANG");
      auto parsed = lang ? core::parse_language(lang) : std::nullopt;
      bool russian = parsed && *parsed == core::Language::Russian;
      write_stdout(russian ? usage_text_ru() : usage_text_en());
      return kExitOk;
    }
    case CliCommand::Print:
      return run_print_command(options);
    case CliCommand::Interactive:
      return not_built("the interactive mode");
    case CliCommand::Export:
      return not_built("--export");
    case CliCommand::Rpc:
      return run_rpc_command(options);
    case CliCommand::Plugin:
      return not_built("`plugin`");
    case CliCommand::Login:
      return not_built("`login`, `logout` and `auth`");
    case CliCommand::Memory:
      return not_built("`memory`");
    case CliCommand::Doctor:
      return not_built("`doctor`");
    case CliCommand::Tokens:
      return not_built("`tokens`");
    case CliCommand::SelfInstall:
      return not_built("`self-install`");
    case CliCommand::Cleanup:
      return not_built("`cleanup`");
  }
  return kExitUsage;
}

}  // namespace vx::cli
