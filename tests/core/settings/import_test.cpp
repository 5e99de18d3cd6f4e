#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/settings/import.h"
#include "core/settings/parse.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using ai::EffortLevel;
using Lines = std::vector<std::string>;
using vx::test::read_file;
using vx::test::write_file;

// Records the steps it is asked for; takes nothing.
struct FakeStores : ImportStores {
  std::vector<std::string> calls;
  std::optional<std::string> fail_catalogs;
  std::expected<void, std::string> import_accounts(const fs::path&, const fs::path&, bool preview,
                                                   ImportReport&) override {
    calls.push_back(preview ? "accounts preview" : "accounts");
    return {};
  }
  std::expected<void, std::string> import_catalogs(const fs::path&, const fs::path&, bool preview,
                                                   ImportReport&) override {
    calls.push_back(preview ? "catalogs preview" : "catalogs");
    if (fail_catalogs) return std::unexpected(*fail_catalogs);
    return {};
  }
};

AccountRecord key(std::string name, std::string k) {
  AccountRecord a;
  a.name = std::move(name);
  a.credential = ApiKey{std::move(k)};
  return a;
}
AccountRecord sign_in(std::string name) {
  AccountRecord a;
  a.name = std::move(name);
  OAuthCredential token;
  token.access = "token";
  a.credential = token;
  return a;
}

TEST(SettingsImport, RefusesItsOwnDirectoryAndAnEmptyOtherSide) {
  vx::test::TempDir root;
  fs::path here = root.path() / "here";
  fs::create_directories(here);
  fs::create_directory_symlink(here, root.path() / "link");
  FakeStores stores;
  auto own = auth_import(root.path() / "link", here, false, stores);
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error(), (root.path() / "link").string() + " is this side's own directory");
  fs::create_directories(root.path() / "empty");
  auto empty = auth_import(root.path() / "empty", here, false, stores);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(),
            (root.path() / "empty").string() + ": no auth.json, models.toml, settings.toml there");
  EXPECT_TRUE(stores.calls.empty());
}

TEST(SettingsImport, TakesOnlyWhatThisSideLacksAndPreviewWritesNothing) {
  vx::test::TempDir root;
  fs::path other = root.path() / "other";
  fs::path here = root.path() / "here";
  write_file(other / "settings.toml",
             "default = \"gpt-5@openai\"\nadvisor = \"o3@openai\"\nrotation = [\"a@openai\", "
             "\"b@openai\"]\neffort = high\nchecker_effort = low\ntheme = dark\n"
             "[efforts]\nx = low\ny = max\nz = high\n[windows]\nm = 100\n[names]\nopenai = "
             "\"Work\"\n");
  const std::string mine =
      "# mine\nadvisor = \"claude@anthropic\"\neffort = \"max\"\n"
      "[efforts]\n\"y\" = \"low\"\n";
  write_file(here / "settings.toml", mine);
  const Lines expected = {"default = gpt-5@openai", "rotation = a@openai, b@openai",
                          "checker_effort",         "[efforts] +2",
                          "[windows] +1",           "[names] +1"};

  FakeStores stores;
  auto preview = auth_import(other, here, true, stores);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->settings_lines, expected);
  EXPECT_EQ(read_file(here / "settings.toml"), mine);

  auto real = auth_import(other, here, false, stores);
  ASSERT_TRUE(real) << real.error();
  EXPECT_EQ(real->settings_lines, expected);
  EXPECT_EQ(stores.calls, (Lines{"accounts preview", "catalogs preview", "accounts", "catalogs"}));
  std::string text = read_file(here / "settings.toml");
  EXPECT_TRUE(text.starts_with("# mine\n")) << text;
  Settings s = settings_parse(text);
  EXPECT_EQ(s.advisor, "claude@anthropic");
  EXPECT_EQ(s.effort, EffortLevel::Max);
  EXPECT_EQ(s.checker_effort, EffortLevel::Low);
  EXPECT_FALSE(s.theme);  // not an imported key
  EXPECT_EQ(s.rotation, (Lines{"a@openai", "b@openai"}));
  EXPECT_EQ(s.efforts,
            (std::vector<EffortEntry>{
                {"y", EffortLevel::Low}, {"x", EffortLevel::Low}, {"z", EffortLevel::High}}));

  // A second run takes nothing and writes nothing.
  auto again = auth_import(other, here, false, stores);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->settings_lines.empty());
  EXPECT_EQ(read_file(here / "settings.toml"), text);
}

