// Runs the built program in a directory and keeps its two output streams
// apart, for the tests of the front ends.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_home.h"

namespace vx::cli::test_front {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// `before` goes in front of the program on the shell line (variables, a pipe
// into it); `args` after it.
inline Outcome run_program(const std::filesystem::path& dir, const std::string& before,
                           const std::string& args) {
  const auto err = dir / ".stderr";
  auto r = test::run_command("cd '" + dir.string() + "' && " + before + "'" + test::program_path() +
                             "' " + args + " 2>'" + err.string() + "'");
  return {r.status, r.out, test::read_file(err)};
}

}  // namespace vx::cli::test_front
