// Model catalogues: the lenient reader and its normalising, the writer checked against
// python3's tomllib, lookups and the amending operations under the directory lock.
#include "core/catalog/catalog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using vx::test::read_file;
using vx::test::TempDir;
using vx::test::write_file;

using Names = std::vector<std::string>;
using Values = std::vector<uint64_t>;

TEST(ModelCatalog, ReadingDropsNonChatModelsAndOrdersNewestFirst) {
  ModelCatalog c = parse_model_catalog(
      "[openai]\nmodels = [\"gpt-4o\", \"gpt-4o-realtime\", \"gpt-4.1\"]\n"
      "windows = [128000, 32000, 1000000]\nnote = 1\n");
  ASSERT_EQ(c.accounts.size(), 1u);
  EXPECT_EQ(c.accounts[0].models, (Names{"gpt-4.1", "gpt-4o"}));
  EXPECT_EQ(c.accounts[0].list(CatalogKey::Windows), (Values{1000000, 128000}));
  EXPECT_EQ(c.accounts[0].extra, "");  // the list changed: unknown lines go

  ModelCatalog clean = parse_model_catalog(
      "[openai]\nmodels = [\"gpt-4.1\", \"gpt-4o\"]\nnote = 1 # kept without this\n");
  EXPECT_EQ(clean.accounts[0].extra, "note = 1\n");
}

TEST(ModelCatalog, ReaderSubset) {
  ModelCatalog c = parse_model_catalog(
      "# comment\nstray = 1\n[\"anthropic\"]  # header comment\nupdated = +17\nmodels = [\n"
      "  \"claude-opus-4-8\",  # one\n  \"we#ird\",\n  claude-x,\n]\n"
      "searches = [1_000, \"unknown\",\n 5]\nwindows = [x, 7, 9]\nupdated2 = [1,\n2]\n"
      "[not a valid header\nmodels = [\"lost\"]\n[\"anthropic\"]\ntiers = [1]\n");
  ASSERT_EQ(c.accounts.size(), 1u);
  const ModelCatalogAccount& e = c.accounts[0];
  EXPECT_EQ(e.updated, 17u);
  // "we#ird" keeps its "#" inside the quotes and then fails the name test.
  EXPECT_EQ(e.models, (Names{"claude-opus-4-8", "claude-x"}));
  EXPECT_EQ(e.extra, "updated2 = [1,\n2]\n");
  EXPECT_EQ(e.list(CatalogKey::Searches), (Values{1000, kSearchesUnknown, 5}));
  EXPECT_EQ(e.list(CatalogKey::Windows), (Values{0, 7, 9}));
  EXPECT_EQ(e.list(CatalogKey::Tiers), (Values{1}));  // merged section, not parallel
  EXPECT_EQ(catalog_model_info(c, "anthropic", "claude-x")->tiers, 0u);
  EXPECT_FALSE(catalog_model_info(c, "anthropic", "claude-x")->searches);
}

TEST(ModelCatalog, NameTests) {
  struct Case {
    std::string_view name;
    bool chat;
    uint64_t key;
  };
  const Case cases[] = {
      {"gpt-4.1", true, 4001000},
      {"gpt-5", true, 5000000},
      {"o3-mini", true, 3000000},
      {"gemini-2.5-pro", true, 2005000},
      {"gpt-4o", true, 0},
      {"model-20240806", true, 0},
      {"v12beta", true, 12000000},
      {"imagenation", true, 0},
      {"gpt-4o-realtime-preview", false, 0},
      {"text-embedding-3", false, 3000000},
      {"dall-e-3", false, 3000000},
      {"TTS-1", false, 1000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!is_non_chat_model(c.name), c.chat) << c.name;
    EXPECT_EQ(model_version_key(c.name), c.key) << c.name;
  }
  EXPECT_TRUE(is_catalog_name("gpt-5"));
  for (std::string_view bad : {"", "a b", "a\"b", "a#b", "a,b", "a=b", "a[b", "a\\b", "a]b"})
    EXPECT_FALSE(is_catalog_name(bad)) << bad;
}

TEST(ModelCatalog, LookupsFallBackToTheProviderWithoutItsPins) {
  ModelCatalog c = parse_model_catalog(
      "[openai]\nupdated = 5\nmodels = [\"gpt-5\", \"gpt-4.1\", \"o1\"]\n"
      "windows = [400000, 0, 0]\npinned = [1, 1, 0]\ndecides = [1, 0, 0]\n");
  EXPECT_EQ(catalog_models(c, "openai/work"), (Names{"gpt-5", "gpt-4.1", "o1"}));
  EXPECT_EQ(catalog_taken_at(c, "openai/work"), 5u);
  std::vector<ModelCatalogInfo> own = list_catalog_models(c, "openai");
  ASSERT_EQ(own.size(), 3u);
  EXPECT_TRUE(own[1].pinned);
  std::vector<ModelCatalogInfo> lent = list_catalog_models(c, "openai/work");
  ASSERT_EQ(lent.size(), 2u);  // gpt-4.1 was only pinned there
  EXPECT_EQ(lent[0].name, "gpt-5");
  EXPECT_FALSE(lent[0].pinned);
  EXPECT_EQ(catalog_model_state(c, "openai", "gpt-5"), 1);
  EXPECT_EQ(catalog_model_state(c, "openai", "o1"), 0);
  EXPECT_EQ(catalog_model_state(c, "openai", "nope"), 2);
  EXPECT_EQ(catalog_model_state(c, "anthropic", "gpt-5"), 2);
}

