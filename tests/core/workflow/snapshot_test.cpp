// Work-tree snapshots over real git (the person's index and objects untouched), the answer
// cache's files and key, isolated steps in their worktrees, and the run loop answering a
// read-only step from the cache.
#include "core/workflow/snapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/workflow/check.h"
#include "core/workflow/isolate.h"
#include "core/workflow/run.h"
#include "support/temp_home.h"

namespace vx::core::workflow {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

std::string sh(const fs::path& dir, const std::string& line) {
  return test::run_command("cd '" + dir.string() + "' && " + line + " 2>&1").out;
}

// A repository with one commit that ignores `target/` (where step worktrees lie).
fs::path make_repo(const test::TempDir& dir) {
  const fs::path repo = dir.path() / "repo";
  fs::create_directories(repo);
  test::write_file(repo / ".gitignore", "target/\nignored.txt\n");
  test::write_file(repo / "a.txt", "one\ntwo\nthree\n");
  test::write_file(repo / "b.txt", "bee\n");
  EXPECT_EQ(sh(repo,
               "git init -q && git add -A && git -c user.name=t -c user.email=t@t commit "
               "-qm init && echo ok"),
            "ok\n");
  return repo;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(WorkflowSnapshot, RecordsTheWorkTreeAndLeavesTheRepositoryAlone) {
  test::TempDir dir;
  const fs::path repo = make_repo(dir);
  const fs::path scratch = dir.path() / "cache" / "scratch";
  // Not a work tree: nothing, and nothing made.
  const fs::path plain = dir.path() / "plain";
  fs::create_directories(plain);
  EXPECT_FALSE(snapshot_work_tree(plain, scratch));
  EXPECT_FALSE(fs::exists(scratch));

  test::write_file(repo / "a.txt", "one\ntwo\nthree\nfour\n");
  sh(repo, "git add a.txt");
  test::write_file(repo / "a.txt", "changed on disk\n");
  const std::string status = sh(repo, "git status --porcelain");
  const std::string objects = sh(repo, "find .git/objects -type f | sort");
  const auto first = snapshot_work_tree(repo, scratch);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, snapshot_work_tree(repo, scratch).value_or(""));
  EXPECT_EQ(sh(repo, "git status --porcelain"), status);
  EXPECT_EQ(sh(repo, "find .git/objects -type f | sort"), objects);
  EXPECT_EQ(mode_of(scratch), 0700u);
  // No private index or store is left behind.
  EXPECT_TRUE(fs::is_empty(scratch));
  // The content on disk counts, not the staged one: git's own tree of the work tree.
  const fs::path plain_index = dir.path() / "plain-index";
  EXPECT_EQ(sh(repo, "GIT_INDEX_FILE='" + plain_index.string() + "' git add -A && GIT_INDEX_FILE='" +
                         plain_index.string() + "' git write-tree"),
            *first + "\n");

  struct Case {
    const char* file;
    const char* text;
    bool changes;
  };
  for (const Case& c : {Case{"ignored.txt", "x", false}, Case{"new.txt", "x", true},
                        Case{"b.txt", "bef\n", true}}) {
    const auto before = snapshot_work_tree(repo, scratch);
    test::write_file(repo / c.file, c.text);
    EXPECT_EQ(snapshot_work_tree(repo, scratch) != before, c.changes) << c.file;
  }
}

// Files whose names say they hold secrets never reach the scratch store and do not change
// the work tree's id; the store keeps nothing between snapshots, and what a killed
// snapshot or an older store left there is removed.
TEST(WorkflowSnapshot, SecretsStayOutAndTheScratchStoreIsPruned) {
  test::TempDir dir;
  const fs::path repo = make_repo(dir);
  const fs::path scratch = dir.path() / "scratch";
  fs::create_directories(scratch / "objects" / "ab");
  test::write_file(scratch / "objects" / "ab" / "cd", "old blob");
  const pid_t dead = ::fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string d = std::to_string(dead), live = std::to_string(::getpid());
  fs::create_directories(scratch / ("objects-" + d + "-3"));
  test::write_file(scratch / ("index-" + d + "-2"), "x");
  fs::create_directories(scratch / ("objects-" + live + "-900"));  // a snapshot under way

  const char* secrets[] = {".env", "sub/.env.local", "certs/site.pem", "keys/id_ed25519",
                           "deploy.key"};
  for (const char* s : secrets) test::write_file(repo / s, "canary-1\n");
  const auto first = snapshot_work_tree(repo, scratch);
  ASSERT_TRUE(first);
  for (const char* s : secrets) {
    test::write_file(repo / s, "canary-2\n");
    EXPECT_EQ(snapshot_work_tree(repo, scratch), first) << s;
  }
  test::write_file(repo / "new.txt", "x");
  EXPECT_NE(snapshot_work_tree(repo, scratch), first);
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(scratch))
    left.push_back(e.path().lexically_relative(scratch).string());
  EXPECT_EQ(left, std::vector<std::string>{"objects-" + live + "-900"});
}

TEST(WorkflowSnapshot, CacheEntriesAreWholeAndPrivate) {
  test::TempDir dir;
  EXPECT_EQ(cache_entry_name(255), "00000000000000ff");
  const fs::path cache = dir.path() / "c" / "workflow-cache";
  EXPECT_FALSE(read_cached_answer(cache, 7));
  ASSERT_TRUE(save_cached_answer(cache, 7, "the answer\n"));
  ASSERT_TRUE(save_cached_answer(cache, 7, "the answer, again\n"));
  EXPECT_EQ(read_cached_answer(cache, 7).value_or(""), "the answer, again\n");
  EXPECT_EQ(mode_of(cache), 0700u);
  EXPECT_EQ(mode_of(cache / "0000000000000007"), 0600u);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(cache)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(WorkflowSnapshot, TheKeyIsFnv1aOverLengthsAndBytesAndKeepsDigits) {
  StepCacheInput in;
  in.tree = "0123abcd";
  in.model = "m1";
  in.prompt = "do 42 things";
  // The reference value: python3, FNV-1a 64 over each text's u64 little-endian length and
  // its bytes, then the input count.
  EXPECT_EQ(cache_entry_name(step_cache_key(in)), "39127009ae3fff51");
  StepCacheInput digit = in;
  digit.prompt = "do 43 things";
  EXPECT_NE(step_cache_key(digit), step_cache_key(in));
  StepCacheInput account = in;
  account.account = "anthropic/work";
  EXPECT_NE(step_cache_key(account), step_cache_key(in));
  const std::vector<std::string> items = {"x"};
  StepCacheInput with_items = in;
  with_items.inputs = &items;
  EXPECT_NE(step_cache_key(with_items), step_cache_key(in));
  const std::vector<AgentType> types = {AgentType{"general", "", {"read"}, "", "", 0, {}}};
  StepCacheInput typed = in;
  typed.types = &types;
  EXPECT_NE(step_cache_key(typed), step_cache_key(in));
}

StepOutcome ok(std::string text) {
  return {true, std::move(text)};
}

TEST(WorkflowIsolate, ChangesComeBackAndTheWorktreeGoes) {
  test::TempDir dir;
  const fs::path repo = make_repo(dir);
  // The person has staged nothing, and has an unstaged edit of a file the step leaves alone.
  test::write_file(repo / "b.txt", "bee, edited by the person\n");
  const fs::path wt = isolated_worktree(repo, "wf1-fix");
  EXPECT_EQ(wt, repo / "target" / "wt-wf1-fix");
  test::write_file(repo / "untracked.txt", "the person's own\n");
  bool existed = false;
  const StepOutcome out = run_isolated_step(repo, "wf1-fix", [&](const fs::path& cwd) {
    existed = fs::is_directory(cwd / ".git") || fs::is_regular_file(cwd / ".git");
    EXPECT_EQ(cwd, wt);
    test::write_file(cwd / "new.bin", std::string("\0\1\2\xff binary", 11));
    test::write_file(cwd / "a.txt", "one\ntwo\nthree\nfour\n");
    return ok("fixed");
  });
  EXPECT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text, "fixed");
  EXPECT_TRUE(existed);
  EXPECT_FALSE(fs::exists(wt));
  // The run made the folder that held the worktree: it goes too.
  EXPECT_FALSE(fs::exists(repo / "target"));
  EXPECT_EQ(test::read_file(repo / "new.bin"), std::string("\0\1\2\xff binary", 11));
  EXPECT_EQ(test::read_file(repo / "a.txt"), "one\ntwo\nthree\nfour\n");
  EXPECT_EQ(test::read_file(repo / "b.txt"), "bee, edited by the person\n");
  EXPECT_EQ(sh(repo, "git diff --cached --name-only"), "");
  EXPECT_EQ(sh(repo, "git worktree list | wc -l | tr -d ' '"), "1\n");
  // The person's untracked file leaves no object in their repository.
  EXPECT_EQ(sh(repo, "git cat-file -e $(git hash-object untracked.txt) && echo there || echo no"),
            "no\n");
}

