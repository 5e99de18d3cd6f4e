// What a subcommand has to say, gathered before it is written: its standard output, its
// standard error and its exit status. Tests read it; the dispatcher writes it.
#pragma once

#include <string>

namespace vx::cli {

struct CommandOutput {
  std::string out;
  std::string err;
  int status = 0;
};

}  // namespace vx::cli
