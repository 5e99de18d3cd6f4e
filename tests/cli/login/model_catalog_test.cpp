// Model lists: the readers of prices and efforts, and `auth models` through the real program
// against a scripted provider, with python3's tomllib reading the models.toml it keeps.
#include "cli/login/model_catalog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/login/dispatch.h"
#include "cli/login/model_fetch.h"
#include "cli/login/model_prices.h"
#include "cli/options.h"
#include "core/accounts/auth.h"
#include "core/catalog/catalog.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

uint64_t effort_of(json::JsonResult<uint64_t> (*reader)(json::JsonCursor&), std::string_view text) {
  json::JsonCursor c(text);
  auto r = reader(c);
  return r ? *r : 999;
}

TEST(ModelPrices, EffortsAndPriceTexts) {
  EXPECT_EQ(effort_of(read_reasoning_object, R"({"supported_efforts":["low","high"],"mandatory":false})"), 139u);
  EXPECT_EQ(effort_of(read_reasoning_object, R"({"supported_efforts":["low","high"],"mandatory":true})"), 138u);
  EXPECT_EQ(effort_of(read_effort_level_objects, R"([{"effort":"minimal"},{"value":"xhigh"}])"), 146u);
  EXPECT_EQ(effort_of(read_effort_level_objects, "[]"), 0u);
  EXPECT_EQ(effort_of(read_effort_capabilities,
                      R"({"effort":{"low":{"supported":true},"max":{"supported":false}}})"), 131u);
  EXPECT_EQ(effort_of(read_effort_capabilities, R"({"reasoning_effort":["none","high"]})"), 201u);
  EXPECT_EQ(effort_word_bit("High"), 0u);
  for (auto [text, value] : std::initializer_list<std::pair<std::string_view, uint64_t>>{
           {"0.000003", 3'000'000}, {"\"15\"", 15'000'000'000'000}, {"1e-6", 0}, {"-1", 0},
           {"1.2.3", 0}, {"\"\"", 0}, {"0.0000000000005", 0}})
    EXPECT_EQ(price_text_value(text), value) << text;
  json::JsonCursor c(R"({"input":3,"output":15})");
  EXPECT_EQ(read_pricing(c), (std::pair<uint64_t, uint64_t>{3'000'000, 15'000'000}));
  json::JsonCursor cf(R"([{"unit":"per M input tokens","price":0.27},{"unit":"per M output tokens","price":"1.1"}])");
  EXPECT_EQ(read_cloudflare_prices(cf), (std::pair<uint64_t, uint64_t>{270'000, 1'100'000}));
}

TEST(ModelFetch, AnswerShapes) {
  auto gemini = read_model_list_answer(
      "google", R"({"models":[{"name":"models/models/gemini-x","inputTokenLimit":1048576}],"nextPageToken":"abc"})");
  ASSERT_TRUE(gemini);
  EXPECT_EQ(gemini->entries.at(0).name, "gemini-x");
  EXPECT_EQ(gemini->entries.at(0).windows, 1048576u);
  EXPECT_TRUE(gemini->more);
  auto mixed = read_model_list_answer("openai", R"({"data":[
      {"id":"a","name":"n","created":-5,"status":3},
      {"id":"b","supported_parameters":["x"]},
      {"id":"c","supported_parameters":["x"],"architecture":{"output_modalities":["decisions"]}},
      {"id":"d","status":"retired"},
      {"id":"e","created":1.5,"prompt_text_token_price":200000000000000000}],"nextPageToken":""})");
  ASSERT_TRUE(mixed);
  ASSERT_EQ(mixed->entries.size(), 3u);
  EXPECT_EQ(mixed->entries[0].name, "a");
  EXPECT_EQ(mixed->entries[0].added, 0u);
  EXPECT_TRUE(mixed->entries[1].decides);
  EXPECT_EQ(mixed->entries[2].input, UINT64_MAX);
  EXPECT_FALSE(mixed->more);
  for (std::string_view bad : {R"({"data":[{"id":null}]})", "[]", R"({"data":[1]})"})
    EXPECT_EQ(read_model_list_answer("openai", bad).error().text,
              "the answer does not look like a model list") << bad;
  EXPECT_EQ(read_model_list_answer("openai", R"({"data":[]})").error().text, "the server named no models");
  auto cloudflare = read_model_list_answer("cloudflare", R"({"result":[
      {"name":"@cf/meta/x","task":{"name":"Text Generation"},"created_at":"2025-06-01 10:00",
       "properties":[{"value":"true","property_id":"function_calling"},{"property_id":"context_window","value":"8000"}]},
      {"name":"@cf/meta/y","properties":[]},
      {"name":"@cf/cloudflare/clef","task":{"name":"Text Generation"}},
      {"name":"@cf/z","task":{"name":"Image"},"properties":[{"property_id":"function_calling","value":true}]}],
      "result_info":{"count":100,"per_page":100}})");
  ASSERT_TRUE(cloudflare);
  ASSERT_EQ(cloudflare->entries.size(), 2u);
  EXPECT_EQ(cloudflare->entries[0].name, "cf/meta/x");
  EXPECT_EQ(cloudflare->entries[0].added, 1'748'736'000u);
  EXPECT_EQ(cloudflare->entries[0].windows, 8000u);
  EXPECT_EQ(cloudflare->entries[1].name, "clef");
  EXPECT_TRUE(cloudflare->more);
}

