// Pools: the pools.toml reader and writer (checked against python3's tomllib), the
// automatic pools, member edits and the policy orders.
#include "core/limits/pools.h"

#include <gtest/gtest.h>

#include "core/limits/limit_table.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

using Names = std::vector<std::string>;
using vx::test::read_file;
using vx::test::TempDir;
using vx::test::write_file;

TEST(Pools, ReadingTheSubset) {
  struct Case {
    std::string_view text;
    Pools want;
  };
  const Case cases[] = {
      {"[pool.work]\naccounts = [codex/a, \"codex/b\", , \"codex/a\"]\n",
       {{{"work", {"codex/a", "codex/b"}, PoolPolicy::RoundRobin}}, {}}},
      {"[pool.w]\naccounts = [\"codex/a\", \"claude-code/b\"]\npolicy = \"sticky\"\n",
       {{{"w", {"codex/a"}, PoolPolicy::Sticky}}, {}}},
      {"accounts = [\"codex/a\"]\n", {{{"codex", {"codex/a"}, PoolPolicy::RoundRobin}}, {}}},
      {"[pool.\"\"]\naccounts = []\n", {{{"main", {}, PoolPolicy::RoundRobin}}, {}}},
      {"[pool.p]\npolicy = \"Sticky\"\n", {{{"p", {}, PoolPolicy::RoundRobin}}, {}}},
      {"[pool.p]\npolicy = until-exhausted\n[pool.q] # note\npolicy = \"least-used\"\n",
       {{{"p", {}, PoolPolicy::Sticky}, {"q", {}, PoolPolicy::LeastUsed}}, {}}},
      {"[pool.p]\naccounts = [\"x/a#b\", \"x/c\"]\n",
       {{{"p", {"x/a"}, PoolPolicy::RoundRobin}}, {}}},
      {"[roles]\ndefault = \"work\"\nother=x\r\nno equals\n[else]\naccounts = [a]\n",
       {{{"a", {"a"}, PoolPolicy::RoundRobin}}, {{"default", "work"}, {"other", "x"}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_pools_toml(c.text), c.want) << c.text;
}

TEST(Pools, WrittenFileReadsBackAndLoadsInTomllib) {
  Pools p{{{"work", {"codex/a", "codex/b"}, PoolPolicy::RoundRobin},
           {"solo", {}, PoolPolicy::LeastUsed}},
          {{"default", "work"}}};
  auto text = write_pools_toml(p);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[pool.work]\npolicy = \"round-robin\"\naccounts = [\"codex/a\", \"codex/b\"]\n\n"
            "[pool.solo]\npolicy = \"least-used\"\naccounts = []\n\n[roles]\ndefault = \"work\"\n");
  EXPECT_EQ(parse_pools_toml(*text), p);
  if (std::system("python3 -c 'import tomllib' 2>/dev/null") != 0) GTEST_SKIP() << "no tomllib";
  TempDir dir;
  write_file(dir.path() / "pools.toml", *text);
  auto r = vx::test::run_command(
      "python3 -c 'import tomllib,json,sys; "
      "print(json.dumps(tomllib.load(open(sys.argv[1],\"rb\")), sort_keys=True))' '" +
      (dir.path() / "pools.toml").string() + "'");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            R"({"pool": {"solo": {"accounts": [], "policy": "least-used"}, "work": {"accounts": )"
            R"(["codex/a", "codex/b"], "policy": "round-robin"}}, "roles": {"default": "work"}})"
            "\n");
}

TEST(Pools, NamesThatWouldNotReadBackAreRefused) {
  const Pools bad[] = {
      {{{"a#b", {}, PoolPolicy::Sticky}}, {}},
      {{{"p", {"x/\"q\""}, PoolPolicy::Sticky}}, {}},
      {{{"p,q", {}, PoolPolicy::Sticky}}, {}},
      {{}, {{"def=ault", "w"}}},
      {{}, {{"default", "a\nb"}}},
  };
  for (const Pools& p : bad) EXPECT_FALSE(write_pools_toml(p));
  auto r = write_pools_toml(bad[0]);
  EXPECT_EQ(r.error(),
            "The pool name \"a#b\" cannot be saved in pools.toml: names there cannot hold \"#\", "
            "a double quote, a comma or a line break.");
  // An unreadable file is reported by name.
  TempDir dir;
  write_file(dir.path() / "pools.toml", "[pool.p]\naccounts = [\"\xff\"]\n");
  auto read = read_pools_checked(dir.path());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), (dir.path() / "pools.toml").string() + " is not UTF-8 text.");
  EXPECT_TRUE(read_pools(std::nullopt).pools.empty());
}

TEST(Pools, AutomaticPools) {
  Pools p{{{"mine", {"codex/b"}, PoolPolicy::Sticky}}, {}};
  fit_pools_to_accounts(p, {"codex/a", "kimi/x", "codex/b", "codex/c", "kimi/y", "zai"});
  ASSERT_EQ(p.pools.size(), 2u);  // codex is pooled already
  EXPECT_EQ(p.pools[1], (Pool{"kimi", {"kimi/x", "kimi/y"}, PoolPolicy::RoundRobin}));
  fit_pools_to_accounts(p, {"kimi/z", "kimi/w"});  // a pool named kimi exists
  EXPECT_EQ(p.pools.size(), 2u);
  p.roles = {{"other", "mine"}, {"default", "kimi"}, {"default", "mine"}};
  ASSERT_TRUE(default_role_pool(p));
  EXPECT_EQ(default_role_pool(p)->name, "kimi");
}

TEST(Pools, MemberEdits) {
  Names m = {"codex/a", "codex/b"};
  toggle_pool_member(m, "kimi/x");
  EXPECT_EQ(m, (Names{"codex/a", "codex/b"}));
  toggle_pool_member(m, "codex/c");
  toggle_pool_member(m, "codex/a");
  EXPECT_EQ(m, (Names{"codex/b", "codex/c"}));
  EXPECT_FALSE(move_pool_member(m, "codex/b", true));
  EXPECT_FALSE(move_pool_member(m, "codex/c", false));
  EXPECT_FALSE(move_pool_member(m, "codex/z", true));
  EXPECT_TRUE(move_pool_member(m, "codex/c", true));
  EXPECT_EQ(m, (Names{"codex/c", "codex/b"}));
  EXPECT_EQ(ring_members({"a", "b", "a", "c"}, 2, "a"), (Names{"c", "b"}));
}

TEST(Pools, PolicyOrders) {
  LimitTable t;
  t.set_account_windows("a", {{std::nullopt, "5h", 500}}, 100);
  t.set_account_windows("d", {{std::nullopt, "5h", 500}}, 100);
  const Names members = {"a", "b", "c", "d"};
  struct Case {
    PoolPolicy policy;
    Names want;
  };
  const Case cases[] = {
      {PoolPolicy::RoundRobin, {"d", "a", "b"}},
      {PoolPolicy::Sticky, {"a", "b", "d"}},
      {PoolPolicy::LeastUsed, {"b", "d", "a"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pool_member_order({"p", members, c.policy}, "c", t, 100), c.want)
        << pool_policy_word(c.policy);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
