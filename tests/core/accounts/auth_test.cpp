// The account store: faithful round trips, lenient reading, file modes, the lock
// against a real flock(1) holder, and concurrent writers in separate processes.
#include "core/accounts/auth.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using vx::test::read_file;
using vx::test::TempDir;
using vx::test::write_file;

AccountAddress addr(std::string_view text) {
  return *parse_account_address(text);
}

AuthStore parse(std::string_view text) {
  auto s = parse_auth_json(text, "auth.json");
  EXPECT_TRUE(s) << (s ? "" : s.error().message);
  return s ? *s : AuthStore{};
}

TEST(AuthStore, KeepsEveryMemberInTheWrittenOrder) {
  const std::string in =
      R"({"zeta":[1, 2],"providers":{"qwen":{"base":"https://q.example","type":"oauth",)"
      R"("access":"a1","refresh":"r1","expires":17},"openai/work":{"type":"api-key","key":"sk-1",)"
      R"("models":["gpt-5","o3"],"base":"https://o.example","note":{"x":true}}},"use":"qwen",)"
      R"("version":2})";
  AuthStore s = parse(in);
  ASSERT_EQ(s.accounts.size(), 2u);
  EXPECT_EQ(s.accounts[0].name, "qwen");
  EXPECT_EQ(std::get<OAuthCredential>(s.accounts[0].credential).base, "https://q.example");
  EXPECT_EQ(s.accounts[0].base, "");
  EXPECT_EQ(s.accounts[1].base, "https://o.example");
  EXPECT_EQ(s.extra, R"("zeta":[1, 2])");
  EXPECT_EQ(auth_json_text(s),
            R"({"version":2,"use":"qwen","providers":{"qwen":{"type":"oauth","access":"a1",)"
            R"("refresh":"r1","expires":17,"base":"https://q.example"},"openai/work":{"type":)"
            R"("api-key","key":"sk-1","base":"https://o.example","models":["gpt-5","o3"],)"
            R"("note":{"x":true}}},"zeta":[1, 2]})");
  // A second round trip changes nothing.
  EXPECT_EQ(auth_json_text(parse(auth_json_text(s))), auth_json_text(s));
}

TEST(AuthStore, DecidesCredentialsAndKeepsUnreadableEntries) {
  AuthStore s =
      parse(R"({"providers":{)"
            R"("openai":{"type":"api-key"},)"             // no key: unreadable
            R"("custom/x":{"type":"api-key","key":""},)"  // custom may have an empty key
            R"("kimi":{"access":"tok"},)"                 // no type, an access token: OAuth
            R"("qwen":{"type":"oauth","access":""},)"     // OAuth without access: unreadable
            R"("xai":{"key":5},)"                         // a member of another type: unreadable
            R"("openai/env":{"key":"k"},"openai/Work":{"key":"k"},)"  // dropped
            R"("kimi":{"key":"second"},)"                             // a repeated name: dropped
            R"("deepseek":{"key":"k","expires":-5,"access_key_id":"id","access_key_secret":""},)"
            R"("zai":{"key":"k","models":["a","b","a","","c","d","e","f","g","h","i","j"]}}})");
  std::vector<std::string> names = account_names(s);
  EXPECT_EQ(names, (std::vector<std::string>{"custom/x", "kimi", "deepseek", "zai"}));
  EXPECT_EQ(*s.accounts[0].api_key(), "");
  EXPECT_TRUE(s.accounts[1].is_oauth());
  EXPECT_FALSE(s.accounts[2].access_key);
  EXPECT_EQ(s.accounts[3].models,
            (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));
  ASSERT_EQ(s.unreadable.size(), 3u);
  EXPECT_EQ(s.unreadable[0],
            (std::pair<std::string, std::string>{"openai", R"({"type":"api-key"})"}));
  EXPECT_EQ(s.unreadable[2].second, R"({"key":5})");
  std::string out = auth_json_text(s);
  EXPECT_NE(out.find(R"("openai":{"type":"api-key"},"qwen":{"type":"oauth","access":""},)"
                     R"("xai":{"key":5}})"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("openai/env"), std::string::npos);
  EXPECT_EQ(out.find("second"), std::string::npos);
}

TEST(AuthStore, ReadErrorsNameTheFileAndTheAccount) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "auth.json: UnexpectedEnd at byte 0"},
      {"  \n", "auth.json: UnexpectedEnd at byte 0"},
      {"[1]", "auth.json: UnexpectedByte at byte 0"},
      {R"({"providers":[]})", "auth.json: UnexpectedByte at byte 13"},
      {R"({"providers":{"openai": "sk"}})", "auth.json: openai: UnexpectedByte at byte 0"},
      {R"({"providers":{"openai":{"key":"k",}}})", "auth.json: openai: UnexpectedByte at byte 11"},
  };
  for (const Case& c : cases) {
    auto s = parse_auth_json(c.text, "auth.json");
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().message, c.error) << c.text;
  }
}

TEST(AuthStore, UseIsWrittenOnlyWhenItNamesAStoredAccount) {
  AuthStore s = parse(R"({"use":"gone","providers":{"openai":{"key":"k"}},"use":"openai"})");
  EXPECT_EQ(find_account_address(s), addr("openai"));
  s.use = "gone";
  EXPECT_FALSE(find_account_address(s));
  EXPECT_EQ(auth_json_text(s),
            R"({"version":2,"providers":{"openai":{"type":"api-key","key":"k"}}})");
  EXPECT_FALSE(parse(R"({"use":7,"providers":{}})").use);
}

TEST(AuthStore, Edits) {
  AuthStore s =
      parse(R"({"providers":{"openai":{"key":"k","models":["a","b","c","d","e","f","g","h"]},)"
            R"("openai/work":{"key":"w"},"groq":{"type":"api-key"}}})");
  // Replacing a credential keeps the rest of the record.
  ASSERT_TRUE(upsert_account(s, addr("openai"), ApiKey{"k2"}));
  EXPECT_EQ(*s.accounts[0].api_key(), "k2");
  EXPECT_EQ(s.accounts[0].models.size(), 8u);
  // A new account replaces an unreadable entry of its name.
  ASSERT_TRUE(upsert_account(s, addr("groq"), ApiKey{"g"}));
  EXPECT_TRUE(s.unreadable.empty());
  auto env = upsert_account(s, addr("openai/env"), ApiKey{"e"});
  ASSERT_FALSE(env);
  EXPECT_EQ(env.error(),
            "\"openai/env\" is a key out of an environment variable, it is not put into the store");

  EXPECT_TRUE(put_model_first(s.accounts, addr("openai"), "z"));
  EXPECT_EQ(s.accounts[0].models,
            (std::vector<std::string>{"z", "a", "b", "c", "d", "e", "f", "g"}));
  EXPECT_FALSE(put_model_first(s.accounts, addr("openai"), "z"));
  EXPECT_FALSE(put_model_first(s.accounts, addr("openai"), "bad name"));
  EXPECT_TRUE(remove_account_model(s.accounts, addr("openai"), "a"));
  EXPECT_FALSE(remove_account_model(s.accounts, addr("openai"), "a"));

  EXPECT_TRUE(set_account_access_key(s.accounts, addr("openai/work"), AccessKeyPair{"i", "s"}));
  EXPECT_EQ(stored_access_key(s.accounts, addr("openai/work")), (AccessKeyPair{"i", "s"}));
  EXPECT_TRUE(set_account_access_key(s.accounts, addr("openai/work"), AccessKeyPair{"i", ""}));
  EXPECT_FALSE(stored_access_key(s.accounts, addr("openai/work")));
  EXPECT_FALSE(set_account_access_key(s.accounts, addr("nobody"), AccessKeyPair{"i", "s"}));

  set_account_api(s.accounts, addr("openai"), " anthropic ");
  set_account_api(s.accounts, addr("openai/work"), "gemini");
  set_account_base(s.accounts, addr("openai"), "  https://b.example ");
  EXPECT_EQ(s.accounts[0].api, "anthropic");
  EXPECT_EQ(s.accounts[1].api, "");
  EXPECT_EQ(account_base(s.accounts, addr("openai")), "https://b.example");

  auto missing = account_label(s, addr("openai/home"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "there is no account \"openai/home\" in the store");
  ASSERT_TRUE(account_label(s, addr("openai/work")));
  EXPECT_EQ(s.use, "openai/work");
  remove_account(s, "openai/work");
  EXPECT_FALSE(s.use);
  EXPECT_EQ(account_names(s), (std::vector<std::string>{"openai", "groq"}));
}

TEST(AuthStore, RemovingAnAccountTakesItsUnreadableEntryToo) {
  AuthStore s = parse(R"({"providers":{"qwen":{"type":"oauth","refresh":"raw-token"}}})");
  ASSERT_EQ(s.unreadable.size(), 1u);
  remove_account(s, "qwen");
  EXPECT_EQ(auth_json_text(s).find("raw-token"), std::string::npos);
}

TEST(AuthStore, FileIsPrivateInAPrivateDirectory) {
  TempDir tmp;
  fs::path dir = tmp.path() / "a" / "config";
  auto locked = lock_auth_json(dir, std::chrono::seconds(1));
  ASSERT_TRUE(locked) << locked.error().message;
  ASSERT_TRUE(upsert_account(locked->store, addr("openai"), ApiKey{"sk"}));
  ASSERT_TRUE(write_auth_json(locked->store));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "auth.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "auth.json.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto back = read_auth_json(dir);
  ASSERT_TRUE(back);
  EXPECT_EQ(account_names(*back), std::vector<std::string>{"openai"});
}

TEST(AuthStore, NoConfigurationDirectoryIsRefused) {
  auto r = read_auth_json("");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("auth.json has no place"), std::string::npos);
  EXPECT_FALSE(lock_auth_json("", std::chrono::seconds(0)));
  EXPECT_FALSE(write_auth_json(AuthStore{}));
}

