// The program's own entry: version fast road, language, parsing, dispatch,
// cleanup and the startup trace.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/clock.h"

namespace vx::cli {

struct StartupTrace {
  struct Phase {
    const char* name = nullptr;
    uint64_t at_ns = 0;
  };
  Phase phases[16];
  unsigned count = 0;
  platform::MonoTime start;
};

void stamp_startup_phase(StartupTrace& trace, const char* name);
// One JSON line on standard error.
void write_startup_trace(const StartupTrace& trace);
std::string startup_trace_text(const StartupTrace& trace, platform::MonoTime now);

// Whether the arguments after the program name ask for the version alone.
bool lone_version_request(int count, const char* const* args);

// Takes the arguments after the program name; returns the exit status.
int program_entry(std::span<const std::string> args);

}  // namespace vx::cli