TEST(ModelCatalog, AModelTakesNoImagesOnlyWhereItsListTellsOfImages) {
  ModelCatalog c = parse_model_catalog(
      "[openrouter]\nmodels = [\"vision\", \"text-only\"]\nimages = [1, 0]\n"
      "[anthropic]\nmodels = [\"claude-x\"]\nimages = [0]\n"
      "[odd]\nmodels = [\"a\", \"b\"]\nimages = [1]\n");
  struct Case {
    const char* account;
    const char* model;
    std::optional<bool> takes;
  } cases[] = {
      {"openrouter", "vision", true},
      {"openrouter/work", "text-only", false},
      {"openrouter", "unlisted", std::nullopt},
      {"anthropic", "claude-x", std::nullopt},  // no model marked: the list said nothing
      {"odd", "a", std::nullopt},               // the list is not parallel to the models
      {"nowhere", "vision", std::nullopt},
  };
  for (const Case& k : cases)
    EXPECT_EQ(catalog_takes_images(c, k.account, k.model), k.takes) << k.account << " " << k.model;
}

TEST(ModelCatalog, TiersAndPrices) {
  ModelCatalog c = parse_model_catalog(
      "[openai]\nmodels = [\"gpt-5\"]\ntiers = [3]\n"
      "[anthropic]\nmodels = [\"claude-opus-4-8\", \"claude-opus-4-9\"]\n"
      "refused = [0, 4611686018427387904]\n"
      "[other]\nmodels = [\"anthropic/claude-x\", \"~claude-x\"]\n"
      "input = [3000000, 2000000]\noutput = [15000000, 10000000]\n");
  EXPECT_TRUE(tier_allowed(c, "openai", "gpt-5", "priority"));
  EXPECT_TRUE(tier_allowed(c, "openai", "gpt-5", "ultrafast"));
  EXPECT_FALSE(tier_allowed(c, "openai", "gpt-4", "priority"));
  EXPECT_TRUE(tier_allowed(c, "anthropic", "claude-opus-4-8", "priority"));
  EXPECT_FALSE(tier_allowed(c, "anthropic", "claude-opus-4-9", "priority"));  // refused
  EXPECT_FALSE(tier_allowed(c, "anthropic", "claude-opus-4-7", "priority"));
  EXPECT_FALSE(tier_allowed(c, "claude-code", "claude-opus-4-8", "ultrafast"));
  auto prices = version_ordered_match(c, "claude-x");
  ASSERT_TRUE(prices);
  EXPECT_EQ(*prices, (std::pair<uint64_t, uint64_t>{2000000, 10000000}));
  EXPECT_FALSE(version_ordered_match(c, "claude-y"));
}

TEST(ModelCatalog, WrittenFileLoadsInTomllibWithTheSameValues) {
  if (std::system("python3 -c 'import tomllib' 2>/dev/null") != 0) GTEST_SKIP() << "no tomllib";
  TempDir dir;
  std::vector<ModelCatalogInfo> infos(2);
  infos[0].name = "gpt-5";
  infos[0].windows = 400000;
  infos[0].refused = kRefusedPriorityTier;
  infos[0].searches = 1000;
  infos[1].name = "o3";
  infos[1].pinned = true;
  ASSERT_TRUE(write_model_catalog(dir.path(), "openai/work", infos, 1700000000));
  ASSERT_TRUE(write_model_catalog(dir.path(), "anthropic", {}, 0));
  std::string text = read_file(dir.path() / "models.toml");
  ModelCatalog back = parse_model_catalog(text);
  EXPECT_EQ(model_catalog_text(back), text);
  auto r = vx::test::run_command(
      "python3 -c 'import tomllib,json,sys; "
      "print(json.dumps(tomllib.load(open(sys.argv[1],\"rb\")), sort_keys=True))' '" +
      (dir.path() / "models.toml").string() + "'");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      R"({"anthropic": {"models": [], "updated": 0}, "openai/work": {"models": ["gpt-5", "o3"], )"
      R"("pinned": [0, 1], "refused": [4611686018427387904, 0], "searches": [1000, "unknown"], )"
      R"("updated": 1700000000, "windows": [400000, 0]}})"
      "\n");
}