TEST(AuthStore, ACorruptFileIsReportedAndNotTouched) {
  TempDir tmp;
  write_file(tmp.path() / "auth.json", R"({"providers":{"openai":{"key":"k"})");
  auto r = lock_auth_json(tmp.path(), std::chrono::seconds(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, (tmp.path() / "auth.json").string() + ": UnexpectedEnd at byte 34");
  EXPECT_EQ(read_file(tmp.path() / "auth.json"), R"({"providers":{"openai":{"key":"k"})");
  // The lock went with the failure: another writer gets it at once.
  auto again =
      platform::open_lock_file(tmp.path() / "auth.json.lock", "auth.json", std::chrono::seconds(0));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->locked());
}

TEST(AuthStore, ASecondWriterWaitsForTheHolderAndGivesUp) {
  if (std::system("command -v flock >/dev/null 2>&1") != 0) GTEST_SKIP() << "no flock(1)";
  TempDir tmp;
  ASSERT_TRUE(lock_auth_json(tmp.path(), std::chrono::seconds(0)));  // creates the lock file
  fs::path ready = tmp.path() / "ready";
  pid_t pid = ::fork();
  if (pid == 0) {
    std::string script = "touch '" + ready.string() + "'; sleep 3";
    ::execlp("flock", "flock", (tmp.path() / "auth.json.lock").c_str(), "sh", "-c", script.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 500 && !fs::exists(ready); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(ready));
  auto start = std::chrono::steady_clock::now();
  auto r = lock_auth_json(tmp.path(), std::chrono::seconds(1));
  auto waited = std::chrono::steady_clock::now() - start;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, platform::FileErrorKind::Busy);
  EXPECT_EQ(r.error().message, "auth.json is being written by another vexmoor: try again");
  EXPECT_GE(waited, std::chrono::milliseconds(900));
}

TEST(AuthStore, TwoProcessesUpsertingLoseNothing) {
  TempDir tmp;
  constexpr int kEach = 20;
  auto writer = [&](char tag) {
    for (int i = 0; i < kEach; ++i) {
      auto locked = lock_auth_json(tmp.path(), std::chrono::seconds(40));
      if (!locked) ::_exit(2);
      std::string name = fmt::format("p{}/a{}", tag, i);
      if (!upsert_account(locked->store, addr(name), ApiKey{name})) ::_exit(3);
      if (!write_auth_json(locked->store)) ::_exit(4);
    }
    ::_exit(0);
  };
  pid_t a = ::fork();
  if (a == 0) writer('a');
  pid_t b = ::fork();
  if (b == 0) writer('b');
  int sa = 0, sb = 0;
  ::waitpid(a, &sa, 0);
  ::waitpid(b, &sb, 0);
  ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
  ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
  auto s = read_auth_json(tmp.path());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->accounts.size(), 2u * kEach);
}

}  // namespace
}  // namespace vx::core
