// What the interface's accounts window asks of one account, each run as a job on a worker
// thread over the interface's environment: its balance and usage line, an AccessKey pair
// stored or forgotten, a model taken off its list. Nothing here writes to the terminal.
#pragma once

#include <string>
#include <string_view>

#include "ai/money/balance_readers.h"
#include "core/accounts/signed_out_mark.h"
#include "platform/env.h"

namespace vx::cli {

// Marks a balance failure that means the account must sign in again; it comes first in the
// text line.
using core::kSignedOutMark;

// The line the accounts window reads the figures of a balance from: "\x1eusage", then
// tab-led fields (e= identity, r= resets, m= money, s= spent, w= one per meter), then a line
// feed. Control characters of the identity and the meter names become spaces.
[[nodiscard]] std::string usage_line(const ai::BalanceReport& report, std::string_view identity);

// Appends the account's balance text line (marked when signed out) and, after a balance, its
// usage line; true when the balance could not be had.
[[nodiscard]] bool load_accounts_view(std::string_view account, const platform::EnvLookup& env,
                                      std::string& out);

// Stores the trimmed pair in an Alibaba Cloud account, or forgets it when both are empty.
struct ActionText {
  bool failed = false;
  std::string text;
};
[[nodiscard]] ActionText save_access_key_action(std::string_view account, std::string_view id,
                                                std::string_view secret,
                                                const platform::EnvLookup& env);
[[nodiscard]] std::string access_key_write_error(std::string_view error);

// Takes the model off the account's list in auth.json and in models.toml.
[[nodiscard]] ActionText forget_model_action(std::string_view account, std::string_view model,
                                             const platform::EnvLookup& env);

}  // namespace vx::cli
