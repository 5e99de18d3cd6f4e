// The program's entry after the process start.
#include "cli/entry.h"

#include <fmt/format.h>
#include <unistd.h>

#include "cli/dispatch.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/run/claude_backend.h"
#include "cli/std_writes.h"
#include "core/claude_code/turn.h"
#include "core/lang/lang.h"
#include "core/permit/settle.h"
#include "tools/labels.h"
#include "tools/spill.h"
#include "version.h"

namespace vx::cli {
namespace {

uint64_t ns_since(platform::MonoTime start, platform::MonoTime now) {
  if (now < start) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count());
}

}  // namespace

void stamp_startup_phase(StartupTrace& trace, const char* name) {
  if (trace.count >= 16) return;
  trace.phases[trace.count] = {name, ns_since(trace.start, platform::system_clock().mono_now())};
  ++trace.count;
}

std::string startup_trace_text(const StartupTrace& trace, platform::MonoTime now) {
  std::string out = "{\"startup_trace\":{\"phases\":[";
  for (unsigned i = 0; i < trace.count; ++i) {
    if (i) out += ',';
    out += fmt::format("{{\"name\":\"{}\",\"at_ns\":{}}}", trace.phases[i].name,
                       trace.phases[i].at_ns);
  }
  out += fmt::format("],\"total_ns\":{}}}}}\n", ns_since(trace.start, now));
  return out;
}

void write_startup_trace(const StartupTrace& trace) {
  std::string text = startup_trace_text(trace, platform::system_clock().mono_now());
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

int program_entry(std::span<const std::string> args) {
  if (args.size() == 1 && (args[0] == "-V" || args[0] == "--version")) {
    write_stdout(version_line());
    return kExitOk;
  }
  StartupTrace trace;
  trace.start = platform::system_clock().mono_now();
  core::init_language_from_environment();
  auto options = parse_args(args);
  stamp_startup_phase(trace, "args");
  if (!options) {
    print_error(options.error());
    return kExitUsage;
  }
  bool want_trace = options->startup_trace;
  // Every front end labels calls the same way; the engine's own fallback
  // would show a web address with its credentials.
  core::permit::set_call_describer(tools::tool_call_label);
  int status = dispatch_command(std::move(*options));
  // While the child-group list it leaves is still there, not at static destruction.
  core::claude_code::end_parked_child();
  finish_claude_window_writes(std::chrono::seconds(2));
  tools::remove_spill_dir();
  if (want_trace) {
    stamp_startup_phase(trace, "action");
    write_startup_trace(trace);
  }
  return status;
}

}  // namespace vx::cli
