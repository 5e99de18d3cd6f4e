// The App of the crew tests: no colours, 100 by 20, with a crew; and a `task` call's start.
#pragma once

#include <memory>
#include <string>

#include "core/crew/crew.h"
#include "platform/env.h"
#include "tui/app/app.h"

namespace vx::tui::crew_fixture {

inline App crew_app() {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = 100;
  options.rows = 20;
  App app = new_app(options, lookup);
  app.agents.crew = std::make_shared<core::CrewRegistry>();
  return app;
}

inline core::TurnEvent task_start(const std::string& id, const std::string& description,
                                  const std::string& prompt = "p") {
  core::TurnEvent e = core::TurnEvent::notice(
      core::TurnEventKind::ToolStart,
      R"({"description":")" + description + R"(","prompt":")" + prompt + R"("})");
  e.id = id;
  e.name = "task";
  return e;
}

}  // namespace vx::tui::crew_fixture
