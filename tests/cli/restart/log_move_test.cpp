// A session log moved into the sessions directory of a worktree: private
// directories whatever the umask, the index along, the refusals, and the
// way back when the program could not start there.
#include "cli/restart/log_move.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/session/index.h"
#include "platform/files.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

struct Moved {
  test::TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path here = tmp.path() / "here";
  std::string log = (here / "abc.jsonl").string();
  std::string into = (tmp.path() / "wt").string();
  Moved() {
    fs::create_directories(here);
    std::ofstream(log) << "{}\n";
    std::ofstream(core::session::session_index_path(log)) << "index";
  }
};

TEST(LogMove, MovesTheLogAndItsIndexIntoAPrivateDirectoryAndBack) {
  Moved m;
  const mode_t old = ::umask(0);
  auto moved = move_session_log(m.log, m.data, m.into);
  ::umask(old);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  ASSERT_TRUE(moved->has_value());
  const fs::path dir = platform::sessions_dir(m.data, m.into);
  EXPECT_EQ(**moved, (dir / "abc.jsonl").string());
  EXPECT_FALSE(fs::exists(m.log));
  EXPECT_TRUE(fs::exists(core::session::session_index_path(**moved)));
  for (fs::path p = dir; p != m.tmp.path(); p = p.parent_path()) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }

  move_session_log_back(**moved, m.log);
  EXPECT_TRUE(fs::exists(m.log));
  EXPECT_TRUE(fs::exists(core::session::session_index_path(m.log)));
  EXPECT_FALSE(fs::exists(**moved));
}

TEST(LogMove, RefusesWhatIsNoLogAndATargetThatIsThere) {
  Moved m;
  auto none = move_session_log((m.here / "missing.jsonl").string(), m.data, m.into);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "`" + (m.here / "missing.jsonl").string() + "` is no session's log");

  const fs::path dir = platform::sessions_dir(m.data, m.into);
  fs::create_directories(dir);
  std::ofstream(dir / "abc.jsonl") << "other\n";
  auto there = move_session_log(m.log, m.data, m.into);
  ASSERT_FALSE(there.has_value());
  EXPECT_EQ(there.error(),
            "`" + (dir / "abc.jsonl").string() + "` is there already: nothing was moved");
  EXPECT_TRUE(fs::exists(m.log));

  // The log already where the worktree keeps its sessions: nothing moves.
  auto same = move_session_log((dir / "abc.jsonl").string(), m.data, m.into);
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(same->has_value());
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
