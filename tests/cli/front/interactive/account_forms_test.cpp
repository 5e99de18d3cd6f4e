// The accounts window's Accounts side end to end: the real program in tmux
// with accounts on a scripted provider on 127.0.0.1. An account added with
// Ctrl+N lands in auth.json and nowhere else; Ctrl+X signs an account out
// once confirmed; F5 asks every account in turn; the Pools section writes a
// pools.toml that Python's tomllib reads; clicks select and then act. A key
// pasted into the form stays bullets, Ctrl+G asks for the catalogue instead
// of opening the editor behind the window, and F1 shows the window's keys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/http_server.h"
#include "support/screen_place.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::click_on;
using test::have_tmux;
using test::TmuxRun;

std::string stored(const std::string& name, const std::string& key,
                   const test::ScriptedHttpServer& s) {
  return "\"" + name + "\":{\"type\":\"api-key\",\"key\":\"" + key + "\",\"base\":\"" + s.url("") +
         "\"}";
}

std::string model_lists(std::initializer_list<std::string> accounts) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::string out;
  for (const std::string& a : accounts)
    out +=
        "[\"" + a + "\"]\nupdated = " + std::to_string(now) + "\nmodels = [\"alpha\", \"beta\"]\n";
  return out;
}

test::TmuxOptions options_for(const test::ScriptedHttpServer& s) {
  test::TmuxOptions o;
  o.columns = 120;
  o.rows = 40;
  o.prelude = "umask 000";
  o.model_args = "--model alpha@deepseek";
  o.config_files = {{"auth.json", "{\"providers\":{" + stored("deepseek", "k-main", s) + "," +
                                      stored("openai/work", "k-work", s) + "}}"},
                    {"models.toml", model_lists({"deepseek", "openai/work"})}};
  return o;
}

// Every file under the run's root but auth.json that holds the text.
std::string files_holding(const TmuxRun& t, const std::string& text) {
  std::string found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(t.home().root())) {
    if (!e.is_regular_file() || e.path().filename() == "auth.json") continue;
    if (test::read_file(e.path()).find(text) != std::string::npos) found += e.path().string() + " ";
  }
  return found;
}

std::size_t count_in(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// F3, then Tab to the Accounts section.
void open_accounts_section(const TmuxRun& t) {
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┬ Models")) << t.screen();
  t.send_keys("Tab");
  ASSERT_TRUE(t.wait_for_text("┬ Accounts")) << t.screen();
}

// Ctrl+N, the provider searched for and chosen: the form shows its fields.
void new_account_form(const TmuxRun& t, const std::string& search, const std::string& provider) {
  t.send_keys("C-n");
  ASSERT_TRUE(t.wait_for_text("A new account")) << t.screen();
  t.send_keys("-l " + search);
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("A new account — " + provider)) << t.screen();
}

// A new key typed over a saved account: the form shows the account's address in its field,
// and the save keeps it there, so the session's next turn still goes to that address.
TEST(InteractiveAccountForms, ANewKeyOverASavedAccountKeepsItsAddress) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t("", "--permission ask", "", options_for(server));
  ASSERT_NO_FATAL_FAILURE(open_accounts_section(t));
  ASSERT_NO_FATAL_FAILURE(new_account_form(t, "deeps", "deepseek"));
  ASSERT_TRUE(t.wait_for_text("base url   " + server.url(""))) << t.screen();
  t.send_keys("Down Down");
  t.send_keys("-l sk-new-77");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("deepseek: the session is already working with the new key",
                              std::chrono::seconds(30)))
      << t.screen();
  const std::string auth = test::read_file(t.home().config_dir() / "auth.json");
  EXPECT_NE(auth.find("sk-new-77"), std::string::npos) << auth;
  // Both saved accounts keep their address, deepseek's under its new key.
  EXPECT_EQ(count_in(auth, server.url("")), 2u) << auth;
}