struct Ran {
  int status = -1;
  std::string out;
};
Ran vexmoor(const fs::path& home, const std::string& args, std::optional<std::string> input = {}) {
  std::string feed = input ? fmt::format("printf '%b' '{}' | ", *input) : std::string();
  auto r = test::run_command(fmt::format("umask 000; {}env -i HOME='{}' '{}' {} 2>&1{}", feed,
                                         home.string(), test::program_path(), args,
                                         input ? "" : " </dev/null"));
  return {r.status, r.out};
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(AuthModelsProgram, ListsRemembersAndKeepsTheFilePrivate) {
  test::TempDir home;
  test::ScriptedHttpServer server;
  server.push(test::http_answer(200, R"({"data":[]})"));
  server.push(test::http_answer(200, R"({"data":[{"id":"old-one","created":1000000000},
      {"id":"\u001b[31mred"},{"id":"new-one","created":1900000000}],"has_more":true})"));
  const std::string url = server.url("");
  const fs::path config = home.path() / ".config" / "vexmoor";
  ASSERT_EQ(vexmoor(home.path(), "login deepseek --key - --url " + url, "sk-t\\n").status, 0);
  fs::permissions(config, fs::perms(0755));

  Ran listed = vexmoor(home.path(), "auth models deepseek");
  EXPECT_EQ(listed.status, 0) << listed.out;
  EXPECT_TRUE(listed.out.starts_with("models of deepseek (3 in all):\n  new-one  ")) << listed.out;
  EXPECT_EQ(listed.out.find('\x1b'), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("  old-one  09.09.01\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("the server gave out not everything: the first page is shown\n"
                            "to choose: /model NAME@deepseek in a session or vexmoor --model "
                            "NAME@deepseek\nremembered for the /model list: "),
            std::string::npos)
      << listed.out;
  EXPECT_TRUE(listed.out.ends_with("dates on 2 of 3: new ones on top\n")) << listed.out;
  EXPECT_EQ(server.requests().at(1).target, "/v1/models");
  EXPECT_EQ(mode_of(config / "models.toml"), 0600u);
  EXPECT_EQ(mode_of(config), 0700u);
  auto names = test::run_command(fmt::format(
      "python3 -c 'import tomllib,sys; d=tomllib.load(open(sys.argv[1],\"rb\")); "
      "print(d[\"deepseek\"][\"models\"])' '{}'",
      (config / "models.toml").string()));
  EXPECT_EQ(names.status, 0) << names.out;
  EXPECT_NE(names.out.find("'new-one'"), std::string::npos) << names.out;

  EXPECT_EQ(vexmoor(home.path(), "auth models").status, 2);
  Ran unknown = vexmoor(home.path(), "auth models nosuch");
  EXPECT_EQ(unknown.status, 2) << unknown.out;
  server.push(test::http_answer(401, "{}"));
  Ran refused = vexmoor(home.path(), "auth models deepseek");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "vexmoor: deepseek: key rejected (401): check that it has not been revoked\n");
}

// A promoted account takes over the primary's name in models.toml as in auth.json: the
// forgotten account's list must not pass to it.
TEST(AuthModelsProgram, APromotionRenamesTheCatalogTable) {
  test::TempDir home;
  const fs::path config = home.path() / ".config" / "vexmoor";
  ASSERT_EQ(vexmoor(home.path(), "login deepseek --no-check --key - --url https://a.example", "k\\n").status, 0);
  ASSERT_EQ(vexmoor(home.path(), "login deepseek/b --no-check --key - --url https://b.example", "k\\n").status, 0);
  core::ModelCatalogInfo mine, theirs;
  mine.name = "primary-model";
  theirs.name = "second-model";
  ASSERT_TRUE(core::write_model_catalog(config, "deepseek", {mine}, 1));
  ASSERT_TRUE(core::write_model_catalog(config, "deepseek/b", {theirs}, 1));
  Ran gone = vexmoor(home.path(), "logout deepseek/b");
  ASSERT_EQ(gone.status, 0) << gone.out;
  platform::PairListEnv env(std::vector<platform::EnvPair>{{"HOME", home.path().string()}});
  const std::vector<std::string> words{"logout", "deepseek"};
  auto options = parse_args(words);
  ASSERT_TRUE(options);
  ASSERT_EQ(vexmoor(home.path(), "login deepseek/b --no-check --key - --url https://b.example", "k\\n").status, 0);
  ASSERT_TRUE(core::write_model_catalog(config, "deepseek/b", {theirs}, 1));
  LoginArgs typed = options->login;
  typed.from_interface = true;
  std::string out;
  BufferConsole console(out);
  EXPECT_EQ(login_dispatch(typed, env, console, false).status, 0);
  EXPECT_EQ(out, "forgotten: deepseek; deepseek/b became the primary one\n");
  const auto catalog = core::read_model_catalog(config);
  for (const auto& table : catalog.accounts) EXPECT_NE(table.name, "deepseek/b");
  EXPECT_EQ(core::catalog_models(catalog, "deepseek"), std::vector<std::string>{"second-model"});
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli

namespace vx::cli {
namespace VX_UNITY_ID {

constexpr std::string_view kCloudflareId = "0123456789abcdef0123456789abcdef";

// Cloudflare's accounts list as the token sees it: one account is the account's address,
// anything else a sentence that says what to do.
TEST(CloudflareAccount, TheAccountsListGivesTheOneAccountOrSaysWhy) {
  struct Case {
    uint16_t status;
    std::string body;
    std::string want;  // the base, or the start of the sentence
  };
  const std::string one = std::string(R"({"success":true,"result":[{"name":"me","id":")") +
                          std::string(kCloudflareId) + R"("}],"result_info":{"total_count":1}})";
  const Case cases[] = {
      {200, one, "https://api.cloudflare.com/client/v4/accounts/" + std::string(kCloudflareId)},
      {200, R"({"result":[],"result_info":{"total_count":0}})",
       "the token lists no Cloudflare account"},
      // A second page the answer does not hold still counts.
      {200,
       std::string(R"({"result":[{"id":")") + std::string(kCloudflareId) +
           R"("}],"result_info":{"total_count":3}})",
       "the token opens 2 Cloudflare accounts"},
      {200, R"({"result":[{"id":"a"},{"id":"b"}]})", "the token opens 2 Cloudflare accounts"},
      {200, R"({"result":[{"id":"../../models"}]})",
       "the answer does not look like a list of accounts"},
      {200, R"({"result":{"id":"x"}})", "the answer does not look like a list of accounts"},
      {200, "<html>", "the answer does not look like a list of accounts"},
      {403, "{}", "access refused (403)"},
      {500, "{}", "answer 500: the Cloudflare account was not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto got = cloudflare_account_base(c.status, c.body);
    const std::string text = got ? *got : got.error();
    EXPECT_TRUE(text.starts_with(c.want)) << text;
    EXPECT_EQ(got.has_value(), c.want.starts_with("https://")) << text;
  }
}

