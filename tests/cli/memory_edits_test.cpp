#include <gtest/gtest.h>

#include <string>

#include "core/memory/edits.h"
#include "support/temp_home.h"

namespace vx::core::memory {
namespace VX_UNITY_ID {

// Two hubs stand for two processes on one project.
struct TwoHubs {
  test::TempDir dir;
  MemoryHub a;
  MemoryHub b;
  TwoHubs() {
    for (MemoryHub* h : {&a, &b}) {
      h->project_root = dir.path() / "proj";
      h->config_dir = dir.path() / "config";
      set_memory_paths(*h, dir.path() / "data", true);
    }
  }
};

TEST(MemoryEdits, RevisionSeenIsChecked) {
  TwoHubs t;
  ASSERT_TRUE(remember_fact(t.a, {"k.x", "first", "", kProjectScope, std::nullopt}).done);
  auto seen_a = find_live_fact(t.a, kEitherScope, "K.X");
  auto seen_b = find_live_fact(t.b, kEitherScope, "k.x");
  ASSERT_TRUE(seen_a && seen_b);
  EditedFact edited{kProjectScope, "k.x", seen_a->revision};
  auto won = remember_fact(t.b, {"k.x", "from b", "", kProjectScope, edited});
  EXPECT_EQ(won.message, "remembered `k.x` (project, revision 2)");
  auto lost = remember_fact(t.a, {"k.x", "from a", "", kProjectScope, edited});
  EXPECT_FALSE(lost.done);
  EXPECT_EQ(lost.message, "`k.x` was changed meanwhile (project, revision 2 now): from b");
  ASSERT_TRUE(forget_fact(t.b, kEitherScope, "k.x", std::nullopt).done);
  EditedFact at2{kProjectScope, "k.x", 2};
  EXPECT_EQ(remember_fact(t.a, {"k.x", "again", "", kProjectScope, at2}).message,
            "`k.x` was deleted meanwhile (project, revision 3)");
  EXPECT_EQ(forget_fact(t.a, kProjectScope, "k.x", std::nullopt).message,
            "no fact `k.x` to delete in the project memory");
}

TEST(MemoryEdits, MoveAndRenameKeepUnknownFields) {
  TwoHubs t;
  std::filesystem::path file = *t.a.stores[kProjectScope].path;
  test::write_file(file, R"({"k":"k.x","r":4,"t":"t","s":"s","at":1,"z":[1, 2]})" "\n");
  EditedFact edited{kProjectScope, "k.x", 4};
  EXPECT_EQ(remember_fact(t.a, {"k.y", "t", "s", kProjectScope, edited}).message,
            "renamed `k.x` to `k.y` (project, revision 1)");
  EditedFact renamed{kProjectScope, "k.y", 1};
  EXPECT_EQ(remember_fact(t.a, {"k.y", "t", "s", kGlobalScope, renamed}).message,
            "moved `k.y` from the project memory to the global one as `k.y`");
  std::string global = test::read_file(*t.a.stores[kGlobalScope].path);
  EXPECT_TRUE(global.ends_with(",\"z\":[1, 2]}\n")) << global;
  EXPECT_FALSE(find_live_fact(t.b, kProjectScope, "k.y"));
  ASSERT_TRUE(remember_fact(t.a, {"k.z", "other", "s", kGlobalScope, std::nullopt}).done);
  EditedFact onto{kGlobalScope, "k.z", 1};
  auto taken = remember_fact(t.a, {"k.y", "t", "s", kGlobalScope, onto});
  EXPECT_TRUE(taken.key_taken);
  EXPECT_EQ(taken.message, "`k.y` holds a fact already (global, revision 1): t");
  EXPECT_EQ(taken.conflict_revision, 1u);
}

// The person saw the fact under the key and chose theirs: saved over exactly
// that revision, never over a later one.
TEST(MemoryEdits, OverwriteNamesTheRevisionSeen) {
  TwoHubs t;
  ASSERT_TRUE(remember_fact(t.a, {"k.x", "first", "", kProjectScope, std::nullopt}).done);
  ASSERT_TRUE(remember_fact(t.b, {"k.x", "second", "", kProjectScope,
                                  EditedFact{kProjectScope, "k.x", 1}})
                  .done);
  RememberRequest stale{"k.x", "mine", "", kProjectScope, std::nullopt, 1};
  EditOutcome refused = remember_fact(t.a, stale);
  EXPECT_FALSE(refused.done);
  EXPECT_EQ(refused.conflict_revision, 2u);
  stale.overwrite = refused.conflict_revision;
  EXPECT_EQ(remember_fact(t.a, stale).message, "remembered `k.x` (project, revision 3)");
  EditedFact seen{kProjectScope, "k.x", 2};
  EditOutcome changed = remember_fact(t.b, {"k.x", "theirs", "", kProjectScope, seen});
  EXPECT_EQ(changed.message, "`k.x` was changed meanwhile (project, revision 3 now): mine");
  EXPECT_EQ(changed.conflict_revision, 3u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::memory
