#include "core/settings/parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "core/settings/check.h"
#include "core/settings/record.h"

namespace vx::core {
namespace VX_UNITY_ID {

using ai::EffortLevel;

// The keys (and tables) on which two records differ, for readable failures.
std::string differences(const Settings& a, const Settings& b) {
  std::string out;
  for (const SettingsKey& row : SETTINGS_KEYS)
    if (!row.same(a, b)) out += std::string(row.key) + " ";
  if (a.efforts != b.efforts) out += "[efforts] ";
  if (a.windows != b.windows) out += "[windows] ";
  if (a.levels != b.levels) out += "[levels] ";
  if (a.names != b.names) out += "[names] ";
  if (a.ship_deploy != b.ship_deploy) out += "[ship] ";
  return out;
}

struct Case {
  std::string text;
  std::function<void(Settings&)> expect;  // applied to the all-unset record
};

TEST(SettingsParse, ValuesOfEveryKind) {
  const Case cases[] = {
      {"# only a comment\n\n   \n", [](Settings&) {}},
      {"effort = \"fast\"", [](Settings&) {}},
      {"effort = \"max\"", [](Settings& s) { s.effort = EffortLevel::Max; }},
      {"effort = high # comment", [](Settings& s) { s.effort = EffortLevel::High; }},
      {"\"effort\" = \"high\"", [](Settings&) {}},
      {"effort = \"high\"\neffort = \"low\"", [](Settings& s) { s.effort = EffortLevel::Low; }},
      {"effort = \"high\"\neffort = \"fast\"", [](Settings&) {}},
      {"sidebar = \"sideways\"", [](Settings&) {}},
      {"sidebar = \"wide\"", [](Settings& s) { s.sidebar = SidebarMode::Wide; }},
      {"fetch_fallback = \"scrapy\"", [](Settings&) {}},
      {"fetch_fallback = \"2captcha\"",
       [](Settings& s) { s.fetch_fallback = FetchFallback::Rucaptcha; }},
      {"fetch_fallback = \"context.dev\"",
       [](Settings& s) { s.fetch_fallback = FetchFallback::ContextDev; }},
      {"theme = \"Tokyo\"", [](Settings&) {}},
      {"theme = \"tokyo-night2\"", [](Settings& s) { s.theme = "tokyo-night2"; }},
      {"theme = \"a#b\"", [](Settings&) {}},
      {"compact_at = 101", [](Settings&) {}},
      {"compact_at = \"off\"", [](Settings& s) { s.compact_at = 0; }},
      {"compact_at = +80", [](Settings& s) { s.compact_at = 80; }},
      {"limits_switch_at = 0", [](Settings&) {}},
      {"limits_switch_at = off", [](Settings&) {}},
      {"limits_switch_at = 100", [](Settings& s) { s.limits_switch_at = 100; }},
      {"task_lanes = 0\ntask_minutes = 0\nindex_max_mib = 0\nschedule_run_steps = 0",
       [](Settings&) {}},
      {"peer_turns = \"off\"", [](Settings& s) { s.peer_turns = 0; }},
      {"memory_recall = 51\nmemory_bytes = 65537", [](Settings&) {}},
      {"memory_recall = 50\nmemory_bytes = 65_536",
       [](Settings& s) {
         s.memory_recall = 50;
         s.memory_bytes = 65536;
       }},
      {"schedule_days = 366", [](Settings& s) { s.schedule_days = 366; }},
      {"schedule_days = 367\nschedule_days = 0", [](Settings&) {}},
      {"schedule_min_interval = 59", [](Settings&) {}},
      {"schedule_min_interval = 60", [](Settings& s) { s.schedule_min_interval = 60; }},
      {"goal_bell = on", [](Settings&) {}},
      {"goal_bell = true", [](Settings& s) { s.goal_bell = true; }},
      {"git = true", [](Settings& s) { s.git = true; }},
      {"steps = 4294967295", [](Settings& s) { s.steps = 4294967295u; }},
      {"steps = 4294967296\nsteps = -1", [](Settings&) {}},
      {"steps = +", [](Settings&) {}},
      {"bash_timeout = 1_800", [](Settings& s) { s.bash_timeout = 1800; }},
      {"bash_timeout = 30m", [](Settings&) {}},
      {"clear_tools = 18446744073709551615",
       [](Settings& s) { s.clear_tools = 18446744073709551615ull; }},
      {"clear_tools = off", [](Settings& s) { s.clear_tools = 0; }},
      {"jobs_keep = 2H", [](Settings& s) { s.jobs_keep = 7200; }},
      {"jobs_keep = 90", [](Settings& s) { s.jobs_keep = 90; }},
      {"jobs_keep = \"10m\"", [](Settings& s) { s.jobs_keep = 600; }},
      {"jobs_keep = 5000000000s", [](Settings&) {}},
      {"goal_check_timeout = off\ngoal_check_timeout = 0", [](Settings&) {}},
      {"tool_output_bytes = 512", [](Settings&) {}},
      {"tool_output_bytes = 16m", [](Settings& s) { s.tool_output_bytes = 16777216; }},
      {"tool_output_bytes = 17m", [](Settings&) {}},
      {"tool_output_bytes = \"64KiB\"", [](Settings& s) { s.tool_output_bytes = 65536; }},
      {"tool_output_bytes = \"64 kb\"", [](Settings& s) { s.tool_output_bytes = 65536; }},
      {"tool_output_bytes = 1m", [](Settings& s) { s.tool_output_bytes = 1048576; }},
      {"goal_dollars = \"$$3\"", [](Settings& s) { s.goal_dollars = 300; }},
      {"goal_dollars = \"$2.50\"", [](Settings& s) { s.goal_dollars = 250; }},
      {"goal_dollars = -1", [](Settings&) {}},
      {"goal_dollars = inf\ngoal_turns = nan", [](Settings&) {}},
      {"goal_minutes = 1.5", [](Settings& s) { s.goal_minutes = 2; }},
      {"goal_turns = 1e2", [](Settings& s) { s.goal_turns = 100; }},
      {"schedule_day_dollars = 10000", [](Settings& s) { s.schedule_day_dollars = 1000000; }},
      {"schedule_day_dollars = 10000.01", [](Settings&) {}},
      {"schedule_run_dollars = \"$0.5\"", [](Settings& s) { s.schedule_run_dollars = 50; }},
      {"shell = '/bin/ba\\\\sh'", [](Settings& s) { s.shell = "/bin/ba\\\\sh"; }},
      {"shell = \"C:\\\\bin\\\\sh\"", [](Settings& s) { s.shell = "C:\\bin\\sh"; }},
      {"shell = \"\"", [](Settings&) {}},
      {"claude_code_program = 'unclosed", [](Settings&) {}},
      {"env_passthrough = [\"FOO\", 'BAR2', \"A-B\", \"*\"]",
       [](Settings& s) {
         s.env_passthrough = {"FOO", "BAR2", "*"};
       }},
      {"language = \"RU\"", [](Settings& s) { s.language = Language::Russian; }},
      {"permission = \"yolo\"", [](Settings& s) { s.permission = PermissionMode::Yolo; }},
      {"service_tier = \"priority\"", [](Settings& s) { s.service_tier = "priority"; }},
      {"peers_bridge = \"\"", [](Settings& s) { s.peers_bridge = ""; }},
      {"default = \"gpt-5@openai\"", [](Settings& s) { s.default_model = "gpt-5@openai"; }},
      {"advisor = \"@anthropic/work\"", [](Settings& s) { s.advisor = "@anthropic/work"; }},
      {"checker = \"a,b@openai\"\ncompactor = \"x@\"", [](Settings&) {}},
      {"fallback = \"list\"", [](Settings&) {}},
      {"fallback = ring",
       [](Settings& s) {
         s.fallback = Fallback{FallbackMode::Ring, {}};
       }},
      {"fallback = [\"a@openai\", \"bad one\", \"b\"]",
       [](Settings& s) {
         s.fallback = Fallback{FallbackMode::List, {"a@openai", "b"}};
       }},
      {"search = []",
       [](Settings& s) {
         s.search = {SearchKind::Off, {}};
       }},
      {"search = [\"brave\", \"exa\"]",
       [](Settings& s) {
         s.search = {SearchKind::Items, {"brave", "exa"}};
       }},
      {"search = [\"@tavily/two\", \"m@openai\",]",
       [](Settings& s) {
         s.search = {SearchKind::Items, {"tavily/two", "m@openai"}};
       }},
      {"search = [\"nosuchengine\"]", [](Settings&) {}},
      {"search = \"off\"",
       [](Settings& s) {
         s.search = {SearchKind::Off, {}};
       }},
      {"rotation = [\"a@openai\"]\nrotation = [\"b@openai\"]",
       [](Settings& s) { s.rotation = {"b@openai"}; }},
      {"rotation = [\n  \"a@openai\",\n  \"b@openai\" ]\nsteps = 3",
       [](Settings& s) {
         s.rotation = {"a@openai", "b@openai"};
         s.steps = 3;
       }},
      {"rotation = [\n  \"a@openai\",\n[efforts]\nm = high",
       [](Settings& s) {
         s.rotation = {"a@openai"};
         s.efforts = {{"m", EffortLevel::High}};
       }},
      {"fallback = [\"a@openai\",\nsteps = 3\n\"b@openai\"\nstill open\n",
       [](Settings& s) {
         s.fallback = Fallback{FallbackMode::List, {"a@openai", "b@openai"}};
       }},
      {"search = [\n  \"brave\", # first\n  \"exa\" ]\nsteps = 2",
       [](Settings& s) {
         s.search = {SearchKind::Items, {"brave", "exa"}};
         s.steps = 2;
       }},
      {"[levels]\nm = \"low..high\"\nn = \"high..low\"\no = \"low,,high\"\np = \"off,max\"",
       [](Settings& s) {
         s.levels = {{"m", 0x8E}, {"p", 0xA1}};
       }},
      {"[names]\nopenai = Work\nanthropic = \"Home\"",
       [](Settings& s) {
         s.names = {{"anthropic", "Home"}};
       }},
      {"[windows]\nm = 200_000\nn = 0\n\"o\" = \"5\"",
       [](Settings& s) {
         s.windows = {{"m", 200000}, {"o", 5}};
       }},
      {"[efforts]\nm = high\nm = low\nn@x = high\neffort = max",
       [](Settings& s) {
         s.efforts = {{"m", EffortLevel::Low}, {"effort", EffortLevel::Max}};
       }},
      {"[ship]\ndeploy = off", [](Settings&) {}},
      {"[ship]\ndeploy = \"make deploy\"", [](Settings& s) { s.ship_deploy = "make deploy"; }},
      {"[project]\neffort = high\n[ship]\nother = 1", [](Settings&) {}},
      {"effort = low\r\nsteps = 5\r\n",
       [](Settings& s) {
         s.effort = EffortLevel::Low;
         s.steps = 5;
       }},
      {"\xff\xfe = bad\nsteps = 1", [](Settings& s) { s.steps = 1; }},
  };
  for (const Case& c : cases) {
    Settings expected;
    c.expect(expected);
    Settings got = settings_parse(c.text);
    EXPECT_EQ(got, expected) << "text: " << c.text
                             << "\ndiffers in: " << differences(got, expected);
  }
}

TEST(SettingsKeys, TableHoldsTheSeventyTwoKeysInOrderAndCopiesOneField) {
  ASSERT_EQ(SETTINGS_KEYS.size(), 72u);
  EXPECT_EQ(SETTINGS_KEYS.front().key, "effort");
  EXPECT_EQ(SETTINGS_KEYS[4].key, "default");
  EXPECT_EQ(SETTINGS_KEYS.back().key, "schedule_min_interval");
  Settings src = settings_parse("effort = max\nrotation = [\"a@openai\"]\nsteps = 3");
  Settings dst;
  find_settings_key("rotation")->copy(dst, src);
  EXPECT_EQ(dst.rotation, src.rotation);
  EXPECT_FALSE(dst.effort);
  EXPECT_EQ(find_settings_key("nope"), nullptr);
}

// Every key against values written as another TOML type: a text key given a number, a switch,
// a list or a table; a count given a quoted text; any key given an inline table. Such a value
// is never read as the key's own type (default = 42 once sent the model "42"): the key stays
// unset, even after an earlier line set it, and the check names the line.
TEST(SettingsParse, ValueOfAnotherTypeLeavesEveryKeyUnset) {
  const std::vector<std::string_view> text_keys = {
      "default",      "advisor", "checker",      "suggestions",
      "compactor",    "theme",   "service_tier", "claude_code_program",
      "peers_bridge", "shell"};
  const std::vector<std::string_view> count_keys = {
      "steps",         "peer_turns",     "checks_poll",          "task_lanes",
      "task_minutes",  "usage_refresh",  "recap_every",          "memory_recall",
      "bash_timeout",  "index_files",    "index_max_mib",        "memory_bytes",
      "clear_tools",   "compact_at",     "limits_switch_at",     "schedule_run_steps",
      "schedule_days", "schedule_turns", "schedule_run_minutes", "schedule_min_interval"};
  auto among = [](const std::vector<std::string_view>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  size_t rows = 0;
  for (const SettingsKey& row : SETTINGS_KEYS) {
    std::vector<std::string> wrong = {"{ a = 1 }"};
    if (among(text_keys, row.key))
      wrong.insert(wrong.end(), {"42", "-7", "1.5", "true", "[\"x\"]"});
    if (among(count_keys, row.key)) wrong.insert(wrong.end(), {"\"40\"", "'40'", "\"1_000\""});
    if (row.key == "env_passthrough") wrong.insert(wrong.end(), {"true", "42"});
    for (const std::string& value : wrong) {
      ++rows;
      const std::string line = std::string(row.key) + " = " + value;
      Settings got = settings_parse(line);
      EXPECT_TRUE(row.same(got, Settings{})) << line << " sets " << row.key;
      EXPECT_TRUE(check_settings_line(1, line).has_value()) << line << " is not named";
    }
  }
  EXPECT_GT(rows, 100u);
  // The same values in their own type are taken.
  EXPECT_EQ(settings_parse("default = \"gpt-5@openai\"").default_model, "gpt-5@openai");
  EXPECT_EQ(settings_parse("steps = 40").steps, 40u);
  EXPECT_EQ(settings_parse("compact_at = \"off\"").compact_at, 0u);
  EXPECT_EQ(settings_parse("jobs_keep = \"10m\"").jobs_keep, 600u);
  EXPECT_EQ(settings_parse("default = \"m@openai\"\ndefault = 42").default_model, std::nullopt);
  // A deploy command is a text.
  EXPECT_EQ(settings_parse("[ship]\ndeploy = 42").ship_deploy, std::nullopt);
  EXPECT_EQ(settings_parse("[ship]\ndeploy = \"make ship\"").ship_deploy, "make ship");
}

TEST(SettingsTables, OperationsKeepOneEntryPerKey) {
  Settings s;
  set_model_effort(s, "a", EffortLevel::Low);
  set_model_effort(s, "b", EffortLevel::Low);
  set_model_effort(s, "a", EffortLevel::Max);
  ASSERT_EQ(s.efforts.size(), 2u);
  EXPECT_EQ(s.efforts[0], (EffortEntry{"a", EffortLevel::Max}));
  set_model_effort(s, "x@openai", EffortLevel::Low);
  set_model_effort(s, "x y", EffortLevel::Low);
  EXPECT_EQ(s.efforts.size(), 2u);
  set_model_effort_by_name(s, "gpt-5@openai", EffortLevel::High);
  EXPECT_EQ(s.efforts.back(), (EffortEntry{"gpt-5", EffortLevel::High}));
  set_model_effort_by_name(s, "gemini-3-high@antigravity/me", EffortLevel::Low);
  EXPECT_EQ(s.efforts.back(), (EffortEntry{"gemini-3", EffortLevel::Low}));
  remove_model_effort(s, "a@openai");
  EXPECT_EQ(s.efforts.front().model, "b");

  set_model_window(s, "m", 100);
  set_model_window(s, "n", 5);
  set_model_window(s, "m", 200);
  ASSERT_EQ(s.windows.size(), 2u);
  EXPECT_EQ(s.windows.back(), (WindowEntry{"m", 200}));
  set_model_window(s, "m", 0);
  set_model_window(s, "n", std::nullopt);
  EXPECT_TRUE(s.windows.empty());

  set_account_name(s, "openai", "Work");
  set_account_name(s, "openai", "   ");
  EXPECT_TRUE(s.names.empty());
  set_account_name(s, "openai", "  Work  ");
  EXPECT_EQ(s.names, (std::vector<NameEntry>{{"openai", "Work"}}));
  for (std::string_view bad : {std::string_view("123456789012345678901234567890123"),
                               std::string_view("a\tb"), std::string_view("a\"b")}) {
    set_account_name(s, "openai", bad);
    EXPECT_EQ(s.names, (std::vector<NameEntry>{{"openai", "Work"}})) << bad;
  }
  set_account_name(s, "openai", "12345678901234567890123456789ж");  // 31 chars, 32 bytes+
  EXPECT_EQ(s.names.back().name, "12345678901234567890123456789ж");
  set_account_name(s, "a@b", std::nullopt);
  set_account_name(s, "a#b", std::nullopt);
  EXPECT_EQ(s.names.size(), 1u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core

namespace vx::core {
namespace VX_UNITY_ID {

TEST(SettingsTables, LookupModelEffortReadsTheTableAndTheCatalogue) {
  ModelCatalog catalog;
  auto entry = [&](std::string name, std::vector<std::string> models, std::vector<uint64_t> efforts,
                   std::vector<uint64_t> refused, std::vector<uint64_t> refused_on) {
    ModelCatalogAccount& e = catalog.accounts.emplace_back();
    e.name = std::move(name);
    e.models = std::move(models);
    e.list(CatalogKey::Efforts) = std::move(efforts);
    e.list(CatalogKey::Refused) = std::move(refused);
    e.list(CatalogKey::RefusedOn) = std::move(refused_on);
  };
  entry("openai", {"gpt-5", "o3"}, {0x0E, 0x06}, {0x10, 0}, {1700000000, 0});
  entry("antigravity", {"gemini-3"}, {0x3F}, {}, {});
  std::vector<EffortEntry> efforts = {{"o3", EffortLevel::Low}, {"gemini-3", EffortLevel::Max}};

  EffortLookup none = lookup_model_effort(efforts, catalog, std::nullopt, "gpt-5@openai/work");
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.catalog, (CatalogEffortMarks{0x0E, 0x10, 1700000000}));

  EffortLookup named = lookup_model_effort(efforts, catalog, "o3", "@openai");
  EXPECT_TRUE(named.found);
  EXPECT_EQ(named.level, EffortLevel::Low);
  EXPECT_EQ(named.catalog.efforts, 0x06u);

  EffortLookup suffixed =
      lookup_model_effort(efforts, catalog, std::nullopt, "gemini-3-high@antigravity");
  EXPECT_TRUE(suffixed.found);
  EXPECT_EQ(suffixed.level, EffortLevel::Max);
  EXPECT_EQ(suffixed.catalog, (CatalogEffortMarks{0x3F, 0, 0}));  // short lists read as 0

  EXPECT_EQ(lookup_model_effort(efforts, catalog, std::nullopt, "openai").catalog,
            CatalogEffortMarks{});
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
