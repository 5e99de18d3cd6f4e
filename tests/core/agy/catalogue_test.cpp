// The Antigravity model catalogue: the listing of `agy models`, the cache file, and a run
// against the stand-in `agy` (tests/stubs/fake-agy) that settles the registry.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/agy/catalogue.h"
#include "support/temp_home.h"

namespace vx::core::agy {
namespace VX_UNITY_ID {

std::string many_models(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "m" + std::to_string(i) + "\tM\n";
  return text;
}

TEST(AgyCatalogue, Listings) {
  struct Case {
    std::string listing;
    std::vector<AgyModel> models;  // empty: the whole listing is rejected
  } cases[] = {
      {"Models:\n\ng1-low\tG1 (Low)\r\ng1-medium\tG1 (medium)\ng1-high\t G1 (High) \n",
       {{"g1", "G1", 0x18e}}},
      {"g2\tG2\ng2-high\tG2 (High)\nx\tX (Low)", {{"g2", "G2", 0x188}, {"x", "X (Low)", 0}}},
      {"g3-max\tG3 (Turbo)\n", {{"g3", "G3 (Turbo)", 0x1a0}}},
      {"heading only\n\n", {}},
      {"ok\tOK\n-bad\tB\n", {}},
      {"ok\tOK\nsp ace\tB\n", {}},
      {std::string(257, 'a') + "\tL\n", {}},
      {"ok\tOK\nctl\tA\x01"
       "B\n",
       {}},
      {"g1-high\tA\ng1-high\tB\n", {}},
      {many_models(129), {}},
  };
  for (const Case& c : cases) {
    auto got = parse_agy_listing(c.listing);
    if (c.models.empty()) {
      ASSERT_FALSE(got) << c.listing.substr(0, 60);
      EXPECT_EQ(got.error(), "`agy models` named no model it could be asked for");
    } else {
      ASSERT_TRUE(got) << c.listing;
      EXPECT_EQ(*got, c.models) << c.listing;
    }
  }
  auto most = parse_agy_listing(many_models(128));
  ASSERT_TRUE(most);
  EXPECT_EQ(most->size(), 128u);
}

TEST(AgyCatalogue, CacheFileAndItsFlaws) {
  test::TempDir dir;
  const auto file = dir.path() / "agy-models" / "models.json";
  ASSERT_FALSE(write_agy_models_cache(dir.path(), {{"g1", "G \"1\"", 0x18e}, {"g2", "", 0}}));
  EXPECT_EQ(
      test::read_file(file),
      R"({"version":2,"models":[{"id":"g1","label":"G \"1\"","efforts":398},{"id":"g2","label":"","efforts":0}]})");
  auto back = read_agy_models_cache(dir.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].label, "G \"1\"");

  std::string models129;
  for (int i = 0; i < 129; ++i)
    models129 +=
        std::string(i ? "," : "") + R"({"id":"m)" + std::to_string(i) + R"(","efforts":0})";
  for (const std::string& bad : std::vector<std::string>{
           R"({"version":1,"models":[{"id":"g","label":"","efforts":0}]})",
           R"({"version":2,"models":[{"id":"g","label":""}]})",
           R"({"version":2,"models":[{"id":"g","label":"","efforts":-1}]})",
           R"({"version":2,"models":[{"id":"g","efforts":0},{"id":"g","efforts":2}]})",
           R"({"version":2,"models":[{"label":"x","efforts":0}]})",
           R"({"version":2,"models":[]})",
           R"({"version":2,"models":[{"id":"g","efforts":0}]} x)",
           std::string(R"({"version":2,"models":[)") + models129 + "]}",
       }) {
    test::write_file(file, bad);
    EXPECT_FALSE(read_agy_models_cache(dir.path())) << bad.substr(0, 80);
  }
}

// A catalogue run against the stand-in: what it leaves in the registry and the cache, and
// how many times `agy` was started.
struct CatalogueRun {
  test::TempHome home;
  std::filesystem::path dir = home.config_dir();
  std::filesystem::path log = home.root() / "agy.log";
  int settled = 0;
  std::optional<std::string> run() {
    ::setenv("FAKE_AGY_LOG", log.c_str(), 1);
    AgyCatalogueRun r{
        dir, std::string(VX_SOURCE_DIR) + "/tests/stubs/fake-agy", {}, {}, [this] { ++settled; }};
    EXPECT_TRUE(agy_models_add_pending(dir));
    EXPECT_EQ(agy_models_for_home(dir).state, ClaudeListState::Pending);
    return refresh_agy_models(r);
  }
  size_t starts() const {
    const std::string text = test::read_file(log);
    size_t n = 0;
    for (size_t at = 0; (at = text.find("\"start\": true", at)) != std::string::npos; ++at) ++n;
    return n;
  }
};

TEST(AgyCatalogue, ListingIsCachedAndTheCacheSparesTheProgram) {
  CatalogueRun r;
  EXPECT_FALSE(r.run());
  EXPECT_EQ(r.settled, 1);
  EXPECT_EQ(r.starts(), 1u);
  AgyHomeModels known = agy_models_for_home(r.dir);
  ASSERT_EQ(known.state, ClaudeListState::Settled);
  EXPECT_EQ(*known.models, (std::vector<AgyModel>{{"g1", "G1", 0x18e}, {"zeta-7", "Zeta 7", 0}}));
  EXPECT_NE(test::read_file(r.dir / "agy-models" / "models.json").find(R"("efforts":398)"),
            std::string::npos);

  CatalogueRun cached;
  std::filesystem::create_directories(cached.dir);
  std::filesystem::copy(r.dir / "agy-models", cached.dir / "agy-models");
  EXPECT_FALSE(cached.run());
  EXPECT_EQ(cached.starts(), 0u);
  EXPECT_EQ(agy_models_for_home(cached.dir).models->size(), 2u);
}

TEST(AgyCatalogue, FailedRunsSettleWithoutAList) {
  struct Case {
    const char* env;
    std::string reason;
  } cases[] = {
      {"FAKE_AGY_MODELS_EXIT", "`agy models` ended (exit status: 1)"},
      {"NO_DIRECTORY", "create the agy model cache: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    CatalogueRun r;
    if (std::string_view(c.env) == "NO_DIRECTORY") {
      test::write_file(r.dir / "agy-models", "a file where the directory goes");
    } else {
      ::setenv(c.env, "1", 1);
    }
    auto reason = r.run();
    ::unsetenv(c.env);
    ASSERT_TRUE(reason);
    EXPECT_TRUE(reason->starts_with(c.reason)) << *reason;
    EXPECT_EQ(r.settled, 1);
    EXPECT_EQ(agy_models_for_home(r.dir).state, ClaudeListState::SettledNone);
    EXPECT_FALSE(std::filesystem::exists(r.dir / "agy-models" / "models.json"));
  }
}

// A suite of its own, so that only its process shortens the 30 s a mute `agy models`
// gets (to 3 s; the bound is read once per process).
TEST(AgyCatalogueMute, MuteProgramIsKilledAndSettlesWithoutAList) {
  ::setenv("VEXMOOR_TEST_SILENCE_DIVISOR", "10", 1);
  ::setenv("FAKE_AGY_MODELS_MUTE", "1", 1);
  CatalogueRun r;
  auto reason = r.run();
  ::unsetenv("FAKE_AGY_MODELS_MUTE");
  ASSERT_TRUE(reason);
  EXPECT_EQ(*reason, "`agy models` said nothing in 30 s");
  EXPECT_EQ(agy_models_for_home(r.dir).state, ClaudeListState::SettledNone);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::agy
