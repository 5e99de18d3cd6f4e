// Process entry only: hands the arguments to the program's own entry.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "version.h"

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-V") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    auto line = vx::version_line();
    (void)!write(STDOUT_FILENO, line.data(), line.size());
    return 0;
  }
  std::fputs("vexmoor: the command line is not built yet; only --version works.\n", stderr);
  return 2;
}