TEST(InteractiveAccountForms, ANewKeyGoesIntoAuthJsonAloneAndCtrlXSignsOut) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t("", "--permission ask", "DEEPSEEK_API_KEY=k-env", options_for(server));
  ASSERT_NO_FATAL_FAILURE(open_accounts_section(t));

  // A custom provider without its address is refused with the field named.
  ASSERT_NO_FATAL_FAILURE(new_account_form(t, "custom", "custom"));
  t.send_keys("Enter");
  EXPECT_TRUE(
      t.wait_for_text("a custom provider needs a base URL: type it in the «base url» field"))
      << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("⊙ custom")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "A new account")) << t.screen();

  ASSERT_NO_FATAL_FAILURE(new_account_form(t, "deeps", "deepseek"));
  t.send_keys("-l two");
  t.send_keys("Down Down");
  t.send_keys("-l sk-test-123");
  ASSERT_TRUE(t.wait_for_text("•••••••••••")) << t.screen();
  EXPECT_EQ(t.screen().find("••••••••••••"), std::string::npos) << t.screen();
  EXPECT_EQ(t.screen().find("sk-test-123"), std::string::npos) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("deepseek/two", std::chrono::seconds(30))) << t.screen();
  ASSERT_TRUE(t.wait_for([&] {
    return test::read_file(t.home().config_dir() / "auth.json").find("sk-test-123") !=
           std::string::npos;
  }));
  const auto auth = t.home().config_dir() / "auth.json";
  EXPECT_EQ(mode_of(auth), 0600u);
  EXPECT_EQ(files_holding(t, "sk-test-123"), "");

  // The environment's key is the shell's; a stored one signs out once confirmed.
  click_on(t, "deepseek/env");
  ASSERT_TRUE(t.wait_for_text("›   deepseek/env")) << t.screen();
  t.send_keys("C-x");
  EXPECT_TRUE(
      t.wait_for_text("the key came from the environment: it can only be forgotten in the shell"))
      << t.screen();
  click_on(t, "deepseek/two");
  ASSERT_TRUE(t.wait_for_text("›   deepseek/two")) << t.screen();
  t.send_keys("C-x");
  ASSERT_TRUE(t.wait_for_text("sign out «deepseek/two»?")) << t.screen();
  t.send_keys("y");
  ASSERT_TRUE(t.wait_for([&] {
    return test::read_file(auth).find("deepseek/two") == std::string::npos;
  })) << t.screen();
  EXPECT_NE(test::read_file(auth).find("openai/work"), std::string::npos);
  EXPECT_TRUE(t.wait_for_text("4 accounts")) << t.screen();

  // A second click on the selected row acts as Enter: the form opens.
  click_on(t, "+ Add an account");
  ASSERT_TRUE(t.wait_for_text("› + Add an account")) << t.screen();
  EXPECT_EQ(t.screen().find("A new account"), std::string::npos) << t.screen();
  click_on(t, "+ Add an account");
  EXPECT_TRUE(t.wait_for_text("A new account")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "A new account")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();
  test::quit(t);
  EXPECT_EQ(files_holding(t, "sk-test-123"), "");
}

TEST(InteractiveAccountForms, ACardEntryIsSelectedByAClickAndRunByTheNext) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t("", "--permission ask", "", options_for(server));
  ASSERT_NO_FATAL_FAILURE(open_accounts_section(t));
  click_on(t, "openai/work");
  ASSERT_TRUE(t.wait_for_text("›   openai/work")) << t.screen();
  // The card beside the rows: the first click only selects its entry.
  click_on(t, "Sign out");
  ASSERT_TRUE(t.wait_for_text("› [ Sign out ]")) << t.screen();
  EXPECT_EQ(t.screen().find("sign out «openai/work»?"), std::string::npos) << t.screen();
  click_on(t, "Sign out");
  ASSERT_TRUE(t.wait_for_text("sign out «openai/work»?")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "sign out «openai/work»?")) << t.screen();
  EXPECT_NE(test::read_file(t.home().config_dir() / "auth.json").find("openai/work"),
            std::string::npos);
  // Esc gives the keys back to the rows, the next one closes the window.
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("›   openai/work")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();
  test::quit(t);
}

