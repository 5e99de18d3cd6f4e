#include "tui/term/opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/temp_home.h"

namespace vx::tui {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

// A bin directory of recording programs: each writes its name, its argument
// count, its arguments and whether it saw a provider key into `log`.
struct RecordingBin {
  test::TempDir dir;
  fs::path log = dir.path() / "log";
  void add(const std::string& name, int status = 0) {
    const fs::path p = dir.path() / name;
    test::write_file(p, "#!/bin/sh\n{ echo \"" + name +
                            " $#\"; for a in \"$@\"; do echo \"[$a]\"; done;"
                            " env | grep -c '^ANTHROPIC_API_KEY=' ; } >> '" +
                            log.string() + "'\nexit " + std::to_string(status) + "\n");
    fs::permissions(p, fs::perms::owner_all);
  }
  std::string path_var() const { return dir.path().string() + ":/usr/bin:/bin"; }
};

// The provider key is in this process's environment while the object lives.
struct ProviderKeySet {
  ProviderKeySet() { ::setenv("ANTHROPIC_API_KEY", "sk-ant-test-key", 1); }
  ~ProviderKeySet() { ::unsetenv("ANTHROPIC_API_KEY"); }
};

TEST(Opener, FirstStartableCandidateGetsTheTargetAloneAndNoProviderKey) {
  RecordingBin bin;
  bin.add("rec.sh");
  ProviderKeySet key;
  platform::PairListEnv env({{"BROWSER", "nope:rec.sh"}, {"PATH", bin.path_var()}});
  const std::string target = "https://example.com/a b;$(touch x)";
  EXPECT_EQ(run_opener(target, env), "rec.sh");
  EXPECT_EQ(test::read_file(bin.log), "rec.sh 1\n[" + target + "]\n0\n");
}

TEST(Opener, StartedCandidateEndsTheSearchEvenWhenItFails) {
  RecordingBin bin;
  bin.add("failing", 3);
  bin.add("second");
  platform::PairListEnv env({{"BROWSER", "failing:second"}, {"PATH", bin.path_var()}});
  EXPECT_EQ(run_opener("x", env), "failing");
  EXPECT_EQ(test::read_file(bin.log), "failing 1\n[x]\n0\n");
}

TEST(Opener, Candidates) {
  struct Case {
    std::vector<platform::EnvPair> env;
    std::vector<std::string> candidates;
  };
  const Case cases[] = {
      {{}, {"xdg-open", "open"}},
      {{{"BROWSER", " : ::\t"}}, {"xdg-open", "open"}},
      {{{"BROWSER", "a:b c"}}, {"a", "b c", "xdg-open", "open"}},
      {{{"WSL_INTEROP", "/run/x"}}, {"explorer.exe", "xdg-open", "open"}},
      {{{"WSL_DISTRO_NAME", ""}}, {"xdg-open", "open"}},
      {{{"BROWSER", "w3m"}, {"WSL_DISTRO_NAME", "Debian"}},
       {"w3m", "explorer.exe", "xdg-open", "open"}},
  };
  for (const Case& c : cases) {
    platform::PairListEnv env(c.env);
    EXPECT_EQ(opener_candidates(env), c.candidates);
  }
  platform::PairListEnv empty_path({{"BROWSER", "nope"}, {"PATH", "/nonexistent"}});
  EXPECT_EQ(run_opener("x", empty_path), std::nullopt);
}

// Without xdg-open, "open" is tried last; Debian's "open", a link to openvt, never runs.
TEST(Opener, OpenComesLastAndOpenvtUnderThatNameNever) {
  RecordingBin bin;
  bin.add("open");
  platform::PairListEnv env({{"PATH", bin.dir.path().string()}});
  EXPECT_EQ(run_opener("https://example.com/", env), "open");
  EXPECT_EQ(test::read_file(bin.log), "open 1\n[https://example.com/]\n0\n");

  RecordingBin debian;
  debian.add("openvt");
  fs::create_symlink(debian.dir.path() / "openvt", debian.dir.path() / "open");
  platform::PairListEnv on_debian({{"PATH", debian.dir.path().string()}});
  EXPECT_EQ(run_opener("https://example.com/", on_debian), std::nullopt);
  EXPECT_EQ(test::read_file(debian.log), "");
}

TEST(Opener, OpenInBrowserReturnsAtOnceAndRunsOnItsOwnThread) {
  RecordingBin bin;
  bin.add("rec.sh");
  const char* old_path = std::getenv("PATH");
  const std::string saved_path = old_path ? old_path : "";
  ::setenv("BROWSER", "rec.sh", 1);
  ::setenv("PATH", bin.path_var().c_str(), 1);
  open_in_browser("file:///tmp/x");
  std::string got;
  for (int i = 0; i < 500 && got.find("\n0\n") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got = test::read_file(bin.log);
  }
  ::setenv("PATH", saved_path.c_str(), 1);
  ::unsetenv("BROWSER");
  EXPECT_EQ(got, "rec.sh 1\n[file:///tmp/x]\n0\n");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
