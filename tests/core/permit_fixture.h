// A small world for permission tests: a home directory, a project two levels
// below it (so it has a parent the session may list), a configuration
// directory and a temporary directory, all inside one test directory.
#pragma once

#include <filesystem>
#include <string>

#include "core/permit/state.h"
#include "core/permit/setup.h"
#include "support/temp_home.h"

namespace vx::core::permit::testing {

struct PermitWorld {
  vx::test::TempDir dir;
  std::string home;
  std::string project;
  std::string config;
  std::string temp;

  // nested: the project lies at home/w/p (with a parent); else at home/p.
  explicit PermitWorld(bool nested = true) {
    namespace fs = std::filesystem;
    std::string base = fs::canonical(dir.path()).string();
    home = base + "/u";
    project = nested ? home + "/w/p" : home + "/p";
    config = home + "/.config/vexmoor";
    temp = base + "/tmp";
    fs::create_directories(project + "/src");
    fs::create_directories(config);
    fs::create_directories(temp);
    vx::test::write_file(project + "/README.md", "# readme\n");
    vx::test::write_file(project + "/.env", "KEY=1\n");
    vx::test::write_file(project + "/src/a.rs", "fn main() {}\n");
  }

  PermitState state(PermissionMode mode) const {
    return new_permit_state(mode, project, config, PermitPlaces{home, temp});
  }
};

}  // namespace vx::core::permit::testing