TEST(SettingsImport, ALaterStepsErrorEndsTheImport) {
  vx::test::TempDir root;
  write_file(root.path() / "other" / "models.toml", "");
  FakeStores stores;
  stores.fail_catalogs = "models.toml is being written by another vexmoor: try again";
  auto r = auth_import(root.path() / "other", root.path() / "here", false, stores);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), *stores.fail_catalogs);
  EXPECT_FALSE(fs::exists(root.path() / "here" / "settings.toml"));
}

TEST(SettingsImport, MergeAuthAccounts) {
  AuthStore here;
  here.accounts = {key("openai", "k1"), key("anthropic", "k2"), sign_in("codex")};
  here.unreadable = {{"groq", "{}"}, {"mistral", "{}"}};
  AuthStore other;
  other.accounts = {key("openai/work", "k1"),  // same key, same provider: same
                    key("groq", "k2"),         // a key held under another provider: taken
                    key("anthropic", "k9"),    // the name is used here: kept
                    sign_in("codex/me"),       // never copied
                    sign_in("cursor")};
  other.use = "groq";
  ImportReport report;
  EXPECT_TRUE(merge_auth_accounts(here, other, report));
  EXPECT_EQ(report.accounts_same, Lines{"openai/work"});
  EXPECT_EQ(report.accounts_taken, Lines{"groq"});
  EXPECT_EQ(report.accounts_kept, Lines{"anthropic"});
  EXPECT_EQ(report.accounts_sign_in, (Lines{"codex/me", "cursor"}));
  EXPECT_EQ(here.accounts.back().name, "groq");
  EXPECT_EQ(here.unreadable, (std::vector<std::pair<std::string, std::string>>{{"mistral", "{}"}}));
  EXPECT_EQ(here.use, "groq");
  EXPECT_EQ(report.default_account, "groq");

  // Twice: nothing more is taken, and every key account is the same or kept.
  ImportReport second;
  EXPECT_FALSE(merge_auth_accounts(here, other, second));
  EXPECT_TRUE(second.accounts_taken.empty());
  EXPECT_EQ(second.accounts_same, (Lines{"openai/work", "groq"}));
  EXPECT_FALSE(second.default_account);

  // The other side's default is a sign-in account this side lacks: no default.
  AuthStore bare;
  AuthStore signed_in;
  signed_in.accounts = {sign_in("cursor")};
  signed_in.use = "cursor";
  ImportReport third;
  EXPECT_FALSE(merge_auth_accounts(bare, signed_in, third));
  EXPECT_FALSE(bare.use);
  EXPECT_FALSE(third.default_account);
}

TEST(SettingsImport, ChangeTimesOfTheHomeFiles) {
  vx::test::TempDir dir;
  EXPECT_FALSE(latest_change_time(dir.path()));
  write_file(dir.path() / "models.toml", "");
  write_file(dir.path() / "settings.toml", "");
  auto models = file_change_time(dir.path(), "models.toml");
  ASSERT_TRUE(models);
  fs::last_write_time(dir.path() / "settings.toml", *models + std::chrono::hours(1));
  EXPECT_EQ(latest_change_time(dir.path()), *models + std::chrono::hours(1));
  EXPECT_EQ(windows_appdata_dir("/mnt/c/Users", "ann"),
            fs::path("/mnt/c/Users/ann/AppData/Roaming/vexmoor"));
}

}  // namespace
}  // namespace vx::core

