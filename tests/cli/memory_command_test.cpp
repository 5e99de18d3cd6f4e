#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::read_file;
using test::run_command;

// The real program under a private home, run from a project directory of its own.
struct MemoryCli {
  test::TempHome home;
  std::filesystem::path project = home.root() / "proj";
  MemoryCli() { std::filesystem::create_directories(project); }

  test::CommandResult run(const std::string& args, const std::string& env = "") {
    return run_command("cd '" + project.string() + "' && " + env + " '" + test::program_path() +
                       "' memory " + args + " 2>&1");
  }
  std::filesystem::path project_file() const {
    return platform::project_memory_dir(home.data_dir(), project.string());
  }
};

TEST(MemoryCommand, AddRemoveAndHistory) {
  MemoryCli cli;
  auto added = cli.run("add Build.Musl static builds use musl");
  EXPECT_EQ(added.status, 0);
  EXPECT_EQ(added.out, "remembered `build.musl` (project, revision 1)\n");
  std::string path = cli.project_file().string();
  EXPECT_TRUE(std::regex_search(path, std::regex("/sessions/[0-9a-f]{16}/memory$"))) << path;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(std::regex_match(
      read_file(path),
      std::regex(R"(\{"k":"build\.musl","r":1,"t":"static builds use musl","s":"person","at":\d+\}
)")));

  auto again = cli.run("add build.musl something else");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(
      again.out,
      "vexmoor memory: `build.musl` holds a fact already (project, revision 1): static builds "
      "use musl — `vexmoor memory edit build.musl` changes it\n");
  EXPECT_EQ(cli.run("rm build.musl").out, "deleted `build.musl` from the project memory\n");
  EXPECT_EQ(cli.run("rm build.musl").out, "vexmoor memory: no fact `build.musl` in the memory\n");
  EXPECT_EQ(cli.run("add build.musl static needs musl-gcc").out,
            "remembered `build.musl` (project, revision 3)\n");

  static const std::string date = R"(\d{4}-\d\d-\d\d \d\d:\d\d UTC)";
  auto got = cli.run("get build.musl");
  EXPECT_EQ(got.status, 0);
  EXPECT_TRUE(std::regex_match(
      got.out, std::regex("build\\.musl  \\[project · rev 3 · \\d+s ago · source person\\]\n"
                          "    static needs musl-gcc\nwritten " +
                          date + "\nearlier revisions the store still holds:\n  rev 2 · " + date +
                          " · \\(deleted\\)\n  rev 1 · " + date + " · static builds use musl\n")))
      << got.out;
  auto ru = cli.run("get build.musl", "VEXMOOR_LANG=ru");
  EXPECT_TRUE(std::regex_match(
      ru.out,
      std::regex("build\\.musl  \\[project · ред\\. 3 · \\d+s ago · источник person\\]\n"
                 "    static needs musl-gcc\nзаписано " +
                 date + "\nпредыдущие редакции, которые ещё хранятся:\n  ред\\. 2 · " + date +
                 " · \\(удалено\\)\n  ред\\. 1 · " + date + " · static builds use musl\n")))
      << ru.out;
  auto json = cli.run("get --json build.musl");
  EXPECT_TRUE(std::regex_match(
      json.out,
      std::regex(
          R"(\{"scope":"project","key":"build\.musl","rev":3,"at":\d+,"source":"person","text":"static needs musl-gcc","history":\[\{"scope":"project","key":"build\.musl","rev":1,"at":\d+,"source":"person","text":"static builds use musl"\},\{"scope":"project","key":"build\.musl","rev":2,"at":\d+,"source":"","text":""\}\]\}
)"))) << json.out;
  EXPECT_TRUE(std::regex_match(
      cli.run("export").out,
      std::regex(R"(\{"k":"build\.musl","r":3,"t":"static needs musl-gcc","s":"person","at":\d+\}
)")));
}

TEST(MemoryCommandList, FiltersAndLanguages) {
  MemoryCli cli;
  EXPECT_EQ(cli.run("").out, "nothing remembered here yet: `vexmoor memory add KEY TEXT`\n");
  EXPECT_EQ(cli.run("", "VEXMOOR_LANG=ru").out,
            "здесь пока ничего не запомнено: `vexmoor memory add KEY TEXT`\n");
  test::write_file(cli.project / "Makefile", "all:\n");
  ASSERT_EQ(cli.run("--source=Makefile:1 add build.cc uses cc").status, 0);
  ASSERT_EQ(cli.run("add ci.runner Runs on ARM64 machines").status, 0);
  EXPECT_NE(read_file(cli.project_file()).find(R"("s":"Makefile:1","at":)"), std::string::npos);
  EXPECT_NE(read_file(cli.project_file()).find(R"(,"sz":5,"mt":)"), std::string::npos);
  auto all = cli.run("list");
  EXPECT_NE(all.out.find("build.cc  [project · rev 1 · "), std::string::npos);
  EXPECT_NE(all.out.find("ci.runner  [project · rev 1 · "), std::string::npos);
  EXPECT_EQ(cli.run("list arm64 MACHINES").out.substr(0, 11), "ci.runner  ");
  EXPECT_EQ(cli.run("list nowhere").out, "no fact matches\n");
  EXPECT_EQ(cli.run("list -- --json").out, "no fact matches\n");
  EXPECT_EQ(cli.run("list nowhere", "VEXMOOR_LANG=ru").out, "нет подходящих фактов\n");
  EXPECT_EQ(cli.run("--json list nowhere").out, "");
  test::write_file(cli.project / "Makefile", "all: more\n");
  EXPECT_NE(cli.run("list build").out.find("source Makefile:1, changed since]"), std::string::npos);
  EXPECT_NE(
      cli.run("list build", "VEXMOOR_LANG=ru").out.find("источник Makefile:1, изменено с тех пор]"),
      std::string::npos);
}

// A store that is there but cannot be read is named, and list and get fail, rather than
// showing an empty memory; nothing is waited on for a pipe.
TEST(MemoryCommandList, AnUnreadableStoreIsNamed) {
  const struct {
    const char* kind;
    const char* make;  // shell words run on the store's path, quoted as $0
  } cases[] = {
      {"a named pipe", "mkfifo \"$0\""},
      {"a directory", "mkdir \"$0\""},
      {"past its bound", "truncate -s 65M \"$0\""},
  };
  for (const auto& c : cases) {
    MemoryCli cli;
    const std::string path = cli.project_file().string();
    std::filesystem::create_directories(cli.project_file().parent_path());
    ASSERT_EQ(run_command(std::string("sh -c '") + c.make + "' '" + path + "'").status, 0)
        << c.kind;
    for (const char* words : {"list", "--json list", "get some.key"}) {
      auto r = cli.run(words);
      EXPECT_EQ(r.status, 1) << c.kind << " · " << words << "\n" << r.out;
      EXPECT_TRUE(r.out.starts_with("vexmoor memory: ")) << c.kind << " · " << words << "\n"
                                                         << r.out;
      EXPECT_NE(r.out.find(path), std::string::npos) << c.kind << " · " << words << "\n" << r.out;
      EXPECT_EQ(r.out.find("nothing remembered"), std::string::npos) << c.kind;
    }
  }
}

TEST(MemoryCommandUsage, Errors) {
  MemoryCli cli;
  const std::pair<const char*, const char*> cases[] = {
      {"add build.musl", "`add` takes other words"},
      {"get k.x extra", "`get` takes other words"},
      {"frob", "`frob`: list, get, add, edit, rm, export or audit"},
      {"--source", "--source needs a value"},
      {"--bogus", "--bogus: no such flag"},
      {"edit k.x --to mars", "--to mars: project or global"},
      {"audit --older-than 0", "--older-than 0: a number of days, 90 or 90d"},
      {"audit --older-than 9x", "--older-than 9x: a number of days, 90 or 90d"},
      {"add k.x t --json", "--json is for list and get"},
      {"list --prune", "--prune, --yes, --stale-source and --older-than are for audit"},
      {"audit --yes", "--yes and --stale-source are for audit --prune"},
      {"add k.x t --rename k.y", "--rename and --to are for edit"},
      {"edit k.x", "edit KEY: the new TEXT, --source, --rename or --to"},
  };
  for (const auto& [args, message] : cases) {
    auto r = cli.run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_TRUE(r.out.starts_with("vexmoor memory: " + std::string(message) +
                                  "\n\nvexmoor memory — the facts"))
        << args << "\n"
        << r.out;
  }
  EXPECT_FALSE(std::filesystem::exists(cli.home.data_dir()));
  auto help = run_command("cd / && env -u HOME -u XDG_DATA_HOME -u XDG_CONFIG_HOME '" +
                          test::program_path() + "' memory --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("vexmoor memory — the facts remembered"));
  auto nowhere = run_command("cd / && env -u HOME -u XDG_DATA_HOME -u XDG_CONFIG_HOME '" +
                             test::program_path() + "' memory list 2>&1");
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(nowhere.out,
            "vexmoor memory: nowhere to keep the memory: neither a data directory nor a "
            "configuration directory is known (XDG_DATA_HOME, XDG_CONFIG_HOME, HOME)\n");
}

TEST(MemoryCommandScopes, GlobalStoreIsOnUnlessTurnedOff) {
  MemoryCli cli;
  test::write_file(cli.home.config_dir() / "settings.toml", "memory_global = \"off\"\n");
  const std::string refused =
      "vexmoor memory: the global memory is off: settings.toml has memory_global = \"off\"\n";
  auto off = cli.run("add --global a.b some text");
  EXPECT_EQ(off.status, 1);
  EXPECT_EQ(off.out, refused);
  EXPECT_FALSE(std::filesystem::exists(cli.home.config_dir() / "memory.jsonl"));
  EXPECT_EQ(cli.run("export --global").out, refused);
  if (run_command("command -v strace >/dev/null").status == 0) {
    const std::string trace = (cli.home.root() / "trace").string();
    cli.run("add --global a.b some text",
            "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=%file -o '" + trace + "'");
    const std::string seen = read_file(trace);
    EXPECT_NE(seen.find("settings.toml"), std::string::npos);  // the trace did see the files
    EXPECT_EQ(seen.find("memory.jsonl"), std::string::npos) << seen;
  }

  // Unset is on.
  test::write_file(cli.home.config_dir() / "settings.toml", "");
  ASSERT_EQ(cli.run("add k.x some text").status, 0);
  // A move appends to the global store before it deletes from the project's, so a crash
  // between the two leaves the fact twice rather than nowhere.
  const bool traced = run_command("command -v strace >/dev/null").status == 0;
  const std::string moves = (cli.home.root() / "moves").string();
  EXPECT_EQ(cli.run("edit k.x --to global",
                    traced ? "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=openat -o '" +
                                 moves + "'"
                           : "")
                .out,
            "moved `k.x` from the project memory to the global one as `k.x`\n");
  if (traced) {
    std::vector<std::string> appended;
    std::istringstream lines(read_file(moves));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("O_APPEND") == std::string::npos) continue;
      if (line.find("\"" + cli.project_file().string() + "\"") != std::string::npos)
        appended.push_back("project");
      else if (line.find("memory.jsonl\"") != std::string::npos)
        appended.push_back("global");
    }
    EXPECT_EQ(appended, (std::vector<std::string>{"global", "project"}));
  }
  EXPECT_NE(read_file(cli.home.config_dir() / "memory.jsonl").find(R"("t":"some text")"),
            std::string::npos);
  EXPECT_EQ(cli.run("edit k.x --rename k.y").out, "renamed `k.x` to `k.y` (global, revision 1)\n");
  EXPECT_EQ(cli.run("edit k.y new words").out, "remembered `k.y` (global, revision 2)\n");
  EXPECT_EQ(cli.run("edit k.y new words").out, "`k.y` already says that (revision 2)\n");
  EXPECT_EQ(cli.run("edit k.q more").out,
            "vexmoor memory: no fact `k.q`: `vexmoor memory add` writes a new one\n");
  EXPECT_EQ(cli.run("add k.z password=abcdefghijklmnop").out,
            "vexmoor memory: not saved: it looks like a credential (a key, a token, a "
            "password=…) — secrets never go into the memory, not even yours; keep them in "
            "auth.json or the environment\n");
}

TEST(MemoryCommandProcesses, AtOnce) {
  MemoryCli cli;
  std::string bin = test::program_path();
  std::string jobs = "cd '" + cli.project.string() + "'; ";
  for (int i = 0; i < 20; ++i)
    jobs += "'" + bin + "' memory add k.n" + std::to_string(i) + " text >/dev/null & ";
  jobs += "wait";
  ASSERT_EQ(run_command(jobs).status, 0);
  std::string text = read_file(cli.project_file());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20);
  EXPECT_EQ(cli.run("list").out.find("vexmoor memory:"), std::string::npos);

  jobs = "cd '" + cli.project.string() + "'; ";
  for (int i = 0; i < 20; ++i)
    jobs += "'" + bin + "' memory add one.key text " + std::to_string(i) + " 2>&1 & ";
  jobs += "wait";
  auto same = run_command(jobs);
  std::size_t taken = 0;
  for (auto at = same.out.find("holds a fact already"); at != std::string::npos;
       at = same.out.find("holds a fact already", at + 1)) {
    ++taken;
  }
  EXPECT_EQ(taken, 19u) << same.out;
}

// Two edits of one fact, each having read revision 1, wait on the lock of the memory's
// directory; strace shows each refused by the held lock before the holder lets go, so the
// race is the same on every run: one writes revision 2, the other finds it and changes nothing.
TEST(MemoryCommandProcesses, EditsReleasedTogether) {
  if (run_command("command -v strace >/dev/null && command -v flock >/dev/null").status != 0)
    GTEST_SKIP() << "strace or flock is missing: the two edits cannot be held at the lock";
  MemoryCli cli;
  ASSERT_EQ(cli.run("add k.x first words").status, 0);
  const std::string dir = cli.project_file().parent_path().string();
  const std::string script =
      "cd '" + cli.project.string() +
      "' || exit 9\n"
      "flock -x '" +
      dir +
      "' -c 'while [ ! -e release ]; do sleep 0.02; done' &\n"
      "n=0; while flock -n '" +
      dir +
      "' true; do sleep 0.02; n=$((n+1)); [ $n -lt 500 ] || exit 8; done\n"
      "for w in one two; do (ASAN_OPTIONS=detect_leaks=0 strace -qq -e trace=flock -o trace.$w '" +
      test::program_path() +
      "' memory edit k.x words $w > out.$w 2>&1; echo $? >> out.$w) & done\n"
      "n=0; until grep -qs EAGAIN trace.one && grep -qs EAGAIN trace.two; do\n"
      "  sleep 0.02; n=$((n+1)); [ $n -lt 1500 ] || { touch release; wait; exit 7; }\n"
      "done\n"
      "touch release; wait\n";
  ASSERT_EQ(run_command(script).status, 0) << "the edits never both waited at the lock";
  const std::string one = read_file(cli.project / "out.one"),
                    two = read_file(cli.project / "out.two");
  const std::string won = "remembered `k.x` (project, revision 2)\n0\n";
  EXPECT_TRUE(one == won || two == won) << one << two;
  const std::string& lost = one == won ? two : one;
  const std::string winner = one == won ? "one" : "two";
  EXPECT_EQ(lost, "vexmoor memory: `k.x` was changed meanwhile (project, revision 2 now): words " +
                      winner + "\n1\n");
  const std::string lines = read_file(cli.project_file());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
}

// The audit through the program: each finding, the closing counts, --prune's question and its
// refusal without a terminal, in English and Russian.
TEST(MemoryCommandAudit, FindingsAndPrune) {
  MemoryCli cli;
  auto empty = cli.run("audit");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "0 facts, nothing to look at\n");

  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  std::filesystem::create_directories(cli.project_file().parent_path());
  test::write_file(cli.project_file(),
                   R"({"k":"a.old","r":1,"t":"old fact","s":"person","at":1000})"
                   "\n" +
                       std::string(R"({"k":"b.dup","r":1,"t":"Use  Ninja","s":"person","at":)") +
                       std::to_string(now - 100) + "}\n" +
                       R"({"k":"c.dup","r":1,"t":"use ninja","s":"person","at":)" +
                       std::to_string(now - 50) + "}\n");
  test::write_file(cli.project / "Makefile", "all:\n");
  test::write_file(cli.project / "gone.c", "int x;\n");
  ASSERT_EQ(cli.run("add --source Makefile:1 d.changed make all").status, 0);
  ASSERT_EQ(cli.run("add --source gone.c:1 e.gone the gone file").status, 0);
  test::write_file(cli.project / "Makefile", "all: more\n");
  std::filesystem::remove(cli.project / "gone.c");

  auto found = cli.run("audit");
  EXPECT_EQ(found.status, 1);
  // d.changed and e.gone may differ by a second: newest first decides their order.
  for (const char* line : {"d.changed (project): its source `Makefile:1` changed since\n",
                           "e.gone (project): its source `gone.c:1` is gone\n"})
    EXPECT_NE(found.out.find(line), std::string::npos) << found.out;
  EXPECT_TRUE(
      found.out.ends_with("b.dup (project): same text as c.dup, which stays\n"
                          "vexmoor memory: 3 to look at\n"))
      << found.out;
  auto ru = cli.run("audit --older-than 1", "VEXMOOR_LANG=ru");
  EXPECT_EQ(ru.status, 1);
  EXPECT_NE(ru.out.find("d.changed (project): его источник `Makefile:1` изменился с тех пор\n"),
            std::string::npos)
      << ru.out;
  EXPECT_NE(ru.out.find("a.old (project): записан 1970-01-01 00:16 UTC, более 1 дн. назад\n"),
            std::string::npos)
      << ru.out;
  EXPECT_TRUE(ru.out.ends_with("vexmoor memory: находок для проверки: 4\n")) << ru.out;

  auto piped = cli.run("audit --prune < /dev/null");
  EXPECT_EQ(piped.status, 1);
  EXPECT_TRUE(
      piped.out.ends_with("vexmoor memory: no terminal to ask on: --yes deletes without asking\n"));
  auto pruned = cli.run("audit --prune --yes --older-than 1");
  EXPECT_EQ(pruned.status, 0) << pruned.out;
  EXPECT_TRUE(pruned.out.ends_with("deleted 3 facts\n")) << pruned.out;  // gone, old, duplicate
  auto left = cli.run("audit --prune --yes");
  EXPECT_EQ(left.status, 1);
  EXPECT_EQ(left.out,
            "d.changed (project): its source `Makefile:1` changed since\n"
            "vexmoor memory: 1 to look at, nothing for --prune to delete\n");
  EXPECT_EQ(cli.run("audit --prune --yes --stale-source").out,
            "d.changed (project): its source "
            "`Makefile:1` changed since\ndeleted 1 facts\n");
  EXPECT_EQ(cli.run("audit").out, "1 facts, nothing to look at\n");  // c.dup stays

  // 450 live facts in a store are a finding of their own; 449 are not.
  std::string many;
  for (int i = 0; i < 449; ++i)
    many += R"({"k":"n.)" + std::to_string(i) + R"(","r":1,"t":"fact )" + std::to_string(i) +
            R"(","s":"person","at":)" + std::to_string(now) + "}\n";
  test::write_file(cli.project_file(), many);
  EXPECT_EQ(cli.run("audit").status, 0);
  ASSERT_EQ(cli.run("add n.last one more").status, 0);
  auto full = cli.run("audit");
  EXPECT_EQ(full.out, "project store: 450 of 500 facts\nvexmoor memory: 1 to look at\n");
  EXPECT_EQ(cli.run("audit --global").status, 0);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
