// `vexmoor memory`: the person reads and changes the remembered facts outside a session,
// through the same store and write road as the model's memory tools.
#pragma once

#include <string>
#include <vector>

namespace vx::cli {

// The words after `memory`; gives the exit status (0 done, 1 failed or refused, 2 usage).
[[nodiscard]] int run_memory_command(const std::vector<std::string>& words);

}  // namespace vx::cli