namespace vx::core {
namespace VX_UNITY_ID {

void write_store(const fs::path& dir, std::vector<AccountRecord> accounts,
                 std::optional<std::string> use) {
  fs::create_directories(dir);
  AuthStore store;
  store.path = dir / "auth.json";
  store.accounts = std::move(accounts);
  store.use = std::move(use);
  ASSERT_TRUE(write_auth_json(store).has_value());
}

std::vector<std::string> names(const AuthStore& store) {
  std::vector<std::string> out;
  for (const AccountRecord& a : store.accounts) out.push_back(a.name);
  return out;
}

TEST(SettingsImport, AccountStepReadsAndWritesTheRealStores) {
  vx::test::TempDir root;
  fs::path other = root.path() / "other";
  fs::path here = root.path() / "here";
  write_store(other, {key("openai/work", "k1"), key("groq", "k2"), sign_in("cursor")}, "groq");
  write_store(here, {key("openai", "k1")}, std::nullopt);
  const std::string before = read_file(here / "auth.json");

  ImportReport preview;
  ASSERT_TRUE(import_auth_accounts(other, here, true, preview));
  EXPECT_EQ(read_file(here / "auth.json"), before);

  ImportReport real;
  auto r = import_auth_accounts(other, here, false, real);
  ASSERT_TRUE(r) << r.error();
  for (const ImportReport* report : {&preview, &real}) {
    EXPECT_EQ(report->accounts_taken, Lines{"groq"});
    EXPECT_EQ(report->accounts_same, Lines{"openai/work"});
    EXPECT_EQ(report->accounts_sign_in, Lines{"cursor"});
    EXPECT_EQ(report->default_account, "groq");
  }
  auto ours = read_auth_json(here);
  ASSERT_TRUE(ours);
  EXPECT_EQ(names(*ours), (Lines{"openai", "groq"}));
  EXPECT_EQ(ours->use, "groq");
  EXPECT_EQ(*ours->accounts[1].api_key(), "k2");

  // Nothing left to take: the file is not rewritten.
  const std::string after = read_file(here / "auth.json");
  ImportReport again;
  ASSERT_TRUE(import_auth_accounts(other, here, false, again));
  EXPECT_TRUE(again.accounts_taken.empty());
  EXPECT_EQ(read_file(here / "auth.json"), after);

  write_file(root.path() / "broken" / "auth.json", "{not json");
  ImportReport broken;
  EXPECT_FALSE(import_auth_accounts(root.path() / "broken", here, false, broken));
}

}  // namespace
}  // namespace vx::core

namespace vx::core {
namespace VX_UNITY_ID {

std::vector<std::string> entry_names(const ModelCatalog& c) {
  std::vector<std::string> out;
  for (const ModelCatalogAccount& e : c.accounts) out.push_back(e.name);
  return out;
}

TEST(SettingsImport, CatalogueStepTakesOnlyAccountsThisSideLacks) {
  vx::test::TempDir root;
  fs::path other = root.path() / "other";
  fs::path here = root.path() / "here";
  write_file(other / "models.toml",
             "[openai]\nmodels = [\"gpt-5\"]\n[groq]\nmodels = [\"llama\"]\n"
             "[\"openai/work\"]\nmodels = [\"o3\"]\n");
  write_file(here / "models.toml", "[openai]\nmodels = [\"gpt-4.1\"]\n");
  const std::string before = read_file(here / "models.toml");

  ImportReport preview;
  ASSERT_TRUE(import_model_catalogs(other, here, true, preview));
  EXPECT_EQ(preview.catalogs_taken, (Lines{"groq", "openai/work"}));
  EXPECT_EQ(read_file(here / "models.toml"), before);

  HomeStores stores;
  auto r = auth_import(other, here, false, stores);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->catalogs_taken, (Lines{"groq", "openai/work"}));
  ModelCatalog ours = read_model_catalog(here);
  EXPECT_EQ(entry_names(ours), (Lines{"openai", "groq", "openai/work"}));
  EXPECT_EQ(ours.accounts[0].models, Lines{"gpt-4.1"});

  // An unreadable file here is never replaced.
  write_file(here / "models.toml", "[openai]\nmodels = [\"\xff\"]\n");
  ImportReport refused;
  auto bad = import_model_catalogs(other, here, false, refused);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("is not UTF-8 text"), std::string::npos) << bad.error();
  EXPECT_EQ(read_file(here / "models.toml"), "[openai]\nmodels = [\"\xff\"]\n");
}

}  // namespace
}  // namespace vx::core
