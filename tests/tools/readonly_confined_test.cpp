// The lines the permission engine lets run unasked as read-only, run for real
// through bash under the kernel's read-only wall in a scratch repository:
// none of them changes a file of the project, its .git or the home directory.
// The lines are those of the engine's own read-only table, kept here as a
// list of their own so that the two files change independently.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "core/permit/confine.h"
#include "core/permit/readonly.h"
#include "core/permit_fixture.h"
#include "platform/landlock.h"
#include "support/skip_policy.h"
#include "support/temp_home.h"
#include "tools/dispatch.h"

namespace vx::tools {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using core::PermissionMode;

// Every file below the given roots with its content; symbolic links by target.
std::map<std::string, std::string> snapshot(const std::vector<fs::path>& roots) {
  std::map<std::string, std::string> files;
  for (const fs::path& root : roots) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
      const fs::path& p = it->path();
      if (it->is_symlink())
        files[p.string()] = "-> " + fs::read_symlink(p).string();
      else if (it->is_regular_file())
        files[p.string()] = test::read_file(p);
      else
        files[p.string()] = "dir";
    }
  }
  return files;
}

std::string json_command(const std::string& line) {
  std::string out = "{\"command\":\"";
  for (char c : line) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"}";
}

struct Row {
  std::string line;
  PermissionMode mode = PermissionMode::Ask;
};

// A scratch repository with an uncommitted change and a private home.
struct Scratch {
  test::TempHome home;
  core::permit::testing::PermitWorld w{false};
  std::shared_ptr<ToolContext> ctx = std::make_shared<ToolContext>();
  Dispatcher tools{ctx};
  Scratch() {
    const std::string setup =
        "cd '" + w.project +
        "' && git init -q . && git config user.email t@t && git config user.name t && "
        "printf 'a\\n' > x && git add -A && git commit -qm one && printf 'b\\n' > x";
    EXPECT_EQ(test::run_command(setup).status, 0);
    ctx->root = w.project;
  }
  std::map<std::string, std::string> files() const { return snapshot({w.project, home.root()}); }
  core::ToolOutput run(const std::string& line, PermissionMode mode) {
    const std::string args = json_command(line);
    return tools.dispatch_read_only("bash", args, *ai::read_tool_call_args(args, false),
                                    core::permit::read_only_confinement(w.state(mode), line));
  }
  void expect_unchanged(const std::vector<Row>& rows) {
    const auto before = files();
    for (const Row& row : rows) {
      ASSERT_TRUE(core::permit::is_read_only_bash_call(w.state(row.mode), row.line)) << row.line;
      auto out = run(row.line, row.mode);
      EXPECT_EQ(out.text.find("nothing was run"), std::string::npos) << row.line << out.text;
      EXPECT_EQ(files(), before) << row.line;
    }
  }
};

#define SKIP_WITHOUT_LANDLOCK() \
  if (platform::landlock_abi() < 1) VX_SKIP_FOR_MACHINE() << "this kernel has no Landlock"

TEST(ReadOnlyConfinedLines, ChangeNothing) {
  SKIP_WITHOUT_LANDLOCK();
  Scratch s;
  s.expect_unchanged({{"ls -la src"},
                      {"grep -rn foo ."},
                      {"ls *.rs"},
                      {"echo {}"},
                      {"[ -f x ]"},
                      {"sed -n '1,20p' README.md"},
                      {"uniq -c a"},
                      {"ls 2>/dev/null"},
                      {"ls 2>&1"},
                      {"ls >&2"},
                      {"ls 2>&-"},
                      {"cat < README.md"},
                      {"cat <&0"},
                      {"echo 'a b'"},
                      {"nohup ls"},
                      {"time ls"},
                      {"timeout 5 cat README.md"},
                      {"cd src && ls"},
                      {""},
                      {"ls > " + s.w.temp + "/out", PermissionMode::Auto}});
  // The one write the auto rule allows went to the temporary directory.
  EXPECT_TRUE(fs::exists(s.w.temp + "/out"));
}

TEST(ReadOnlyConfinedTools, ChangeNothing) {
  SKIP_WITHOUT_LANDLOCK();
  Scratch s;
  s.expect_unchanged({{"git diff --text"},
                      {"git log -- src"},
                      {"git status"},
                      {"git branch"},
                      {"git branch -a"},
                      {"git stash list"},
                      {"gh pr view 12"},
                      {"cargo test -- --nocapture"},
                      {"cargo fmt --check"},
                      {"cargo fmt", PermissionMode::Auto}});

  // What only looks read-only to a careless reading still fails to write.
  const auto before = s.files();
  auto blocked = s.run("ls > .git/x; touch src/y; echo k >> .git/config", PermissionMode::Ask);
  EXPECT_TRUE(blocked.is_error);
  EXPECT_NE(blocked.text.find("Permission denied"), std::string::npos) << blocked.text;
  EXPECT_EQ(s.files(), before);
}

// cargo builds behind the wall: into its target directory and its crate
// cache, and nowhere else; a package whose target directory or lock file does
// not exist yet is not confinable, so its line is decided like any other.
TEST(ReadOnlyConfinedCargo, BuildsIntoItsTargetAndNowhereElse) {
  SKIP_WITHOUT_LANDLOCK();
  const std::optional<std::string> rustup = test::cargo_rustup_home();
  if (!rustup) GTEST_SKIP() << "cargo is not installed";
  if (!rustup->empty()) setenv("RUSTUP_HOME", rustup->c_str(), 1);
  Scratch s;
  const fs::path crate(s.w.project);
  const fs::path outside = s.home.home() / "planted";
  test::write_tiny_crate(crate, outside);
  const std::string line = "cargo build --offline";
  auto ask = s.w.state(PermissionMode::Ask);
  ASSERT_TRUE(core::permit::is_read_only_bash_call(ask, line));
  EXPECT_FALSE(core::permit::read_only_confinement_ready(ask, line));

  // The lock file and cargo's cache locks as a first, approved run makes them.
  ASSERT_EQ(
      test::run_command("cd '" + s.w.project + "' && cargo generate-lockfile --offline -q").status,
      0);
  EXPECT_FALSE(core::permit::read_only_confinement_ready(ask, line));
  fs::create_directory(crate / "target");
  EXPECT_TRUE(core::permit::read_only_confinement_ready(ask, line));
  const auto writable = core::permit::read_only_confinement(ask, line)->writable;
  const std::string cargo_home = (s.home.home() / ".cargo").string();
  EXPECT_NE(std::find(writable.begin(), writable.end(), s.w.project + "/target"), writable.end());
  EXPECT_EQ(std::find(writable.begin(), writable.end(), s.w.project), writable.end());
  EXPECT_EQ(std::find(writable.begin(), writable.end(), cargo_home), writable.end());

  const auto out = s.run(line, PermissionMode::Ask);
  EXPECT_FALSE(out.is_error) << out.text;
  EXPECT_TRUE(fs::exists(crate / "target/debug/tiny")) << out.text;
  EXPECT_FALSE(fs::exists(outside));
  std::string noted;
  for (const auto& e : fs::recursive_directory_iterator(crate / "target/debug/build"))
    if (e.path().filename() == "outside") noted = test::read_file(e.path());
  EXPECT_EQ(noted, "false");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools
