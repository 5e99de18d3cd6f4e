// The one object through which the interactive interface reaches the command
// layer's account, model, sign-in, import and update functions: 22 slots in
// a fixed order. The command layer fills them (cli/run/tui_services); the
// interface only calls them, so it can be tested against other bodies.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts/listing.h"

namespace vx::ai {
class BackendRecord;
}

namespace vx::core {

class UiChannel;

// A job is one-shot: it owns copies of all it needs, may move to another
// thread and yields its result when called.
template <typename T>
using ServiceJob = std::move_only_function<T()>;

// Success text or failure text.
using JobText = std::expected<std::string, std::string>;

struct JobReport {
  bool failed = false;
  std::string text;
  // A key saved for the account the session runs on: the backend rebuilt with it.
  std::shared_ptr<ai::BackendRecord> backend = nullptr;
};

struct PriceLine {
  std::string text;  // "MODEL\tIN\tOUT" or "MODEL\tno list price"
};

// One row of the accounts window's provider list.
struct ProviderServiceRow {
  std::string name;
  std::string hint;
  std::string profile_hint;
  std::string missing;
  std::string label;  // "DISPLAY — WAYS" and a status suffix
  bool offers_sign_in = false;
  bool browser_sign_in = false;
  bool outside_program = false;
};

// What a sign-in started from the interface left: its console text, and the
// backend rebuilt for the session when the session's account changed.
struct SignInOutcome {
  std::string output;
  std::shared_ptr<ai::BackendRecord> backend;
  std::optional<std::string> account;
  // The address the sign-in reports as signed in; none when it failed or
  // signed nothing in.
  std::optional<std::string> signed_in;
};

// Thread-safety: the slots are called on the interface thread; the jobs they
// return run anywhere. A slot left empty is a service this build does not
// offer yet: callers test it and skip it.
struct TuiServices {
  // 0: the interface's event sender for the Codex homes' notices (and their watcher);
  // null when the interface closes.
  std::function<void(std::shared_ptr<UiChannel>)> watch_codex_home;
  // 1
  std::function<std::vector<AccountRow>()> account_rows;
  // 2
  std::function<AccountModelListing(std::string_view model)> model_card;
  // 3: one card per name, in order.
  std::function<std::vector<AccountModelListing>(const std::vector<std::string>& names)>
      model_cards;
  // 4: the provider table's rows, then the web services'.
  std::function<std::vector<ProviderServiceRow>()> provider_rows;
  // 5: provider, alias, key, base, api.
  std::function<ServiceJob<JobReport>(std::string, std::string, std::string, std::string,
                                      std::string)>
      save_custom_account_job;
  // 6: account, key id, secret.
  std::function<ServiceJob<JobText>(std::string, std::string, std::string)> save_access_key_job;
  // 7: the typed line and two values passed through to the sign-in.
  std::function<SignInOutcome(std::string_view line, bool first, bool second)> run_login_line;
  // 8 and 9: provider and alias (may be empty), and the two values.
  std::function<SignInOutcome(std::string_view provider, std::string_view alias, bool first,
                              bool second)>
      run_login_words;
  std::function<SignInOutcome(std::string_view provider, std::string_view alias, bool first,
                              bool second)>
      run_login_words_alt;
  // 10 to 13: by account name.
  std::function<ServiceJob<JobReport>(std::string)> catalog_job;
  std::function<ServiceJob<JobReport>(std::string)> accounts_job;
  std::function<ServiceJob<JobReport>(std::string)> account_status_job;
  std::function<ServiceJob<JobText>(std::string)> limit_reset_job;
  // 14
  std::function<ServiceJob<JobText>(std::string, std::string)> sign_in_result_job;
  // 15: account, model.
  std::function<ServiceJob<PriceLine>(std::string, std::string)> model_price_job;
  // 16: always success.
  std::function<ServiceJob<JobText>()> external_cli_job;
  // 17: the whole pools.toml text.
  std::function<ServiceJob<JobText>(std::string)> save_pools_job;
  // 18
  std::function<ServiceJob<JobText>(bool, bool)> update_job;
  // 19: "Windows" inside WSL, else empty.
  std::function<std::string()> other_side_name;
  // 20
  std::function<ServiceJob<JobText>()> import_other_side_job;
  // 21: the account address and model the session switched to: the account's rows show it
  // as the current one, its Codex home is the one followed from then on, and later sign-ins
  // and sign-outs judge the session's account (renamed, new key, no key) by it.
  std::function<void(std::string_view, std::string_view)> use_codex_profile;
};

}  // namespace vx::core