// An F5 answer that failed over several lines is told on rows of its own,
// never with a visible "^J".
TEST(InteractiveAccountForms, AFailedFFiveAnswerKeepsItsLines) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest&) {
    return test::http_answer(500, "the balance service is down\ntry again later");
  });
  test::TmuxOptions o = options_for(server);
  o.config_files[0].second = "{\"providers\":{" + stored("deepseek", "k-main", server) + "}}";
  o.config_files[1].second = model_lists({"deepseek"});
  TmuxRun t("", "--permission ask", "", o);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  ASSERT_TRUE(t.wait_for([&] { return server.requests().size() == 1; })) << t.screen();
  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┬ Models")) << t.screen();
  t.send_keys("Tab");
  ASSERT_TRUE(t.wait_for_text("↻ Ask every account's usage")) << t.screen();
  t.send_keys("F5");
  ASSERT_TRUE(t.wait_for_text("2 of 2 answered", std::chrono::seconds(30))) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("deepseek: ")) << t.screen();
  EXPECT_EQ(t.log().find("^J"), std::string::npos) << t.screen();
  EXPECT_EQ(t.screen().find("^J"), std::string::npos) << t.screen();
  test::quit(t);
}

// The form names each provider's own way of signing in: a device code for
// xai and openai, the browser for openrouter and cursor; Right turns to the key.
TEST(InteractiveAccountForms, TheSignInRowNamesTheProvidersOwnWay) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t("", "--permission ask", "", options_for(server));
  open_accounts_section(t);
  struct Way {
    std::string provider, way, button, by_key;
  };
  for (const Way& w :
       {Way{"xai", "‹ by code ›  (→ by key)", "[ sign in by code ]", "‹ by key ›  (→ by code)"},
        Way{"openai", "‹ by code ›  (→ by key)", "[ sign in by code ]", "‹ by key ›  (→ by code)"},
        Way{"openrouter", "‹ by browser ›  (→ by key)", "[ sign in through the browser ]",
            "‹ by key ›  (→ by browser)"},
        Way{"cursor", "‹ by browser ›  (→ by key)", "[ sign in through the browser ]",
            "‹ by key ›  (→ by browser)"}}) {
    new_account_form(t, w.provider, w.provider);
    EXPECT_TRUE(t.wait_for_text("sign-in    " + w.way)) << w.provider << "\n" << t.screen();
    EXPECT_NE(t.screen().find(w.button), std::string::npos) << w.provider << "\n" << t.screen();
    t.send_keys("Down");
    t.send_keys("Right");
    EXPECT_TRUE(t.wait_for_text("sign-in    " + w.by_key)) << w.provider << "\n" << t.screen();
    // Back to the list, its search emptied, then out of the form.
    t.send_keys("Escape");
    ASSERT_TRUE(t.wait_for_text("⊙ " + w.provider)) << t.screen();
    t.send_keys("Escape");
    ASSERT_TRUE(test::gone(t, "A new account")) << t.screen();
  }
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();
  test::quit(t);
}

// What an account's provider answered to Ctrl+B stands in the window's
// status row, with the time it was fetched, while that account is selected.
TEST(InteractiveAccountForms, TheStatusRowTellsTheSelectedAccountsAnswer) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TmuxOptions options;
  options.columns = 120;
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "", options);
  open_accounts_section(t);
  ASSERT_TRUE(t.wait_for_text("› ● anthropic/env")) << t.screen();
  t.send_keys("C-b");
  // The card cuts the answer short; the status row holds it whole.
  ASSERT_TRUE(t.wait_for_text("not asked here (fetched ")) << t.screen();
  EXPECT_NE(t.screen().find(" UTC) "), std::string::npos) << t.screen();
  t.send_keys("Down");
  ASSERT_TRUE(test::gone(t, "not asked here (fetched ")) << t.screen();
  t.send_keys("Up");
  EXPECT_TRUE(t.wait_for_text("not asked here (fetched ")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();
  test::quit(t);
}

