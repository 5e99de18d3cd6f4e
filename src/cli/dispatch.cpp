// One branch per command.
#include "cli/dispatch.h"

#include <cstdlib>
#include <filesystem>

#include "cli/cleanup/command.h"
#include "cli/agents/doctor.h"
#include "cli/exit_status.h"
#include "cli/front/interactive.h"
#include "cli/login/dispatch.h"
#include "cli/commands/export_command.h"
#include "cli/commands/plugin_command.h"
#include "cli/memory/command.h"
#include "cli/front/print_mode.h"
#include "cli/front/rpc_mode.h"
#include "cli/commands/self_install.h"
#include "cli/std_writes.h"
#include "cli/commands/tokens_command.h"
#include "cli/usage.h"
#include "core/env.h"
#include "core/lang/lang.h"
#include "platform/files.h"
#include "version.h"

namespace vx::cli {
namespace {

// The directory the person stands in decides the repository; one that was
// deleted under the shell has none.
int run_cleanup(const std::vector<std::string>& words) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) {
    write_stdout("cleanup: the current directory is unreadable\n");
    return 3;
  }
  return cleanup::cleanup_command(words, cwd.string());
}

}  // namespace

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
      return run_interactive_command(std::move(options), version_text(), build_stamp());
    case CliCommand::Export:
      return run_export_command(options.export_id, options.export_format, core::process_env(),
                                platform::current_dir_or_dot());
    case CliCommand::Rpc:
      return run_rpc_command(options);
    case CliCommand::Plugin:
      return run_plugin_command(options.plugin_words);
    case CliCommand::Login:
      return run_login_command(options.login, core::process_env());
    case CliCommand::Memory:
      return run_memory_command(options.memory_words);
    case CliCommand::Doctor:
      return run_doctor_command(options.doctor_words);
    case CliCommand::Tokens:
      return run_tokens_command(options.tokens_words);
    case CliCommand::SelfInstall:
      return run_self_install_command(options.self_install_words, build_stamp());
    case CliCommand::Cleanup:
      return run_cleanup(options.cleanup_words);
  }
  return kExitUsage;
}

}  // namespace vx::cli
