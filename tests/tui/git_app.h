// An App in a repository for the tests of the git window and of /ship:
// no colours, and a worker channel that the test reads instead of a worker.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/env.h"
#include "tui/app/app.h"
#include "tui/git/link.h"
#include "tui/app/state.h"

namespace vx::tui::test_git {

inline App app_with_git(std::uint16_t columns, std::uint16_t rows) {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = columns;
  options.rows = rows;
  App app = new_app(options, lookup);
  app.git = std::make_shared<GitLink>();
  app.git->requests = std::make_shared<core::git::GitPanelRequests>();
  return app;
}

}  // namespace vx::tui::test_git