// An account whose address already names its Cloudflare account, or a provider without the
// placeholder, asks nothing.
TEST(CloudflareAccount, AnAddressThatNamesTheAccountIsKept) {
  const core::ProviderRow* cloudflare = core::find_provider("cloudflare");
  const core::ProviderRow* openai = core::find_provider("openai");
  ASSERT_NE(cloudflare, nullptr);
  ASSERT_NE(openai, nullptr);
  AccountCredential named;
  named.secret = "k";
  named.base = "https://api.cloudflare.com/client/v4/accounts/" + std::string(kCloudflareId);
  auto kept = find_cloudflare_account(*cloudflare, named);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(kept->base, named.base);
  AccountCredential plain;
  plain.secret = "k";
  auto other = find_cloudflare_account(*openai, plain);
  ASSERT_TRUE(other.has_value()) << other.error();
  EXPECT_EQ(other->base, "");
}

// The id found from the token is kept as the stored account's base once its list came, so
// the next listing asks Cloudflare's accounts list no more; only for the very key it was
// found with, an account of auth.json, and a base still empty.
TEST(CloudflareAccount, TheFoundIdIsKeptAsTheAccountsBase) {
  const core::ProviderRow* cloudflare = core::find_provider("cloudflare");
  const core::ProviderRow* openai = core::find_provider("openai");
  ASSERT_NE(cloudflare, nullptr);
  ASSERT_NE(openai, nullptr);
  const std::string base =
      "https://api.cloudflare.com/client/v4/accounts/" + std::string(kCloudflareId);
  struct Case {
    std::string name;
    std::string stored;  // the account's entry in auth.json
    std::string address;
    std::string secret;
    std::string used_base;
    const core::ProviderRow* row;
    std::string want_base;  // what auth.json holds after
  };
  const std::string plain = R"({"type":"api-key","key":"k"})";
  const std::string other = R"({"type":"api-key","key":"k","base":"https://gw.example/v1"})";
  const std::vector<Case> cases = {
      {"kept", plain, "cloudflare/a", "k", base, cloudflare, base},
      {"another key now", plain, "cloudflare/a", "k2", base, cloudflare, ""},
      {"a base already", other, "cloudflare/a", "k", base, cloudflare, "https://gw.example/v1"},
      {"no id found", plain, "cloudflare/a", "k", "", cloudflare, ""},
      {"the environment's", plain, "cloudflare/env", "k", base, cloudflare, ""},
      {"not cloudflare", plain, "cloudflare/a", "k", base, openai, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir config;
    test::write_file(config.path() / "auth.json",
                     R"({"providers":{"cloudflare/a":)" + c.stored + "}}");
    AccountCredential used;
    used.secret = c.secret;
    used.base = c.used_base;
    std::string out;
    BufferConsole console(out);
    keep_cloudflare_account_id(*c.row, *core::parse_account_address(c.address), used, config.path(),
                               console);
    auto store = core::read_auth_json(config.path());
    ASSERT_TRUE(store);
    EXPECT_EQ(core::account_base(store->accounts, *core::parse_account_address("cloudflare/a")),
              c.want_base);
    const bool kept = c.name == "kept";
    EXPECT_EQ(out, kept ? "Cloudflare account " + std::string(kCloudflareId) +
                              ": kept as cloudflare/a's base URL\n"
                        : "");
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
