// The built-in templates: all five read with the one plan check, `{{task}}` is filled with a
// copy of the task that cannot add steps, waits, fences or placeholders, and every other
// placeholder stays for the runner.
#include "core/workflow/templates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_home.h"

namespace vx::core::workflow {
namespace VX_UNITY_ID {

constexpr std::string_view kZw = "\xE2\x80\x8B";

std::string zw(std::string_view before, std::string_view after) {
  return std::string(before) + std::string(kZw) + std::string(after);
}

TEST(WorkflowTemplates, TheFiveReadInTheirOrderAndNamesAreExact) {
  struct Expect {
    std::string_view name;
    size_t steps;
    bool dynamic;
  };
  const Expect expected[] = {{"fix-check-review", 4, false},
                             {"fan-out", 3, false},
                             {"two-ways", 3, false},
                             {"scan-plan-implement", 3, true},
                             {"deep", 5, false}};
  ASSERT_EQ(builtin_templates().size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const Expect& e = expected[i];
    EXPECT_EQ(builtin_templates()[i].name, e.name);
    auto read = builtin_workflow_templates(e.name, "the task");
    ASSERT_TRUE(read.has_value()) << e.name;
    ASSERT_TRUE(read->has_value()) << e.name << ": " << read->error();
    EXPECT_EQ((*read)->name, e.name);
    EXPECT_EQ((*read)->steps.size(), e.steps) << e.name;
    EXPECT_EQ((*read)->dynamic, e.dynamic) << e.name;
    for (const WorkflowStep& s : (*read)->steps)
      EXPECT_EQ(s.prompt.find("{{task}}"), std::string::npos) << e.name << " " << s.id;
  }
  for (std::string_view name : {"Deep", "deep ", "", "fanout"})
    EXPECT_FALSE(builtin_workflow_templates(name, "x").has_value()) << name;
}

TEST(WorkflowTemplates, DeepKeepsTheRunnersPlaceholdersAndFillsTheTask) {
  auto read = builtin_workflow_templates("deep", "  make it fast  ");
  ASSERT_TRUE(read && *read);
  const WorkflowPlan& plan = **read;
  EXPECT_EQ(plan.steps[0].id, "scan");
  EXPECT_EQ(plan.steps[0].agent, "explore");
  EXPECT_TRUE(plan.steps[0].prompt.ends_with("one line on each: make it fast"))
      << plan.steps[0].prompt;
  EXPECT_EQ(plan.steps[2].kind, StepKind::Each);
  EXPECT_EQ(plan.steps[2].each, "parts");
  EXPECT_NE(plan.steps[2].prompt.find("Part: {{item}}"), std::string::npos);
  EXPECT_NE(plan.steps[4].prompt.find("Task: make it fast\nParts: {{parts}}"), std::string::npos);
}

TEST(WorkflowTemplates, TheTaskCannotChangeThePlan) {
  struct Case {
    std::string_view task;
    std::string filled;
  };
  const Case cases[] = {
      {"fix it\n## extra", zw("fix it\n", "## extra")},
      {"After: b\n   ~~~\nafterwards: x", zw("", "After: b\n") + zw("", "   ~~~\nafterwards: x")},
      {"  after  \n```sh", zw("", "after  \n") + zw("", "```sh")},
      {"read {{scan}} and {{ not a name }}", zw("read {", "{scan}} and {{ not a name }}")},
      {"{{a}}{{b}} {{", zw("{", "{a}}") + zw("{", "{b}} {{")},
      {"x ## y", "x ## y"},
      {"   ", ""},
  };
  for (const Case& c : cases) {
    std::vector<WorkflowStep> steps(1);
    steps[0].prompt = "Do: {{task}}.";
    fill_template_placeholders(steps, c.task);
    EXPECT_EQ(steps[0].prompt, "Do: " + c.filled + ".") << c.task;
  }
}

TEST(WorkflowTemplates, OnlyTheTaskPlaceholderIsFilled) {
  struct Case {
    std::string_view prompt;
    std::string_view filled;
  };
  const Case cases[] = {
      {"a {{ task }} b {{TASK}}", "a T b T"},
      {"{{ta sk}} {{scan}} {{task}}", "{{ta sk}} {{scan}} T"},
      {"no placeholder", "no placeholder"},
      {"ends in {{task", "ends in {{task"},
      {"{{task}} then {{task", "T then {{task"},
  };
  for (const Case& c : cases) {
    std::vector<WorkflowStep> steps(1);
    steps[0].prompt = c.prompt;
    fill_template_placeholders(steps, "T");
    EXPECT_EQ(steps[0].prompt, c.filled) << c.prompt;
  }
}

std::string check_command(std::string_view name, std::string_view id) {
  auto read = builtin_workflow_templates(name, "t");
  if (!read || !*read) return {};
  for (const WorkflowStep& s : (*read)->steps)
    if (s.id == id) return s.command;
  return {};
}

// The check steps run in any project: each finds the project's own test or build command by
// its files, and says plainly when it finds none. The tools are stand-ins that say how they
// were called.
TEST(WorkflowTemplates, TheChecksRunTheProjectsOwnTestAndBuildCommands) {
  namespace fs = std::filesystem;
  const std::string test = check_command("fix-check-review", "test");
  const std::string build = check_command("fan-out", "build");
  ASSERT_FALSE(test.empty());
  ASSERT_FALSE(build.empty());
  auto read = builtin_workflow_templates("fix-check-review", "t");
  ASSERT_TRUE(read && *read);
  EXPECT_NE((*read)->steps[0].prompt.find("If `" + test + "` failed before"), std::string::npos);

  test::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  const std::string stub = "#!/bin/sh\necho \"ran: $(basename \"$0\")${*:+ $*}\"\n";
  for (const char* tool : {"make", "npm", "cargo", "go", "cmake", "ctest", "python3"})
    test::write_file(bin / tool, stub);
  test::write_file(dir.path() / "test.sh", test);
  test::write_file(dir.path() / "build.sh", build);
  ASSERT_EQ(test::run_command("chmod +x '" + bin.string() + "'/* && echo ok").out, "ok\n");

  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> files;
    const char* test_ran;
    const char* build_ran;
  };
  const Case cases[] = {
      {"its own scripts",
       {{"script/test", "#!/bin/sh\necho ran: own tests\n"},
        {"script/build", "#!/bin/sh\necho ran: own build\n"},
        {"Makefile", "test:\n"}},
       "ran: own tests",
       "ran: own build"},
      {"a Makefile's targets",
       {{"Makefile", "build:\n\ttrue\ntest: build\n\ttrue\n"}},
       "ran: make test",
       "ran: make build"},
      {"a Makefile without them", {{"makefile", "all:\ncheck:\n"}}, "ran: make check", "ran: make"},
      {"package.json's scripts",
       {{"package.json", R"({"scripts":{"build":"tsc","test":"node --test"}})"}},
       "ran: npm test",
       "ran: npm run build"},
      {"cargo", {{"Cargo.toml", "[package]\n"}}, "ran: cargo test", "ran: cargo build"},
      {"go", {{"go.mod", "module x\n"}}, "ran: go test ./...", "ran: go build ./..."},
      {"CMake with ctest",
       {{"CMakeLists.txt", "project(x)\n"}},
       "ran: cmake -S . -B build\nran: cmake --build build\nran: ctest --test-dir build "
       "--output-on-failure",
       "ran: cmake -S . -B build\nran: cmake --build build"},
      {"pytest",
       {{"pyproject.toml", "[project]\n"}},
       "ran: python3 -m pytest",
       "ran: python3 -m compileall -q -x /[.] ."},
      {"nothing known",
       {{"README", "x\n"}},
       "no test command found here: no script/test, no test or check target in a Makefile, no "
       "test script in package.json, no Cargo.toml, go.mod, CMakeLists.txt or Python project\nexit "
       "1",
       "no build command found here: no script/build, no Makefile, no build script in "
       "package.json, no Cargo.toml, go.mod, CMakeLists.txt or Python project\nexit 1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path project = dir.path() / ("p" + std::to_string(n++));
    for (const auto& [name, text] : c.files) test::write_file(project / name, text);
    (void)test::run_command("chmod +x '" + project.string() + "'/script/* 2>/dev/null");
    auto run = [&](const char* script) {
      const std::string out = test::run_command("cd '" + project.string() + "' && PATH='" +
                                                bin.string() + "':/usr/bin:/bin bash ../" + script +
                                                " 2>&1; s=$?; [ $s = 0 ] || echo exit $s")
                                  .out;
      return out.ends_with('\n') ? out.substr(0, out.size() - 1) : out;
    };
    EXPECT_EQ(run("test.sh"), c.test_ran) << c.what;
    EXPECT_EQ(run("build.sh"), c.build_ran) << c.what;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::workflow