TEST(ModelCatalog, WriterRefusesNamesItCannotWriteAndKeepsTheRest) {
  TempDir dir;
  write_file(dir.path() / "models.toml", "[keep]\nmodels = [\"m1\"]\nnote = 2\n");
  auto bad = write_model_catalog(dir.path(), "bad name\t", {}, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "such an account cannot be written into models.toml: \"bad name\\t\"");
  std::vector<ModelCatalogInfo> many(1200);
  for (size_t i = 0; i < many.size(); ++i) {
    many[i].name = "m" + std::to_string(i);
    many[i].added = i;
  }
  many.push_back({});
  many.back().name = "whisper-1";
  ASSERT_TRUE(write_model_catalog(dir.path(), "big", many, 9));
  ModelCatalog c = read_model_catalog(dir.path());
  ASSERT_EQ(c.accounts.size(), 2u);
  EXPECT_EQ(c.accounts[0].extra, "note = 2\n");
  EXPECT_EQ(c.accounts[1].models.size(), 1000u);
  EXPECT_EQ(c.accounts[1].models.front(), "m1199");
  EXPECT_EQ(c.accounts[1].models.back(), "m200");
}

TEST(ModelCatalog, AmendingOneModel) {
  TempDir dir;
  write_file(dir.path() / "models.toml",
             "[openai]\nupdated = 3\nmodels = [\"gpt-5\"]\naccepted = [300000]\nroom = [7]\n");
  auto w = record_context_window(dir.path(), "openai", "gpt-5", 200000);
  ASSERT_TRUE(w);
  EXPECT_FALSE(*w);
  w = record_context_window(dir.path(), "openai", "gpt-5", 400000);
  ASSERT_TRUE(w);
  EXPECT_TRUE(*w);
  EXPECT_FALSE(*record_context_window(dir.path(), "openai", "gpt-5", 400000));

  EXPECT_TRUE(*record_refusal(dir.path(), "openai", "gpt-5", 0b110, 1234));
  EXPECT_FALSE(*record_refusal(dir.path(), "openai", "gpt-5", 0b010, 9999));
  EXPECT_TRUE(*mark_catalog_model(dir.path(), "openai", "o9"));
  EXPECT_FALSE(*mark_catalog_model(dir.path(), "openai", "o9"));

  ModelCatalog c = read_model_catalog(dir.path());
  auto info = catalog_model_info(c, "openai", "gpt-5");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->windows, 400000u);
  EXPECT_EQ(info->accepted, 300000u);
  EXPECT_EQ(info->room, 7u);
  EXPECT_EQ(model_effort_marks(c, "openai", "gpt-5"), (CatalogEffortMarks{0, 0b110, 1234}));
  EXPECT_TRUE(catalog_model_info(c, "openai", "o9")->pinned);
  EXPECT_EQ(c.accounts[0].updated, 3u);

  // A held lock makes the amendment give up with the worded text.
  auto held = platform::open_lock_file(dir.path(), "models.toml", std::chrono::seconds(0));
  ASSERT_TRUE(held && held->locked());
  pid_t pid = ::fork();
  if (pid == 0) {
    auto r = record_refusal(dir.path(), "openai", "gpt-5", 0b1000, 1);
    ::_exit(!r && r.error().message == "models.toml is being written by another vexmoor: try again"
                ? 0
                : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ModelCatalog, MissingOrBrokenFilesReadAsEmpty) {
  TempDir dir;
  EXPECT_TRUE(read_model_catalog(dir.path()).accounts.empty());
  EXPECT_TRUE(read_model_catalog(std::nullopt).accounts.empty());
  const std::string broken = "[openai]\nmodels = [\"a\xff\", \"b\"]\n";
  write_file(dir.path() / "models.toml", broken);
  EXPECT_TRUE(read_model_catalog(dir.path()).accounts.empty());
  // The writer does not replace what it could not read with less.
  auto w = record_refusal(dir.path(), "openai", "b", 1, 1);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, (dir.path() / "models.toml").string() +
                                   " is not UTF-8 text: it is left as it is, not rewritten");
  EXPECT_EQ(read_file(dir.path() / "models.toml"), broken);
}

// A named pipe where models.toml should be: the reader and the writers pass it by at once
// (reading it would wait for a writer that never comes, and freeze whoever asked).
TEST(ModelCatalog, ANamedPipeIsPassedByWithoutWaiting) {
  TempDir dir;
  const fs::path pipe = dir.path() / "models.toml";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Run with a bound: a reader that waits is let go by a writer opened at the bound.
  const auto bounded = [&](auto call) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    done.wait();
    return false;
  };
  EXPECT_TRUE(bounded([&] { EXPECT_TRUE(read_model_catalog(dir.path()).accounts.empty()); }));
  EXPECT_TRUE(bounded([&] { EXPECT_FALSE(record_refusal(dir.path(), "openai", "b", 1, 1)); }));
  EXPECT_TRUE(bounded([&] { EXPECT_FALSE(record_context_window(dir.path(), "openai", "b", 9)); }));
  EXPECT_EQ(fs::symlink_status(pipe).type(), fs::file_type::fifo);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
