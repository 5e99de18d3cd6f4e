// The program's entry after the process start.
#include "cli/entry.h"

#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "cli/dispatch.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/std_writes.h"
#include "core/catalog/catalog.h"
#include "core/claude_code/turn.h"
#include "core/lang/lang.h"
#include "core/permit/settle.h"
#include "tools/labels.h"
#include "tools/shell/spill.h"

// The markers map_start_text() takes the bounds from: no code calls them.
// Their bodies differ so that no link folds them into one.
extern "C" [[gnu::noinline]] int vx_start_text_begin() { return 1; }
extern "C" [[gnu::noinline]] int vx_first_frame_text_end() { return 2; }

namespace vx::cli {
namespace {

uint64_t ns_since(platform::MonoTime start, platform::MonoTime now) {
  if (now < start) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count());
}

// Maps the text a start runs to its first frame with one call. The release
// link lays those functions out side by side between these two markers
// (cmake/startup.order, written by bench/startup_order.py); touched one by
// one, each 64 KiB of them costs a page fault, and on a virtual machine a
// fault costs as much as mapping a hundred pages at once. Without the ordered
// link the markers lie next to each other and little or nothing is mapped.
void map_start_text() {
#ifdef MADV_POPULATE_READ
  constexpr std::uintptr_t kPage = 4096;
  constexpr std::uintptr_t kMost = std::uintptr_t{8} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(&vx_start_text_begin) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(&vx_first_frame_text_end) + kPage) & ~(kPage - 1);
  if (end <= begin || end - begin > kMost) return;
  // Only a hint: an older kernel refuses it, and the pages then fault as before.
  (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_READ);
#endif
}

// The static initialisers (the C++ runtime's, OpenSSL's and the program's own)
// lie in that text too, so it is mapped before them: an initialiser of the
// first priority, which the C library hands the program's arguments. A lone
// version request maps nothing, as it touches almost none of it.
void map_start_text_first(int argc, char** argv, char**) {
  if (argc > 0 && lone_version_request(argc - 1, argv + 1)) return;
  map_start_text();
}

// Its entry in the initialiser table, where a constructor of priority 101 would
// stand: the linker sorts the entries by the number after the section's name.
[[gnu::section(".init_array.101"),
  gnu::used]] void (*map_start_text_entry)(int, char**, char**) = map_start_text_first;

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

bool lone_version_request(int count, const char* const* args) {
  return count == 1 && (std::strcmp(args[0], "-V") == 0 || std::strcmp(args[0], "--version") == 0);
}

int program_entry(std::span<const std::string> args) {
  // A lone version request never reaches here: main answers it first.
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
  // A lesson cut mid-write would be lost and leave its temporary file; the longest wait
  // a catalogue write may take for its lock bounds this one.
  core::finish_lesson_writes(std::chrono::seconds(12));
  tools::remove_spill_dir();
  if (want_trace) {
    stamp_startup_phase(trace, "action");
    write_startup_trace(trace);
  }
  return status;
}

}  // namespace vx::cli
