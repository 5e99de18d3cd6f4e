// An App in a repository for the tests of the git window and of /ship:
// no colours, and a worker channel that the test reads instead of a worker.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/worker/commands.h"
#include "platform/env.h"
#include "tui/app/app.h"
#include "tui/app/state.h"
#include "tui/git/calls.h"
#include "tui/git/link.h"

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

// Answers every git action the App put to the session's permission check since the last call,
// as the worker would: allowed when `refusal` is none. Gives the lines the check was given.
inline std::vector<std::string> answer_git_checks(App& app,
                                                  std::optional<std::string> refusal = {}) {
  std::vector<std::string> lines;
  std::vector<core::WorkerCommand> rest;
  std::vector<std::uint64_t> tickets;
  for (core::WorkerCommand& c : app.turn.worker_outbox) {
    const auto* action = std::get_if<core::GitAction>(&c.payload);
    if (c.kind != core::WorkerCommandKind::CheckGitAction || !action) {
      rest.push_back(std::move(c));
      continue;
    }
    for (std::string& line : core::git_action_lines(*action)) lines.push_back(std::move(line));
    tickets.push_back(action->ticket);
  }
  app.turn.worker_outbox = std::move(rest);
  for (std::uint64_t ticket : tickets) (void)git_action_checked(app, ticket, refusal);
  return lines;
}

}  // namespace vx::tui::test_git