// F3's Appearance rows keep a gap between each name and its note.
TEST(InteractiveAccountForms, AppearanceRowsKeepTheirWordsApart) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t("", "--permission ask", "", options_for(server));
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┬ Models")) << t.screen();
  for (int i = 0; i < 12 && t.screen().find("┬ Appearance") == std::string::npos; ++i) {
    t.send_keys("Tab");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(t.wait_for_text("sidebar compact")) << t.screen();
  const std::string screen = t.screen();
  EXPECT_NE(screen.find("solarized-light  light background"), std::string::npos) << screen;
  EXPECT_NE(screen.find("sidebar compact  one row a section"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("solarized-lightlight"), std::string::npos) << screen;
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();
  test::quit(t);
}

TEST(InteractiveAccountForms, FFiveAsksEveryAccountAndPoolsAreWrittenAsToml) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  // The account the session starts on is read once by itself, then F5 asks both.
  for (int i = 0; i < 3; ++i)
    server.push(
        test::http_answer(200,
                          "{\"is_available\":true,\"balance_infos\":[{\"currency\":\"USD\",\"total_"
                          "balance\":\"5.00\","
                          "\"granted_balance\":\"0.00\",\"topped_up_balance\":\"5.00\"}]}"));
  test::TmuxOptions o = options_for(server);
  o.config_files[0].second = "{\"providers\":{" + stored("deepseek", "k-main", server) + "," +
                             stored("deepseek/second", "k-second", server) + "}}";
  o.config_files[1].second = model_lists({"deepseek", "deepseek/second"});
  TmuxRun t("", "--permission ask", "", o);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  ASSERT_TRUE(t.wait_for([&] { return server.requests().size() == 1; })) << t.screen();
  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┬ Models")) << t.screen();
  t.send_keys("Tab");
  ASSERT_TRUE(t.wait_for_text("↻ Ask every account's usage")) << t.screen();
  t.send_keys("F5");
  // Three accounts: the two stored ones and the environment's Anthropic key
  // the harness gives every run; the two stored ones ask the scripted server.
  ASSERT_TRUE(t.wait_for_text("3 of 3 answered", std::chrono::seconds(30))) << t.screen();
  EXPECT_EQ(server.requests().size(), 3u);

  // Pools: a new pool named in Cyrillic, both accounts ticked, then read by tomllib.
  t.send_keys("Tab");
  ASSERT_TRUE(t.wait_for_text("+ new pool")) << t.screen();
  t.send_keys("Enter");
  t.send_keys("-l пул");
  ASSERT_TRUE(t.wait_for_text("+ ‹ пул▏ ›")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("▌ пул")) << t.screen();
  // Each change is written by a job whose end reads the lists again: the next keys
  // wait for the file, so they never land on rows about to be rebuilt.
  const auto pools = t.home().config_dir() / "pools.toml";
  ASSERT_TRUE(t.wait_for([&] { return test::read_file(pools).find("пул") != std::string::npos; }))
      << test::read_file(pools);
  t.send_keys("Down Enter");
  ASSERT_TRUE(t.wait_for_text("[1] deepseek")) << t.screen();
  ASSERT_TRUE(t.wait_for([&] { return count_in(test::read_file(pools), "deepseek") == 1; }))
      << test::read_file(pools);
  t.send_keys("Down Enter");
  ASSERT_TRUE(t.wait_for_text("[2] deepseek")) << t.screen();
  ASSERT_TRUE(t.wait_for([&] { return count_in(test::read_file(pools), "deepseek") == 2; }))
      << test::read_file(pools);
  const auto read = test::run_command(
      "python3 -c \"import sys, tomllib; d = tomllib.load(open(sys.argv[1], 'rb')); "
      "print(d['pool']['пул']['accounts'], d['pool']['пул']['policy'])\" " +
      test::shell_quoted(pools.string()));
  EXPECT_EQ(read.out, "['deepseek', 'deepseek/second'] round-robin\n") << test::read_file(pools);
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();
  test::quit(t);
}

bool asked_for_models(const test::ScriptedHttpServer& s) {
  for (const auto& r : s.requests())
    if (r.target.find("models") != std::string::npos) return true;
  return false;
}

