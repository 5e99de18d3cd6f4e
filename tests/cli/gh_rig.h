// A checkout of "main" pushed to a bare origin with a scripted `gh` on PATH
// (tests/stubs/fake-gh), shared by the tmux tests of the git window.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/jsonw.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli::test_git {

namespace test = vx::test;

// A checkout of "main" pushed to a bare origin, a `gh` on PATH that answers
// from `scenario` (tests/stubs/fake-gh) and logs its runs, and the program in
// it with the sidebar on.
struct GhRig {
  test::TempDir dir;
  std::string repo = (dir.path() / "repo").string();
  std::string log = (dir.path() / "gh.log").string();
  std::string env;

  explicit GhRig(const std::string& scenario) {
    const std::string bin = (dir.path() / "bin").string();
    EXPECT_EQ(
        test::run_command(
            "set -e; cd '" + dir.path().string() +
            "'; export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t GIT_COMMITTER_NAME=t"
            " GIT_COMMITTER_EMAIL=t@t; git init -q --bare -b main origin.git;"
            " git init -q -b main repo; cd repo; echo 1 > f; git add f; git commit -qm one;"
            " git remote add origin ../origin.git; git push -q -u origin main 2>/dev/null;"
            " mkdir '" +
            bin + "'; ln -s '" + VX_SOURCE_DIR + "/tests/stubs/fake-gh' '" + bin + "/gh'; echo ok")
            .out,
        "ok\n");
    test::write_file(dir.path() / "scenario.json", scenario);
    env = "NO_COLOR=1 PATH='" + bin + "':\"$PATH\" FAKE_GH_SCENARIO='" +
          (dir.path() / "scenario.json").string() + "' FAKE_GH_LOG='" + log + "'";
  }
  // The arguments of each logged run of one kind ("graphql", "run",
  // "other"), joined by spaces, one line each.
  std::string args_of(const std::string& kind) const {
    return test::run_command(
               "python3 -c 'import json,sys\n"
               "for l in open(sys.argv[1]):\n"
               "  r=json.loads(l)\n"
               "  if r[\"kind\"]==sys.argv[2]: print(\" \".join(r[\"args\"]))' '" +
               log + "' " + kind + " 2>/dev/null")
        .out;
  }
  // The logged graphql runs, one line each: seconds since the first run,
  // the arguments joined by 0x1f, and the directory.
  std::vector<std::string> runs() const {
    const std::string out = test::run_command(
                                "python3 -c 'import json,sys\n"
                                "rows=[json.loads(l) for l in open(sys.argv[1]) if l.strip()]\n"
                                "rows=[r for r in rows if r[\"kind\"]==\"graphql\"]\n"
                                "for r in rows: print(\"%.3f\" % (r[\"time\"]-rows[0][\"time\"]),"
                                " \"\\x1f\".join(r[\"args\"]).replace(\"\\n\",\" \"), r[\"cwd\"],"
                                " \"ANTHROPIC_API_KEY\" in r[\"env\"], sep=\"\\t\")' '" +
                                log + "' 2>/dev/null")
                                .out;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < out.size();) {
      const std::size_t nl = out.find('\n', at);
      lines.push_back(out.substr(at, nl - at));
      at = nl == std::string::npos ? out.size() : nl + 1;
    }
    return lines;
  }
};

// `text` as the contents of a JSON string, for a scenario's answers.
inline std::string json_text(std::string_view text) {
  std::string out;
  json::json_escape_append(out, text);
  return out;
}

inline std::string field(const std::string& line, int n) {
  std::size_t at = 0;
  for (int i = 0; i < n; ++i) at = line.find('\t', at) + 1;
  return line.substr(at, line.find('\t', at) - at);
}

}  // namespace vx::cli::test_git