TEST(WorkflowIsolate, AnUnstagedEditOfATouchedFileDoesNotStopIt) {
  test::TempDir dir;
  const fs::path repo = make_repo(dir);
  test::write_file(repo / "a.txt", "one, edited\ntwo\nthree\n");
  // A `target` of the project's own (a build's output) stays as it was.
  test::write_file(repo / "target" / "debug" / "app", "built\n");
  const StepOutcome out = run_isolated_step(repo, "wf1-fix", [&](const fs::path& cwd) {
    test::write_file(cwd / "a.txt", "one\ntwo\nthree\nfour\n");
    return ok("appended");
  });
  EXPECT_TRUE(out.ok) << out.text;
  EXPECT_EQ(test::read_file(repo / "a.txt"), "one, edited\ntwo\nthree\nfour\n");
  EXPECT_EQ(test::read_file(repo / "target" / "debug" / "app"), "built\n");
  EXPECT_FALSE(fs::exists(isolated_worktree(repo, "wf1-fix")));
  EXPECT_EQ(sh(repo, "git diff --cached --name-only"), "");
}

TEST(WorkflowIsolate, FailuresLeaveNoWorktree) {
  test::TempDir dir;
  const fs::path repo = make_repo(dir);
  // A conflict with an edit made meanwhile in the project.
  StepOutcome out = run_isolated_step(repo, "wf1-fix", [&](const fs::path& cwd) {
    test::write_file(repo / "b.txt", "the person's bee\n");
    test::write_file(cwd / "b.txt", "the step's bee\n");
    return ok("done");
  });
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(out.text.starts_with("the isolated step's changes did not apply: ")) << out.text;
  EXPECT_GT(out.text.size(),
            std::string_view("the isolated step's changes did not apply: ").size());
  EXPECT_FALSE(fs::exists(repo / "target"));
  EXPECT_EQ(sh(repo, "git diff --cached --name-only"), "");

  // A subagent that fails leaves nothing behind.
  sh(repo, "git checkout -q -- . && rm -f b.txt.* && git status --porcelain");
  out = run_isolated_step(repo, "wf1-fix", [&](const fs::path& cwd) {
    test::write_file(cwd / "c.txt", "half done\n");
    return StepOutcome{false, "it broke"};
  });
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, "it broke");
  EXPECT_FALSE(fs::exists(repo / "c.txt"));
  EXPECT_FALSE(fs::exists(repo / "target"));

  // `target` a file: git's words, and the subagent never runs.
  test::TempDir other;
  const fs::path blocked = make_repo(other);
  test::write_file(blocked / "target", "a file\n");
  bool ran = false;
  out = run_isolated_step(blocked, "wf1-fix", [&](const fs::path&) {
    ran = true;
    return ok("");
  });
  EXPECT_FALSE(out.ok);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(out.text.empty());
}

struct CountingRunner final : StepRunner {
  std::atomic<int> agents{0};
  fs::path edit;  // a step whose prompt says "edit" writes here
  StepOutcome run_agent(const StepLaunch& launch) override {
    ++agents;
    if (launch.prompt.starts_with("edit")) test::write_file(edit, std::to_string(agents.load()));
    if (launch.prompt.starts_with("fail") || launch.prompt.ends_with("bad")) return {false, "no"};
    return {true, launch.id + " read it"};
  }
  StepOutcome run_check(const StepLaunch&) override { return {true, "checked"}; }
};