TEST(InteractiveAccountKeys, APastedKeyStaysMaskedCtrlGFetchesTheCatalogueAndFOneShowsTheKeys) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::http_answer(
      200, "{\"object\":\"list\",\"data\":[{\"id\":\"alpha\"},{\"id\":\"gamma\"}]}"));
  test::TempDir tools;
  const std::filesystem::path marker = tools.path() / "editor-ran";
  const std::filesystem::path editor = tools.path() / "editor.sh";
  test::write_file(editor, "#!/bin/sh\ntouch " + test::shell_quoted(marker.string()) + "\n");
  std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
  TmuxRun t("", "--permission ask", test::shell_quoted("EDITOR=" + editor.string()),
            options_for(server));
  ASSERT_NO_FATAL_FAILURE(open_accounts_section(t));

  // The key field of a new deepseek account takes the paste as bullets.
  ASSERT_NO_FATAL_FAILURE(new_account_form(t, "deeps", "deepseek"));
  t.send_keys("Down Down");
  ASSERT_EQ(t.tmux("set-buffer -b vxkey sk-paste-789").status, 0);
  ASSERT_EQ(t.tmux("paste-buffer -p -d -b vxkey -t 0").status, 0);
  ASSERT_TRUE(t.wait_for_text("••••••••••••")) << t.screen();
  EXPECT_EQ(t.screen().find("•••••••••••••"), std::string::npos) << t.screen();
  EXPECT_EQ(t.screen().find("sk-paste"), std::string::npos) << t.screen();
  // Back out of the form: the filter row under it holds nothing pasted.
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "A new account — deepseek")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "A new account")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("⊙ type to search")) << t.screen();
  EXPECT_EQ(t.screen().find("sk-paste"), std::string::npos) << t.screen();

  // Ctrl+G on an account: its catalogue is asked for, the editor never runs.
  click_on(t, "openai/work");
  ASSERT_TRUE(t.wait_for_text("›   openai/work")) << t.screen();
  t.send_keys("C-g");
  ASSERT_TRUE(t.wait_for([&] { return asked_for_models(server); }, std::chrono::seconds(30)))
      << t.screen();

  // F1: the window's key table over it, and back.
  t.send_keys("F1");
  ASSERT_TRUE(t.wait_for_text("┬ Keys")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("Ctrl+G          the account's catalog from its provider"))
      << t.screen();
  EXPECT_TRUE(t.wait_for_text("↑↓ scroll · Esc back")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("┬ Accounts")) << t.screen();
  EXPECT_FALSE(std::filesystem::exists(marker));
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();
  test::quit(t);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(files_holding(t, "sk-paste-789"), "");
}

// An Alibaba account without a cloud AccessKey offers one in its card: the pair typed there
// lands in auth.json, and forgetting it leaves the action for the next pair.
TEST(InteractiveAccountForms, AnAlibabaAccountIsGivenAndForgetsItsFirstAccessKey) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TmuxOptions options;  // 140 columns: the card holds the cloud line whole
  options.config_files = {
      {"auth.json", R"({"providers":{"alibaba":{"type":"api-key","key":"k"}}})"}};
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "", options);
  ASSERT_NO_FATAL_FAILURE(open_accounts_section(t));
  click_on(t, "alibaba");
  ASSERT_TRUE(t.wait_for_text("cloud    none — the balance and the bill need one")) << t.screen();
  const auto open_form = [&] {
    click_on(t, "[ Cloud AccessKey ]");
    ASSERT_TRUE(t.wait_for_text("› [ Cloud AccessKey ]")) << t.screen();
    click_on(t, "[ Cloud AccessKey ]");
    ASSERT_TRUE(t.wait_for_text("AccessKey of alibaba")) << t.screen();
  };
  ASSERT_NO_FATAL_FAILURE(open_form());
  t.send_keys("-l LTAIabcdefgh123");
  t.send_keys("Down");
  t.send_keys("-l sec-1");
  t.send_keys("Down");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("AccessKey kept with alibaba")) << t.screen();
  const auto auth = t.home().config_dir() / "auth.json";
  EXPECT_TRUE(t.wait_for([&] {
    return test::read_file(auth).find(R"("access_key_id":"LTAIabcdefgh123")") != std::string::npos;
  })) << test::read_file(auth);
  EXPECT_TRUE(t.wait_for_text("cloud    LTAI…123")) << t.screen();

  // Both fields left empty forget the pair; the action stays for a new one.
  ASSERT_NO_FATAL_FAILURE(open_form());
  t.send_keys("Down Down");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("AccessKey of alibaba forgotten")) << t.screen();
  EXPECT_TRUE(t.wait_for([&] {
    return test::read_file(auth).find("access_key_id") == std::string::npos;
  })) << test::read_file(auth);
  EXPECT_TRUE(t.wait_for_text("cloud    none — the balance and the bill need one")) << t.screen();
  EXPECT_NE(t.screen().find("[ Cloud AccessKey ]"), std::string::npos) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
