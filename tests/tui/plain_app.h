// The App of the command tests: default size, no colours; and the notices a
// command left in the transcript, one per line.
#pragma once

#include <string>
#include <vector>

#include "platform/env.h"
#include "tui/app/app.h"

namespace vx::tui::plain_fixture {

inline App plain_app() {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  return new_app(AppOptions{}, lookup);
}

inline std::string notices(const App& app) {
  std::string out;
  for (const auto& row : app.transcript.pending_rows) out += row + "\n";
  return out;
}

}  // namespace vx::tui::plain_fixture
