// A live session's reloader against auth.json changed by other terminals: a new key, an
// account signed out or renamed, a bare name taken over by a renamed account, a key replaced
// by a sign-in, and an `env` account that never reads the file.
#include <gtest/gtest.h>

#include "cli/run/token_source.h"
#include "core/accounts/auth.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

struct Store {
  test::TempDir dir;
  std::filesystem::path config = dir.path() / "config" / "vexmoor";
  platform::EnvPairs env = platform::make_env_pairs(
      {{"XDG_CONFIG_HOME", (dir.path() / "config").string()}, {"DEEPSEEK_API_KEY", "sk-env"}});

  Store() { std::filesystem::create_directories(config); }
  void put(const core::AccountAddress& a, core::AccountCredential c) {
    auto s = core::read_auth_json(config).value();
    ASSERT_TRUE(core::upsert_account(s, a, std::move(c)).has_value());
    ASSERT_TRUE(core::write_auth_json(s).has_value());
  }
  void drop(const core::AccountAddress& a) {
    auto s = core::read_auth_json(config).value();
    core::remove_account(s, a.text());
    ASSERT_TRUE(core::write_auth_json(s).has_value());
  }
  CredentialReloader reloader(const core::AccountAddress& a, CredentialSummary start = {}) {
    return CredentialReloader(*core::find_provider(a.provider), a, start, env);
  }
};

const core::AccountAddress kDeepseek{"deepseek", std::nullopt};
const core::AccountAddress kDeepseekOld{"deepseek", "old"};
const core::AccountAddress kWork{"openrouter", "work"};
const core::AccountAddress kOpenrouter{"openrouter", std::nullopt};
const CredentialSummary kKey{"", "", "", false, true};

TEST(Reloader, NewKeyFromAnotherTerminal) {
  Store st;
  st.put(kDeepseek, core::ApiKey{"sk-1"});
  auto reload = st.reloader(kDeepseek, kKey);
  EXPECT_EQ(reload("sk-1"), ReloadOutcome{});
  st.put(kDeepseek, core::ApiKey{"sk-2"});
  EXPECT_EQ(reload("sk-1"), (ReloadOutcome{ReloadKind::NewSecret, "sk-2", 0}));
  // A sign-in in place of the key is another kind of credential.
  st.put(kDeepseek, core::OAuthCredential{"at", "rt", "", "", "", 0});
  EXPECT_EQ(reload("sk-2").kind, ReloadKind::KindChanged);
}

TEST(Reloader, SignedOutOrRenamedToTheBareName) {
  Store st;
  st.put(kWork, core::ApiKey{"sk-w"});
  auto reload = st.reloader(kWork, kKey);
  st.drop(kWork);
  EXPECT_EQ(reload("sk-w"),
            (ReloadOutcome{ReloadKind::Notice,
                           "account openrouter/work was signed out outside this session: the "
                           "turn will not go anywhere until you sign in: `/accounts`",
                           0}));
  st.put(kOpenrouter, core::ApiKey{"sk-w"});
  EXPECT_EQ(reload("sk-w"), (ReloadOutcome{ReloadKind::Renamed, "openrouter", 0}));
  st.put(kOpenrouter, core::ApiKey{"sk-other"});
  EXPECT_EQ(reload("sk-w").kind, ReloadKind::Notice);
}

TEST(Reloader, BareNameTakenOverByARenamedAccount) {
  Store st;
  st.put(kDeepseek, core::ApiKey{"sk-1"});
  st.put(kDeepseekOld, core::ApiKey{"sk-old"});
  auto reload = st.reloader(kDeepseek, kKey);
  EXPECT_EQ(reload("sk-1"), ReloadOutcome{});
  st.drop(kDeepseekOld);
  st.put(kDeepseek, core::ApiKey{"sk-old"});
  const ReloadOutcome notice{ReloadKind::Notice,
                             "account deepseek was signed out outside this session, and "
                             "deepseek/old has taken its name: `/model @deepseek` goes on with "
                             "that one",
                             0};
  EXPECT_EQ(reload("sk-1"), notice);
  EXPECT_EQ(reload("sk-1"), notice);  // repeated while the stored key stays the same
  st.put(kDeepseek, core::ApiKey{"sk-3"});
  EXPECT_EQ(reload("sk-1"), (ReloadOutcome{ReloadKind::NewSecret, "sk-3", 0}));
}

TEST(Reloader, EnvAccountReadsTheSnapshotOnly) {
  Store st;
  st.put(kDeepseek, core::ApiKey{"sk-file"});
  auto reload = st.reloader(core::AccountAddress{"deepseek", "env"}, kKey);
  EXPECT_EQ(reload("sk-env"), ReloadOutcome{});
  EXPECT_EQ(reload("sk-gone"), (ReloadOutcome{ReloadKind::NewSecret, "sk-env", 0}));
}

}  // namespace
}  // namespace vx::cli