TEST(WorkflowSnapshot, AReadOnlyStepIsAnsweredFromTheCacheOnTheNextRun) {
  test::TempDir dir;
  const fs::path repo = make_repo(dir);
  CountingRunner runner;
  runner.edit = repo / "edited.txt";
  RunSettings settings;
  settings.default_model = "m1";
  settings.cache = project_answer_cache(dir.path() / "data", repo.string());
  EXPECT_EQ(settings.cache->dir.filename(), "workflow-cache");
  EXPECT_EQ(settings.cache->scratch, settings.cache->dir / "scratch");
  auto plan = check_workflow_plan(
      "## look\nlook around\n\n## gate\nkind: check\nafter: look\ncommand: true\n\n"
      "## fan\nkind: each\neach: lines\ndo {{item}}\n\n## lines\none\n",
      "demo");
  ASSERT_TRUE(plan) << plan.error().message;
  // `lines` answers "lines read it": one item.
  const auto first = run_workflow(*plan, settings, runner);
  EXPECT_EQ(first.word, "done") << first.summary;
  EXPECT_EQ(runner.agents.load(), 3);
  const auto second = run_workflow(*plan, settings, runner);
  EXPECT_EQ(second.word, "done") << second.summary;
  EXPECT_EQ(runner.agents.load(), 3) << second.summary;
  EXPECT_NE(second.summary.find("\n  look \xC2\xB7 agent \xC2\xB7 cached"), std::string::npos)
      << second.summary;
  EXPECT_NE(second.summary.find("\n  fan \xC2\xB7 each \xC2\xB7 cached"), std::string::npos);
  EXPECT_NE(second.summary.find("\n  gate \xC2\xB7 check \xC2\xB7 done"), std::string::npos);
  EXPECT_NE(second.report.value_or("").find("fan read it"), std::string::npos);
  // A step that edits a file is never kept.
  auto editing = check_workflow_plan("## change\nedit the file\n", "demo");
  ASSERT_TRUE(editing);
  (void)run_workflow(*editing, settings, runner);
  (void)run_workflow(*editing, settings, runner);
  EXPECT_EQ(runner.agents.load(), 5);
  // Without a cache every step runs.
  settings.cache.reset();
  (void)run_workflow(*plan, settings, runner);
  EXPECT_EQ(runner.agents.load(), 8);
}

TEST(WorkflowSnapshot, AnEachStepWithAFailedItemIsNotKept) {
  test::TempDir dir;
  const fs::path repo = make_repo(dir);
  CountingRunner runner;
  RunSettings settings;
  settings.cache = project_answer_cache(dir.path() / "data", repo.string());
  auto plan =
      check_workflow_plan("## src\nlist\n\n## fan\nkind: each\neach: src\n{{item}}\n", "demo");
  ASSERT_TRUE(plan);
  // The source answers "src read it"; make the item fail by its text.
  struct Failing final : StepRunner {
    std::atomic<int> agents{0};
    StepOutcome run_agent(const StepLaunch& l) override {
      ++agents;
      if (l.id == "src") return {true, "good\nbad"};
      if (l.prompt == "bad") return {false, "no"};
      return {true, "fine"};
    }
    StepOutcome run_check(const StepLaunch&) override { return {true, ""}; }
  } failing;
  (void)run_workflow(*plan, settings, failing);
  EXPECT_EQ(failing.agents.load(), 3);
  (void)run_workflow(*plan, settings, failing);
  EXPECT_EQ(failing.agents.load(), 5);  // src cached; both items ran again
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::workflow

namespace vx::core::workflow {
namespace VX_UNITY_ID {

// A run that keeps no record makes its status files under the data directory, tells each new
// status line and its clearing, and leaves no directory of its own behind.
TEST(WorkflowStatusFiles, ARunWithoutARecordKeepsThemUnderTheDataDirectory) {
  test::TempHome home;
  std::atomic<bool> seen{false};
  std::string path;
  struct Waiting final : StepRunner {
    std::atomic<bool>* seen;
    std::string* path;
    StepOutcome run_agent(const StepLaunch&) override { return {true, ""}; }
    StepOutcome run_check(const StepLaunch& launch) override {
      for (const auto& [k, v] : launch.env)
        if (k == "VEXMOOR_STEP_STATUS") *path = v;
      if (path->empty()) return {false, "no status file"};
      test::write_file(*path, "  waiting for slot 3 of 4\n");
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!seen->load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return {true, "built"};
    }
  } runner;
  runner.seen = &seen;
  runner.path = &path;
  std::vector<std::string> lines;
  RunSettings settings;
  settings.status = [&](std::string_view id, std::string_view line) {
    lines.push_back(std::string(id) + ": " + std::string(line));
    if (!line.empty()) seen = true;
  };
  auto plan = check_workflow_plan("## gate\nkind: check\ncommand: true\n", "demo");
  ASSERT_TRUE(plan);
  const auto out = run_workflow(*plan, settings, runner);
  EXPECT_EQ(out.word, "done") << out.summary;
  const fs::path status(path);
  EXPECT_EQ(status.filename(), "run.gate.status");
  EXPECT_EQ(status.parent_path().parent_path(), home.data_dir() / "workflow-status");
  EXPECT_FALSE(fs::exists(status));
  EXPECT_FALSE(fs::exists(status.parent_path() / "run"));
  EXPECT_EQ(lines, (std::vector<std::string>{"gate: waiting for slot 3 of 4", "gate: "}));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::workflow
